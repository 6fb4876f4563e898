/*
 * Checks the routines that write fixed-size vectors as text and read them back, copy, reverse and
 * shift them, convert between element types, and map byte vectors to and from bit masks. The num,
 * ints, bytes and strs helpers build a value-initialised vector holding the listed items from
 * element 0. The text writers use the untouched zero or empty elements to find the used part. Each
 * test resets the shared runtime around it, because one case switches the decimal separator to
 * ','.
 */
#include "core/mcCreate.h"
#include "core/uUtils.h"

#include <gtest/gtest.h>

#include <initializer_list>

using namespace mivo;

namespace {

class Vectors : public ::testing::Test {
protected:
    void SetUp() override { resetRuntime(); }
    void TearDown() override { resetRuntime(); }
};

// Items go to consecutive elements starting at 0, and every later element keeps its
// value-initialised default; the list must not be longer than the vector.
template <typename V, typename T>
V vec(std::initializer_list<T> items)
{
    V v{};
    std::size_t i = 0;
    for (const T& x : items)
        v[i++] = x;
    return v;
}

NumVector num(std::initializer_list<double> items) { return vec<NumVector>(items); }
IntVector ints(std::initializer_list<std::int32_t> items) { return vec<IntVector>(items); }
ByteVector bytes(std::initializer_list<std::uint8_t> items) { return vec<ByteVector>(items); }
StrVector strs(std::initializer_list<std::string> items) { return vec<StrVector>(items); }

} // namespace

TEST_F(Vectors, TextFormsWriteTheUsedPart)
{
    // Output stops at the last element that is not zero, or for numbers not near zero. Inner zeros
    // stay ("1 2.5 0 3 "), a lone 1e-9 counts as empty, and 1e-9 before a 4 is printed. Every
    // number is followed by a blank, every string by '|'.
    EXPECT_EQ(NumVectorToText(num({1, 2.5, 0, 3, 0})), "1 2.5 0 3 ");
    EXPECT_EQ(NumVectorToText(num({})), "");
    EXPECT_EQ(NumVectorToText(num({1e-9})), "");
    EXPECT_EQ(NumVectorToText(num({1e-9, 4})), "1E-9 4 ");
    EXPECT_EQ(IntVectorToText(ints({0, -3, 0, 7})), "0 -3 0 7 ");
    EXPECT_EQ(StrVectorToText(strs({"a", "", "b"})), "a||b|");
    EXPECT_EQ(ByteVectorToText(bytes({0, 1, 0, 1})), "0 1 0 1 ");
    // The From1 form starts at element 1, so a vector whose only 1 is in element 0 gives the empty
    // text.
    EXPECT_EQ(ByteVectorToTextFrom1(bytes({0, 1, 0, 1})), "1 0 1 ");
    EXPECT_EQ(ByteVectorToTextFrom1(bytes({1})), "");

    NumVector last{};
    last[100] = 2;
    // The length is the index of the last used element plus one, so it is 101 when only element
    // 100 is set. ByteVectorLength ignores element 0, so a set b[0] alone gives length 0.
    EXPECT_EQ(NumVectorLength(last), 101);
    ByteVector b{};
    b[0] = 1;
    EXPECT_EQ(ByteVectorLength(b), 0);

    runtime().decimalSep = ',';
    EXPECT_EQ(NumVectorToText(num({0.5, 1})), "0,5 1 ");
}

TEST_F(Vectors, TextFormsFromElementOne)
{
    // The number writer returns "0", not the empty text, when nothing after element 0 is used; the
    // string writer returns the empty text in that case.
    EXPECT_EQ(NumVectorToTextFrom1(num({})), "0");
    EXPECT_EQ(NumVectorToTextFrom1(num({7, 1, 2})), "1 2 ");
    EXPECT_EQ(NumVectorToTextFrom1(num({7, 5})), "5 ");
    EXPECT_EQ(NumVectorToTextFrom1(num({7})), "0");
    EXPECT_EQ(StrVectorToTextFrom1(strs({"."})), "");
    EXPECT_EQ(StrVectorToTextFrom1(strs({".", "x", "", "y"})), "x||y|");

    IntVector v;
    v.fill(-1);
    v[0] = 3;
    v[1] = 4;
    v[2] = 5;
    std::string expected = "4 5 ";
    for (int i = 3; i <= 100; ++i)
        expected += "-1 ";
    // IntVectorToTextFrom1 does not trim: it writes every element through 100, including the -1
    // fill.
    EXPECT_EQ(IntVectorToTextFrom1(v), expected);
}

