// The script language: statements, loops, conditions, transfer-function
// blocks, exact values, limits and the compile messages.
#include "calc/uScriptLang.h"

#include "core/mcCreate.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace mivo::test {
namespace {

class ScriptLangTest : public ::testing::Test {
protected:
    void SetUp() override { resetRuntime(); }
    void TearDown() override { resetRuntime(); }

    void compile(const std::vector<std::string>& lines) { prog.Compile(lines); }

    // Compiles and runs the source the given number of times.
    void run(const std::vector<std::string>& lines, int runs = 1)
    {
        compile(lines);
        ASSERT_TRUE(prog.CompileOk) << prog.Message;
        for (int i = 0; i < runs; ++i)
            ASSERT_TRUE(prog.Execute()) << prog.RunMessage;
    }

    bool has(const std::string& name) const { return prog.FindVariable(name) > 0; }
    double value(const std::string& name) const
    {
        const std::int32_t n = prog.FindVariable(name);
        EXPECT_GT(n, 0) << name;
        return n > 0 ? prog.Vars[static_cast<std::size_t>(n)].Value : std::nan("");
    }
    void set(const std::string& name, double x)
    {
        const std::int32_t n = prog.FindVariable(name);
        ASSERT_GT(n, 0) << name;
        prog.Vars[static_cast<std::size_t>(n)].Value = x;
    }

