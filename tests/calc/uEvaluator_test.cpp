/*
 * Checks the expression evaluator from text to number. Tables of texts with their expected success
 * flags and values go through EvaluateText. Each row's prepared text is also run through both the
 * text scan (EvaluateExpressionScan) and the compiled form (TCompiledExpression), which must give
 * the same flag and value unless the scan's own guards stop it. Other tests cover Factorial, the
 * rounding of ParseNumberLiteral, how PrepareExpression rewrites operators, limits on depth and
 * length, and slots. For slots, a compiled text with slot marks must match the scan of the same
 * text with each slot written out as its double's exact decimal expansion.
 */
#include "calc/uEvaluator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <charconv>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using namespace mivo;

namespace {

// Results are compared with EXPECT_EQ against these long double values, so an evaluator constant
// such as PI or E must equal them bit for bit.
constexpr long double kInf = std::numeric_limits<long double>::infinity();
constexpr long double kNaN = std::numeric_limits<long double>::quiet_NaN();
constexpr long double kPi = std::numbers::pi_v<long double>;
constexpr long double kE = std::numbers::e_v<long double>;

// One table row. The value is checked even when ok is false, because a failure still sets a
// defined value (0, or 1e13 for a failed division of the whole text).
struct Case {
    std::string text;
    bool ok;
    long double value;
    long double tolerance = 0; // 0: exact
};

// NaN cannot equal itself, so a wanted NaN only checks isnan. Tolerance 0 compares the long
// doubles exactly. Otherwise both sides are rounded to double, so a tolerance below double
// resolution, such as 1e-18 near 1, in effect requires the rounded values to be equal.
void expectValue(const std::string& text, long double got, long double want, long double tol)
{
    if (std::isnan(want)) {
        EXPECT_TRUE(std::isnan(got)) << text << " gave " << static_cast<double>(got);
    } else if (tol == 0) {
        EXPECT_EQ(got, want) << text << " gave " << static_cast<double>(got);
    } else {
        EXPECT_NEAR(static_cast<double>(got), static_cast<double>(want), static_cast<double>(tol))
            << text;
    }
}

// Two NaNs count as the same here, so the compiled and scanned results can be compared with one
// predicate even when both are NaN.
bool sameValue(long double a, long double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

// The compiled form gives the text scan's success and value, wherever the
// scan's own guards do not end it first.
void expectSameAsScan(const std::string& prepared)
{
    // The two outputs start from different values (-1 and -2), so a path that leaves its output
    // unwritten shows up as a mismatch rather than a false agreement.
    long double scan = -1;
    bool aborted = false;
    const bool scanOk = EvaluateExpressionScan(prepared, scan, &aborted);
    if (aborted)
        return;
    long double compiled = -2;
    const bool ok = TCompiledExpression(prepared, false).Evaluate(compiled);
    EXPECT_EQ(ok, scanOk) << prepared;
    EXPECT_TRUE(sameValue(compiled, scan))
        << prepared << ": " << static_cast<double>(compiled) << " against " << static_cast<double>(scan);
}

// v starts at -12345 so that a failing path which forgets to set its value cannot pass a row that
// expects 0.
void runTable(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        long double v = -12345;
        const bool ok = EvaluateText(c.text, v);
        EXPECT_EQ(ok, c.ok) << c.text;
        expectValue(c.text, v, c.value, c.tolerance);
        expectSameAsScan(PrepareExpression(c.text));
    }
}

// Gives n copies of s; n of zero or less gives an empty string.
std::string repeat(const std::string& s, int n)
{
    std::string out;
    for (int i = 0; i < n; ++i)
        out += s;
    return out;
}

} // namespace

