// Expressions over a processor's variables: compiling, substitution,
// evaluation from corrected and steady values, gains and linearisation.
#include "attrTables.h"
#include "calc/uExpr.h"

#include "calc/uEvaluator.h"
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "core/mcVar.h"
#include "core/sortgrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace mivo::test {
namespace {

// Each test runs once with '.' and once with ',' as the decimal separator. SetUp resets the shared
// runtime before loading tables and setting decimalSep in it, then builds one application with one
// processor holding X, Y, Z and PV12. TearDown resets again so that no state carries over to the
// next test.
class ExprTest : public ::testing::TestWithParam<char> {
protected:
    void SetUp() override
    {
        resetRuntime();
        LoadTables();
        runtime().decimalSep = GetParam();
        app = &AppAt(AddApp());
        proc = &app->AddNewProcessor();
        for (const char* name : {"X", "Y", "Z", "PV12"})
            addVar(name);
    }
    void TearDown() override { resetRuntime(); }

    // Variables are registered as ctVar components of the processor and are found later by name.
    TVar& addVar(const std::string& name)
    {
        auto& v = static_cast<TVar&>(*proc->AddRegisteredComponent(ctVar));
        v.SetName(name);
        return v;
    }
    // The name must belong to a registered variable; all tests pass X, Y, Z or PV12.
    TVar& var(const std::string& name) { return proc->VarAt(proc->IndexOfVarByName(name)); }

    // Returns the expression by value after Compile. The compile message is passed out only when
    // the caller asks for it.
    TExpression compiled(const std::string& source, std::string* message = nullptr)
    {
        TExpression e(proc);
        e.Source = source;
        std::string m;
        e.Compile(m);
        if (message)
            *message = m;
        return e;
    }