    TScriptProgram prog;
};

TEST_F(ScriptLangTest, Assignments)
{
    struct Case {
        std::vector<std::string> source;
        const char* name;
        double expected;
    };
    const Case cases[] = {
        {{"x=5"}, "x", 5},
        {{"x = 5"}, "x", 0},                         // blank before "=": no target
        {{"x=5", "y=x=5"}, "y", 1},                  // second "=" compares
        {{"x=4", "y=x=5"}, "y", 0},
        {{"total=3", "total"}, "_result", 3},        // no "=": into _result
        {{"Counter=Counter+1", "counter=counter+1"}, "COUNTER", 2},
        {{"a=(3+4)*2"}, "a", 14},                    // leading bracket
        {{"a=2^3-1"}, "a", 7},
        {{"a=sqrt(16)+ABS(0-2)"}, "a", 6},           // reserved words
        {{"pi=3", "b=pi*2"}, "b", 6},                // PI is a name in scripts
        {{"v=1,5"}, "v", 1.5},                       // comma as decimal separator
        {{"v=1.2.5"}, "v", 1.25},                    // later separators dropped
        {{"PV1,value=2", "b=PV1.value"}, "b", 2},    // comma in a name is a point
        {{"b=2>1 and 3>2"}, "b", 1},
        {{"b=1>2 or 0"}, "b", 0},
        {{"x=7", "x=1/0"}, "x", 7},                  // failed evaluation keeps the target
        {{"x=7", "x=2*"}, "x", 7},
        {{"x=7", "x=2x"}, "x", 7},                   // a number token swallowing letters
        {{"y=z*2"}, "y", 0},                         // new names start at 0
        {{"a\"b=3"}, "ab", 3},                        // dropped characters join names
        {{"xy=9", "xy="}, "xy", 0},                  // empty expression is 0
    };
    for (const auto& c : cases) {
        run(c.source);
        EXPECT_DOUBLE_EQ(value(c.name), c.expected) << c.source.back();
    }
}

TEST_F(ScriptLangTest, LinesThatAreNoStatements)
{
    run({"  x  ", "% comment", "/ comment", "endvalue=3", "sin=5", "ab"});
    EXPECT_FALSE(has("x")) << "two characters at most are skipped";
    EXPECT_FALSE(has("endvalue")) << "a line starting with end is an end statement";
    EXPECT_FALSE(has("sin")) << "a reserved word is no target";
    EXPECT_FALSE(has("ab"));
    EXPECT_TRUE(has("_null"));
}

// Names are of Latin letters, digits and "_": a name or number written with
// other letters would lose them ("Расход_1.SV=x/2" wrote a local "_1.SV"
// after "Успешно!"), so the check refuses it, naming the line, the text and
// what would be read. Comment lines, a tf block's name and its call keep
// what they hold.
TEST_F(ScriptLangTest, ANameOrNumberOutsideAsciiIsRefused)
{
    const std::string remedy = "; имена пишутся латинскими буквами, цифрами и «_»";
    const struct {
        std::vector<std::string> source;
        const char* refusal;
    } refused[] = {
        {{"x=4", "Расход_1.SV=x/2"}, "Строка 2: «Расход_1.SV» не из латинских букв: скрипт прочёл бы «_1.SV»"},
        {{"y=2*Расход"}, "Строка 1: «Расход» не из латинских букв: скрипт пропустил бы его"},
        {{"y=Tверх+1"}, "Строка 1: «Tверх» не из латинских букв: скрипт прочёл бы «T»"},
        {{"if Т1>0", "y=1", "end"}, "Строка 1: «Т1» не из латинских букв: скрипт прочёл бы «1»"},
        {{"for й=1:3", "end"}, "Строка 1: «й» не из латинских букв: скрипт пропустил бы его"},
        {{"y=5°"}, "Строка 1: «5°» не из латинских букв: скрипт прочёл бы «5»"},
    };
    for (const auto& c : refused) {
        compile(c.source);
        EXPECT_FALSE(prog.CompileOk) << c.refusal;
        EXPECT_EQ(prog.Message, "Ошибка. " + std::string(c.refusal) + remedy);
        EXPECT_EQ(prog.LoadRefusal, std::string(c.refusal) + remedy) << "the loader names it too";
        EXPECT_TRUE(prog.Ops.empty());
    }

    runtime().dt = 1.0;
    run({"% Расход_1: расход, т/ч", "// Т_верха", "tf Звено", "num=[2]", "denum=[2 1]", "end", "u=3", "y=Звено(u)"});
    EXPECT_GT(value("y"), 0) << "the block ran";
    EXPECT_TRUE(prog.LoadRefusal.empty());
}

TEST_F(ScriptLangTest, ValuesEnterStatementsExactly)
{
    const double values[] = {2.5e-6, -2.5e-6, 1e-300, 1e300, -7.25, 0.1 + 0.2, 1234.567,
                             5e-324, DBL_MAX, -DBL_MAX, 1e-5, 9.999999e-6, 123456789012345678.0};
    compile({"y=x", "z=x-x"});
    for (double x : values) {
        set("x", x);
        ASSERT_TRUE(prog.Execute());
        EXPECT_EQ(value("y"), x) << x;
        EXPECT_EQ(value("z"), 0.0) << x;
    }
    // A small quantity scaled up is not lost on the way.
    compile({"y=x*1000000"});
    set("x", 5e-7);
    ASSERT_TRUE(prog.Execute());
    EXPECT_DOUBLE_EQ(value("y"), 0.5);
    run({"x=0-3", "y=x^2", "w=2-x"});
    EXPECT_EQ(value("y"), 9) << "a negative value is bracketed";
    EXPECT_EQ(value("w"), 5);
}

TEST_F(ScriptLangTest, NonFiniteOperandsLeaveTheTargetUnchanged)
{
    for (double bad : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                       -std::numeric_limits<double>::infinity()}) {
        compile({"y=x+1", "z=3"});
        set("y", 7);
        set("x", bad);
        ASSERT_TRUE(prog.Execute());
        EXPECT_EQ(value("y"), 7);
        EXPECT_EQ(value("z"), 3) << "later statements still run";
    }
    // A result beyond the double range is not stored either.
    run({"x=1", "x=10^400", "y=0-x*10^400"});
    EXPECT_EQ(value("x"), 1);
    EXPECT_EQ(value("y"), 0);
}

