// Rules, terms and rule sets: signs, crossings, OR chains, pulses, counters,
// delays, operands of components, texts and the rule set's attributes.
#include "attrTables.h"
#include "calc/mcRules.h"
#include "calc/uRule.h"

#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "core/sortgrid.h"
#include "storage/classTrends.h"
#include "storage/uFileC.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace mivo::test {
namespace {

// Fixture for rule tests. Each test starts from a fresh runtime holding one application with one
// processor and one rule set. The helpers build number operands, name-bound variable operands, and
// single terms.
class RulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The runtime is reset before the tables load, so no application or log hook from an
        // earlier test remains; TearDown resets it again.
        resetRuntime();
        LoadTables();
        // AddApp returns an index and AppAt turns it into the application; the fixture keeps a
        // pointer to it for the whole test.
        app = &AppAt(AddApp());
        proc = &app->AddNewProcessor();
        // The cast relies on ctRuleSet producing a TRuleSet. The set starts inactive
        // (InactiveSetChangesNothing), so tests that call Run first switch it on with
        // SetAttr("active", "0").
        set = static_cast<TRuleSet*>(proc->AddRegisteredComponent(ctRuleSet));
    }
    void TearDown() override { resetRuntime(); }

    TVar& addVar(const std::string& name)
    {
        // The variable is registered in the fixture's processor. Its Order is what Prepare later
        // uses to bind operands, and its position among the variables is the operand's ID.
        auto& v = static_cast<TVar&>(*proc->AddRegisteredComponent(ctVar));
        v.SetName(name);
        return v;
    }

    static void number(TTermVar& o, double x)
    {
        // ID -1 means the operand names no component, so Read returns Value; ComponentOperands
        // checks this for constant types and non-constant types alike.
        o.Typ = tvNumber;
        o.ID = -1;
        o.Value = x;
    }
    static void varOperand(TTermVar& o, const std::string& name, const std::string& attr)
    {
        o.Typ = tvVar;
        o.Attr = attr;
        // The lookup does not depend on case: ComponentOperands binds "x" to the variable "X" and
        // gets ID 0 and that variable's Order.
        o.BindByName(name);
    }
    static TTerm& term(TTerm& t, std::uint8_t sign, double left, double right)
    {
        // Only ttTerm terms are evaluated. TermTyp 0 or 3 gives an inert term and ttOr an OR
        // separator (TermSigns, ConditionChains).
        t.TermTyp = ttTerm;
        t.Sign = sign;
        number(t.Left, left);
        number(t.Right, right);
        return t;
    }
    // A rule of the set, named, that always fires: its one action, an assignment.
    TTerm& assignment(const std::string& name)
    {
        // The rule's name is what the log lines start with, as "Правило «name»", which lets the
        // tests count messages per rule.
        TRule& rule = set->RuleAt(set->AddRule());
        rule.SetName(name);
        // The condition 1 = 1 is always true, so the rule's action runs on every Run of an active
        // set.
        term(rule.AddCondition(), tsEqual, 1, 1);
        TTerm& action = rule.AddAction();
        action.TermTyp = ttTerm;
        // Left and Right are left unset here; the caller binds them to the component and value
        // under test.
        action.Sign = tsAssign;
        return action;
    }

    // The application saved and loaded back beside itself; the loaded one's
    // index, -1 when the save or the load failed.
    std::int32_t saveAndLoadBeside()
    {
        // The trends list and file object exist only for this round trip; LastError explains an
        // empty save or a negative load index.
        TTrendsList trends;
        TMivoAppFileC file(trends);
        // The saved text is produced while appid is 1.
        app->appid = 1;
        const std::string saved = file.SaveToText(0);
        EXPECT_FALSE(saved.empty()) << file.LastError;
        // After saving, the live application takes appid 2, so the copy loaded from the text,
        // which carries 1, differs from it in appid.
        app->appid = 2; // the file's application loads beside it
        const std::int32_t loaded = file.LoadFromText(saved, "rules.json");
        EXPECT_GE(loaded, 0) << file.LastError;
        return loaded;
    }

    // Raw pointers into runtime-owned objects; they stay usable only until the next resetRuntime,
    // in TearDown or in a repeated SetUp.
    TApp* app = nullptr;
    TProc* proc = nullptr;
    TRuleSet* set = nullptr;
};

