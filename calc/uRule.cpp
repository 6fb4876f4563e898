/*
 * Evaluates the rules of a processor: a TRule holds lists of condition and action TTerm objects.
 * Each term holds two TTermVar operands and either compares them or writes the left one. An
 * operand with ID -1 reads and writes its own Value. Any other operand picks a component kind by
 * Typ and is found by ID, either in the application's processor list or in the owner's list of
 * that kind. TRule::Evaluate combines the conditions, gates the outcome by pulse, event-count and
 * delay settings, then runs the actions. Prepare re-derives every ID from its Order number.
 */
#include "calc/uRule.h"

#include "calc/mcRules.h"
#include "core/mcApp.h"
#include "core/mcEF.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "core/mcComponent.h"
#include "core/mcProc.h"
#include "core/uUtils.h"

#include <cmath>

namespace mivo {

namespace {

constexpr std::size_t kNameMax = 255;

// Component kind of an operand kind; ctUndefined for constants.
TComponentType componentKind(std::uint8_t typ)
{
    switch (typ) {
    case tvProc:
        return ctProc;
    case tvVarSet:
        return ctVarSet;
    case tvEF:
        return ctEF;
    case tvRuleSet:
        return ctRuleSet;
    case tvVar:
        return ctVar;
    default:
        return ctUndefined;
    }
}

// Counters never overflow into undefined behaviour; they wrap.
std::int32_t increment(std::int32_t n)
{
    // The add is done unsigned and converted back, so 2147483647 becomes -2147483648 instead of
    // overflowing a signed int.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(n) + 1u);
}

} // namespace

// ---- Operand ----

TTermVar::TTermVar(TProc* owner) : Owner(owner) {}

TMivoComponent* TTermVar::Component() const
{
    const TComponentType kind = componentKind(Typ);
    if (ID < 0 || kind == ctUndefined || !Owner)
        return nullptr;
    // Processors belong to the application rather than to the owner, so their ID is checked
    // against the application's processor count.
    if (kind == ctProc) {
        const TApp* app = Owner->GetApp();
        if (!app || ID >= app->ProcCount())
            return nullptr;
        return &app->ProcAt(ID);
    }
    if (ID >= Owner->GetChildCount(kind))
        return nullptr;
    switch (kind) {
    case ctVarSet:
        return &Owner->VarSetAt(ID);
    case ctEF:
        return &Owner->EFAt(ID);
    case ctRuleSet:
        return &Owner->RuleSetAt(ID);
    case ctVar:
        return &Owner->VarAt(ID);
    default:
        return nullptr;
    }
}

double TTermVar::Read() const
{
    // ID -1 is tested before Typ, so a component operand that Rebind left detached reads back
    // whatever was last stored in Value.
    if (ID == -1)
        return Value;
    switch (Typ) {
    case tvFalse:
        return 0.0;
    case tvTrue:
        return 1.0;
    case tvNumber:
        return Value;
    default:
        break;
    }
    const TComponentType kind = componentKind(Typ);
    if (kind == ctUndefined || !Owner || ID < 0)
        return 0.0;
    if (kind == ctProc) {
        const TApp* app = Owner->GetApp();
        return app && ID < app->ProcCount() ? app->ProcAt(ID).GetAttrFloat(Attr) : 0.0;
    }
    if (ID >= Owner->GetChildCount(kind))
        return 0.0;
    return Owner->GetChildAttrFloat(kind, ID, Attr);
}

TAttrWrite TTermVar::Write(double v)
{
    // A detached operand keeps the written value in Value, so a later Read returns it; this branch
    // cannot fail.
    if (ID == -1) {
        Value = v;
        return TAttrWrite::Written;
    }
    TMivoComponent* c = Component();
    return c ? c->SetAttrFloatByTable(Attr, v) : TAttrWrite::NotAllowed;
}

void TTermVar::BindByName(const std::string& name)
{
    if (Typ != tvVar || !Owner)
        return;
    ID = Owner->IndexOfVarByName(name);
    Order = Owner->OrderOfVarByName(name);
}

void TTermVar::Rebind()
{
    // ID is cleared first so every early return leaves the operand detached, reading and writing
    // its own Value.
    ID = -1;
    const TComponentType kind = componentKind(Typ);
    if (!Owner || kind == ctUndefined || Order < 0)
        return;
    const TMivoComponent* c = Owner->ComponentByOrder(Order);
    if (!c || c->ComponentType != kind)
        return;
    // Sets, formulas, rule sets and variables are reached through the owner's own lists.
    if (kind != ctProc && c->Parent != Owner)
        return;
    ID = Owner->IndexOfOrder(Order);
}

std::string TTermVar::ComponentName() const
{
    const TMivoComponent* c = Component();
    return c ? c->Name : std::string();
}

std::string TTermVar::ToText() const
{
    switch (Typ) {
    case tvFalse:
        return "false";
    case tvTrue:
        return "true";
    case tvNumber:
        return FloatToText(Value);
    default:
        break;
    }
    const TMivoComponent* c = Component();
    return c ? c->Name + "." + Attr : std::string();
}

// ---- Term ----

TTerm::TTerm(TProc* owner) : Left(owner), Right(owner), Owner(owner) {}

bool TTerm::Evaluate()
{
    if (TermTyp != ttTerm)
        return false;
    const double a = Left.Read();
    const double b = Right.Read();
    bool result = false;
    switch (Sign) {
    case tsEqual:
        // Equality uses an absolute tolerance: 1.0000005 equals 1.0, while 1.00001 does not.
        result = std::fabs(a - b) < 1e-6;
        break;
    case tsGreater:
        result = a > b;
        break;
    case tsLess:
        result = a < b;
        break;
    // The left side must be strictly below the right last time and strictly above it now. With an
    // old value of 4, right 5 and left 6 the term is true; a left of exactly 5 is false. The first
    // evaluation compares against 0.0.
    case tsCrossUp:
        result = OldLeftValue < b && b < a;
        break;
    case tsCrossDown:
        result = a < b && b < OldLeftValue;
        break;
    // These signs use the left value read before the write, so with left 2 and right 3, += writes
    // 5. They return true whatever the write outcome, which is kept in Written.
    case tsAssign:
    case tsAdd:
    case tsSubtract:
        Written = Left.Write(Sign == tsAssign ? b : Sign == tsAdd ? a + b : a - b);
        result = true;
        break;
    default:
        break;
    }
    OldLeftValue = a;
    return result;
}

std::string TTerm::SignText() const
{
    if (TermTyp != ttTerm)
        return "ИЛИ";
    switch (Sign) {
    case tsEqual:
        return "=";
    case tsGreater:
        return ">";
    case tsLess:
        return "<";
    case tsCrossUp:
        return "/";
    case tsCrossDown:
        return "\\";
    case tsAssign:
        return " := ";
    case tsAdd:
        return "+=";
    case tsSubtract:
        return "-=";
    default:
        return "";
    }
}

std::string TTerm::ToText() const { return Left.ToText() + SignText() + Right.ToText(); }

// ---- Rule ----

TRule::TRule(TProc* owner) : Owner(owner) {}

void TRule::SetName(const std::string& text) { Name = CutUtf8(text, kNameMax); }

void TRule::SetComment(const std::string& text) { Comment = CutUtf8(text, kNameMax); }

void TRule::ReserveConditions(std::int32_t n)
{
    if (n > GetConditionCount())
        Conditions.reserve(static_cast<std::size_t>(n));
}

void TRule::ReserveActions(std::int32_t n)
{
    if (n > GetActionCount())
        Actions.reserve(static_cast<std::size_t>(n));
}

TTerm& TRule::AddCondition() { return *Conditions.emplace_back(std::make_unique<TTerm>(Owner)); }

TTerm& TRule::AddAction() { return *Actions.emplace_back(std::make_unique<TTerm>(Owner)); }

bool TRule::Evaluate()
{
    // Rules without conditions or actions, and rules with Active 1, return false without touching
    // results, counters or term history.
    if (Conditions.empty() || Actions.empty() || Active == 1)
        return false;

    // OR of the AND chains between separators; an empty chain is true.
    bool chain = true;
    bool result = false;
    // Every condition term is evaluated, with no short cut, so crossing terms keep their previous
    // left value current. Example: A true, B false, separator, C true gives a false first chain
    // and a true second chain, so the rule is true.
    for (auto& t : Conditions) {
        if (t->TermTyp == ttTerm) {
            if (!t->Evaluate())
                chain = false;
        } else if (t->TermTyp == ttOr) {
            if (!result) {
                result = chain;
                chain = true;
            }
        }
    }
    if (!result)
        result = chain;

    // Pulse passes only the rising edge: a true result while ResultA is already true is
    // suppressed, and ResultA stays true. The next false result clears ResultA and re-arms the
    // rule.
    if (Pulse && result && ResultA)
        result = false;
    else
        ResultA = result;

    // With MaxEventCount 3, every true result counts and the third resets the counter to 0.
    // EventType 1 fires only on such reaching evaluations. EventType 2 fires there and then
    // switches the rule off. Any other type fires every time.
    bool fire = false;
    if (result) {
        EventCounter = increment(EventCounter);
        fire = true;
        // A counter beyond the limit (the limit lowered, or so stored) counts as reaching it.
        if (MaxEventCount > 0 && EventCounter >= MaxEventCount) {
            EventCounter = 0;
            if (EventType == 2)
                Active = 1;
        } else if (MaxEventCount > 0 && EventType == 1) {
            fire = false;
        }
    }

    // With a delay, firing no longer follows the count. A true result starts the counter at 1, it
    // then grows on every evaluation whatever the result, and actions run when it reaches Delay.
    // With Delay 3, the counter goes 1, 2, then 3, which fires and resets it to 0.
    if (Delay > 0) {
        if (DelayCounter < 0)
            DelayCounter = 0;
        if (DelayCounter > 0)
            DelayCounter = increment(DelayCounter);
        if (result && DelayCounter == 0)
            DelayCounter = 1;
        // A counter beyond the delay (the delay lowered while it ran) fires too.
        fire = DelayCounter >= Delay;
        if (fire)
            DelayCounter = 0;
    }

    // Actions run in order, and a separator among them makes the returned result false. An action
    // whose left operand reaches a component has its attribute and write outcome noted, under a
    // label naming the rule and the processor.
    if (fire)
        for (auto& t : Actions) {
            if (!t->Evaluate())
                result = false;
            if (const TMivoComponent* c = t->TermTyp == ttTerm ? t->Left.Component() : nullptr)
                refusals_.Note(
                    [&] { return "Правило «" + Name + "» процессора «" + (Owner ? Owner->Name : std::string()) + "»"; },
                    *c, t->Left.Attr, t->Written);
        }

    ResultC = result;
    return result;
}

void TRule::Prepare()
{
    for (auto* list : {&Conditions, &Actions})
        for (auto& t : *list) {
            t->Left.Rebind();
            t->Right.Rebind();
        }
}

std::string TRule::ToText() const
{
    std::string s = "ЕСЛИ  ";
    if (Conditions.size() == 1) {
        s += Conditions.front()->ToText();
    } else {
        const TTerm* previous = nullptr;
        for (const auto& t : Conditions) {
            if (t->TermTyp == ttTerm) {
                if (previous && previous->TermTyp == ttTerm)
                    s += " И ";
                s += "(" + t->ToText() + ")";
            } else if (t->TermTyp == ttOr) {
                s += " ИЛИ ";
            }
            previous = t.get();
        }
    }
    s += "  ТО  ";
    if (Actions.size() == 1) {
        s += Actions.front()->ToText();
    } else {
        for (std::size_t i = 0; i < Actions.size(); ++i)
            s += (i == 0 ? "(" : " И (") + Actions[i]->ToText() + ")";
    }
    return s;
}

std::string TRule::PulseText() const { return Pulse ? "Импульс" : "Станд."; }

std::string TRule::ActiveText() const { return Active != 0 ? "Выкл." : "Вкл."; }

std::string TRule::ResultText() const { return ResultC ? "Активно" : "Неактивно"; }

} // namespace mivo