TEST_F(ScriptLangTest, LoopsAndConditions)
{
    struct Case {
        std::vector<std::string> source;
        double n;
        double i;
    };
    const Case cases[] = {
        {{"for i = 1 : 3", "n=n+1", "end"}, 3, 4},
        {{"for i=5:1", "n=n+1", "end"}, 1, 6},        // the body runs at least once
        {{"for i=0:0.5:2", "n=n+1", "end"}, 5, 2.5},
        {{"for i=3:-1:1", "n=n+1", "end"}, 3, 0},     // descending
        {{"for i=0:0.1:1", "n=n+1", "end"}, 11, 1.1}, // steps add up exactly as in doubles
        {{"for i=1:3", "for j=1:2", "n=n+1", "end", "end"}, 6, 4},
        {{"for i=1:4", "if i>2", "n=n+1", "end", "end"}, 2, 5},
        {{"for i=1:2", "for j=1:2", "for k=1:2", "for m=1:2", "n=n+1", "end", "end", "end", "end"}, 16, 3},
        {{"i=2", "if i>1", "n=10", "end"}, 10, 2},
        {{"i=0", "if i>1", "n=10", "end", "n=n+1"}, 1, 0},
        {{"i=0.3", "if i", "n=10", "end"}, 10, 0.3}, // any non-zero value is true
        {{"i=0-1", "if i", "n=10", "end"}, 10, -1},
        {{"for i=1:3", "n=n+i", "end", "end", "n=n*2"}, 12, 4}, // a spare end closes nothing
    };
    for (const auto& c : cases) {
        run(c.source);
        EXPECT_DOUBLE_EQ(value("n"), c.n) << c.source.front() << " / " << c.source[1];
        EXPECT_DOUBLE_EQ(value("i"), c.i) << c.source.front() << " / " << c.source[1];
    }
}

TEST_F(ScriptLangTest, LoopBoundsAreExact)
{
    // Bounds that four significant digits would round.
    run({"for i=0:0.00025:0.001", "n=n+1", "end"});
    EXPECT_EQ(value("n"), 5);
    run({"for i=1:12345", "n=n+1", "end"});
    EXPECT_EQ(value("n"), 12345);
    EXPECT_EQ(value("i"), 12346);
}

TEST_F(ScriptLangTest, ConditionThatFailsKeepsThePreviousDecision)
{
    run({"_if=1", "if 2*", "n=n+1", "end"});
    EXPECT_EQ(value("n"), 1);
    run({"_if=0", "if 2*", "n=n+1", "end"});
    EXPECT_EQ(value("n"), 0);
}

TEST_F(ScriptLangTest, TransferFunctionBlocks)
{
    runtime().dt = 1.0;
    // Defaults pass the input through.
    run({"tf G", "end", "u=3", "y=G(u)"});
    EXPECT_DOUBLE_EQ(value("y"), 3);

    // 2/(10s+1) at T = 1: y[n] = (2/11)·x[n] + (10/11)·y[n-1].
    const std::vector<std::string> lag = {"tf G1", "num=[1]", "denum=[10 1]", "K=2", "end", "u=1", "y=G1(u)"};
    run(lag);
    EXPECT_DOUBLE_EQ(value("y"), 2.0 / 11);
    ASSERT_TRUE(prog.Execute()) << "the histories persist between runs";
    EXPECT_DOUBLE_EQ(value("y"), 2.0 / 11 + 10.0 / 11 * 2.0 / 11);
    for (int i = 0; i < 400; ++i)
        prog.Execute();
    EXPECT_NEAR(value("y"), 2.0, 1e-12);
    compile(lag);
    ASSERT_TRUE(prog.Execute());
    EXPECT_DOUBLE_EQ(value("y"), 2.0 / 11) << "a compile makes new blocks";

    // The initial output acts as the past output; both keys set it, the later wins.
    run({"tf G1", "num=[1]", "denum=[10 1]", "initial=9", "y0=5", "end", "y=G1(u)"});
    EXPECT_DOUBLE_EQ(value("y"), 10.0 / 11 * 5);

    // A numerator "1 0" is s: no output for a constant input at steady state.
    run({"tf D", "num=[1 0]", "denum=[1 1]", "end", "u=1", "y=D(u)"}, 200);
    EXPECT_NEAR(value("y"), 0.0, 1e-12);
}