// Each case sets the previous left value, evaluates one term, and checks three things: the result,
// the left value after any action, and that OldLeftValue now holds the left value read before the
// action.
TEST_F(RulesTest, TermSigns)
{
    struct Case {
        std::uint8_t sign;
        double old;
        double left;
        double right;
        bool result;
        double leftAfter;
    };
    // Equality is judged with a tolerance between 0.9e-6 and 1.1e-6 at 5. A crossing needs old <
    // right < left, strictly at both ends: 8→12 over 10 is true, 10→12 and 8→10 are not. Actions
    // are always true: assign gives 7, add gives 1+7=8, subtract gives 1-7=-6. Unknown signs 0 and
    // 9 are false and leave the left value alone.
    const Case cases[] = {
        {tsEqual, 0, 5, 5 + 0.9e-6, true, 5},
        {tsEqual, 0, 5, 5 + 1.1e-6, false, 5},
        {tsGreater, 0, 3, 2, true, 3},
        {tsGreater, 0, 2, 2, false, 2},
        {tsLess, 0, 1, 2, true, 1},
        {tsLess, 0, 2, 2, false, 2},
        {tsCrossUp, 8, 12, 10, true, 12},
        {tsCrossUp, 10, 12, 10, false, 12}, // strict at the previous value
        {tsCrossUp, 8, 10, 10, false, 10},  // strict at the current value
        {tsCrossUp, 12, 14, 10, false, 14},
        {tsCrossDown, 12, 8, 10, true, 8},
        {tsCrossDown, 10, 8, 10, false, 8},
        {tsCrossDown, 8, 6, 10, false, 6},
        {tsAssign, 0, 1, 7, true, 7},
        {tsAdd, 0, 1, 7, true, 8},
        {tsSubtract, 0, 1, 7, true, -6},
        {0, 0, 1, 7, false, 1},
        {9, 0, 1, 7, false, 1},
    };
    for (const auto& c : cases) {
        TTerm t(proc);
        term(t, c.sign, c.left, c.right);
        t.OldLeftValue = c.old;
        EXPECT_EQ(t.Evaluate(), c.result) << int(c.sign) << " " << c.left;
        EXPECT_EQ(t.Left.Value, c.leftAfter) << int(c.sign);
        EXPECT_EQ(t.OldLeftValue, c.left) << "the left value read before any action";
    }
    // An inert term (TermTyp 0) is false and does not touch OldLeftValue: it stays 4, not the left
    // value 3.
    TTerm inert(proc);
    term(inert, tsGreater, 3, 2);
    inert.TermTyp = 0;
    inert.OldLeftValue = 4;
    EXPECT_FALSE(inert.Evaluate());
    EXPECT_EQ(inert.OldLeftValue, 4);
}

// One term evaluated repeatedly shows that each Evaluate stores the current left value as the next
// previous value.
TEST_F(RulesTest, CrossingSequences)
{
    struct Case {
        std::vector<double> lefts;
        std::vector<bool> results;
    };
    // The first previous value is 0. So 12 then 14 gives true (0<10<12) then false (12→14). In
    // 8,12,9,11 the steps 8→12 and 9→11 cross, and 12→9 goes down.
    const Case cases[] = {
        {{8, 12}, {false, true}},
        {{10, 12}, {false, false}},
        {{8, 10}, {false, false}},
        {{12, 14}, {true, false}}, // the first previous value is 0
        {{8, 12, 9, 11}, {false, true, false, true}},
    };
    for (const auto& c : cases) {
        TTerm t(proc);
        term(t, tsCrossUp, 0, 10);
        for (std::size_t i = 0; i < c.lefts.size(); ++i) {
            t.Left.Value = c.lefts[i];
            EXPECT_EQ(t.Evaluate(), c.results[i]) << "step " << i << " left " << c.lefts[i];
        }
    }
}

// Terms inside a group are ANDed and groups separated by OR are ORed. An empty group counts as
// true, so "|F", "F|" and "F||F" are true. An inert term alone does not make a group false: "-" is
// true while "F-" is false.
TEST_F(RulesTest, ConditionChains)
{
    // 'T' true term, 'F' false term, '|' OR separator, '-' inert term.
    struct Case {
        const char* pattern;
        bool result;
    };
    const Case cases[] = {
        {"T", true},  {"F", false}, {"TT", true},  {"TF", false}, {"F|T", true}, {"T|F", true},
        {"|F", true}, {"F||F", true}, {"F|", true}, {"-", true}, {"F-", false}, {"TF|FT|FF", false},
    };
    for (const auto& c : cases) {
        TRule rule(proc);
        for (const char* p = c.pattern; *p; ++p) {
            TTerm& t = rule.AddCondition();
            if (*p == '|') {
                t.TermTyp = ttOr;
            } else {
                // T compares 1 > 0.5 and F compares 0 > 0.5. The inert '-' is built as a false
                // comparison first, so its truth value visibly has no effect.
                term(t, tsGreater, *p == 'T' ? 1 : 0, 0.5);
                if (*p == '-')
                    t.TermTyp = 3;
            }
        }
        // Each rule needs an action, because a rule with no actions never evaluates true
        // (ActionListResults).
        term(rule.AddAction(), tsAdd, 0, 1);
        EXPECT_EQ(rule.Evaluate(), c.result) << c.pattern;
        EXPECT_EQ(rule.ResultC, c.result) << c.pattern;
    }
}

// A false term earlier in the chain does not stop later crossing terms from recording their left
// value. Without that, the next evaluation would compare against a stale previous value.
TEST_F(RulesTest, EveryCrossingTermTracksItsValueInAFalseChain)
{
    TRule rule(proc);
    term(rule.AddCondition(), tsGreater, 0, 1); // false first
    TTerm& cross = term(rule.AddCondition(), tsCrossUp, 5, 3);
    term(rule.AddAction(), tsAdd, 0, 1);
    rule.Evaluate();
    EXPECT_EQ(cross.OldLeftValue, 5);
}

