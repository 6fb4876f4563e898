// Formulas: linear and expression steps, attributes and their display texts,
// mode checks, input list edits and the attribute table exchange.
#include "ef_fixture.h"

#include "calc/uETF.h"
#include "core/uUtils.h"

#include <cmath>

namespace mivo::test {
namespace {

// Parameterised by the decimal separator, which setUpModel receives; the tests use the model's
// application, processor, formula ef and its var and wire helpers, and SetUp adds the variables A,
// B, C and OUT.
class EFTest : public ::testing::TestWithParam<char>, public EFModel {
protected:
    void SetUp() override
    {
        setUpModel(GetParam());
        for (const char* name : {"A", "B", "C", "OUT"})
            addVar(name);
    }
    void TearDown() override { resetRuntime(); }

    // Process and corrected values are equal and the steady value differs, so a test can tell
    // which one a formula read.
    void setInput(const char* name, double value, double steady)
    {
        var(name).procvalue = value;
        var(name).corrvalue = value;
        var(name).ssvalue = steady;
    }
    // The number text with the decimal separator in force.
    std::string local(std::string text) const
    {
        // Rewrites every point so number texts in expressions and lists use the separator under
        // test.
        for (char& ch : text)
            if (ch == '.')
                ch = GetParam();
        return text;
    }
};

TEST_P(EFTest, LinearFormulaWritesValueSteadyValueAndOutput)
{
    struct Case {
        const char* title;
        std::int32_t pvnum;
        double innovation;
        double calc;
        double steady;
    };
    // Output is c plus the weighted corrected inputs, 1 + 2*10 + 3*20 = 81, and the steady value
    // uses ssvalue, 1 + 2*11 + 3*21 = 86. Innovation on OUT adds to its corrected and steady
    // values but not to calcvalue or ef->output. With pvnum 0 the inputs are ignored and both
    // results are c.
    const Case cases[] = {
        {"two inputs", 2, 0.0, 81, 86},
        {"two inputs with innovation", 2, 0.5, 81, 86.5},
        {"no inputs", 0, 0.0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // Rewired on each row so every case starts from the same slots.
        wire({{"A", 2}, {"B", 3}}, "OUT");
        ef->pvnum = c.pvnum;
        ef->c = 1;
        ef->ForceActive();
        setInput("A", 10, 11);
        setInput("B", 20, 21);
        var("OUT").SetInnovation(c.innovation);
        ef->Calculate();
        EXPECT_DOUBLE_EQ(var("OUT").calcvalue, c.calc);
        EXPECT_DOUBLE_EQ(var("OUT").corrvalue, c.calc + c.innovation);
        EXPECT_DOUBLE_EQ(var("OUT").ssvalue, c.steady);
        EXPECT_DOUBLE_EQ(ef->output, c.calc);
    }
}

TEST_P(EFTest, InputAttributeChoosesTheValueThatEntersTheSum)
{
    wire({{"A", 2}}, "OUT");
    // Slot 1 now reads procvalue, so the sum is 2*4 = 8, not 2*100.
    ef->attr[1] = "procvalue";
    ef->ForceActive();
    var("A").procvalue = 4;
    var("A").corrvalue = 100;
    ef->Calculate();
    EXPECT_DOUBLE_EQ(ef->output, 8);
}

TEST_P(EFTest, InactiveFormulaWritesNothing)
{
    wire({{"A", 2}}, "OUT");
    setInput("A", 10, 10);
    var("OUT").calcvalue = 5;
    // Never forced active, the formula leaves OUT and its own output untouched.
    ef->Calculate();
    EXPECT_DOUBLE_EQ(var("OUT").calcvalue, 5);
    EXPECT_DOUBLE_EQ(ef->output, 0);
}

TEST_P(EFTest, FormulaWithoutOutputComputesItsOutputOnly)
{
    wire({{"A", 2}}, "OUT");
    // With outputid -1 the formula still computes 1 + 2*10 = 21, but no variable receives it.
    ef->outputid = -1;
    ef->c = 1;
    ef->ForceActive();
    setInput("A", 10, 10);
    ef->Calculate();
    EXPECT_DOUBLE_EQ(ef->output, 21);
    EXPECT_DOUBLE_EQ(var("OUT").calcvalue, 0);
}

TEST_P(EFTest, ExpressionFormula)
{
    wire({}, "OUT");
    ef->SetAttr("typ", "2");
    ef->SetAttr("expression", local("2.5*A + sqrt(B)"));
    ef->Prepare();
    ef->ForceActive();
    setInput("A", 2, 4);
    setInput("B", 16, 9);
    ef->Calculate();
    // 2.5*2 + sqrt(16) = 9 from the corrected inputs, and 2.5*4 + sqrt(9) = 13 from the steady
    // values.
    EXPECT_DOUBLE_EQ(var("OUT").calcvalue, 9);
    EXPECT_DOUBLE_EQ(var("OUT").ssvalue, 13);
    EXPECT_DOUBLE_EQ(ef->output, 9);
    // The float read of expression gives the last result, the text read the source.
    EXPECT_DOUBLE_EQ(ef->GetAttrFloat("expression"), 9);
    EXPECT_EQ(ef->GetAttrText("expression"), local("2.5*A + sqrt(B)"));

    // A text longer than a formula keeps changes nothing: cut, it would be another formula.
    std::string longer = local("2.5*A + sqrt(B)");
    // Appends until the text exceeds ETFTextMax.
    while (longer.size() <= ETFTextMax)
        longer += "+1";
    ef->SetAttr("expression", longer);
    EXPECT_EQ(ef->GetAttrText("expression"), local("2.5*A + sqrt(B)"));
}

// A variable named PI, E, LIMIT or FACT is that variable; where the processor
// has none of that name the evaluator's constant or function stands, and a
// name followed by "(" is a function call.
TEST_P(EFTest, VariablesNamedLikeTheEvaluatorsWordsAreThoseVariables)
{
    TProc& named = app->AddNewProcessor();
    named.ForceActive();
    // The second processor holds variables named E, PI, LIMIT and FACT, plus X and the target Y;
    // all three value fields of each get the same number.
    for (const auto& [name, value] : {std::pair{"E", 10.0}, {"PI", 100.0}, {"LIMIT", 7.0}, {"FACT", 4.0},
                                      {"X", 3.0}, {"Y", 0.0}}) {
        auto& v = static_cast<TVar&>(*named.AddRegisteredComponent(ctVar));
        v.SetName(name);
        v.procvalue = v.corrvalue = v.ssvalue = value;
    }
    setInput("A", 3, 3);

    struct Case {
        bool withVariables;
        const char* expression;
        double expected;
    };
    const double pi = 3.14159265358979323846;
    const double e = 2.71828182845904523536;
    // With those variables, 2*pi + e is 2*100 + 10, so lower-case names bind to the same
    // variables; LIMIT(150) + LIMIT is 100 + 7, the call and the bare word told apart by the
    // parenthesis; FACT (3) with a space is still a call, 6*4 = 24. On the first processor,
    // lacking them, PI and E are the constants and FACT(3) is 6.
    const Case cases[] = {
        {true, "Y = 2*E", 20},
        {true, "Y = PI + X", 103},
        {true, "Y = LIMIT*2", 14},
        {true, "Y = FACT + 1", 5},
        {true, "Y = 2*pi + e", 210},
        {true, "Y = LIMIT(150) + LIMIT", 107},
        {true, "Y = FACT (3)*FACT", 24},
        {true, "Y = LIMIT(FACT*50)", 100},
        {false, "OUT = 2*PI", 2 * pi},
        {false, "OUT = E", e},
        {false, "OUT = LIMIT(150)", 100},
        {false, "OUT = FACT(3)", 6},
        {false, "OUT = A*pi + e", 3 * pi + e},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        TProc& p = c.withVariables ? named : *proc;
        // Each row adds a fresh formula to the chosen processor.
        auto& formula = static_cast<TEF&>(*p.AddRegisteredComponent(ctEF));
        formula.SetAttr("typ", "2");
        formula.SetAttr("expression", c.expression);
        formula.Prepare();
        ASSERT_TRUE(formula.expression->Valid);
        formula.ForceActive();
        formula.Calculate();
        EXPECT_TRUE(formula.expression->LastOk);
        const TVar& out = p.VarAt(p.IndexOfVarByName(c.withVariables ? "Y" : "OUT"));
        // Relative tolerance, because results involving pi and e are not exact in binary.
        EXPECT_NEAR(out.calcvalue, c.expected, 1e-12 * std::fabs(c.expected));
    }
}

TEST_P(EFTest, ExpressionFormulaThatCannotEvaluateWritesNothing)
{
    struct Case {
        const char* expression;
        double b;
    };
    // An unknown name, a division by zero and an empty text each leave OUT and the output at the
    // marker value 3.
    const Case cases[] = {{"A + Q", 1}, {"A / B", 0}, {"", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        // A new expression object per row keeps one row's parse from carrying into the next.
        ef->expression = std::make_unique<TExpression>(proc);
        wire({}, "OUT");
        ef->SetAttr("typ", "2");
        ef->SetAttr("expression", c.expression);
        ef->Prepare();
        ef->ForceActive();
        ef->output = 3;
        var("OUT").calcvalue = 3;
        setInput("A", 1, 1);
        setInput("B", c.b, c.b);
        ef->Calculate();
        EXPECT_DOUBLE_EQ(var("OUT").calcvalue, 3);
        EXPECT_DOUBLE_EQ(ef->output, 3);
    }
}

TEST_P(EFTest, ListKeys)
{
    // Slot 0 stays unused; the list fills slots from 1, its text form ends each number with a
    // space, and the float read of K, in any case, returns slot 1.
    ef->SetAttr("k", local("1.5 2"));
    EXPECT_DOUBLE_EQ(ef->k[0], 0);
    EXPECT_DOUBLE_EQ(ef->k[1], 1.5);
    EXPECT_DOUBLE_EQ(ef->k[2], 2);
    EXPECT_EQ(ef->GetAttrText("k"), local("1.5 2 "));
    EXPECT_DOUBLE_EQ(ef->GetAttrFloat("K"), 1.5);

    ef->SetAttr("pvorder", "5 7");
    EXPECT_EQ(ef->pvorder[1], 5);
    EXPECT_EQ(ef->pvorder[2], 7);
    // Slot 3 holds -1 after a list of two.
    EXPECT_EQ(ef->pvorder[3], -1);

    std::string hundred;
    for (int i = 0; i < 100; ++i)
        hundred += "-1 ";
    // The pvid text lists all 100 slots, here all -1.
    EXPECT_EQ(ef->GetAttrText("pvid"), hundred);
}

TEST_P(EFTest, KindAndComponentTypeKeys)
{
    ef->SetAttr("typ", "2");
    // typ stores the kind in EFtyp; its value text is the code and its display text the kind's
    // name, while the key EFtyp is known to GetAttrText only.
    EXPECT_EQ(ef->EFtyp, 2);
    EXPECT_EQ(ef->GetAttrValue("typ"), "2");
    EXPECT_EQ(ef->GetAttrText("typ"), "Формула");
    EXPECT_EQ(ef->GetAttrText("EFtyp"), "2");
    EXPECT_EQ(ef->GetAttrValue("EFtyp"), "null");
    // Its own display text reads back without changing the kind.
    ef->SetAttr("typ", "Формула");
    EXPECT_EQ(ef->EFtyp, 2);
    // A text that is neither a code nor a display text throws EConvertError and leaves the field
    // as it was; a bad pvnum likewise leaves 0.
    EXPECT_THROW(ef->SetAttr("typ", "линейная"), EConvertError);
    EXPECT_EQ(ef->EFtyp, 2);
    EXPECT_THROW(ef->SetAttr("pvnum", "x"), EConvertError);
    EXPECT_EQ(ef->pvnum, 0);
}

TEST_P(EFTest, CodedKeysReadBackFromTheirDisplayTexts)
{
    wire({{"A", 1}}, "OUT");
    var("A").ForceActive();
    ef->SetAttr("optimizationdirect", "2");
    ef->SetAttr("reqmode", "1");
    ef->SetAttr("actmode", "1");
    ef->SetAttr("status", "11");
    // For each coded key, writing back its display text restores the same value.
    for (const char* key : {"actmode", "reqmode", "status", "optimizationdirect", "typ", "optimizationactive"}) {
        SCOPED_TRACE(key);
        const std::string value = ef->GetAttrValue(key);
        ef->SetAttr(key, ef->GetAttrText(key));
        EXPECT_EQ(ef->GetAttrValue(key), value);
    }
    ef->SetAttr("optimizationdirect", OptimizationDirectText(3));
    EXPECT_EQ(ef->optimizationdirect, 3);
    ef->SetAttr("status", EFStatusText(12));
    EXPECT_EQ(ef->Status, 12);
    ef->SetAttr("reqmode", ModeText(cmInactive));
    EXPECT_EQ(ef->ReqMode, cmInactive);
}

TEST_P(EFTest, AttributeTableExchangeKeepsTheFormula)
{
    ef->SetName("Estimator");
    ef->SetComment("quality");
    ef->SetAttr("optimizationdirect", "2");
    ef->SetAttr("optimizationactive", "1");
    // FillAttrTable captures the current values; after the fields change, ApplyAttrTable writes
    // the captured ones back.
    ef->FillAttrTable();
    ef->optimizationdirect = 0;
    ef->optimizationactive = false;
    ef->SetComment("");
    ef->ApplyAttrTable();
    EXPECT_EQ(ef->optimizationdirect, 2);
    EXPECT_TRUE(ef->optimizationactive);
    EXPECT_EQ(ef->Comment, "quality");
}

TEST_P(EFTest, ActivationCountsActiveInputs)
{
    struct Case {
        int active;
        bool allowed;
        std::uint8_t status;
    };
    // With no active inputs activation is refused with status 1; with two of three it is allowed
    // with status 11, and with all three with status 10.
    const Case cases[] = {{0, false, 1}, {2, true, 11}, {3, true, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.active);
        wire({{"A", 1}, {"B", 1}, {"C", 1}}, "OUT");
        const char* names[] = {"A", "B", "C"};
        for (int i = 0; i < 3; ++i)
            if (i < c.active)
                var(names[i]).ForceActive();
            else
                var(names[i]).ForceInactive();
        // Starts opposite to the expected answer, so the check must set it either way.
        bool allowed = !c.allowed;
        ef->CanSetActMode(cmActive, allowed);
        EXPECT_EQ(allowed, c.allowed);
        EXPECT_EQ(ef->Status, c.status);
    }
    proc->EstimationMode = true;
    bool allowed = false;
    // With EstimationMode on, the check approves.
    ef->CanSetActMode(cmActive, allowed);
    EXPECT_TRUE(allowed);
}

TEST_P(EFTest, RequestingInactiveSwitchesOffFormulaAndOutput)
{
    wire({{"A", 1}}, "OUT");
    ef->ForceActive();
    var("OUT").ForceActive();
    // A request for inactive also drops the formula's act mode and requests inactive on its output
    // variable.
    ef->SetReqMode(cmInactive);
    EXPECT_EQ(ef->ActMode, cmInactive);
    EXPECT_EQ(var("OUT").ReqMode, cmInactive);
}

TEST_P(EFTest, DeletePVShiftsEverySlotDatum)
{
    wire({{"A", 2}, {"B", 3}}, "OUT");
    ef->attr[2] = "procvalue";
    ef->tau[2] = 7;
    ef->ctrl[2] = 1;
    const std::int32_t orderB = var("B").Order;
    // Deleting slot 1 moves slot 2's order, index, attribute, weight, tau and ctrl down; slot 2
    // then lies past pvnum, and deleting it changes nothing.
    ef->DeletePV(1);
    EXPECT_EQ(ef->pvnum, 1);
    EXPECT_EQ(ef->pvorder[1], orderB);
    EXPECT_EQ(ef->pvid[1], proc->IndexOfVarByName("B"));
    EXPECT_EQ(ef->attr[1], "procvalue");
    EXPECT_DOUBLE_EQ(ef->k[1], 3);
    EXPECT_DOUBLE_EQ(ef->tau[1], 7);
    EXPECT_EQ(ef->ctrl[1], 1);
    ef->DeletePV(2);
    EXPECT_EQ(ef->pvnum, 1);
}

TEST_P(EFTest, DeletingAVariableRebindsLinearAndExpressionFormulas)
{
    // The linear formula weights B and C and leaves A out; the expression names B and C.
    wire({{"B", 2}, {"C", 3}}, "OUT");
    auto* expr = static_cast<TEF*>(proc->AddRegisteredComponent(ctEF));
    expr->SetAttr("typ", "2");
    expr->SetAttr("expression", "B + 10*C");
    expr->outputorder = var("OUT").Order;
    expr->Prepare();
    ef->ForceActive();
    expr->ForceActive();

    // Deleting the unused A shifts variable indices, yet both formulas still find B and C: 2*1 +
    // 3*2 = 8 and 1 + 10*2 = 21.
    proc->DeleteVariable(proc->IndexOfVarByName("A"));
    setInput("B", 1, 1);
    setInput("C", 2, 2);
    ef->Calculate();
    EXPECT_DOUBLE_EQ(ef->output, 8);
    expr->Calculate();
    EXPECT_DOUBLE_EQ(expr->output, 21);

    // Deleting B drops its slot from the linear formula, leaving 3*2 = 6, and invalidates the
    // expression, which names B.
    proc->DeleteVariable(proc->IndexOfVarByName("B"));
    EXPECT_EQ(ef->pvnum, 1);
    ef->Calculate();
    EXPECT_DOUBLE_EQ(ef->output, 6);
    EXPECT_FALSE(expr->expression->Valid);
}

TEST_P(EFTest, PrepareResolvesEverySlotUpToTheLast)
{
    // With the four fixture variables this makes 101, enough for 100 slots.
    for (int i = 0; i < 97; ++i)
        addVar("V" + std::to_string(i));
    ef->pvnum = 100;
    for (std::int32_t slot = 1; slot <= 100; ++slot) {
        ef->pvorder[slot] = proc->VarAt(slot - 1).Order;
        ef->k[slot] = 1;
        proc->VarAt(slot - 1).corrvalue = 1;
        proc->VarAt(slot - 1).procvalue = 1;
    }
    ef->Prepare();
    // Slot 100 binds to variable index 99, and 100 inputs of weight 1 and value 1 sum to 100.
    EXPECT_EQ(ef->pvid[100], 99);
    ef->ForceActive();
    ef->Calculate();
    EXPECT_DOUBLE_EQ(ef->output, 100);
}

TEST_P(EFTest, InputCountOutsideTheSlotsIsRefused)
{
    wire({{"A", 2}, {"B", 3}}, "OUT");
    // Counts above 100 or below 0, including the largest int32, are ignored and the count stays 2;
    // 0, 100 and 1 are stored.
    for (const char* text : {"101", "150", "-1", "2147483647"}) {
        SCOPED_TRACE(text);
        ef->SetAttr("pvnum", text);
        EXPECT_EQ(ef->pvnum, 2);
    }
    for (const char* text : {"0", "100", "1"}) {
        SCOPED_TRACE(text);
        ef->SetAttr("pvnum", text);
        EXPECT_EQ(ef->GetAttrText("pvnum"), text);
    }
}

TEST_P(EFTest, FullSlotsSurviveTheirInputsDeletedOneByOne)
{
    for (int i = 0; i < 97; ++i)
        addVar("V" + std::to_string(i));
    for (std::int32_t slot = 1; slot <= 100; ++slot) {
        ef->pvorder[slot] = proc->VarAt(slot - 1).Order;
        ef->k[slot] = 1;
    }
    ef->SetAttr("pvnum", "100");
    ef->Prepare();
    ef->ForceActive();
    // The inputs are the first hundred variables.
    for (std::int32_t left = 99; left >= 0; --left) {
        // Variable 0 is always the current first input, so each deletion takes one slot until none
        // is left.
        proc->DeleteVariable(0);
        EXPECT_EQ(ef->pvnum, left);
    }
    bool allowed = false;
    // Activation and calculation then run on a formula with no inputs.
    ef->CanSetActMode(cmActive, allowed);
    ef->Calculate();
}

TEST_P(EFTest, StoredInputCountAboveTheSlotsReachesNoFurther)
{
    // A count stored past the check (an older file, a direct write) stays inside the slots.
    wire({{"A", 1}, {"B", 1}}, "OUT");
    // SlotCount keeps the stored count within 0 to 100, so 150 reads as 100 and -5 as 0; deleting
    // an input from 150 leaves 99, while at -5 DeletePV finds no slot and the count stays.
    ef->pvnum = 150;
    EXPECT_EQ(ef->SlotCount(), 100);
    ef->DeletePVByOrder(var("A").Order);
    EXPECT_EQ(ef->pvnum, 99);
    ef->pvnum = -5;
    EXPECT_EQ(ef->SlotCount(), 0);
    ef->DeletePV(1);
    EXPECT_EQ(ef->pvnum, -5);
}

// Each test runs once with a point and once with a comma, and the suffixes point and comma name
// the two runs.
INSTANTIATE_TEST_SUITE_P(DecimalSeparators, EFTest, ::testing::Values('.', ','),
                         [](const auto& info) { return info.param == '.' ? std::string("point") : std::string("comma"); });

} // namespace
} // namespace mivo::test
