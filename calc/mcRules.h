#pragma once
// Rule set of a processor: named, moded group of rules run in list order.
#include "calc/uRule.h"
#include "core/mcComponent.h"

#include <memory>
#include <string>
#include <vector>

namespace mivo {

class TProc;

class TRuleSet : public TMivoComponent {
public:
    explicit TRuleSet(TProc* parent);

    TProc* GetProc() const;

    std::vector<std::unique_ptr<TRule>> Rules;

    std::int32_t GetRuleCount() const { return static_cast<std::int32_t>(Rules.size()); }
    void ReserveRules(std::int32_t n);
    // A new rule owned by the set, its owner processor the set's parent; its index.
    std::int32_t AddRule();
    TRule& RuleAt(std::int32_t i) const;

    // Evaluates every rule once, unless the set is Inactive or empty.
    void Run();
    // Binds the rule operands again by Order; run by the processor's preparation.
    virtual void Prepare();

    void OnReqModeChanged(TComponentMode mode) override;
    // Exchange with the rule-set attribute table.
    void FillAttrTable();
    void ApplyAttrTable();

protected:
    const TAttrKeysBase* AttrKeys() const override;
};

} // namespace mivo