// The rule: condition "signal > 0.5", action "count += 1".
class RuleSequenceTest : public RulesTest {
protected:
    // The base SetUp resets the runtime first, so calling this SetUp again yields a new rule with
    // all counters at zero.
    void SetUp() override
    {
        RulesTest::SetUp();
        rule = &set->RuleAt(set->AddRule());
        cond = &term(rule->AddCondition(), tsGreater, 0, 0.5);
        action = &term(rule->AddAction(), tsAdd, 0, 1);
    }
    // Cycles (from 1) at which the actions ran, for a condition pattern of '1' and '0'.
    std::vector<int> fired(const std::string& pattern)
    {
        std::vector<int> out;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            // '1' makes the condition 1 > 0.5 true and '0' makes 0 > 0.5 false.
            cond->Left.Value = pattern[i] == '1' ? 1 : 0;
            const double before = action->Left.Value;
            rule->Evaluate();
            if (action->Left.Value != before)
                out.push_back(static_cast<int>(i) + 1);
        }
        return out;
    }
    TRule* rule = nullptr;
    TTerm* cond = nullptr;
    TTerm* action = nullptr;
};

TEST_F(RuleSequenceTest, PulsesCountersAndDelays)
{
    struct Case {
        const char* what;
        bool pulse;
        std::int32_t max;
        std::int32_t type;
        std::int32_t delay;
        const char* pattern;
        std::vector<int> fires;
    };
    // Pulse fires only on a rising condition: "1110111" gives 1 and 5. Event type 1 with max 3
    // fires on every third true cycle, and false cycles do not reset the count: in "1101011" the
    // true cycles 1, 2 and 4 reach three at 4. Type 2 fires three times, then switches the rule
    // off. Type 0 never holds back. A delay of 3 fires three cycles after the start even if the
    // condition falls: "10000" fires at 3. A delay of 1 acts like no delay.
    const Case cases[] = {
        {"plain", false, 0, 0, 0, "11011", {1, 2, 4, 5}},
        {"pulse", true, 0, 0, 0, "1110111", {1, 5}},
        {"every third", false, 3, 1, 0, "111111111", {3, 6, 9}},
        {"every third, gaps", false, 3, 1, 0, "1101011", {4}},
        {"three then off", false, 3, 2, 0, "111111111", {1, 2, 3}},
        {"wrapping counter", false, 3, 0, 0, "11111", {1, 2, 3, 4, 5}},
        {"delay after one", false, 0, 0, 3, "10000", {3}},
        {"delay always", false, 0, 0, 3, "111111111", {3, 6, 9}},
        {"delay of one", false, 0, 0, 1, "101", {1, 3}},
        {"pulse and delay", true, 0, 0, 2, "11110", {2}},
    };
    for (const auto& c : cases) {
        // SetUp is re-run for every case, so each case starts with fresh counters and default
        // settings.
        SetUp();
        rule->Pulse = c.pulse;
        rule->MaxEventCount = c.max;
        rule->EventType = c.type;
        rule->Delay = c.delay;
        EXPECT_EQ(fired(c.pattern), c.fires) << c.what;
    }
}

// Type 2 with max 3: after two firings EventCounter is 2. The third firing resets it to 0 and sets
// Active to 1, which reads as switched off.
TEST_F(RuleSequenceTest, CountingStateAndTexts)
{
    EXPECT_EQ(rule->ActiveText(), "Вкл.");
    EXPECT_EQ(rule->PulseText(), "Станд.");
    EXPECT_EQ(rule->ResultText(), "Неактивно");
    rule->MaxEventCount = 3;
    rule->EventType = 2;
    fired("11");
    EXPECT_EQ(rule->EventCounter, 2);
    EXPECT_EQ(rule->ResultText(), "Активно");
    fired("1");
    EXPECT_EQ(rule->EventCounter, 0);
    EXPECT_EQ(rule->Active, 1);
    EXPECT_EQ(rule->ActiveText(), "Выкл.");
    // A switched-off rule changes nothing, its result included.
    cond->Left.Value = 1;
    cond->OldLeftValue = 42;
    // The switched-off rule returns false but keeps ResultC true from its last firing, and it
    // leaves the condition's OldLeftValue at 42.
    EXPECT_FALSE(rule->Evaluate());
    EXPECT_TRUE(rule->ResultC);
    EXPECT_EQ(cond->OldLeftValue, 42);
    rule->Pulse = true;
    EXPECT_EQ(rule->PulseText(), "Импульс");
}

// The delay counter reaches 4 under Delay 10. Once Delay drops to 3, the next cycle fires even
// with a false condition, because the counter is already past the limit, and the counter returns
// to 0.
TEST_F(RuleSequenceTest, DelayLoweredWhileRunningStillFires)
{
    rule->Delay = 10;
    fired("1111");
    ASSERT_EQ(rule->DelayCounter, 4);
    rule->Delay = 3;
    EXPECT_EQ(fired("0"), std::vector<int>{1});
    EXPECT_EQ(rule->DelayCounter, 0);
}