    TApp* app = nullptr;
    TProc* proc = nullptr;
};

// prepared is the expected text after names become $, written with '.' and mapped to the separator
// under test. outName is the variable left of =, and nullptr means none.
struct CompileCase {
    const char* source;
    const char* prepared;
    std::int32_t varCount;
    const char* outName; // nullptr: no output
    bool nonlinear;
    const char* message;
};

// Rows worth noting: "2,5" and "2.5" both read as one number, and "1.2.3" keeps only its first
// decimal mark. Only the first = names an output, and any later = becomes the comparison P.
// Punctuation outside the grammar is dropped. Unknown names still become $ but are listed in the
// message, which makes the expression invalid.
TEST_P(ExprTest, CompileBindsNamesAndKeepsPreparedText)
{
    const CompileCase cases[] = {
        {"Y = 2*X", "2*$", 1, "Y", false, "OK!"},
        {"y=x+pv12-3", "$+$-3", 2, "Y", false, "OK!"},
        {"2,5*X", "2.5*$", 1, nullptr, false, "OK!"},
        {"2.5*X", "2.5*$", 1, nullptr, false, "OK!"},
        {"1.2.3*X", "1.23*$", 1, nullptr, false, "OK!"},
        {"sqrt(X)/Z", "SQRT($)/$", 2, nullptr, true, "OK!"},
        {"SqRt(X)", "SQRT($)", 1, nullptr, false, "OK!"},
        {"X AND Z", "$ & $", 2, nullptr, false, "OK!"},
        {"X^2", "$^2", 1, nullptr, true, "OK!"},
        {"PI*X + E + LIMIT(Z) + FACT(3)", "PI*$ + E + LIMIT($) + FACT(3)", 2, nullptr, false, "OK!"},
        {"Y = X >= 2", "$ R 2", 1, "Y", true, "OK!"},
        {"Y = X<=Z", "$L$", 2, "Y", true, "OK!"},
        {"Y = X != 2", "$ N 2", 1, "Y", true, "OK!"},
        {"Y = X == 2", "$ P 2", 1, "Y", true, "OK!"},
        {"X + 1 = 2", "$ + 1 P 2", 1, nullptr, true, "OK!"},
        {"Y = X = 2", "$ P 2", 1, "Y", true, "OK!"},
        {"Y = X\"#$%:?@[]{}~ + 1", "$ + 1", 1, "Y", false, "OK!"},
        {"2*Q + W1", "2*$ + $", 2, nullptr, false, "Не найдены переменные: Q, W1, "},
        {"Ъ", "", 0, nullptr, false, "OK!"},
    };
    for (const CompileCase& c : cases) {
        SCOPED_TRACE(c.source);
        std::string message;
        const TExpression e = compiled(c.source, &message);
        // The expected text is written with '.', which is replaced here by the separator under
        // test.
        std::string prepared = c.prepared;
        // Numbers take the decimal separator in force.
        for (char& ch : prepared)
            if (ch == '.')
                ch = GetParam();
        EXPECT_EQ(e.Prepared, prepared);
        EXPECT_EQ(e.VarCount, c.varCount);
        EXPECT_EQ(e.OutIndex, c.outName ? proc->IndexOfVarByName(c.outName) : -1);
        if (c.outName) {
            EXPECT_EQ(e.OutOrder, var(c.outName).Order);
        }
        EXPECT_EQ(e.Nonlinear, c.nonlinear);
        EXPECT_EQ(message, c.message);
        // Valid holds exactly when the message is the success text.
        EXPECT_EQ(e.Valid, std::string(c.message) == "OK!");
    }
}

TEST_P(ExprTest, BindingsFollowTheNamesInOrder)
{
    // Case is ignored, and a name used twice is bound twice.
    const TExpression e = compiled("Z + pv12*X - x");
    ASSERT_EQ(e.VarCount, 4);
    const char* names[] = {"Z", "PV12", "X", "X"};
    // Bindings start at index 1 and follow the order in the source. The entry after the last one
    // holds -1.
    for (int k = 1; k <= 4; ++k) {
        EXPECT_EQ(e.VarIndex[k], proc->IndexOfVarByName(names[k - 1]));
        EXPECT_EQ(e.VarOrder[k], var(names[k - 1]).Order);
    }
    EXPECT_EQ(e.VarIndex[5], -1);
}

TEST_P(ExprTest, EvaluateSubstitutesValuesAndWritesTheOutput)
{
    // Values come from corrvalue, and the result is written to Y's calcvalue. Substituted brackets
    // a negative, giving 2*(-3).
    TExpression e = compiled("Y = 2*X");
    var("X").corrvalue = -3;
    EXPECT_DOUBLE_EQ(e.Evaluate(), -6);
    EXPECT_EQ(e.Substituted(), "2*(-3)");
    EXPECT_DOUBLE_EQ(var("Y").calcvalue, -6);

    var("X").corrvalue = 2.5;
    EXPECT_DOUBLE_EQ(e.Evaluate(), 5);
    EXPECT_EQ(e.Substituted(), "2*2.5");
}

TEST_P(ExprTest, SmallValuesAreSubstitutedExactlyOrAsZero)
{
    struct Case {
        double x;
        double expected;
    };
    // 5e-7 goes in as 0, so X*1000000 gives 0. 2.5e-6 and larger keep their value. The tolerance
    // is relative, plus 1e-12 for the zero rows.
    const Case cases[] = {{5e-7, 0}, {-5e-7, 0}, {5e-6, 5}, {-2.5e-6, -2.5}, {1e-5, 10}, {123456.789, 123456789000}};
    TExpression e = compiled("X*1000000");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        var("X").corrvalue = c.x;
        EXPECT_NEAR(e.Evaluate(), c.expected, 1e-9 * std::fabs(c.expected) + 1e-12);
        EXPECT_TRUE(e.LastOk);
    }
}