// The table pins down the grammar. ^ groups to the right (2^3^2 = 2^9 = 64) and binds tighter than
// unary minus (-2^2 = -4). % gives the quotient truncated toward zero (7%2 = 3, -7%2 = -3).
// Comparisons bind tighter than + and -: 1+2<4 is 1+(2<4) = 2, and 0.1+0.2=0.3 is 0.1+0 = 0.1.
// Empty or blank text succeeds with 0.
TEST(Evaluator, ArithmeticAndPrecedence)
{
    runTable({
        {"", true, 0},
        {"   ", true, 0},
        {"-5", true, -5},
        {"+5", true, 5},
        {"++5", true, 5},
        {"2*(-3)", true, -6},
        {"1-2-3", true, -4},
        {"2+3*4", true, 14},
        {"2*3+4", true, 10},
        {"10-4/2", true, 8},
        {"12/4/3", true, 1},
        {"2^3^2", true, 64},
        {"2^3*2", true, 16},
        {"-2^2", true, -4},
        {"(1+2)*(3+4)", true, 21},
        {"((2+3))*2", true, 10},
        {"( (1) )", true, 1},
        {"+ (1)", true, 1},
        {"  2 *\t3 \n", true, 6},
        {"7%2", true, 3},
        {"-7%2", true, -3},
        {"(-7)%2", true, -3},
        {"0.1+0.2=0.3", true, 0.1L},
        {"1+2<4", true, 2},
        {"2>1^2", true, 1},
    });
}

// 0^0 gives 1 and 0^(-1) gives infinity. A negative base with a fractional exponent, (-8)^(1/3),
// still succeeds, with NaN as its value.
TEST(Evaluator, Power)
{
    runTable({
        {"0^0", true, 1},
        {"0^2", true, 0},
        {"0^(-1)", true, kInf},
        {"2^(-2)", true, 0.25L},
        {"(-2)^3", true, -8},
        {"2^10", true, 1024},
        {"2^0.5", true, std::sqrt(2.0L), 1e-15L},
        {"(-8)^(1/3)", true, kNaN},
        {"(0.5)^(1/0.5)", true, 0.25L, 1e-15L},
    });
}

// 3!=6 reads as 3 not-equal 6, so the != rewrite wins over the factorial sign. LN(-1) succeeds
// with NaN, and every comparison but <> turns that NaN into 0.
TEST(Evaluator, ComparisonsAndTheirDeadBands)
{
    runTable({
        // Strict comparisons ignore differences up to 1e-5.
        {"1<1.000001", true, 0},
        {"1<1.0001", true, 1},
        {"1>0.999999", true, 0},
        {"1>0.9999", true, 1},
        {"2^3>7", true, 1},
        // The others compare within 1e-7.
        {"1<=1.000001", true, 1},
        {"1.000001<=1", true, 0},
        {"1<=1.00000005", true, 1},
        {"1.00000005<=1", true, 1},
        {"1.0000005<=1", true, 0},
        {"1>=1.00000005", true, 1},
        {"1>=1.0000005", true, 0},
        {"1=1.00000005", true, 1},
        {"1=1.0000005", true, 0},
        {"1==1", true, 1},
        {"1<>1.00000005", true, 0},
        {"1<>1.0000005", true, 1},
        {"1!=2", true, 1},
        {"PI>=3", true, 1},
        {"3!=6", true, 1},
        // NaN compares false, except for "not equal".
        {"LN(-1)<1", true, 0},
        {"LN(-1)>1", true, 0},
        {"LN(-1)=LN(-1)", true, 0},
        {"LN(-1)<=1", true, 0},
        {"LN(-1)<>1", true, 1},
    });
}

// An operand counts as true only above 0.5: 0.5 AND 1 is 0, while 0.6 AND 1 is 1. AND binds
// tighter than OR, so 0 AND 1 OR 1 is (0 AND 1) OR 1 = 1. NOT of NaN gives 1, and a leading | with
// nothing to its left still succeeds with 1.
TEST(Evaluator, LogicalOperatorsGiveExactlyOneOrZero)
{
    runTable({
        {"3 AND 7", true, 1},
        {"0.6 and 1", true, 1},
        {"0.5 AND 1", true, 0},
        {"0.5 OR 0", true, 0},
        {"0 OR 0.6", true, 1},
        {"|1", true, 1},
        {"1 XOR 0", true, 1},
        {"1 XOR 1", true, 0},
        {"0 XOR 0", true, 0},
        {"0.5 XOR 1", true, 0},
        {"NOT(0.5)", true, 1},
        {"NOT(0.6)", true, 0},
        {"NOT(LN(-1))", true, 1},
        {"1 OR 0 AND 0", true, 1},
        {"0 AND 1 OR 1", true, 1},
        {"5>3", true, 1},
        {"5<>3", true, 1},
    });
}