TEST_F(RuleSequenceTest, CounterBeyondItsLimitCountsAsReachingIt)
{
    rule->MaxEventCount = 3;
    rule->EventType = 1;
    // A counter of 5 above the limit of 3 fires on the first true cycle, as if it had reached the
    // limit. Counting then restarts, so the next firing is at cycle 4.
    rule->EventCounter = 5;
    EXPECT_EQ(fired("1111"), (std::vector<int>{1, 4}));
    rule->Delay = 2;
    // A delay counter of -4 behaves like a fresh start: with Delay 2, "10" fires at cycle 2.
    rule->DelayCounter = -4;
    rule->EventType = 0;
    EXPECT_EQ(fired("10"), std::vector<int>{2}) << "a negative delay counter starts afresh";
}

TEST_F(RuleSequenceTest, ActionListResults)
{
    // A comparison among the actions makes the result false, after all actions ran.
    TTerm& compare = term(rule->AddAction(), tsGreater, 0, 1);
    TTerm& last = term(rule->AddAction(), tsAssign, 0, 9);
    cond->Left.Value = 1;
    EXPECT_FALSE(rule->Evaluate());
    EXPECT_FALSE(rule->ResultC);
    EXPECT_EQ(action->Left.Value, 1);
    EXPECT_EQ(last.Left.Value, 9);
    EXPECT_EQ(compare.OldLeftValue, 0);

    // This rule has a true condition but no actions, and it still evaluates false.
    TRule empty(proc);
    term(empty.AddCondition(), tsGreater, 1, 0);
    EXPECT_FALSE(empty.Evaluate()) << "no actions: never true";
    EXPECT_FALSE(empty.ResultC);
}

// The operand written as "x" binds to variable X at index 0, and an assignment of 0.1+0.2 reaches
// procvalue without rounding.
TEST_F(RulesTest, ComponentOperands)
{
    TVar& x = addVar("X");
    addVar("Y");
    TTerm t(proc);
    t.TermTyp = ttTerm;
    t.Sign = tsAssign;
    varOperand(t.Left, "x", "procvalue");
    EXPECT_EQ(t.Left.ID, 0);
    EXPECT_EQ(t.Left.Order, x.Order);
    number(t.Right, 0.1 + 0.2);
    EXPECT_TRUE(t.Evaluate());
    EXPECT_EQ(x.procvalue, 0.1 + 0.2) << "written at full precision";
    EXPECT_EQ(t.Left.Read(), 0.1 + 0.2);

    // The table refuses attributes rules may not write.
    t.Left.Attr = "order";
    number(t.Right, 77);
    t.Evaluate();
    EXPECT_NE(x.Order, 77);

    // Stale indices read 0 and write nothing; constants with an index keep their value.
    struct Case {
        std::uint8_t typ;
        std::int32_t id;
    };
    // Each index points past its kind: with two variables, index 2 or -5; index 0 for var sets
    // while none exist; index 3 for EF; index 1 with one rule set or one processor; and unknown
    // type 7. Every case reads 0, writes nothing, and has empty name and text.
    const Case stale[] = {{tvVar, 2}, {tvVar, -5}, {tvVarSet, 0}, {tvEF, 3}, {tvRuleSet, 1}, {tvProc, 1}, {7, 0}};
    for (const auto& c : stale) {
        TTermVar o(proc);
        o.Typ = c.typ;
        o.ID = c.id;
        o.Attr = "procvalue";
        o.Value = 5;
        EXPECT_EQ(o.Read(), 0.0) << int(c.typ) << " " << c.id;
        o.Write(3);
        EXPECT_EQ(o.Value, 5);
        EXPECT_EQ(o.ComponentName(), "");
        EXPECT_EQ(o.ToText(), "");
    }
    // An operand with an index whose type is constant-like keeps Value 4 on Write(8). A true
    // operand with an index reads 1, but with ID -1 it reads its Value, 4.
    TTermVar constant(proc);
    constant.ID = 0;
    constant.Value = 4;
    constant.Write(8);
    EXPECT_EQ(constant.Read(), 4);
    constant.Typ = tvTrue;
    EXPECT_EQ(constant.Read(), 1);
    constant.ID = -1;
    EXPECT_EQ(constant.Read(), 4) << "without an index every operand reads its value";
}

TEST_F(RulesTest, OperandsOfOtherKinds)
{
    // Two rules give the rule set operand an nrule of 2; its ComponentName is the set's Name.
    set->AddRule();
    set->AddRule();
    TTermVar rs(proc);
    rs.Typ = tvRuleSet;
    rs.ID = 0;
    rs.Attr = "nrule";
    EXPECT_EQ(rs.Read(), 2);
    EXPECT_EQ(rs.ComponentName(), set->Name);

    // A processor operand at index 0 reads and writes the fixture processor's penalty directly.
    TTermVar p(proc);
    p.Typ = tvProc;
    p.ID = 0;
    p.Attr = "penalty";
    EXPECT_EQ(p.Read(), proc->penalty);
    p.Write(21.5);
    EXPECT_EQ(proc->penalty, 21.5);
}

