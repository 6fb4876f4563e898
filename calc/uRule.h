#pragma once
// Rules of a rule set: an IF list of condition terms and a THEN list of action
// terms, with pulse, counting and delay options. A term compares or assigns two
// operands; an operand is a constant or an attribute of a component.
#include "core/mcComponent.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mivo {

class TProc;

// Operand kinds.
constexpr std::uint8_t tvFalse = 0;
constexpr std::uint8_t tvTrue = 1;
constexpr std::uint8_t tvNumber = 3;
constexpr std::uint8_t tvProc = 10;
constexpr std::uint8_t tvVarSet = 11;
constexpr std::uint8_t tvEF = 12;
constexpr std::uint8_t tvRuleSet = 13;
constexpr std::uint8_t tvVar = 14;

// Term signs.
constexpr std::uint8_t tsEqual = 1;
constexpr std::uint8_t tsGreater = 2;
constexpr std::uint8_t tsLess = 3;
constexpr std::uint8_t tsCrossUp = 4;
constexpr std::uint8_t tsCrossDown = 5;
constexpr std::uint8_t tsAssign = 6;
constexpr std::uint8_t tsAdd = 7;
constexpr std::uint8_t tsSubtract = 8;

// Term kinds.
constexpr std::uint8_t ttTerm = 1;
constexpr std::uint8_t ttOr = 2;

class TTermVar {
public:
    explicit TTermVar(TProc* owner);

    // Index in the owner's list of the kind Typ (processors: in the application); -1 a constant.
    std::int32_t ID = -1;
    // Order number of the component; ID follows it at each preparation.
    std::int32_t Order = -1;
    std::string Attr; // at most 30 bytes
    std::uint8_t Typ = tvNumber;
    // The number of a number operand, and the store of any operand without a component.
    double Value = 0.0;
    TProc* Owner;

    double Read() const;
    // Writes go through the attribute table of the component's kind.
    TAttrWrite Write(double v);
    // Process-variable operands only: ID and Order of the owner's variable of that name.
    void BindByName(const std::string& name);
    // ID := index of Order in the owner's lists; -1 when nothing of the operand's
    // kind in the owner's reach has that order.
    void Rebind();
    std::string ComponentName() const;
    std::string ToText() const;

    // The referenced component, or null when ID does not reach one of its kind.
    TMivoComponent* Component() const;
};

class TTerm {
public:
    explicit TTerm(TProc* owner);

    TTermVar Left;
    TTermVar Right;
    std::uint8_t Sign = 0;
    std::uint8_t TermTyp = 0;
    // Left value at the previous evaluation; the crossing signs compare with it.
    double OldLeftValue = 0.0;
    TProc* Owner;
    // How the last evaluation of an action wrote its left operand.
    TAttrWrite Written = TAttrWrite::Written;

    bool Evaluate();
    std::string SignText() const;
    // Left + sign + right.
    std::string ToText() const;
};

using TTermList = std::vector<std::unique_ptr<TTerm>>;

class TRule {
public:
    explicit TRule(TProc* owner);

    std::int32_t ID = 0; // database id
    std::string Name;    // at most 255 bytes
    std::string Comment; // at most 255 bytes
    TTermList Conditions;
    TTermList Actions;
    // 0 switched on; 1 switched off (not evaluated).
    std::uint8_t Active = 0;
    bool Pulse = false;
    bool ResultA = false;
    bool ResultC = false;
    std::int32_t EventCounter = 0;
    std::int32_t MaxEventCount = 0;
    std::int32_t EventType = 0;
    std::int32_t DelayCounter = 0;
    std::int32_t Delay = 0;
    TProc* Owner;

    void SetName(const std::string& text);
    void SetComment(const std::string& text);

    std::int32_t GetConditionCount() const { return static_cast<std::int32_t>(Conditions.size()); }
    std::int32_t GetActionCount() const { return static_cast<std::int32_t>(Actions.size()); }
    void ReserveConditions(std::int32_t n);
    void ReserveActions(std::int32_t n);
    TTerm& AddCondition();
    TTerm& AddAction();

    bool Evaluate();
    // Rebinds every operand by its order number.
    void Prepare();

    std::string ToText() const;
    std::string PulseText() const;
    std::string ActiveText() const;
    std::string ResultText() const;

private:
    TRefusalLog refusals_;
};

} // namespace mivo