TEST_F(Vectors, RangeTexts)
{
    const NumVector v = num({0, 1, 2, 3, 4});
    // Both ends are inclusive and may come in either order. A range starting at -1 gives the empty
    // text, 100 is accepted as the last index and 101 throws EListIndexError.
    EXPECT_EQ(NumVectorRangeText(v, 3, 1), "1 2 3 ");
    EXPECT_EQ(NumVectorRangeText(v, 1, 3), "1 2 3 ");
    EXPECT_EQ(NumVectorRangeText(v, -1, 2), "");
    EXPECT_EQ(StrVectorRangeText(strs({"a", "b", "c"}), 0, 1), "a b ");
    EXPECT_EQ(IntVectorRangeText(ints({5}), 0, 0), "5 ");
    EXPECT_EQ(ByteVectorRangeText(bytes({1, 0}), 1, 1), "0 ");
    EXPECT_EQ(NumVectorRangeText(v, 100, 100), "0 ");
    EXPECT_THROW(NumVectorRangeText(v, 0, 101), EListIndexError);
}

TEST_F(Vectors, CopyClearAndConvert)
{
    ByteVector dst = bytes({9, 9, 9});
    // Copying starts at element 1, so element 0 of the destination keeps its 9.
    CopyByteVector(bytes({1, 0, 1}), dst);
    EXPECT_EQ(dst[0], 9);
    EXPECT_EQ(dst[1], 0);
    EXPECT_EQ(dst[2], 1);

    IntVector iv{};
    // Halves round to even and values beyond int32 saturate, as 1e12 giving 2147483647 shows.
    NumToIntVector(num({2.5, 3.5, -2.5, 1e12, -0.4}), iv);
    EXPECT_EQ(iv[0], 2);
    EXPECT_EQ(iv[1], 4);
    EXPECT_EQ(iv[2], -2);
    EXPECT_EQ(iv[3], 2147483647);
    EXPECT_EQ(iv[4], 0);

    StrVector sv;
    // Numbers are written with four significant digits, and unused elements through index 100
    // become "0".
    NumToStrVector(num({1.23456, 0}), sv);
    EXPECT_EQ(sv[0], "1.235");
    EXPECT_EQ(sv[100], "0");
    NumVector nv{};
    StrToNumVector(strs({"1,5", "", "x"}), nv);
    EXPECT_EQ(nv[0], 1.5);
    EXPECT_EQ(nv[1], 0);

    StrVector ok;
    // Every element is converted, and an empty string would throw, so the whole vector is filled
    // with "0".
    ok.fill("0");
    ok[0] = "12";
    ok[1] = "$10";
    StrToIntVector(ok, iv);
    EXPECT_EQ(iv[1], 16);

    // Conversion stops at the first element that is no integer.
    StrVector bad = ok;
    // The empty element at index 2 throws. Element 1 was already written, while elements 2 and 3
    // keep their -5.
    bad[2] = "";
    IntVector before;
    before.fill(-5);
    IntVector out = before;
    EXPECT_THROW(StrToIntVector(bad, out), EConvertError);
    EXPECT_EQ(out[1], 16);
    EXPECT_EQ(out[2], -5);
    EXPECT_EQ(out[3], -5);
}

TEST_F(Vectors, ReverseInPlaceKeepsTrailingZerosOutside)
{
    // Only the used part is reversed, so trailing zeros stay behind it. Reversing {1,0,2} into dst
    // writes three elements and leaves dst[3] at 9.
    NumVector v = num({1, 2, 3});
    ReverseNumVector(v, v);
    EXPECT_EQ(v, num({3, 2, 1}));
    v = num({1});
    ReverseNumVector(v, v);
    EXPECT_EQ(v, num({1}));

    NumVector dst = num({9, 9, 9, 9});
    ReverseNumVector(num({1, 0, 2}), dst);
    EXPECT_EQ(dst, num({2, 0, 1, 9}));

    StrVector s = strs({"a", "b"});
    ReverseStrVector(s, s);
    EXPECT_EQ(s[0], "b");
    EXPECT_EQ(s[1], "a");

    IntVector i = ints({4, 5, 6});
    ReverseIntVector(i, i);
    EXPECT_EQ(i, ints({6, 5, 4}));
}