// Prepare recomputes each operand's ID from its Order, searching only components of the operand's
// kind. The preset ID 77 shows that the old value is always replaced.
TEST_F(RulesTest, PreparationBindsByOrder)
{
    TVar& a = addVar("A");
    TVar& b = addVar("B");
    auto* vs = proc->AddRegisteredComponent(ctVarSet);
    TProc& other = app->AddNewProcessor();
    auto* foreign = other.AddRegisteredComponent(ctVar);

    TRule& rule = set->RuleAt(set->AddRule());
    struct Case {
        std::uint8_t typ;
        std::int32_t order;
        std::int32_t id;
    };
    // A variable of the other processor gets -1, while a processor operand with the other
    // processor's Order gets 1. Constants stay at -1, and orders -1 and 9999 match nothing.
    const Case cases[] = {
        {tvVar, b.Order, 1},
        {tvVar, a.Order, 0},
        {tvVar, vs->Order, -1},       // order of a set in a variable operand
        {tvVarSet, vs->Order, 0},
        {tvVar, foreign->Order, -1},  // a variable of another processor
        {tvProc, other.Order, 1},
        {tvProc, a.Order, -1},
        {tvRuleSet, set->Order, 0},
        {tvNumber, a.Order, -1},      // constants never get an index
        {tvVar, -1, -1},
        {tvVar, 9999, -1},
    };
    for (const auto& c : cases) {
        TTerm& t = rule.AddCondition();
        t.Left.Typ = c.typ;
        t.Left.Order = c.order;
        t.Left.ID = 77;
    }
    proc->Prepare();
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(rule.Conditions[i]->Left.ID, cases[i].id) << i;

    // Deleting A moves B to index 0; a deleted component leaves its operand reading its value.
    proc->DeleteVariable(0);
    proc->Prepare();
    EXPECT_EQ(rule.Conditions[0]->Left.ID, 0);
    EXPECT_EQ(rule.Conditions[1]->Left.ID, -1);
    rule.Conditions[1]->Left.Value = 6;
    EXPECT_EQ(rule.Conditions[1]->Left.Read(), 6);
}

// The text reads "ЕСЛИ" conditions "ТО" actions. Terms within a group are joined by "И" and groups
// by "ИЛИ". When a list has several terms each is parenthesised; a single term is not.
TEST_F(RulesTest, RuleText)
{
    for (const char* n : {"x", "y", "z", "a", "b"})
        addVar(n);
    TRule rule(proc);
    auto cond = [&](const char* name, std::uint8_t sign, double right) {
        TTerm& t = rule.AddCondition();
        t.TermTyp = ttTerm;
        t.Sign = sign;
        varOperand(t.Left, name, "value");
        number(t.Right, right);
    };
    cond("x", tsGreater, 5);
    cond("y", tsLess, 2);
    rule.AddCondition().TermTyp = ttOr;
    cond("z", tsEqual, 1);
    auto act = [&](const char* name, std::uint8_t sign, double right) {
        TTerm& t = rule.AddAction();
        t.TermTyp = ttTerm;
        t.Sign = sign;
        varOperand(t.Left, name, "value");
        number(t.Right, right);
    };
    act("a", tsAssign, 0);
    act("b", tsAdd, 1);
    EXPECT_EQ(rule.ToText(), "ЕСЛИ  (x.value>5) И (y.value<2) ИЛИ (z.value=1)  ТО  (a.value := 0) И (b.value+=1)");

    TRule single(proc);
    TTerm& c = single.AddCondition();
    c.TermTyp = ttTerm;
    c.Sign = tsCrossDown;
    varOperand(c.Left, "x", "procvalue");
    c.Right.Typ = tvTrue;
    TTerm& a = single.AddAction();
    a.TermTyp = ttTerm;
    a.Sign = tsSubtract;
    varOperand(a.Left, "b", "procvalue");
    number(a.Right, 0.25);
    // A falling crossing prints as a backslash, a true operand prints as "true", and the number
    // 0.25 is printed in full.
    EXPECT_EQ(single.ToText(), "ЕСЛИ  x.procvalue\\true  ТО  b.procvalue-=0.25");

    TTerm sep(proc);
    sep.TermTyp = ttOr;
    EXPECT_EQ(sep.SignText(), "ИЛИ");
    TTerm f(proc);
    f.Left.Typ = tvFalse;
    f.TermTyp = ttTerm;
    // With sign 0 no sign text is printed, so the false operand and the number 0 run together.
    EXPECT_EQ(f.ToText(), "false0") << "no sign text for sign 0";
}

