/*
 * Implements a processor's rule set: an owned, ordered list of rules plus the set's mode and its
 * attribute access. The processor prepares the set, which prepares each rule again, and later runs
 * it, which evaluates every rule in list order unless the set is Inactive or empty. Attribute
 * exchange goes through the runtime's shared rule-set attribute editor. Both directions do nothing
 * when that editor is absent, and only rows with write access are applied back.
 */
#include "calc/mcRules.h"

#include "core/mcCreate.h"
#include "core/mcError.h"
#include "core/mcProc.h"
#include "core/uAttrTable.h"
#include "core/uUtils.h"
#include "core/sortgrid.h"

namespace mivo {

TRuleSet::TRuleSet(TProc* parent) : TMivoComponent(ctRuleSet, parent) {}

TProc* TRuleSet::GetProc() const { return static_cast<TProc*>(Parent); }

void TRuleSet::ReserveRules(std::int32_t n)
{
    // Only ever grows the capacity; an n at or below the current count leaves the vector alone.
    if (n > GetRuleCount())
        Rules.reserve(static_cast<std::size_t>(n));
}

std::int32_t TRuleSet::AddRule()
{
    Rules.push_back(std::make_unique<TRule>(GetProc()));
    return GetRuleCount() - 1;
}

TRule& TRuleSet::RuleAt(std::int32_t i) const
{
    // Checked against the current count, so an out-of-range index throws instead of reading past
    // the vector.
    if (i < 0 || i >= GetRuleCount())
        throw EListIndexError("Индекс правила вне списка: " + IntToText(i));
    return *Rules[static_cast<std::size_t>(i)];
}

void TRuleSet::Run()
{
    if (Rules.empty() || ActMode == cmInactive)
        return;
    for (auto& r : Rules)
        r->Evaluate();
}

void TRuleSet::Prepare()
{
    for (auto& r : Rules)
        r->Prepare();
}

// The requested mode becomes the actual mode at once, with no transition step.
void TRuleSet::OnReqModeChanged(TComponentMode mode) { SetActMode(mode); }

namespace {

const TAttrKeys<TRuleSet>& ruleSetKeys()
{
    using namespace attrkeys;
    // nrule reports the rule count both as text and as a number; its remaining slots are left
    // empty.
    static const TAttrKeys<TRuleSet> keys{
        {
            Name<TRuleSet>(),
            Comment<TRuleSet>(),
            Order<TRuleSet>(),
            {"nrule", [](TRuleSet& r) { return IntToText(r.GetRuleCount()); }, {},
             [](TRuleSet& r) { return double(r.GetRuleCount()); }, {}},
        },
        FollowingModes<TRuleSet>({"active", "actmode", "reqmode"}, true),
    };
    return keys;
}

} // namespace

const TAttrKeysBase* TRuleSet::AttrKeys() const { return &ruleSetKeys(); }

void TRuleSet::FillAttrTable()
{
    TAttrEditor* table = runtime().RSAttrTable.get();
    if (!table)
        return;
    for (int row = 1; row <= table->Count(); ++row)
        table->SetValue(row, GetAttrText(table->GetParamName(row)));
}

void TRuleSet::ApplyAttrTable()
{
    const TAttrEditor* table = runtime().RSAttrTable.get();
    if (!table)
        return;
    for (int row = 1; row <= table->Count(); ++row) {
        std::string name;
        std::string value;
        char access = ' ';
        table->GetRow(row, name, value, access);
        // Rows whose access is 'w' or 'a' are written back; any other access letter is read but
        // not applied.
        if (access == 'w' || access == 'a')
            SetAttr(name, value);
    }
}

} // namespace mivo
