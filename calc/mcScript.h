#pragma once
// Script of a processor.
#include "core/mcComponent.h"

#include <string>

namespace mivo {

class TProc;

class TScript : public TMivoComponent {
public:
    explicit TScript(TProc* parent);

    TProc* GetProc() const;

    // Cleared by the processor's preparation so the script compiles again at its next run.
    bool Compiled = false;
    bool CompileOk = false;

    void SetAttr(const std::string& name, const std::string& value) override;
    std::string GetAttrText(const std::string& name) override;
    std::string GetAttrValue(const std::string& name) override;
    double GetAttrFloat(const std::string& name);
};

} // namespace mivo