TEST_F(RulesTest, InactiveSetChangesNothing)
{
    TRule& rule = set->RuleAt(set->AddRule());
    // From the previous value 0, 5 over 1 would cross upward; the inactive Run leaves OldLeftValue
    // at 0, showing that the term was never evaluated.
    TTerm& cond = term(rule.AddCondition(), tsCrossUp, 5, 1);
    TTerm& action = term(rule.AddAction(), tsAdd, 0, 1);
    ASSERT_EQ(set->ActMode, cmInactive);
    set->Run();
    EXPECT_EQ(rule.EventCounter, 0);
    EXPECT_EQ(cond.OldLeftValue, 0);
    EXPECT_EQ(action.Left.Value, 0);
    EXPECT_FALSE(rule.ResultC);

    // For this attribute "0" means active. The keys match in any case, as "ACTIVE" and "Active"
    // below show.
    set->SetAttr("active", "0");
    ASSERT_EQ(set->ActMode, cmActive);
    set->Run();
    EXPECT_EQ(rule.EventCounter, 1);
    EXPECT_EQ(action.Left.Value, 1);
    set->SetAttr("ACTIVE", "1");
    set->SetAttr("Active", "0");
    // Switching the set off and on again leaves EventCounter at 1.
    EXPECT_EQ(rule.EventCounter, 1) << "switching the set does not reset its rules";
}

// A rule copying a measured value whose reading has no number: a number
// setting keeps its value and the log says so once per rule and attribute;
// a number of the run state takes no number. The next number is written,
// and a later reading without a number is said again.
TEST_F(RulesTest, ARuleWritesNoNumberIntoNoSetting)
{
    struct Case {
        const char* attr;
        double before;
        bool setting;
    };
    const Case cases[] = {
        {"SV", 44.0, true},        {"ev", 3.0, true},         {"penalty", 10.0, true},
        {"xfactor", 2.0, true},    {"ControlH", 90.0, true},  {"MaxMoveUp", 5.0, true},
        {"LabValue", 7.0, false},  {"procvalue", 7.0, false},
    };
    std::vector<std::string> log;
    // The log hook collects every line the runtime writes, so the test can count messages per
    // rule.
    runtime().addLog = [&log](const std::string& line) { log.push_back(line); };
    TVar& measured = addVar("M");
    TVar& cv = addVar("T");
    cv.SetAttr("role", "CV");
    set->SetAttr("active", "0");
    for (const Case& c : cases) {
        TTerm& copy = assignment(c.attr);
        varOperand(copy.Left, "T", c.attr);
        varOperand(copy.Right, "M", "ProcValue");
    }
    // A second round checks that after a number has been written, a later reading with no number
    // is reported again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        for (const Case& c : cases)
            cv.SetAttr(c.attr, FloatToValueText(c.before));
        log.clear();
        // Only the measured value is made number-less; the rules then copy it into each attribute
        // of T.
        measured.SetNoNumberByTable("ProcValue");
        // Two Runs, yet one message per rule: a repeated number-less write is not logged again.
        set->Run();
        set->Run();
        std::size_t said = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.attr);
            const double now = cv.GetAttrFloat(c.attr);
            // Settings keep their earlier value, while LabValue and procvalue take the NaN.
            if (c.setting)
                EXPECT_EQ(now, c.before);
            else
                EXPECT_TRUE(std::isnan(now));
            const std::string rule = "Правило «" + std::string(c.attr) + "»";
            const auto lines = std::count_if(log.begin(), log.end(), [&](const std::string& l) {
                // A matching line starts with the rule name and names the quoted attribute, the
                // reason "не число" and the component «T».
                return l.rfind(rule, 0) == 0 && l.find("\"" + std::string(c.attr) + "\"") != std::string::npos &&
                    l.find("не число") != std::string::npos && l.find("«T»") != std::string::npos;
            });
            EXPECT_EQ(lines, c.setting ? 1 : 0);
            said += c.setting;
        }
        EXPECT_EQ(log.size(), said) << "once per rule and attribute";

        measured.SetReadingByTable("ProcValue", "8.5");
        set->Run();
        for (const Case& c : cases)
            EXPECT_EQ(cv.GetAttrFloat(c.attr), 8.5) << c.attr;
    }
}