// Function names ignore case and allow a space before the bracket. SQRT(-1) fails, while LN(-1)
// succeeds with NaN. FACT fails on non-integers and negatives. LIMIT clamps to the range 0 to 100.
// Unknown names, an empty argument, a missing bracket and PIE all fail.
TEST(Evaluator, FunctionsAndConstants)
{
    runTable({
        {"SIN(0)", true, 0},
        {"sin(0)+1", true, 1},
        {"SIN(PI/2)", true, 1, 1e-18L},
        {"COS(0)", true, 1},
        {"SQR(3)", true, 9},
        {"SQRT(16)", true, 4},
        {"SQRT (16)", true, 4},
        {"SQRT(-1)", false, 0},
        {"ABS(-2)", true, 2},
        {"FACT(5)", true, 120},
        {"FACT(2.5)", false, 0},
        {"FACT(-1)", false, 0},
        {"LN(0)", true, -kInf},
        {"LN(-1)", true, kNaN},
        {"LN(E)", true, 1, 1e-18L},
        {"EXP(1)", true, kE, 1e-18L},
        {"LOG(1000)", true, 3, 1e-18L},
        {"LIMIT(150)", true, 100},
        {"LIMIT(-3)", true, 0},
        {"LIMIT(42.5)", true, 42.5L},
        {"2*PI", true, 2 * kPi},
        {"E", true, kE},
        {"PI", true, kPi},
        {"SQRT(SQR(3)+SQR(4))", true, 5},
        {"LN(LN(E))", true, 0, 1e-18L},
        {"FOO(1)", false, 0},
        {"SIN()", false, 0},
        {"SIN(", false, 0},
        {"PIE", false, 0},
    });
}

// The ! sign applies before ^ and can repeat: 2^3! is 2^6 = 64, and 3!! is 6! = 720. A bare !
// gives 1. A digit after ! fails. 1755! succeeds with infinity.
TEST(Evaluator, Factorial)
{
    runTable({
        {"3!", true, 6},
        {"0!", true, 1},
        {"3!!", true, 720},
        {"!", true, 1},
        {"2^3!", true, 64},
        {"3!+1", true, 7},
        {"2.5!", false, 0},
        {"(-1)!", false, 0},
        {"3!2", false, 0},
        {"1755!", true, kInf},
    });
    // 20! is a 19-digit integer and must come out exactly in long double.
    EXPECT_EQ(Factorial(20), 2432902008176640000.0L);
    // Together with the 1755! row, this places the change from finite to infinite between 1754!
    // and 1755!.
    EXPECT_TRUE(std::isfinite(Factorial(1754)));
    // Positive infinity is accepted and returned as is. Negative infinity and NaN are rejected in
    // the loop below.
    EXPECT_EQ(Factorial(kInf), kInf);
    for (const long double bad : {-1.0L, 0.5L, kNaN, -kInf}) {
        // ADD_FAILURE is reached only if Factorial returns instead of throwing EInvalidArgument
        // with its fixed message.
        try {
            Factorial(bad);
            ADD_FAILURE() << "no error for " << static_cast<double>(bad);
        } catch (const EInvalidArgument& e) {
            EXPECT_STREQ(e.what(), "Invalid factorial argument");
        }
    }
}