TEST_P(ExprTest, ConstantsAndComparisonsEvaluate)
{
    struct Case {
        const char* source;
        double x;
        double expected;
    };
    // 0X1E-5+X with X = 0 is 30 - 5 + 0 = 25.
    const Case cases[] = {
        {"Y = X >= 2", 2, 1}, {"Y = X >= 2", 1.5, 0}, {"Y = X <= 2", 2, 1}, {"Y = X <= 2", 3, 0},
        {"Y = X != 2", 2, 0}, {"Y = X != 2", 3, 1},   {"Y = X == 2", 2, 1}, {"Y = LIMIT(X)", 150, 100},
        {"Y = FACT(X)", 4, 24}, {"Y = PI*X", 1, 3.14159265358979}, {"Y = E*X", 2, 2 * 2.71828182845905},
        // A number typed with a signed exponent is its value.
        {"Y = 1E+1*X", 3, 30}, {"Y = 1E-1*X", 3, 0.3}, {"Y = 2.5E-3*1000*X", 1, 2.5}, {"Y = 0X1E-5+X", 0, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        TExpression e = compiled(c.source);
        ASSERT_TRUE(e.Valid);
        var("X").corrvalue = c.x;
        EXPECT_NEAR(e.Evaluate(), c.expected, 1e-12);
        EXPECT_NEAR(var("Y").calcvalue, c.expected, 1e-12);
    }
}

TEST_P(ExprTest, FailedEvaluationLeavesTheOutputUnchanged)
{
    // A division by zero, and then a NaN input, each clear LastOk and leave Y at 7. Only the final
    // successful evaluation writes Y.
    TExpression e = compiled("Y = X/Z");
    var("Y").calcvalue = 7;
    var("X").corrvalue = 1;
    var("Z").corrvalue = 0;
    e.Evaluate();
    EXPECT_FALSE(e.LastOk);
    EXPECT_DOUBLE_EQ(var("Y").calcvalue, 7);

    var("Z").corrvalue = NAN;
    EXPECT_TRUE(std::isnan(e.Evaluate()));
    EXPECT_FALSE(e.LastOk);
    EXPECT_DOUBLE_EQ(var("Y").calcvalue, 7);

    var("Z").corrvalue = 4;
    EXPECT_DOUBLE_EQ(e.Evaluate(), 0.25);
    EXPECT_DOUBLE_EQ(var("Y").calcvalue, 0.25);
}

// What a file's expression is refused for: a text that gives no number
// whatever its variables hold, named by why. One that gives a number for
// some values (a comparison letter between operands, a hexadecimal number
// with its minus, an octal suffix, a division by a variable) is taken, in
// either decimal separator.
TEST_P(ExprTest, FaultNamesOnlyATextThatCanGiveNoNumber)
{
    // Rows with this message share one text for faults the check cannot tell apart. An empty fault
    // means the expression is accepted.
    const std::string anyWay = "пропущен операнд, деление на 0 или аргумент функции вне её области";
    const struct {
        const char* source;
        std::string fault;
    } rows[] = {
        {"X*9O", "«9O» не число"},
        {"1E-1O*X", "«1E-1O» не число"}, // the literal as typed, its exponent's sign included
        {"X+2.5E+3Z", "«2.5E+3Z» не число"},
        {"1E-X", "«1E» не число"},
        {"Y = X*2,5,0Z", "«2.50Z» не число"}, // as read: one decimal mark
        {"X(2)", "переменная перед «(» не функция"},
        {"2*(X+1", "скобки без пары"},
        {"X)+(Y", "скобки без пары"},
        {"X + 1/0", anyWay},
        {"X*-Y", anyWay},
        {"LN(-1)", "значение выражения не число"},
        {"1/X", ""},
        {"X>=2 AND X<=5", ""},
        {"X!=Y", ""},
        {"0X1E-5*X", ""},
        {"SIN(X)+PI*E+LIMIT(Y)", ""},
        {"2O*X", ""},
        {"1E-5*X + 1,5", ""},
        {"LN(X-1)", ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source);
        const TExpression e = compiled(row.source);
        EXPECT_EQ(e.Fault(), row.fault);
    }
}

TEST_P(ExprTest, InvalidExpressionGivesZeroAndWritesNothing)
{
    // An invalid expression gives 0 from every evaluation entry and from Gain, and never writes Y.
    TExpression e = compiled("Y = 2*Q + 5");
    ASSERT_FALSE(e.Valid);
    var("Y").calcvalue = 7;
    EXPECT_EQ(e.Evaluate(), 0);
    EXPECT_EQ(e.EvaluateSteadyState(), 0);
    EXPECT_EQ(e.EvaluateAtZero(), 0);
    EXPECT_EQ(e.Gain(-1), 0);
    EXPECT_DOUBLE_EQ(var("Y").calcvalue, 7);
}

TEST_P(ExprTest, EmptySourceKeepsThePreviousCompilation)
{
    // Compiling an empty source reports a message but keeps the earlier compilation valid and
    // usable.
    TExpression e = compiled("Y = X + 1");
    e.Source.clear();
    std::string message;
    e.Compile(message);
    EXPECT_EQ(message, "Нет выражения");
    EXPECT_TRUE(e.Valid);
    var("X").corrvalue = 1;
    EXPECT_DOUBLE_EQ(e.Evaluate(), 2);
}

TEST_P(ExprTest, SteadyStateAndZeroEvaluations)
{
    // The steady-state value uses ssvalue: 3*2 - 4 + 1 = 3. It writes Y but leaves the text from
    // the last Evaluate in place. EvaluateAtZero gives the constant term 1 and does not write Y.
    TExpression e = compiled("Y = 3*X + Z + 1");
    var("X").corrvalue = 1;
    var("Z").corrvalue = 1;
    var("X").ssvalue = 2;
    var("Z").ssvalue = -4;
    e.Evaluate();
    const std::string substituted = e.Substituted();
    EXPECT_DOUBLE_EQ(e.EvaluateSteadyState(), 3);
    EXPECT_EQ(e.Substituted(), substituted);
    EXPECT_DOUBLE_EQ(var("Y").calcvalue, 3);

    var("Y").calcvalue = 9;
    EXPECT_DOUBLE_EQ(e.EvaluateAtZero(), 1);
    EXPECT_DOUBLE_EQ(var("Y").calcvalue, 9);
}

TEST_P(ExprTest, GainAndLinearisation)
{
    // X's gain is 3 and Z's is -0.5. Gain(-1) gives 3 here, the same as X's. A variable absent
    // from the expression gets 0, and X's corrvalue is the same after these calls.
    TExpression e = compiled("Y = 3*X - 0.5*Z + 1");
    var("X").corrvalue = 2;
    var("Z").corrvalue = 4;
    EXPECT_NEAR(e.Gain(proc->IndexOfVarByName("X")), 3, 1e-9);
    EXPECT_NEAR(e.Gain(-1), 3, 1e-9);
    EXPECT_NEAR(e.Gain(proc->IndexOfVarByName("Z")), -0.5, 1e-9);
    EXPECT_EQ(e.Gain(proc->IndexOfVarByName("PV12")), 0);
    EXPECT_DOUBLE_EQ(var("X").corrvalue, 2);

    std::int32_t count = 0;
    std::vector<std::int32_t> indices;
    std::vector<double> gains;
    double constant = 0;
    // Linearise returns the value at zero as the constant, then the gains in the order the
    // variables appear. A constant expression gives a count of 0.
    e.Linearise(count, indices, gains, constant);
    EXPECT_DOUBLE_EQ(constant, 1);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(indices[0], proc->IndexOfVarByName("X"));
    EXPECT_EQ(indices[1], proc->IndexOfVarByName("Z"));
    EXPECT_NEAR(gains[0], 3, 1e-9);
    EXPECT_NEAR(gains[1], -0.5, 1e-9);

    TExpression c = compiled("Y = 4");
    c.Linearise(count, indices, gains, constant);
    EXPECT_EQ(count, 0);
    EXPECT_DOUBLE_EQ(constant, 4);
}

TEST_P(ExprTest, LongTextsAreNotCut)
{
    // 60 terms make the substituted text longer than 255 characters, and the result must still
    // hold every term.
    std::string source = "Y = 0";
    for (int i = 0; i < 60; ++i)
        source += " + X*1.000001";
    TExpression e = compiled(source);
    ASSERT_TRUE(e.Valid);
    var("X").corrvalue = -1234.56789;
    EXPECT_NEAR(e.Evaluate(), 60 * -1234.56789 * 1.000001, 1e-6);
    EXPECT_GT(e.Substituted().size(), 255u);
}

TEST_P(ExprTest, NamesBeyondTheLastSlotAreNotBound)
{
    // One name more than MaxVars leaves the last name unbound, so compiling fails and lists X.
    // Removing the leading "X+" leaves exactly MaxVars names, and every one binds.
    std::string source = "X";
    for (int i = 0; i < TExpression::MaxVars; ++i)
        source += "+X";
    std::string message;
    const TExpression e = compiled(source, &message);
    EXPECT_FALSE(e.Valid);
    EXPECT_EQ(message, "Не найдены переменные: X, ");
    const TExpression full = compiled(source.substr(2));
    EXPECT_TRUE(full.Valid);
    EXPECT_EQ(full.VarCount, TExpression::MaxVars);
}

TEST_P(ExprTest, AssignCopiesTheCompilation)
{
    // Assign copies the processor, the bindings and the Nonlinear flag. X*X is not flagged
    // nonlinear.
    TExpression e = compiled("Y = X*X");
    TExpression copy(nullptr);
    copy.Assign(e);
    var("X").corrvalue = 3;
    EXPECT_DOUBLE_EQ(copy.Evaluate(), 9);
    EXPECT_EQ(copy.Processor, proc);
    EXPECT_FALSE(copy.Nonlinear);
}

// The two instances are named point and comma after the separator they test.
INSTANTIATE_TEST_SUITE_P(DecimalSeparators, ExprTest, ::testing::Values('.', ','),
                         [](const auto& info) { return info.param == '.' ? std::string("point") : std::string("comma"); });

} // namespace
TEST_P(ExprTest, CompiledFormulasGiveTheScansResults)
{
    // Values whose short texts read back exactly, so the text of the last
    // evaluation, scanned, must give the same flag and value.
    const char* sources[] = {
        "Y = 2*X", "X >= Z AND Z <> 0", "SQRT(X) + Z^2", "X/Z", "X!", "NOT(X) OR Z", "X - -Z",
        "LIMIT(X*40)", "X = Z", "sin(X) <> 2", "(X)(Z)", "X<Z<PV12", "2^X^Z", "-X+Z*PV12", "ABS(X-Z)>=1E5",
    };
    // PV12 is set to X - Z on each pass. A NaN from the scan is matched with isnan, and any other
    // value must be equal after rounding to double.
    const double values[] = {-3, 2.5, 0, 0.25, 1e6, -0.5, 4};
    for (const char* source : sources) {
        TExpression e = compiled(source);
        ASSERT_TRUE(e.Valid) << source;
        for (const double x : values)
            for (const double z : values) {
                var("X").corrvalue = x;
                var("Z").corrvalue = z;
                var("PV12").corrvalue = x - z;
                const double got = e.Evaluate();
                long double want = 0;
                const bool ok = EvaluateExpressionScan(e.Substituted(), want);
                EXPECT_EQ(e.LastOk, ok) << e.Substituted();
                if (std::isnan(static_cast<double>(want)))
                    EXPECT_TRUE(std::isnan(got)) << e.Substituted();
                else
                    EXPECT_EQ(got, static_cast<double>(want)) << e.Substituted();
            }
    }
}

} // namespace mivo::test
