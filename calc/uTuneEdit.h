#pragma once
// Edit buffers of the configurations: the desktop edits a private copy of a
// configuration, then applies it to the live one or cancels the edits. The
// buffers stand in runtime().TuneEdits, keyed by the application index of the
// configuration's processor and the configuration's Order.
#include <cstdint>
#include <memory>

namespace mivo {

class TMivoComponent;
class TProc;
class TTune;

class TTuneEdit {
public:
    explicit TTuneEdit(const TTune& tune);
    ~TTuneEdit();
    TTuneEdit(const TTuneEdit&) = delete;
    TTuneEdit& operator=(const TTuneEdit&) = delete;

    std::unique_ptr<TTune> Copy;
    bool Changed = false;

    std::int32_t AppIndex() const;
    std::int32_t TuneOrder() const;
};

// A buffer for a configuration; other components are ignored.
void AddTuneEdit(TMivoComponent& component);
// Nothing when the configuration has no buffer.
void RemoveTuneEdit(const TTune& tune);
// Drops every buffer of the processor's configurations. The processor calls
// it as it goes, so no buffer is left pointing at a freed processor.
void RemoveTuneEditsOfProc(const TProc& proc);
void FreeTuneEdits();
// -1 when the configuration has no buffer.
std::int32_t IndexOfTuneEdit(const TTune& tune);
// The buffer's copy; a configuration without one gets its buffer now.
TTune& GetTuneEditCopy(const TTune& tune);
std::int32_t TuneEditCount();
// Takes the buffer into the live configuration: only what it changes starts
// again (TTune::TakeEdit). A buffer with other inputs, outputs or cells is
// copied whole, and the configuration is prepared again from its initial
// values at the next cycle.
void ApplyTuneEdit(TTune& tune);
// Copies the live configuration over the buffer.
void CancelTuneEdit(const TTune& tune);

} // namespace mivo