// Suffixes H, O, Q and B and prefixes $, 0X, 0O, 0Q and 0B select the base, and fractions work in
// every base ($1.8 = 1 + 8/16 = 1.5). 1BH is hexadecimal 27, not binary. The longest accepted
// literals are 15 hex digits, 64 binary digits and 21 octal digits; one more digit fails. A sign
// after E belongs to the exponent only in decimal literals: 0X1E-5 is 30 - 5 = 25, $1E+1 is 30 + 1
// = 31, and 1EH-1 is 30 - 1 = 29.
TEST(Evaluator, LiteralsInFourBases)
{
    runTable({
        {"1AH", true, 26},
        {"$FF", true, 255},
        {"0X1B", true, 27},
        {"0x1b", true, 27},
        {"17O", true, 15},
        {"17Q", true, 15},
        {"0Q17", true, 15},
        {"0O17", true, 15},
        {"101B", true, 5},
        {"0B1.1", true, 1.5L},
        {"1BH", true, 27},
        {"1B", true, 1},
        {"$1.8", true, 1.5L},
        {"$123456789ABCDEF", true, 81985529216486895.0L},
        {"$123456789ABCDEF0", false, 0},
        {repeat("1", 64) + "B", true, 18446744073709551615.0L},
        {repeat("1", 65) + "B", false, 0},
        {"777777777777777777777O", true, 9223372036854775807.0L},
        {"7777777777777777777777O", false, 0},
        {"19O", false, 0},
        {"102B", false, 0},
        {"$1.2.3", false, 0},
        {"$", false, 0},
        {"B", false, 0},
        {"Q", false, 0},
        {"1E5", true, 100000},
        {"2.5E3", true, 2500},
        {"1.5", true, 1.5L},
        {"0.1", true, 0.1L},
        {"12.3456789012345", true, 12.3456789012345L},
        {".5", true, 0.5L},
        {"007", true, 7},
        {"1.2.3", false, 0},
        {"1E", false, 0},
        {"INF", false, 0},
        {"NAN", false, 0},
        // A decimal number's exponent takes its sign; other bases keep
        // the sign as an operator, and so does the constant E.
        {"1E-5", true, 1e-5L},
        {"1E+5", true, 100000},
        {"1E-1", true, 0.1L},
        {"2.5E-3*1000", true, 2.5L, 1e-15L},
        {"-1.5E+2", true, -150},
        {"2*1E-1-1", true, -0.8L, 1e-15L},
        {"SQRT(1E-2)", true, 0.1L, 1e-15L},
        {"5>1E-1", true, 1},
        {"0X1E-5", true, 25},
        {"$1E+1", true, 31},
        {"1EH-1", true, 29},
        {"E-1", true, kE - 1},
        {"1E-1H", false, 0},
        {"1E-", false, 0},
        {"1.2.3E-1", false, 0},
    });
}