// The conversion takes a denominator's last number as 1: a block whose last
// number is another runs divided by it, as written; one ending in 0 (an
// integrator, which the conversion cannot express) is refused, naming the
// block and why, and nothing of the source runs.
TEST_F(ScriptLangTest, BlockDenominatorsAreNormalisedOrRefused)
{
    runtime().dt = 1.0;
    struct Case {
        const char* denum;
        double first;   // output after one step of a constant input of 1
        double settled; // after 400 steps
        const char* refusal;
    };
    const Case cases[] = {
        {"[10 1]", 1.0 / 11, 1.0, nullptr},
        // 0.5 / (5s + 1): y[n] = x[n] / 12 + 5/6 y[n-1] (before: settled at 1).
        {"[10 2]", 1.0 / 12, 0.5, nullptr},
        // s and 20s (before: both ran as 1 / (s + 1) and settled at 1).
        {"[1 0]", 0, 0, "Ошибка. Строка 1: блок tf G не задаёт передаточную функцию: последнее число знаменателя 0"},
        {"[20 0]", 0, 0, "Ошибка. Строка 1: блок tf G не задаёт передаточную функцию: последнее число знаменателя 0"},
        // No denominator at all: a division by zero, not an integrator.
        {"[0]", 0, 0, "Ошибка. Строка 1: блок tf G не задаёт передаточную функцию: знаменатель 0 (деление на ноль)"},
        {"[0 0]", 0, 0, "Ошибка. Строка 1: блок tf G не задаёт передаточную функцию: знаменатель 0 (деление на ноль)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.denum);
        const std::vector<std::string> source = {"tf G", "num=[1]", std::string("denum=") + c.denum, "end",
                                                 "u=1", "y=G(u)"};
        compile(source);
        if (c.refusal != nullptr) {
            EXPECT_FALSE(prog.CompileOk);
            EXPECT_EQ(prog.Message.rfind(c.refusal, 0), 0u) << prog.Message;
            EXPECT_TRUE(prog.Ops.empty());
            EXPECT_TRUE(prog.Blocks.empty());
            continue;
        }
        ASSERT_TRUE(prog.CompileOk) << prog.Message;
        ASSERT_TRUE(prog.Execute());
        EXPECT_DOUBLE_EQ(value("y"), c.first);
        for (int i = 0; i < 400; ++i)
            prog.Execute();
        EXPECT_NEAR(value("y"), c.settled, 1e-12);
    }
}

// A block whose difference equation doubles cannot hold is refused by the
// check, whatever its order: a 40th-order lag at a step of 1 s, or a
// 5th-order lag of 100 s at 0.1 s, whose equations ran to 1e108 and 47% off
// (before: both checked "Успешно!"). Close below the bound a block runs
// right.
TEST_F(ScriptLangTest, BlocksTheStepCannotHoldAreRefused)
{
    struct Case {
        const char* name;
        double T;    // the time step
        double tc;   // (tc s + 1)^order
        int order;
        bool runs;
    };
    const Case cases[] = {
        {"(s+1)^20 at 1 s", 1, 1, 20, true},
        {"(s+1)^40 at 1 s", 1, 1, 40, false},
        {"(100s+1)^3 at 0.1 s", 0.1, 100, 3, true},
        {"(100s+1)^5 at 0.1 s", 0.1, 100, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runtime().dt = c.T;
        std::vector<double> den{1}; // highest power first
        for (int i = 0; i < c.order; ++i) {
            std::vector<double> d(den.size() + 1, 0.0);
            for (std::size_t k = 0; k < den.size(); ++k) {
                d[k] += c.tc * den[k];
                d[k + 1] += den[k];
            }
            den = d;
        }
        std::string text = "denum=[";
        for (double v : den)
            text += FloatToValueText(v) + " ";
        text.back() = ']';
        compile({"tf G", "num=[1]", text, "end", "u=1", "y=G(u)"});
        if (!c.runs) {
            EXPECT_FALSE(prog.CompileOk);
            EXPECT_EQ(prog.Message.rfind("Ошибка. Строка 1: блок tf G не задаёт передаточную функцию: с шагом времени " +
                                             FloatToText(c.T) + " разностное уравнение не вычисляется точно",
                                         0),
                      0u)
                << prog.Message;
            EXPECT_TRUE(prog.Blocks.empty());
            continue;
        }
        ASSERT_TRUE(prog.CompileOk) << prog.Message;
        if (c.order == 20) { // the pole of the equation is 0.5: settled in 400 steps
            for (int i = 0; i < 400; ++i)
                ASSERT_TRUE(prog.Execute());
            EXPECT_NEAR(value("y"), 1, 1e-6);
        }
    }
}

TEST_F(ScriptLangTest, TransferFunctionCalls)
{
    const std::vector<std::string> block = {"tf G1", "end", "u=2", "y=7", "w=7"};
    struct Case {
        const char* call;
        const char* name;
        double expected;
    };
    const Case cases[] = {
        {"y=G1(u)+1", "y", 2},    // the rest of the line is ignored
        {"y=2*G1(u)", "y", 7},    // no call: an expression that fails
        {"y=g1(u)", "y", 7},      // case matters in block names
        {"w=G1(u+1)", "w", 0},    // input is the variable "u+1"
    };
    for (const auto& c : cases) {
        std::vector<std::string> src = block;
        src.push_back(c.call);
        run(src);
        EXPECT_DOUBLE_EQ(value(c.name), c.expected) << c.call;
    }
    run({"tf G1", "end", "u=2", "w=G1(u+1)"});
    EXPECT_TRUE(has("u+1"));
}

TEST_F(ScriptLangTest, BlockInsideConditionKeepsTheConditionOpen)
{
    run({"a=1", "if a>0", "tf G", "K=3", "END", "y=G(a)", "end", "z=1"});
    EXPECT_DOUBLE_EQ(value("y"), 3);
    run({"a=0", "if a>0", "tf G", "K=3", "end", "y=G(a)", "end", "z=1"});
    EXPECT_DOUBLE_EQ(value("y"), 0);
    EXPECT_DOUBLE_EQ(value("z"), 1);
}

TEST_F(ScriptLangTest, CompileMessages)
{
    compile({});
    EXPECT_EQ(prog.Message, "Нет текста для проверки");
    EXPECT_FALSE(prog.Compiled);
    EXPECT_FALSE(prog.CompileOk);

    compile({"% one", "% two", "// three"});
    EXPECT_EQ(prog.Message, "Проверено 3 строк. Успешно!");
    EXPECT_TRUE(prog.Compiled);
    EXPECT_TRUE(prog.CompileOk);
    EXPECT_TRUE(prog.Ops.empty());
    EXPECT_TRUE(prog.Execute());

    compile({"x=1", "", "tf G", "num=[1]", "end", "y=G(x)"});
    EXPECT_EQ(prog.Message, "Проверено 6 строк. Успешно!");
}

TEST_F(ScriptLangTest, RefusedSources)
{
    std::vector<std::string> manyVars;
    for (int i = 1; i <= 1000; ++i)
        manyVars.push_back("v" + std::to_string(i) + "=1");
    std::vector<std::string> manyBlocks;
    for (int i = 1; i <= 21; ++i) {
        manyBlocks.push_back("tf G" + std::to_string(i));
        manyBlocks.push_back("end");
    }
    struct Case {
        std::vector<std::string> source;
        const char* words; // part of the message
    };
    const Case cases[] = {
        {{"x=1", "if x>0", "y=1"}, "Строка 2: блок if не закрыт"},
        {{"for i=1:3", "y=1"}, "Строка 1: блок for не закрыт"},
        {{"for i=1:3", "if i>1", "end"}, "Строка 1: блок for не закрыт"},
        {{"x=1", "tf G", "num=[1]"}, "Строка 2: блок tf G не закрыт"},
        {{"for a=1:2", "for b=1:2", "for c=1:2", "for d=1:2", "for e=1:2", "end", "end", "end", "end", "end"},
         "Строка 5: больше 4 вложенных циклов for"},
        {{"for i=1:1e999", "end"}, "Строка 1:"},
        {manyVars, "Строка 1000: больше 999 переменных"},
        {manyBlocks, "Строка 41: больше 20 блоков tf"},
    };
    for (const auto& c : cases) {
        compile(c.source);
        EXPECT_FALSE(prog.CompileOk) << c.words;
        EXPECT_TRUE(prog.Compiled) << "a refused source is not compiled again at every run";
        EXPECT_NE(prog.Message.find(c.words), std::string::npos) << prog.Message;
        EXPECT_TRUE(prog.Ops.empty());
        EXPECT_EQ(prog.VariableCount(), 0);
        EXPECT_TRUE(prog.Execute()) << "nothing runs";
    }
    std::vector<std::string> fits(manyVars.begin(), manyVars.begin() + 998);
    fits.push_back("v999=v998+1");
    run(fits);
    EXPECT_EQ(value("v999"), 2);
}

TEST_F(ScriptLangTest, NumbersOfLoopsAndBlocksAreChecked)
{
    runtime().dt = 1.0;
    // Slips: the check refuses the source and names the line and the text.
    struct Slip {
        std::vector<std::string> source;
        const char* words;
    };
    const Slip slips[] = {
        {{"for i=1:1O", "n=n+1", "end"}, "Строка 1: конец цикла for \"1O\" не число"},
        {{"x=1", "for i=1:2:1O", "end"}, "Строка 2: конец цикла for \"1O\" не число"},
        {{"for i=1:O.5:3", "end"}, "Строка 1: шаг цикла for \"O.5\" не число"},
        {{"n=3", "for i=1:n", "end"}, "Строка 2: конец цикла for \"n\" не число"},
        {{"for i=1:1.2.5", "end"}, "Строка 1: конец цикла for \"1.2.5\""},
        {{"for i=1:1e999", "end"}, "Строка 1: конец цикла for \"1e999\" не число"},
        {{"tf G", "k=abc", "end"}, "Строка 2: значение \"abc\" ключа \"k\" блока tf G не число"},
        {{"tf G", "K=2,5,0", "end"}, "Строка 2: значение \"2,5,0\" ключа \"k\""},
        {{"tf G", "y0=", "end"}, "Строка 2: значение \"\" ключа \"y0\""},
        {{"tf G", "num=[1]", "Initial=5O", "end"}, "Строка 3: значение \"5O\" ключа \"initial\""},
        {{"tf G", "k=1e400", "end"}, "Строка 2:"},
        {{"x=1", "tf G", "num=[x]", "end", "y=G(x)"},
         "Строка 3: значение \"[x]\" ключа \"num\" блока tf G не список чисел"},
        {{"tf G", "denum=[10 l]", "end"}, "Строка 2: значение \"[10 l]\" ключа \"denum\""},
        {{"tf G", "num=[1-2]", "end"}, "Строка 2:"},
        {{"tf G", "num=[]", "end"}, "Строка 2:"},
        {{"tf G", "num=1 2", "end"}, "Строка 2:"},
        {{"tf G", "denum=[10 1", "end"}, "Строка 2:"},
    };
    for (const auto& c : slips) {
        compile(c.source);
        EXPECT_FALSE(prog.CompileOk) << c.words;
        EXPECT_NE(prog.Message.find(std::string("Ошибка. ") + c.words), std::string::npos) << prog.Message;
        EXPECT_TRUE(prog.Ops.empty());
    }

    // Numbers as they may be written: the same loops and outputs as before.
    struct Good {
        std::vector<std::string> source;
        const char* name;
        double expected;
    };
    const Good good[] = {
        {{"for i=1:1E1", "n=n+1", "end"}, "n", 10},
        {{"for i=0:2.5e-1:1", "n=n+1", "end"}, "n", 5},
        {{"for i=0:0,5:2", "n=n+1", "end"}, "n", 5},
        {{"for i=0:-0,5:-2", "n=n+1", "end"}, "n", 5},
        {{"for i=1:+3", "n=n+1", "end"}, "n", 3},
        {{"for i = 2 : -1 : -1", "n=n+1", "end"}, "i", -2},
        {{"tf G", "num=[1]", "denum=[1e1 1]", "k=2E0", "end", "u=1", "y=G(u)"}, "y", 2.0 / 11},
        {{"tf G", "num=[1]", "denum=[10+1]", "k=-2", "end", "u=1", "y=G(u)"}, "y", -2.0 / 11},
        {{"tf G", "num=[0,5]", "denum=[10\t1]", "k= 4 ", "end", "u=1", "y=G(u)"}, "y", 2.0 / 11},
        {{"tf G", "num=( 1 )", "denum=[10 1]", "y0=-5", "end", "y=G(u)"}, "y", 10.0 / 11 * -5},
        {{"tf G", "num=[1, 0]", "denum=[1 1]", "initial=+1.5", "end", "y=G(u)"}, "y", 0.75},
    };
    for (const auto& c : good) {
        run(c.source);
        EXPECT_DOUBLE_EQ(value(c.name), c.expected) << c.source.front() << " / " << c.source[1];
    }
}

TEST_F(ScriptLangTest, RunawayRunsStop)
{
    const std::vector<std::string> sources[] = {
        {"for i=1:0:3", "n=n+1", "end"},          // step 0
        {"for i=1:2", "i=0", "end"},              // body resets the counter
        {"for i=1:2", "_if=0", "i=i", "end"},     // no problem here: the test decides
    };
    compile(sources[0]);
    EXPECT_FALSE(prog.Execute());
    EXPECT_NE(prog.RunMessage.find("остановлено"), std::string::npos) << prog.RunMessage;
    const double n = value("n");
    EXPECT_GT(n, 1000);
    EXPECT_FALSE(prog.Execute());
    EXPECT_GT(value("n"), n) << "locals keep their values";

    compile(sources[1]);
    EXPECT_FALSE(prog.Execute());

    compile(sources[2]);
    EXPECT_TRUE(prog.Execute());
    EXPECT_TRUE(prog.RunMessage.empty());
}

TEST_F(ScriptLangTest, WorkBudgetLetsLongRunsFinish)
{
    // Thousands of passes with functions of the maths library stay within
    // one run's work; the same loop without end is stopped.
    run({"s=0", "for i=1:2000", "s=s+sin(i)*sin(i)+cos(i)*cos(i)", "end"});
    EXPECT_NEAR(value("s"), 2000, 1e-9);
    compile({"s=0", "for i=1:0:2000", "s=s+sin(i)*sin(i)+cos(i)*cos(i)", "end"});
    EXPECT_FALSE(prog.Execute());
    EXPECT_NE(prog.RunMessage.find("остановлено"), std::string::npos) << prog.RunMessage;
}

TEST_F(ScriptLangTest, OperationTexts)
{
    compile({"tf G", "end", "x=1", "if x>0", "y=G(x)", "end"});
    ASSERT_EQ(prog.Ops.size(), 5u);
    EXPECT_EQ(prog.Ops[0].Text, "1");
    EXPECT_EQ(prog.Ops[1].Text, "$001>0");
    EXPECT_EQ(prog.Ops[1].Target, prog.FindVariable("_if"));
    EXPECT_EQ(prog.Ops[2].Text, "@");
    EXPECT_EQ(prog.Ops[2].Target, 4) << "a false condition continues after the block";
    EXPECT_EQ(prog.Ops[3].Text, "T001$001");
    EXPECT_EQ(prog.Ops[3].Target, prog.FindVariable("y"));
    EXPECT_EQ(prog.Ops[4].Text, "0");
    EXPECT_EQ(prog.Ops[4].Target, prog.FindVariable("_null"));
}

TEST(ScriptTextsTest, IndexTexts)
{
    EXPECT_EQ(IndexText(5), "005");
    EXPECT_EQ(IndexText(42), "042");
    EXPECT_EQ(IndexText(999), "999");
    EXPECT_EQ(IndexFromText("T012$345", 1), 12);
    EXPECT_EQ(IndexFromText("T012$345", 5), 345);
    EXPECT_EQ(IndexFromText("$01", 1), -1);
    EXPECT_EQ(IndexFromText("$0a1", 1), -1);
}

TEST(ScriptTextsTest, ExactNumberTexts)
{
    EXPECT_EQ(ExactNumberText(0.0), "0");
    EXPECT_EQ(ExactNumberText(-0.0), "0");
    EXPECT_EQ(ExactNumberText(2.5e-6), "0.0000025");
    EXPECT_EQ(ExactNumberText(-12.5), "(-12.5)");
    EXPECT_EQ(ExactNumberText(1e20), "100000000000000000000");
    EXPECT_EQ(ExactNumberText(std::nan("")), "");
    EXPECT_EQ(ExactNumberText(-std::numeric_limits<double>::infinity()), "");
}

} // namespace
} // namespace mivo::test
