/*
 * Keeps one edit buffer per configuration in runtime().TuneEdits, each owning a TTune built on the
 * same processor and filled from the live configuration by Assign. A buffer is found by the
 * application index of its copy's processor plus the copy's Order, never by pointer, so each call
 * looks the index up again through IndexOfTuneEdit. GetTuneEditCopy creates a missing buffer, and
 * ApplyTuneEdit and CancelTuneEdit both call it first, so the index they read afterwards always
 * exists.
 */
#include "calc/uTuneEdit.h"

#include "calc/mcTune.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"

namespace mivo {

namespace {

std::int32_t appIndexOf(const TTune& tune)
{
    const TProc* proc = tune.GetProc();
    // A configuration without a processor keys as -1, so all such configurations are told apart by
    // Order alone.
    return proc ? proc->GetAppIndex() : -1;
}

} // namespace

// The copy is constructed on the live configuration's processor, so the buffer's AppIndex reads
// the same processor as the live configuration.
TTuneEdit::TTuneEdit(const TTune& tune) : Copy(std::make_unique<TTune>(tune.GetProc()))
{
    Copy->Assign(tune);
}

TTuneEdit::~TTuneEdit() = default;

std::int32_t TTuneEdit::AppIndex() const { return appIndexOf(*Copy); }

std::int32_t TTuneEdit::TuneOrder() const { return Copy->Order; }

void AddTuneEdit(TMivoComponent& component)
{
    if (component.ComponentType != ctTune)
        return;
    runtime().TuneEdits.push_back(std::make_unique<TTuneEdit>(static_cast<TTune&>(component)));
}

void RemoveTuneEdit(const TTune& tune)
{
    // Nothing is erased when the lookup gives -1.
    const std::int32_t n = IndexOfTuneEdit(tune);
    if (n >= 0)
        runtime().TuneEdits.erase(runtime().TuneEdits.begin() + n);
}

void RemoveTuneEditsOfProc(const TProc& proc)
{
    // By pointer only: the application list may be half torn down here.
    auto& list = runtime().TuneEdits;
    std::erase_if(list, [&proc](const std::unique_ptr<TTuneEdit>& e) { return e->Copy->GetProc() == &proc; });
}

void FreeTuneEdits() { runtime().TuneEdits.clear(); }

std::int32_t IndexOfTuneEdit(const TTune& tune)
{
    const auto& list = runtime().TuneEdits;
    const std::int32_t app = appIndexOf(tune);
    for (std::size_t n = 0; n < list.size(); ++n)
        if (list[n]->AppIndex() == app && list[n]->TuneOrder() == tune.Order)
            return static_cast<std::int32_t>(n);
    return -1;
}

TTune& GetTuneEditCopy(const TTune& tune)
{
    std::int32_t n = IndexOfTuneEdit(tune);
    if (n < 0) {
        // A configuration added at run time gets its buffer when first edited.
        runtime().TuneEdits.push_back(std::make_unique<TTuneEdit>(tune));
        // The buffer just appended is the last entry.
        n = TuneEditCount() - 1;
    }
    return *runtime().TuneEdits[static_cast<std::size_t>(n)]->Copy;
}

std::int32_t TuneEditCount() { return static_cast<std::int32_t>(runtime().TuneEdits.size()); }

void ApplyTuneEdit(TTune& tune)
{
    TTune& copy = GetTuneEditCopy(tune);
    // The index is looked up again here because GetTuneEditCopy may just have appended the buffer.
    // Changed is cleared before the take, whatever its outcome.
    runtime().TuneEdits[static_cast<std::size_t>(IndexOfTuneEdit(tune))]->Changed = false;
    // When TakeEdit takes the edit, the live configuration keeps its running state. Otherwise it
    // is overwritten whole and marked for recalculation.
    if (tune.TakeEdit(copy))
        return;
    tune.Assign(copy);
    tune.RecalcRequested = true;
}

void CancelTuneEdit(const TTune& tune)
{
    TTune& copy = GetTuneEditCopy(tune);
    // The buffer is overwritten with the live values, which discards every pending edit.
    copy.Assign(tune);
    runtime().TuneEdits[static_cast<std::size_t>(IndexOfTuneEdit(tune))]->Changed = false;
}

} // namespace mivo
