#pragma once
// Rule set of a processor.
#include "core/mcComponent.h"

#include <string>

namespace mivo {

class TProc;

class TRuleSet : public TMivoComponent {
public:
    explicit TRuleSet(TProc* parent);

    TProc* GetProc() const;

    // Binds the rule operands again by Order; run by the processor's preparation.
    virtual void Prepare();

    void SetAttr(const std::string& name, const std::string& value) override;
    std::string GetAttrText(const std::string& name) override;
    std::string GetAttrValue(const std::string& name) override;
    double GetAttrFloat(const std::string& name);
};

} // namespace mivo
