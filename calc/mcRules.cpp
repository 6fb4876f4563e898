#include "calc/mcRules.h"

#include "core/mcCreate.h"
#include "core/mcError.h"
#include "core/mcProc.h"
#include "core/uUtils.h"
#include "storage/sortgrid.h"

namespace mivo {

TRuleSet::TRuleSet(TProc* parent) : TMivoComponent(ctRuleSet, parent) {}

TProc* TRuleSet::GetProc() const { return static_cast<TProc*>(Parent); }

void TRuleSet::ReserveRules(std::int32_t n)
{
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

void TRuleSet::OnReqModeChanged(TComponentMode mode) { SetActMode(mode); }

namespace {
bool isModeKey(const std::string& key) { return key == "active" || key == "actmode" || key == "reqmode"; }
} // namespace

void TRuleSet::SetAttr(const std::string& name, const std::string& value)
{
    const std::string key = asciiLower(name);
    if (key == "name") {
        SetName(value);
    } else if (key == "comment") {
        SetComment(value);
    } else if (key == "order") {
        SetOrder(TextToInt(value));
    } else if (isModeKey(key)) {
        SetReqMode(ModeFromAttrText(value));
        SetActMode(ReqMode);
    }
}

std::string TRuleSet::GetAttrText(const std::string& name)
{
    const std::string key = asciiLower(name);
    if (key == "name")
        return Name;
    if (key == "comment")
        return Comment;
    if (key == "order")
        return IntToText(Order);
    if (isModeKey(key))
        return ModeText(ActMode);
    if (key == "nrule")
        return IntToText(GetRuleCount());
    return "null";
}

std::string TRuleSet::GetAttrValue(const std::string& name)
{
    if (isModeKey(asciiLower(name)))
        return IntToText(ActMode);
    return GetAttrText(name);
}

double TRuleSet::GetAttrFloat(const std::string& name)
{
    const std::string key = asciiLower(name);
    if (key == "order")
        return Order;
    if (isModeKey(key))
        return ActMode;
    if (key == "nrule")
        return GetRuleCount();
    return 0.0;
}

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
        if (access == 'w' || access == 'a')
            SetAttr(name, value);
    }
}

} // namespace mivo