TEST_F(Vectors, ShiftMovesHistoryOneStep)
{
    NumVector v{};
    for (int i = 0; i <= 100; ++i)
        v[static_cast<std::size_t>(i)] = i;
    // Elements 1 to 99 move up into 2 to 100 and the old element 100 is dropped. Element 1 is
    // cleared and element 0 stays 0.
    ShiftNumVector(v);
    EXPECT_EQ(v[0], 0);
    EXPECT_EQ(v[1], 0);
    EXPECT_EQ(v[2], 1);
    EXPECT_EQ(v[100], 99);
}

TEST_F(Vectors, Masks)
{
    // Element i, counted from 1, becomes bit i-1, so {0,1,0,1} sets bits 0 and 2, which is 5.
    EXPECT_EQ(ByteVectorToMask(bytes({0, 1, 0, 1})), 5u);
    EXPECT_EQ(ByteVectorToMask(bytes({1})), 0u); // element 0 is not a bit here
    EXPECT_EQ(ByteVector0ToMask(bytes({1, 0, 1})), 5u);
    EXPECT_EQ(ByteVectorToMask(bytes({})), 0u);
    // Elements after the last 1 add nothing.
    EXPECT_EQ(ByteVectorToMask(bytes({0, 1, 2})), 1u);

    // Element 40 lies past the 32 bits and adds nothing. Element 32 lands in bit 31, so together
    // with element 1 the mask is 0x80000001.
    ByteVector far{};
    far[1] = 1;
    far[40] = 1;
    EXPECT_EQ(ByteVectorToMask(far), 1u);
    far[32] = 1;
    EXPECT_EQ(ByteVectorToMask(far), 0x80000001u);

    ByteVector v;
    v.fill(7);
    // Bit i-1 goes to element i for i from 1 to 32, and the rest through 100 are cleared. Element
    // 0 keeps its 7.
    MaskToByteVector(5, v);
    EXPECT_EQ(v[0], 7);
    EXPECT_EQ(v[1], 1);
    EXPECT_EQ(v[2], 0);
    EXPECT_EQ(v[3], 1);
    EXPECT_EQ(v[4], 0);
    EXPECT_EQ(v[100], 0);

    MaskToByteVector(0, v);
    EXPECT_EQ(ByteVectorLength(v), 0);
    // All 32 bits set 32 elements, and converting back gives the same mask.
    MaskToByteVector(0xFFFFFFFFu, v);
    EXPECT_EQ(ByteVectorLength(v), 32);
    EXPECT_EQ(ByteVectorToMask(v), 0xFFFFFFFFu);

    // The 0 form writes from element 0, so 6 gives {0,1,1}.
    MaskToByteVector0(6, v);
    EXPECT_EQ(v, bytes({0, 1, 1}));
}

TEST_F(Vectors, ReadersFromText)
{
    NumVector n{};
    std::int32_t count = 0;
    // Storing from element 1 still counts element 0, so two numbers give count 3.
    TextToNumVectorFrom1("2 3", n, count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(n, num({0, 2, 3}));
    TextToNumVector("1*s^2+2", n, count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(n, num({1, 2, 2}));

    IntVector i{};
    i[0] = 42;
    // Element 0 keeps its 42, and the count covers only the three expanded indices.
    TextToIntVector("4-6", i, count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(i, ints({42, 4, 5, 6}));

    StrVector s;
    // "." goes into element 0 and is counted with the words.
    WordsToStrVectorFrom1("a b", s, count);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(s[0], ".");
    EXPECT_EQ(s[2], "b");
    WordsToStrVector("x\ty", s, count);
    EXPECT_EQ(count, 2);
    // Each of ':', '=' and ';' separates, and the empty piece between ':' and '=' is dropped.
    TextToStrVector("a:=b;", ":=;", s, count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(s[1], "b");
}