// A rule writing a number into a choice (a variable's role, source,
// statuses and modes, a processor's control mode, a set's "VSEssential")
// writes only a code of that choice: any other leaves the choice as it was
// and the log says so once per rule and attribute, so the application saved
// then loads back (it refused the code before). A code of the choice is written.
TEST_F(RulesTest, ARuleWritesOnlyACodeOfItsChoiceIntoAChoice)
{
    struct Case {
        std::uint8_t typ;
        const char* attr;
        double none; // a number that names no code
        double code;
    };
    const Case cases[] = {
        {tvVar, "role", 9, 2},          {tvVar, "io", 9, 1},
        {tvVar, "Status", 9, 39},       {tvVar, "ValueStatus", 7, 3},
        {tvVar, "ReqMode", 7, 0},       {tvVar, "LabValidationStatus", 4, 7},
        {tvVar, "CalibrationStatus", 9, 1}, {tvVar, "WDStatus", 2, 0},
        {tvVar, "LimitStatus", 0.5, 4}, {tvProc, "ControlMode", 9, 1},
        {tvVarSet, "VSEssential", 9, 1}, {tvVar, "LabUpdateStatus", 50, 41},
    };
    std::vector<std::string> log;
    runtime().addLog = [&log](const std::string& line) { log.push_back(line); };
    addVar("T");
    proc->AddRegisteredComponent(ctVarSet);
    set->SetAttr("active", "0");
    std::vector<TTerm*> values;
    for (const Case& c : cases) {
        TTerm& write = assignment(c.attr);
        // Variable operands are bound by name. Processor and var-set operands get index 0
        // directly, since exactly one of each exists.
        if (c.typ == tvVar) {
            varOperand(write.Left, "T", c.attr);
        } else {
            write.Left.Typ = c.typ;
            write.Left.ID = 0;
            write.Left.Attr = c.attr;
        }
        number(write.Right, c.none);
        values.push_back(&write);
    }
    std::vector<double> before;
    // The values before the rules run, so each refused write can be checked to leave its attribute
    // unchanged.
    for (const TTerm* t : values)
        before.push_back(t->Left.Read());
    set->Run();
    set->Run();
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(c.attr);
        EXPECT_EQ(values[k]->Left.Read(), before[k]);
        const std::string rule = "Правило «" + std::string(c.attr) + "»";
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [&](const std::string& l) {
                                    return l.rfind(rule, 0) == 0 &&
                                           l.find("\"" + std::string(c.attr) + "\"") != std::string::npos &&
                                           l.find("не из списка значений") != std::string::npos;
                                }),
                  1);
    }
    EXPECT_EQ(log.size(), std::size(cases)) << "once per rule and attribute";

    // The save and reload must succeed: no refused code has reached the saved application.
    EXPECT_GE(saveAndLoadBeside(), 0);

    // Each rule now writes a valid code, which must arrive unchanged.
    for (std::size_t k = 0; k < std::size(cases); ++k)
        number(values[k]->Right, cases[k].code);
    set->Run();
    for (std::size_t k = 0; k < std::size(cases); ++k)
        EXPECT_EQ(values[k]->Left.Read(), cases[k].code) << cases[k].attr;
}

// A rule writes a variable's setting only as an application file holds it:
// a value its setter would keep otherwise (a move limit below 0, a threshold
// outside 0..1, a limit across the other member of its pair or a deviation
// limit outside the validity range, an averaging range that is no whole
// number from 1, an event type past 255) leaves every setting as it was and
// is said once with why, so the application saved then loads. What a file
// holds is written; a working limit is moved into the limits, as ever.
TEST_F(RulesTest, ARuleWritesASettingOnlyAsAFileHoldsIt)
{
    struct Case {
        const char* attr;
        double written;
        double after;
        const char* why; // nullptr: written
    };
    // A refused write keeps the default, e.g. MaxMoveUp -1 keeps 100. 2147483648 is past the
    // 32-bit range and is refused as not a whole number. A working limit is clamped into the
    // validity limits: ControlL -5000 becomes -1000 and ControlH 1e300 becomes 1000.
    const Case cases[] = {
        {"MaxMoveUp", -1, 100, "меньше нуля, а приращение хранится без знака"},
        {"MaxMoveDown", -1, 100, "меньше нуля, а приращение хранится без знака"},
        {"MinMove", -150, 0, "меньше нуля, а приращение хранится без знака"},
        {"SSedge", 2, 0.05, "вне пределов 0…1"},
        {"deviationLow", 150, 0, "выше значения \"100\" ключа \"deviationHi\" своей пары"},
        {"deviationHi", 1e300, 100, "выше значения \"1000\" ключа \"ValidHL\""},
        {"ValidLL", 1e300, -1000, "выше значения \"1000\" ключа \"ValidHL\" своей пары"},
        {"LabLoLimit", 1e300, -1000, "выше значения \"1000\" ключа \"LabHiLimit\" своей пары"},
        {"ControlL", 2000, -1000, "выше значения \"1000\" ключа \"ControlH\" своей пары"},
        {"averageTime", 2.5, 10, "не целое число"},
        {"averageTime", 3.4028234663852886e38, 10, "не целое число"},
        {"averageTime", 2147483648.0, 10, "не целое число"},
        {"averageTime", 0, 10, "вне пределов значений атрибута"},
        {"EventType", 300, 0, "вне пределов значений атрибута"},
        {"maxInnovationSize", -3, 100, "меньше нуля, а это наибольшее смещение по модулю"},
        {"MaxMoveUp", 0.5, 0.5, nullptr},
        {"MinMove", 150, 150, nullptr},
        {"SSedge", 1, 1, nullptr},
        {"deviationLow", 50, 50, nullptr},
        {"ControlL", -5000, -1000, nullptr},
        {"ControlH", 1e300, 1000, nullptr},
        {"averageTime", 1e5, 1e5, nullptr},
    };
    // These settings are recorded before and after each case, to show a refused write changes no
    // other setting of the variable.
    const char* const settings[] = {"MaxMoveUp", "MaxMoveDown", "MinMove", "SSedge", "deviationLow", "deviationHi",
                                    "ValidLL", "ValidHL", "LabLoLimit", "ControlL", "ControlMin", "averageTime",
                                    "maxInnovationSize"};
    std::vector<std::string> log;
    runtime().addLog = [&log](const std::string& line) { log.push_back(line); };
    set->SetAttr("active", "0");
    std::vector<TVar*> vars;
    std::vector<std::vector<std::string>> before;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        // Each case has its own variable Vk and rule Rk, so a log line or a wrong value points to
        // exactly one case.
        const std::string name = "V" + std::to_string(k);
        vars.push_back(&addVar(name));
        TTerm& write = assignment("R" + std::to_string(k));
        varOperand(write.Left, name, cases[k].attr);
        number(write.Right, cases[k].written);
        before.emplace_back();
        for (const char* key : settings)
            before.back().push_back(vars.back()->GetAttrValue(key));
    }
    set->Run();
    set->Run();
    std::size_t said = 0;
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(std::string(c.attr) + " := " + FloatToValueText(c.written));
        EXPECT_EQ(vars[k]->GetAttrFloat(c.attr), c.after);
        const std::string rule = "Правило «R" + std::to_string(k) + "»";
        const auto lines = std::count_if(log.begin(), log.end(), [&](const std::string& l) {
            return l.rfind(rule, 0) == 0;
        });
        if (!c.why) {
            EXPECT_EQ(lines, 0);
            continue;
        }
        ++said;
        EXPECT_EQ(lines, 1);
        // The whole message is matched: rule, processor, value as text, reason, attribute and
        // component, with the note that the attribute keeps its value.
        EXPECT_NE(std::find(log.begin(), log.end(),
                            rule + " процессора «" + proc->Name + "»: значение \"" + FloatToValueText(c.written) +
                                "\" " + c.why + " и в атрибут \"" + c.attr + "\" компонента «V" +
                                std::to_string(k) + "» не записано, атрибут сохраняет значение"),
                  log.end());
        std::vector<std::string> now;
        for (const char* key : settings)
            now.push_back(vars[k]->GetAttrValue(key));
        EXPECT_EQ(now, before[k]) << "every setting as it was";
    }
    EXPECT_EQ(log.size(), said);

    // The loaded copy must hold the value each case expects for its variable, in the same order as
    // the cases.
    const std::int32_t loaded = saveAndLoadBeside();
    ASSERT_GE(loaded, 0);
    for (std::size_t k = 0; k < std::size(cases); ++k)
        EXPECT_EQ(AppAt(loaded).ProcAt(0).VarAt(static_cast<std::int32_t>(k)).GetAttrFloat(cases[k].attr),
                  cases[k].after)
            << cases[k].attr;
}