// Exact equality with the compiler's own rounding of each literal requires ParseNumberLiteral to
// round correctly, even past 20 significant digits and at 1E4000.
TEST(Evaluator, DecimalLiteralsAreCorrectlyRounded)
{
    const struct {
        const char* text;
        long double value;
    } cases[] = {
        {"0.1", 0.1L},
        {"0.3", 0.3L},
        {"123456789012345678", 123456789012345678.0L},
        {"1234567890123456789012345", 1234567890123456789012345.0L},
        {"3.14159265358979323846264338", 3.14159265358979323846264338L},
        {"0.000000000000000000000000000001", 1e-30L},
        {"6.02214076E23", 6.02214076e23L},
        {"1E300", 1e300L},
        {"1E4000", 1e4000L},
        {"-2.5", -2.5L},
        {"1E-7", 1e-7L},
    };
    for (const auto& c : cases) {
        long double v = 0;
        ASSERT_TRUE(ParseNumberLiteral(c.text, v)) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    // v starts at 7, so the check below shows that an out-of-range exponent fails and also writes
    // 0.
    long double v = 7;
    EXPECT_FALSE(ParseNumberLiteral("1E5000", v));
    EXPECT_EQ(v, 0);
}

// A minus right after an operator (2*-3, --3) fails, while repeated plus (++5) succeeds. A divisor
// of 1e-14 fails just like 0. Dividing by an infinity or by NaN is not a failure: 1/LN(0) gives 0,
// and 1/LN(-1) gives NaN.
TEST(Evaluator, FailuresAndTheirValues)
{
    runTable({
        {"()", false, 0},
        {"+", false, 0},
        {"2*-3", false, 0},
        {"--3", false, 0},
        {"5-", false, 0},
        {"*5", false, 0},
        {")(", false, 0},
        {"((1+2)", false, 0},
        {"1+X", false, 0},
        {"1 2", false, 0},
        // A failed division of the whole text gives 1e13, anything else 0.
        {"1/0", false, 1e13L},
        {"1/0.00000000000001", false, 1e13L},
        {"5/", false, 1e13L},
        {"/5", false, 1e13L},
        {"(1/0)+1", false, 0},
        {"2*(1/0)", false, 0},
        {"SIN(1/0)", false, 0},
        {"5%0", false, 0},
        // Infinities and NaN flow through as values.
        {"LN(0)*2", true, -kInf},
        {"1/LN(0)", true, 0},
        {"1/LN(-1)", true, kNaN},
    });
}

TEST(Evaluator, SubTextsArePreparedAgain)
{
    // "0O>=7" prepares to "0OR7": the whole text compares octal 0 with 7,
    // while as a side it is prepared again into "0|7".
    runTable({
        {"0O>=7", true, 0},
        {"0O>=7+1", true, 2},
    });
}

TEST(Evaluator, PreparedTextEvaluatesAsOften)
{
    // Preparing upper-cases the text, keeps inner spaces and rewrites >= to R, and to &, <> to N
    // and or to |.
    const std::string prepared = PrepareExpression("y >= 2 and sqrt(16) <> 5 or 0");
    EXPECT_EQ(prepared, "Y R 2 & SQRT(16) N 5 | 0");
    const std::string formula = PrepareExpression(" 0.5*(3.25) + sqrt(2.5) - (-1.5)^2 ");
    // The same prepared text is evaluated three times and must give the same value each time.
    for (int i = 0; i < 3; ++i) {
        long double v = 0;
        ASSERT_TRUE(EvaluateExpression(formula, v));
        EXPECT_NEAR(static_cast<double>(v), 0.5 * 3.25 + std::sqrt(2.5) - 2.25, 1e-15);
    }
}

// The order of the rewrites shows in the results. color becomes COL| because OR is replaced even
// inside a name. <>= becomes <R because >= is replaced before <>. === gives PP. Bytes outside
// ASCII pass through without upper-casing, and only whitespace at the ends is trimmed.
TEST(Evaluator, PrepareRewritesOperatorsInOrder)
{
    const struct {
        const char* text;
        const char* prepared;
    } cases[] = {
        {"a and b", "A & B"},
        {"x xor y", "X ; Y"},
        {"a or b", "A | B"},
        {"color", "COL|"},
        {"1>=2", "1R2"},
        {"1<=2", "1L2"},
        {"1<>2", "1N2"},
        {"1!=2", "1N2"},
        {"1==2", "1P2"},
        {"1=2", "1P2"},
        {"3!=6", "3N6"},
        {"<>=", "<R"},
        {"===", "PP"},
        {" \t 1+1 \r\n", "1+1"},
        {"\xD0\xB0 = 1", "\xD0\xB0 P 1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PrepareExpression(c.text), c.prepared) << c.text;
}

TEST(Evaluator, EntryPointsForOperandsAndFunctions)
{
    // EvaluateFunction trims surrounding spaces but fails without brackets, setting 0.
    // EvaluateConstant needs the bare name, so a trailing space fails. IsNegligible counts 9e-8 as
    // negligible but not -1e-7.
    long double v = -1;
    EXPECT_TRUE(EvaluateFunction(" SQRT( 4 ) ", v));
    EXPECT_EQ(v, 2);
    EXPECT_FALSE(EvaluateFunction("SQRT", v));
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(EvaluateConstant("PI", v));
    EXPECT_EQ(v, kPi);
    EXPECT_FALSE(EvaluateConstant("PI ", v));
    EXPECT_TRUE(EvaluateExpression("", v));
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(IsNegligible(9e-8));
    EXPECT_FALSE(IsNegligible(-1e-7));
}

// Up to 300 terms are accepted; 3001 terms fail with 0. Nesting 3000 levels deep through unary
// minus or a function fails, though the same depth of plain brackets succeeds.
TEST(Evaluator, DeepAndLongTextsFailCleanly)
{
    long double v = -1;
    // Brackets around a whole text are taken off without recursion.
    EXPECT_TRUE(EvaluateText(repeat("(", 3000) + "1" + repeat(")", 3000), v));
    EXPECT_EQ(v, 1);
    EXPECT_TRUE(EvaluateText("1" + repeat("+1", 299), v));
    EXPECT_EQ(v, 300);
    EXPECT_FALSE(EvaluateText("1" + repeat("+1", 3000), v));
    EXPECT_EQ(v, 0);
    EXPECT_FALSE(EvaluateText(repeat("-(", 3000) + "1" + repeat(")", 3000), v));
    EXPECT_FALSE(EvaluateText(repeat("SIN(", 3000) + "1" + repeat(")", 3000), v));
    // Letter codes that fail as operators are retried further left.
    EXPECT_FALSE(EvaluateText(repeat("N", 60), v));
    EXPECT_EQ(v, 0);
}

TEST(Evaluator, NestedFunctionsStayCheap)
{
    // Function names hold comparison letters; nesting must not multiply the work.
    long double v = 0;
    ASSERT_TRUE(EvaluateText(repeat("EXP(LN(", 40) + "2" + repeat("))", 40), v));
    EXPECT_NEAR(static_cast<double>(v), 2.0, 1e-12);
    ASSERT_TRUE(EvaluateText(repeat("SIN(", 60) + "0" + repeat(")", 60), v));
    EXPECT_EQ(v, 0);
    ASSERT_TRUE(EvaluateText(repeat("SQRT(", 60) + "1" + repeat(")", 60), v));
    EXPECT_EQ(v, 1);
    // 61 is odd, so NOT applied 61 times to 0 gives 1.
    ASSERT_TRUE(EvaluateText(repeat("NOT(", 61) + "0" + repeat(")", 61), v));
    EXPECT_EQ(v, 1);
}

TEST(CompiledExpression, AgreesWithTheScanOnRandomTexts)
{
    // Short texts over the evaluator's own alphabet, most of them broken.
    static const std::string alphabet = "0123456789..++--*/%&;<>LRNPP^!(()) EEPISNCOQRTAXBH$";
    // A fixed seed keeps the 6000 texts the same on every run. Characters repeated in the alphabet
    // come up more often. Each text is checked both raw and prepared.
    std::mt19937 random(17);
    for (int i = 0; i < 6000; ++i) {
        std::string text;
        const int length = 1 + static_cast<int>(random() % 18);
        for (int k = 0; k < length; ++k)
            text += alphabet[random() % alphabet.size()];
        expectSameAsScan(text);
        expectSameAsScan(PrepareExpression(text));
    }
}

TEST(CompiledExpression, FormulaTextsAgreeWithTheScan)
{
    // The texts cover a long formula, letter codes between function calls, empty sides around N
    // and P, failed divisions inside comparisons, adjacent brackets and signs that follow
    // operators.
    for (const char* text : {
             "0.85*12.3456789012345+SQRT(4.25)*(1-0.2)-(-3.5)/2+LIMIT(105.5)*0.01+EXP(0.5)>=7.5",
             "SIN(1)N2", "EXP(1)P3", "LN(2)L1", "LIMIT(150)R100", "NOT(1)N0", "PI>=3", "1/0N1", "(1/0)",
             "1/0", "5%0", "2.5!", "3!N6", "1N2N3", "1NN2", "N1", "1N", "P", "(1)(2)", ")(", "1E5", "1E-5",
             "0O>=7", "0O>=7+1", "A<>D", "XO>=1", "1<>=2", "2^3^2", "1-2-3", "--3", "2*-3", "+ +3", "( (1) )",
         })
        expectSameAsScan(PrepareExpression(text));
}

namespace {

// The double's full decimal expansion, negatives in brackets: the text a
// slot stands for.
std::string exactText(double x)
{
    char buffer[2000];
    // 1100 fixed digits are enough to write any double exactly, since the smallest subnormal has
    // 1074 fractional digits. The buffer also holds up to 309 integer digits.
    const auto res = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(x), std::chars_format::fixed, 1100);
    EXPECT_EQ(res.ec, std::errc());
    std::string digits(buffer, res.ptr);
    // Trailing zeros are removed, then a bare point, so 0.0 comes out as 0 and 2.5 as 2.5.
    while (digits.back() == '0')
        digits.pop_back();
    if (digits.back() == '.')
        digits.pop_back();
    // A negative is bracketed so that substituting it after an operator cannot produce the failing
    // 2*-3 form.
    return x < 0 ? "(-" + digits + ")" : digits;
}

} // namespace

TEST(CompiledExpression, SlotsEvaluateAsTheirExactNumbers)
{
    // Each # in the texts below becomes SlotMark. Every slot of one evaluation gets the same value
    // x, and the scan reads the substituted text.
    const char mark = TCompiledExpression::SlotMark;
    const std::string texts[] = {
        "#", "2*#", "-#", "#-#", "#^2", "#!", "SQRT(#)", "ABS(#)+1", "(#)", "#P0.1", "#N#", "#<#+1E5",
        "1/#", "# R 3 & # L 4", "NOT(#)", "2^#", "SIN(#)N2", "#/#/#",
    };
    const double values[] = {0.0, 1.0, -3.0, 0.1, -0.1, 2.5, 1e-9, -1e300, 123456.789, 4.0};
    for (std::string text : texts) {
        for (char& c : text)
            if (c == '#')
                c = mark;
        const TCompiledExpression compiled(text);
        // Only texts whose slots stand alone have a text form that the scan can read as the same
        // number, so the comparison requires this check.
        ASSERT_TRUE(compiled.SlotsStandAlone()) << text;
        for (const double x : values) {
            std::vector<long double> slots(compiled.SlotCount(), x);
            std::string substituted;
            for (const char c : text)
                substituted += c == mark ? exactText(x) : std::string(1, c);
            long double scan = 0;
            const bool scanOk = EvaluateExpressionScan(substituted, scan);
            long double v = -1;
            EXPECT_EQ(compiled.Evaluate(v, slots.data()), scanOk) << substituted;
            EXPECT_TRUE(sameValue(v, scan)) << substituted << ": " << static_cast<double>(v);
        }
    }
    // A slot next to a digit, letter or point would join its number.
    EXPECT_FALSE(TCompiledExpression(std::string("2") + mark).SlotsStandAlone());
    EXPECT_FALSE(TCompiledExpression(std::string(1, mark) + "E").SlotsStandAlone());
    EXPECT_TRUE(TCompiledExpression(std::string(1, mark) + " + 2").SlotsStandAlone());
    // Without slot values a text with slots fails.
    long double v = 5;
    // v starts at 5 to show that the failure also writes 0.
    EXPECT_FALSE(TCompiledExpression(std::string(1, mark)).Evaluate(v));
    EXPECT_EQ(v, 0);
}

TEST(CompiledExpression, HostileTextsAreBoundedAndGiveTheScansAnswer)
{
    // sines repeats std::sin 800 times on long double, the value expected exactly from 800 nested
    // SIN calls.
    const std::string n20(20, 'N');
    long double sines = 1;
    for (int k = 0; k < 800; ++k)
        sines = std::sin(sines);
    const struct {
        std::string text;
        bool ok;
        long double value;
    } cases[] = {
        {n20, false, 0},
        {"(" + repeat("7", 4000) + ")" + n20, false, 0},
        {"3" + repeat("<>", 20), false, 0},
        {repeat("N", 4000), false, 0},
        {repeat("1N", 2000) + "1", false, 0},
        {repeat("1NN", 1300), false, 0},
        {repeat("(1N", 600) + "1" + repeat(")", 600), true, 1},
        {"2" + repeat("PN", 1300) + "3", false, 0},
        {repeat("N1", 2000), false, 0},
        {repeat("1/0N", 1000) + "1", false, 0},
        {repeat("SIN(", 800) + "1" + repeat(")", 800), true, sines},
    };
    for (const auto& c : cases) {
        const std::string prepared = PrepareExpression(c.text);
        const TCompiledExpression compiled(prepared, false);
        // The graph grows with the text, not with its alternatives.
        EXPECT_LE(compiled.Size(), 4 * prepared.size()) << prepared.substr(0, 40);
        long double v = -1;
        long work = static_cast<long>(prepared.size()) + 10;
        EXPECT_EQ(compiled.Evaluate(v, nullptr, &work), c.ok) << prepared.substr(0, 40);
        EXPECT_GE(work, 0);
        EXPECT_EQ(v, c.value) << prepared.substr(0, 40);
    }
    // Shorter forms of the same texts, which the scan still finishes, agree with it.
    for (int k = 1; k <= 12; ++k) {
        expectSameAsScan(std::string(static_cast<std::size_t>(k), 'N'));
        expectSameAsScan("(" + repeat("7", 50) + ")" + std::string(static_cast<std::size_t>(k), 'N'));
        expectSameAsScan("3" + std::string(static_cast<std::size_t>(k), 'N'));
        expectSameAsScan(repeat("1N", k) + "1");
        expectSameAsScan(repeat("1NN", k));
        expectSameAsScan(repeat("(1N", k) + "1" + repeat(")", k));
        expectSameAsScan("2" + repeat("PN", k) + "3");
        expectSameAsScan(repeat("N1", k));
        expectSameAsScan(repeat("1/0N", k) + "1");
    }
}
