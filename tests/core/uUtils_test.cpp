/*
 * Checks the text and number conversions of the core utilities: float-to-text at four and fifteen
 * significant digits, a lenient float reader, a strict integer reader, list parsers that fill
 * fixed-size vectors, word splitting, UTF-8 cutting and the decimal separator taken from locale
 * variables. Several tests change runtime().decimalSep, and both the writers and the readers
 * consult it, so the fixture resets the shared runtime around every test. Most tests run a table
 * of cases in a loop and stream the input into the failure message, so a failing row names itself.
 */
#include "core/mcCreate.h"
#include "core/uUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>

using namespace mivo;

namespace {

// Fixture whose only work is resetting the shared runtime, so a separator set in one test cannot
// carry into the next.
class Conversions : public ::testing::Test {
protected:
    void SetUp() override { resetRuntime(); }
    // Resetting after the test as well leaves whatever test runs next, in this file or another,
    // with the state resetRuntime gives.
    void TearDown() override { resetRuntime(); }
};

// One input and the exact text expected for it; used by both the four-digit and the fifteen-digit
// tables.
struct FloatCase {
    double x;
    const char* text;
};

} // namespace

TEST_F(Conversions, FloatToTextKeepsFourSignificantDigits)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const FloatCase cases[] = {
        {0.0, "0"}, {-0.0, "0"}, {0.1, "0.1"}, {0.5, "0.5"}, {1.0, "1"}, {-2.5, "-2.5"},
        {65.4321, "65.43"}, {1234.4, "1234"}, {1234.5, "1235"}, {1.0625, "1.063"}, {0.12345, "0.1235"},
        {1.2345, "1.235"}, {1.2344, "1.234"}, {1.23449, "1.234"}, {3.14159, "3.142"}, {9999.5, "1E4"},
        {999.95, "1000"}, {12345.0, "1.235E4"},
        {123456789.0, "1.235E8"}, {1e5, "1E5"}, {1e20, "1E20"}, {0.00001, "0.00001"},
        {0.00001234, "0.00001234"}, {1e-6, "1E-6"}, {1.234e-6, "1.234E-6"}, {-1e-20, "-1E-20"},
        {-0.000123456, "-0.0001235"}, {5e-324, "4.941E-324"}, {1.7976931348623157e308, "1.798E308"},
        {nan, "Nan"}, {inf, "+Inf"}, {-inf, "-Inf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FloatToText(c.x), c.text) << c.x;
}

// The sign becomes an operator with a blank on each side, and the magnitude gets fifteen
// significant digits, so 1/3 gives " + 0.333333333333333". Zero is written with the minus
// operator, " - 0". A fifteen-digit integer still prints plainly, while 1e15, with sixteen digits,
// switches to "1E15".
TEST_F(Conversions, SignedTermTextUsesFifteenDigits)
{
    const FloatCase cases[] = {
        {2.5, " + 2.5"}, {-2.5, " - 2.5"}, {0.0, " - 0"}, {1.0 / 3.0, " + 0.333333333333333"},
        {123456789012345.0, " + 123456789012345"}, {1e15, " + 1E15"}, {-1e-6, " - 1E-6"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SignedTermText(c.x), c.text) << c.x;
}

// FloatToValueText has to write enough digits for TextToFloat to return the identical double under
// either separator. Values such as 0.1, -1/3 and the smallest subnormal 5e-324 would not survive
// four or fifteen digits. -0.0 compares equal to 0.0 under EXPECT_EQ, so its sign is not checked
// here.
TEST_F(Conversions, ValueTextReadsBackToTheSameDouble)
{
    for (const char sepChar : {'.', ','}) {
        runtime().decimalSep = sepChar;
        for (double x : {1234.567, 0.1, -1.0 / 3.0, 6.02214076e23, 1e-300, 5e-324, 123456789.125, -0.0}) {
            const std::string t = FloatToValueText(x);
            EXPECT_EQ(TextToFloat(t), x) << t;
        }
    }
    // Apart from the round trip, the value form writes the current separator in plain notation and
    // switches to a short exponent form for 1e20 and 1e-7.
    runtime().decimalSep = ',';
    EXPECT_EQ(FloatToValueText(1234.567), "1234,567");
    EXPECT_EQ(FloatToValueText(1e20), "1E20");
    EXPECT_EQ(FloatToValueText(1e-7), "1E-7");
}

// With ',' set, every writer uses the comma, even in the mantissa of an exponent form, while
// TextToFloat accepts both '.' and ','. The error message quotes the kept text in upper case, so
// the input "1e" is reported as "1E".
TEST_F(Conversions, CommaSeparatorIsWrittenAndBothAreRead)
{
    runtime().decimalSep = ',';
    EXPECT_EQ(FloatToText(3.5), "3,5");
    EXPECT_EQ(FloatToText(1.234e-6), "1,234E-6");
    EXPECT_EQ(SignedTermText(-0.25), " - 0,25");
    EXPECT_EQ(TextToFloat("3,5"), 3.5);
    EXPECT_EQ(TextToFloat("3.5"), 3.5);
    EXPECT_EQ(TextToFloat(FloatToText(0.0001234)), 0.0001234);
    // FAIL() is reached only when no exception is thrown. An exception of another type escapes the
    // catch and fails the test too.
    try {
        TextToFloat("1e");
        FAIL();
    } catch (const EConvertError& e) {
        EXPECT_STREQ(e.what(), "\"1E\" is an invalid float");
    }
}

// Characters that cannot belong to a number are dropped before parsing, and an empty remainder or
// a lone sign reads as 0. Traced: " 1 000,25 kg" keeps "1000,25" and gives 1000.25. "1.2.3" gives
// 1.23, so only the first separator counts. "-1-2" gives -12, "5-" gives 5, and "E5", with no
// mantissa, gives 5. "2E-3" keeps the minus after E and gives 0.002.
TEST_F(Conversions, TextToFloatKeepsOnlyNumberCharacters)
{
    struct Case {
        const char* text;
        double value;
    };
    const Case cases[] = {
        {"", 0}, {"-", 0}, {"abc", 0}, {"   ", 0}, {"1,5", 1.5}, {"1.5", 1.5}, {" 1 000,25 kg", 1000.25},
        {"1.2.3", 1.23}, {"+5", 5}, {"-1-2", -12}, {"5-", 5}, {"1e3", 1000}, {"E5", 5}, {"2E-3", 0.002},
        {".5", 0.5}, {"5.", 5}, {"-0,5", -0.5},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(TextToFloat(c.text), c.value) << c.text;
}

// A number text is one TextToFloat reads without dropping a character;
// every text written for a number is one.
TEST_F(Conversions, NumberTextsAreThoseReadWhole)
{
    struct Case {
        const char* text;
        bool number;
    };
    // Leading or trailing blanks, a letter O in place of zero, inner blanks, a second separator, a
    // trailing sign, a bare sign or separator, a dangling exponent and an E without mantissa all
    // fail. The special texts FloatToText writes for NaN and infinity fail as well. "1,000.5"
    // fails because ',' and '.' both count as separators.
    const Case cases[] = {
        {"0", true}, {"-1,5", true}, {"1.5", true}, {"+5", true}, {".5", true}, {"5.", true}, {"1E4", true},
        {"1.234E-6", true}, {"2e+3", true}, {"-0", true}, {"", false}, {" 5", false}, {"5 ", false},
        {"9O", false}, {"O.2", false}, {"7 5", false}, {"7x5", false}, {"1.2.3", false}, {"5-", false},
        {"-", false}, {".", false}, {"1e", false}, {"E5", false}, {"Nan", false}, {"+Inf", false},
        {"1,000.5", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsNumberText(c.text), c.number) << c.text;
    for (double x : {0.0, -2.5, 1e-7, 12345.678, 1.0 / 3.0, -1e20})
        EXPECT_TRUE(IsNumberText(FloatToValueText(x))) << x;
    // Lists: numbers between blanks, the trailing blank of the writer included.
    EXPECT_TRUE(IsNumberListText(""));
    // Only spaces separate list items. Leading, repeated and trailing spaces are allowed, but a
    // tab, a lone '-' between spaces or a letter inside an item makes the list invalid.
    EXPECT_TRUE(IsNumberListText("0 4 7 "));
    EXPECT_TRUE(IsNumberListText("  0,5  -1E-3"));
    EXPECT_FALSE(IsNumberListText("1 2x"));
    EXPECT_FALSE(IsNumberListText("1 - 2"));
    EXPECT_FALSE(IsNumberListText("1\t2"));
}

// Once the kept text is malformed, the reader throws EConvertError quoting it in upper case
// instead of returning 0. This covers a lone '.', a dangling exponent, a sign after the exponent,
// a sign before an E with no mantissa, and an exponent beyond double range such as 1e999. Compare
// "-" and "E5" in the lenient table, which read as 0 and 5.
TEST_F(Conversions, TextToFloatRaisesOnMalformedKeptText)
{
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {".", "\".\" is an invalid float"},
        {"1e", "\"1E\" is an invalid float"},
        {"1e5-", "\"1E5-\" is an invalid float"},
        {"-e5", "\"-E5\" is an invalid float"},
        {"1e999", "\"1E999\" is an invalid float"},
    };
    for (const auto& c : cases) {
        // ADD_FAILURE rather than FAIL, so the loop goes on and every row is checked.
        try {
            TextToFloat(c.text);
            ADD_FAILURE() << c.text;
        } catch (const EConvertError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// Leading spaces or tabs and a sign are accepted, and a prefix picks the base: '$', "0x" or a bare
// 'X' give hexadecimal, '&' octal and '%' binary. So "&17" is 15, "%101" is 5 and "-$10" is -16,
// while a leading zero alone stays decimal ("007" is 7). The reader throws on trailing blanks, a
// fraction, a prefix with no digits, a digit outside its base ("&8", "%2"), and values outside
// int32: 2147483648 fails while -2147483648 is accepted.
TEST_F(Conversions, TextToIntIsStrict)
{
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
    };
    const Case cases[] = {
        {"12", 12}, {" -7", -7}, {"\t+3", 3}, {"$1F", 31}, {"0x1f", 31}, {"X10", 16}, {"-$10", -16},
        {"&17", 15}, {"%101", 5}, {"007", 7}, {"0", 0}, {"2147483647", 2147483647},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()}, {"", std::nullopt}, {"12 ", std::nullopt},
        {"1.5", std::nullopt}, {"-", std::nullopt}, {"$", std::nullopt}, {"0x", std::nullopt},
        {"&8", std::nullopt}, {"%2", std::nullopt}, {"2147483648", std::nullopt},
        {"99999999999999999999", std::nullopt}, {"abc", std::nullopt},
    };
    for (const auto& c : cases) {
        // An empty optional marks a row that must throw. The message must quote the input exactly
        // as given, trailing blank included.
        if (c.value) {
            EXPECT_EQ(TextToInt(c.text), *c.value) << c.text;
        } else {
            try {
                TextToInt(c.text);
                ADD_FAILURE() << c.text;
            } catch (const EConvertError& e) {
                EXPECT_EQ(e.what(), "\"" + std::string(c.text) + "\" is an invalid integer");
            }
        }
    }
}

// The true texts begin with t, y, 1, + or the Cyrillic Д, in either case. Everything else is
// false, including "2", "-1", the empty text and the Cyrillic "нет".
TEST_F(Conversions, TextToBoolLooksAtTheFirstCharacter)
{
    for (const char* t : {"true", "Yes", "1", "Да", "да", "+", "T", "y"})
        EXPECT_TRUE(TextToBool(t)) << t;
    for (const char* t : {"", "false", "0", "no", "нет", "2", "-1", "Нет"})
        EXPECT_FALSE(TextToBool(t)) << t;
}

TEST_F(Conversions, SmallNumberRoutines)
{
    // The bound is strict: a magnitude of exactly 1e-8 is not near zero. NaN fails the comparison
    // and is not near zero either.
    EXPECT_FALSE(IsNearZero(1e-8));
    EXPECT_TRUE(IsNearZero(9.99e-9));
    EXPECT_TRUE(IsNearZero(-9.99e-9));
    EXPECT_FALSE(IsNearZero(std::numeric_limits<double>::quiet_NaN()));

    struct Round {
        double x;
        std::int64_t n;
    };
    // FloatToInt rounds half to even (2.5 to 2, 3.5 to 4, -2.5 to -2, -0.5 to 0). It saturates at
    // the int64 maximum for 1e300 and gives 0 for NaN.
    const Round rounds[] = {{2.5, 2}, {3.5, 4}, {-2.5, -2}, {-3.5, -4}, {2.4, 2}, {2.6, 3}, {-0.5, 0},
        {1e300, std::numeric_limits<std::int64_t>::max()}, {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto& r : rounds)
        EXPECT_EQ(FloatToInt(r.x), r.n) << r.x;

    // ValueToText chooses its form by argument type: the double 2.0 prints without decimals, an
    // int32 prints in decimal and a bool prints as a word.
    EXPECT_EQ(ValueToText(2.0), "2");
    EXPECT_EQ(ValueToText(std::int32_t{-40}), "-40");
    EXPECT_EQ(ValueToText(true), "true");
    EXPECT_EQ(BoolToText(false), "false");
    EXPECT_EQ(BoolToInt(true), 1);
}

// ValueDigits sets both out-parameters in every case here, as the -1 sentinels show, and the sign
// of x makes no difference. Near-zero values and NaN give 1 and 0. From 5 upward, digits grows
// with the magnitude (5 gives 0, 25 gives 1, 1234 gives 3) while decimals stays 4. Small
// magnitudes raise the count: 0.05 gives 2 and 4, and 0.00002 gives 6 and 6.
TEST_F(Conversions, ValueDigitsBySize)
{
    struct Case {
        double x;
        int digits;
        int decimals;
    };
    const Case cases[] = {
        {0.0, 1, 0}, {1e-9, 1, 0}, {std::nan(""), 1, 0}, {5.0, 0, 4}, {-5.0, 0, 4}, {25.0, 1, 4},
        {1234.0, 3, 4}, {0.05, 2, 4}, {0.00002, 6, 6},
    };
    for (const auto& c : cases) {
        int digits = -1;
        int decimals = -1;
        ValueDigits(c.x, digits, decimals);
        EXPECT_EQ(digits, c.digits) << c.x;
        EXPECT_EQ(decimals, c.decimals) << c.x;
    }
}

TEST_F(Conversions, TextRoutines)
{
    // Only spaces are collapsed and trimmed; tabs are left as they are, and RemoveBlanks likewise
    // keeps the tab.
    EXPECT_EQ(CollapseBlanks("  a   b  "), "a b");
    EXPECT_EQ(CollapseBlanks("a\t\tb"), "a\t\tb");
    EXPECT_EQ(RemoveBlanks(" a b\tc "), "ab\tc");
    // Only the first character counts: a separator or '-' starts a number even if nothing numeric
    // follows, while '+' does not.
    EXPECT_TRUE(IsNumberStart(",5"));
    EXPECT_TRUE(IsNumberStart("-x"));
    EXPECT_FALSE(IsNumberStart(""));
    EXPECT_FALSE(IsNumberStart("+1"));

    struct Split {
        const char* text;
        const char* head;
        const char* tail;
    };
    // The text is cut at the first separator, so "a.b.c" leaves "b.c" as tail. Without a
    // separator, a one-character text, whether ASCII or the two-byte "Д", yields two empty parts,
    // while a longer text goes whole into head. Both outputs are overwritten every time, which the
    // "old" starting values show.
    const Split splits[] = {{"Name.attr", "Name", "attr"}, {"a.b.c", "a", "b.c"}, {"x", "", ""},
        {"Д", "", ""}, {"", "", ""}, {"ab", "ab", ""}, {".a", "", "a"}, {"Имя.знач", "Имя", "знач"}};
    for (const auto& s : splits) {
        std::string head = "old";
        std::string tail = "old";
        SplitAtChar(s.text, '.', head, tail);
        EXPECT_EQ(head, s.head) << s.text;
        EXPECT_EQ(tail, s.tail) << s.text;
    }
}

// Bytes are cut down to whole characters. A limit of 5 on "Процессор" keeps only "Пр" (4 bytes),
// because the third letter would need bytes 5 and 6. "ab€" at 4 bytes keeps "ab", since € takes 3
// bytes.
TEST_F(Conversions, CutUtf8NeverSplitsACharacter)
{
    const std::string ru = "Процессор"; // 9 letters of 2 bytes
    EXPECT_EQ(CutUtf8(ru, 255), ru);
    EXPECT_EQ(CutUtf8(ru, 4), "Пр");
    EXPECT_EQ(CutUtf8(ru, 5), "Пр");
    EXPECT_EQ(CutUtf8("ab€", 4), "ab");
    EXPECT_EQ(CutUtf8("abc", 0), "");
}

// LoadDecimalSeparator takes LC_ALL, then LC_NUMERIC, then LANG, in the usual POSIX order, and an
// empty value counts as unset. Russian and German numeric locales give ','. C, POSIX, C.UTF-8,
// en_GB and no variable at all give '.'.
TEST_F(Conversions, DecimalSeparatorComesFromTheUserLocale)
{
    struct Case {
        const char* lcAll;
        const char* lcNumeric;
        const char* lang;
        char sep;
    };
    const Case cases[] = {
        {nullptr, nullptr, "ru_RU.UTF-8", ','},
        {nullptr, "de_DE.UTF-8", "en_US.UTF-8", ','},
        {"C", "ru_RU.UTF-8", nullptr, '.'},
        {"", "", "en_GB.UTF-8", '.'},
        {nullptr, nullptr, nullptr, '.'},
        {nullptr, nullptr, "C.UTF-8", '.'},
        {nullptr, nullptr, "POSIX", '.'},
    };
    const char* vars[] = {"LC_ALL", "LC_NUMERIC", "LANG"};
    // The caller's environment is saved here and restored after the loop, because setenv changes
    // the whole process for every later test. EXPECT failures do not leave the function, so the
    // restore always runs.
    std::optional<std::string> saved[3];
    for (int i = 0; i < 3; ++i)
        if (const char* v = std::getenv(vars[i]))
            saved[i] = v;
    for (const auto& c : cases) {
        const char* values[] = {c.lcAll, c.lcNumeric, c.lang};
        for (int i = 0; i < 3; ++i) {
            if (values[i])
                setenv(vars[i], values[i], 1);
            else
                unsetenv(vars[i]);
        }
        // '?' is set first, so a separator the call never wrote shows up as a failure instead of
        // matching by chance.
        runtime().decimalSep = '?';
        LoadDecimalSeparator();
        EXPECT_EQ(runtime().decimalSep, c.sep) << (c.lang ? c.lang : "-");
    }
    for (int i = 0; i < 3; ++i) {
        if (saved[i])
            setenv(vars[i], saved[i]->c_str(), 1);
        else
            unsetenv(vars[i]);
    }
}

// ParseNumbersText stores the numbers from element 0, sets their count, and also returns them
// rewritten as a list with a blank after each. An empty text gives count 0 and the text "0". In
// "2*s+1", the '*', 's' and '+' all end a number, leaving 2 and 1.
TEST_F(Conversions, NumberListsSplitAtTheirSeparators)
{
    NumVector v{};
    std::int32_t count = -1;
    std::string numbers = "junk";

    ParseNumbersText("", v, count, numbers);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(numbers, "0");

    ParseNumbersText("2*s+1", v, count, numbers);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(v[0], 2);
    EXPECT_EQ(v[1], 1);
    EXPECT_EQ(numbers, "2 1 ");

    ParseNumbersText("1E5 2E3", v, count, numbers);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(v[0], 1e5);
    EXPECT_EQ(v[1], 2e3);
    EXPECT_EQ(numbers, "1E5 2E3 ");

    // ParseNumberList splits only at blanks. "1 - 2" counts two numbers, so the lone "-" is not
    // stored. "1\t2" and "1+2" are single words that read as 12 once the tab or '+' is dropped.
    ParseNumberList("0,5 -1E-3", v, count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(v[0], 0.5);
    EXPECT_EQ(v[1], -0.001);

    ParseNumberList("1 - 2", v, count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(v[1], 2);

    ParseNumberList("1\t2", v, count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(v[0], 12);

    ParseNumberList("1+2", v, count);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(v[0], 12);

    // '/' also separates numbers, and the rewritten list uses the current separator, so "1.5/2,5"
    // gives "1,5 2,5 ".
    runtime().decimalSep = ',';
    ParseNumbersText("1.5/2,5", v, count, numbers);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(v[1], 2.5);
    EXPECT_EQ(numbers, "1,5 2,5 ");
}

// Numbers stored before the failing word stay, and count matches them: "1 2 1e 4" stores 1 and 2,
// then "1e" throws.
TEST_F(Conversions, ParserStopsAtABadNumberKeepingWhatItStored)
{
    NumVector v{};
    std::int32_t count = 0;
    EXPECT_THROW(ParseNumberList("1 2 1e 4", v, count), EConvertError);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(v[1], 2);
}

// The vectors hold elements 0 to 100. Of the 102 numbers 0 to 101, the parser stores 101 and
// throws EListIndexError with count 101, and SplitAtBlanks stops at the same point. ParseIndexList
// stores from element 1, so "1-150" fills elements 1 to 100 with count 100 before it throws, and
// "1-100" fits exactly.
TEST_F(Conversions, ParsersNeverWritePastTheVector)
{
    std::string many;
    for (int i = 0; i < 102; ++i)
        many += std::to_string(i) + " ";
    NumVector v{};
    std::int32_t count = 0;
    EXPECT_THROW(ParseNumberList(many, v, count), EListIndexError);
    EXPECT_EQ(count, 101);
    EXPECT_EQ(v[100], 100);

    StrVector s;
    EXPECT_THROW(SplitAtBlanks(many, s, count), EListIndexError);
    EXPECT_EQ(count, 101);

    IntVector iv{};
    EXPECT_THROW(ParseIndexList("1-150", iv, count), EListIndexError);
    EXPECT_EQ(count, 100);
    EXPECT_EQ(iv[100], 100);
    ParseIndexList("1-100", iv, count);
    EXPECT_EQ(count, 100);
}

// Index lists fill from element 1 and leave element 0 alone, so -9 survives. A range a-b expands
// inclusively. A reversed range "5-3" keeps only its start, "-3" reads as 3 and a dangling "7-" as
// 7. ',' and '.' separate like blanks, and "a1b2" drops its letters to leave 12.
TEST_F(Conversions, IndexListsExpandRanges)
{
    struct Case {
        const char* text;
        std::vector<std::int32_t> values;
    };
    const Case cases[] = {
        {"", {}}, {"1 3-5 8", {1, 3, 4, 5, 8}}, {"5-3", {5}}, {"2,4.6", {2, 4, 6}}, {"-3", {3}},
        {"a1b2", {12}}, {"3- 5", {3, 4, 5}}, {"7-", {7}},
    };
    for (const auto& c : cases) {
        IntVector v{};
        v[0] = -9;
        std::int32_t count = -1;
        ParseIndexList(c.text, v, count);
        ASSERT_EQ(count, static_cast<std::int32_t>(c.values.size())) << c.text;
        for (std::size_t i = 0; i < c.values.size(); ++i)
            EXPECT_EQ(v[i + 1], c.values[i]) << c.text;
        EXPECT_EQ(v[0], -9) << c.text;
    }
}

TEST_F(Conversions, WordSplitting)
{
    StrVector v;
    std::int32_t count = -1;
    // Spaces and tabs both split words here. Unlike the number parsers, a lone '-' is kept as a
    // word.
    SplitAtBlanks("  a  b ", v, count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(v[0], "a");
    EXPECT_EQ(v[1], "b");

    SplitAtBlanks("a\t-", v, count);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(v[1], "-");

    // Each listed character separates. Empty pieces such as the one between ";;" are dropped, and
    // blanks inside a piece stay, so "y = 2" yields "y " and " 2" for a count of 4.
    SplitAtChars("x=1;;y = 2;", ";=", v, count);
    ASSERT_EQ(count, 4);
    EXPECT_EQ(v[0], "x");
    EXPECT_EQ(v[3], " 2");

    SplitAtChars("a|b|-", "|", v, count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(v[2], "-");

    // A multi-byte separator cuts only at whole characters.
    SplitAtChars("мир·дом·Д", "·", v, count);
    ASSERT_EQ(count, 3);
    EXPECT_EQ(v[0], "мир");
    EXPECT_EQ(v[2], "Д");

    SplitAtChars("", ";", v, count);
    EXPECT_EQ(count, 0);
}