TEST_F(RulesTest, RuleSetAttributes)
{
    set->AddRule();
    set->AddRule();
    // NRule is only counted, never set: writing 7 leaves the two rules.
    set->SetAttr("nrule", "7");
    EXPECT_EQ(set->GetRuleCount(), 2);
    set->SetAttr("active", "0");
    set->SetAttr("name", "Защиты");
    set->SetAttr("order", "12");
    struct Case {
        const char* key;
        const char* text;
        const char* value;
        double number;
    };
    // "active", "ActMode" and "reqmode" all read the mode. Unknown keys, including "status" and
    // the empty key, give "null" as text and value and 0 as a number.
    const Case cases[] = {
        {"active", "Активно", "0", 0},
        {"ActMode", "Активно", "0", 0},
        {"reqmode", "Активно", "0", 0},
        {"NRule", "2", "2", 2},
        {"name", "Защиты", "Защиты", 0},
        {"order", "12", "12", 12},
        {"status", "null", "null", 0},
        {"", "null", "null", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(set->GetAttrText(c.key), c.text) << c.key;
        EXPECT_EQ(set->GetAttrValue(c.key), c.value) << c.key;
        EXPECT_EQ(set->GetAttrFloat(c.key), c.number) << c.key;
    }
    // Writing "1" to reqmode makes the set inactive at once, in both ReqMode and ActMode.
    set->SetAttr("reqmode", "1");
    EXPECT_EQ(set->ActMode, cmInactive) << "the actual mode follows the request at once";
    EXPECT_EQ(set->ReqMode, cmInactive);
    set->SetAttr("actmode", "2");
    EXPECT_EQ(set->ActMode, cmInactive) << "standby is not a rule set's mode";
}

TEST_F(RulesTest, RuleSetTableExchange)
{
    set->SetAttr("comment", "до");
    // FillAttrTable copies the set's attributes into the runtime's shared rule set table;
    // ApplyAttrTable copies edits back.
    set->FillAttrTable();
    TAttrEditor& table = *runtime().RSAttrTable;
    const int comment = table.IndexOf("comment");
    const int nrule = table.IndexOf("NRule");
    const int order = table.IndexOf("Order");
    // IndexOf must find "comment" past index 0 before its value is checked.
    ASSERT_GT(comment, 0);
    EXPECT_EQ(table.GetValue(comment), "до");
    EXPECT_EQ(table.GetValue(nrule), "0");

    table.SetValue(comment, "после");
    table.SetValue(order, "55");
    table.SetValue(table.IndexOf("Active"), "0");
    table.SetValue(table.IndexOf("ReqMode"), "0");
    // Applying the table writes the comment and the active mode, but not Order.
    set->ApplyAttrTable();
    EXPECT_EQ(set->Comment, "после");
    EXPECT_NE(set->Order, 55) << "order is not written from the table";
    EXPECT_EQ(set->ActMode, cmActive);
}

} // namespace
} // namespace mivo::test
