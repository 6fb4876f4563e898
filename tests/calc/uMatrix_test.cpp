/*
 * Exercises the uMatrix routines on fixed-capacity matrices and vectors whose elements are indexed
 * from 1: inversion by elimination with row exchange, solving, products, transposes, minors, row
 * and column insertion, comparisons, byte-valued variants and text output. The anonymous-namespace
 * helpers turn nested std::vector rows into matrica, vector and ByteVector objects and back, so
 * each expectation can be written as a literal. Every test runs through the MatrixTest fixture,
 * which resets the shared runtime first; some tests change runtime() settings that the text
 * routines read.
 */
#include "calc/uMatrix.h"

#include "core/mcCreate.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <vector>

using namespace mivo;
using namespace mivo::uMatrix;

namespace {

using Rows = std::vector<std::vector<double>>;

// Matrices are 80 KB: tests keep them on the heap.
std::unique_ptr<matrica> mat(const Rows& rows)
{
    // Sizes come from the row count and the first row's length, with 0 x 0 for no rows; every
    // later row must be at least as long as the first, since each one is read up to cols().
    auto m = std::make_unique<matrica>();
    m->setSize(static_cast<int>(rows.size()), rows.empty() ? 0 : static_cast<int>(rows[0].size()));
    for (int i = 1; i <= m->rows(); ++i)
        for (int j = 1; j <= m->cols(); ++j)
            (*m)(i, j) = rows[i - 1][j - 1];
    return m;
}

// Only the cells inside the current counts are copied, so a result's shape can be compared
// together with its values.
Rows rowsOf(const matrica& m)
{
    Rows r(m.rows(), std::vector<double>(m.cols()));
    for (int i = 1; i <= m.rows(); ++i)
        for (int j = 1; j <= m.cols(); ++j)
            r[i - 1][j - 1] = m(i, j);
    return r;
}

vector vec(std::initializer_list<double> xs)
{
    // The length is set before filling, and elements are written from index 1 because index 0 is
    // refused.
    vector v;
    v.setLength(static_cast<int>(xs.size()));
    int k = 1;
    for (double x : xs)
        v[k++] = x;
    return v;
}

std::vector<double> valuesOf(const vector& v)
{
    std::vector<double> r;
    for (int k = 1; k <= v.length(); ++k)
        r.push_back(v[k]);
    return r;
}

ByteVector bytes(std::initializer_list<int> xs)
{
    // The cast to std::uint8_t keeps the low eight bits, so a literal above 255 would wrap.
    ByteVector v;
    v.setLength(static_cast<int>(xs.size()));
    int k = 1;
    for (int x : xs)
        v[k++] = static_cast<std::uint8_t>(x);
    return v;
}

std::vector<int> valuesOf(const ByteVector& v)
{
    std::vector<int> r;
    for (int k = 1; k <= v.length(); ++k)
        r.push_back(v[k]);
    return r;
}

// ASSERT_NEAR inside a void helper ends only this helper on the first bad cell; the calling test
// goes on running.
void expectIdentity(const matrica& m, double tol)
{
    for (int i = 1; i <= m.rows(); ++i)
        for (int j = 1; j <= m.cols(); ++j)
            ASSERT_NEAR(m(i, j), i == j ? 1.0 : 0.0, tol) << i << "," << j;
}

class MatrixTest : public ::testing::Test {
protected:
    // resetRuntime() clears settings such as matrixDigitLetters and matrixByteSep, so changes made
    // by one test do not leak into the next.
    void SetUp() override { resetRuntime(); }
};

} // namespace

TEST_F(MatrixTest, InvertFollowsExactZeroPivotingAndLeavesSingularMatricesAlone)
{
    struct Case {
        const char* name;
        Rows in;
        Rows out;
    };
    // Inputs that cannot be inverted (singular, or more rows than columns) must come back
    // unchanged. The plain 2x2 has determinant 4*6 - 7*2 = 10, so its inverse is [[6,-7],[-2,4]] /
    // 10. The exchange case is its own inverse.
    const Case cases[] = {
        {"exchange at the first column", {{0, 1}, {1, 0}}, {{0, 1}, {1, 0}}},
        {"no pivot in the second column", {{1, 2}, {2, 4}}, {{1, 2}, {2, 4}}},
        {"plain 2x2", {{4, 7}, {2, 6}}, {{0.6, -0.7}, {-0.2, 0.4}}},
        {"zero column", {{0, 1}, {0, 2}}, {{0, 1}, {0, 2}}},
        {"1x1", {{4}}, {{0.25}}},
        {"more rows than columns", {{1}, {2}}, {{1}, {2}}},
    };
    for (const auto& c : cases) {
        auto m = mat(c.in);
        MatrixInvert(*m);
        const Rows got = rowsOf(*m);
        ASSERT_EQ(got.size(), c.out.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i)
            for (size_t j = 0; j < got[i].size(); ++j)
                EXPECT_NEAR(got[i][j], c.out[i][j], 1e-12) << c.name;
    }
}

TEST_F(MatrixTest, InvertSearchesPivotInLaterColumnAndGivesTheInverse)
{
    // The second pivot turns zero during elimination and is found in row 3.
    const Rows a = {{1, 2, 3}, {2, 4, 5}, {3, 5, 6}};
    // After the first column is cleared, row 2 becomes (0, 0, -1) and row 3 becomes (0, -1, -3),
    // so the second pivot has to come from row 3. The determinant is -1, so the inverse holds
    // integers and is compared exactly.
    auto inv = mat(a);
    MatrixInvert(*inv);
    EXPECT_EQ(rowsOf(*inv), (Rows{{1, -3, 2}, {-3, 3, -1}, {2, -1, 0}}));
    auto prod = mat(a);
    MatrixMul(*prod, *inv);
    expectIdentity(*prod, 1e-12);
}

TEST_F(MatrixTest, InvertsAFullSizeMatrix)
{
    auto a = std::make_unique<matrica>();
    // Each diagonal entry is at least 201, while a row's off-diagonal sines are each at most 1 in
    // size. For every size the index checks allow, the matrix is strictly diagonally dominant and
    // well conditioned enough for a 1e-12 identity check.
    a->setSize(kMaxDim, kMaxDim);
    for (int i = 1; i <= kMaxDim; ++i)
        for (int j = 1; j <= kMaxDim; ++j)
            (*a)(i, j) = i == j ? 200.0 + i : std::sin(i * 7.0 + j);
    auto inv = std::make_unique<matrica>(*a);
    MatrixInvert(*inv);
    // MatrixMul writes a * inv back into a, so a must come out as the identity with its full
    // counts.
    MatrixMul(*a, *inv);
    EXPECT_EQ(a->rows(), kMaxDim);
    EXPECT_EQ(a->cols(), kMaxDim);
    expectIdentity(*a, 1e-12);
}

TEST_F(MatrixTest, NanFlowsThroughInversionAsAValue)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto m = mat({{nan, 0}, {0, 2}});
    MatrixInvert(*m);
    // A NaN pivot is not zero: elimination runs and spreads it.
    for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 2; ++j)
            EXPECT_TRUE(std::isnan((*m)(i, j))) << i << "," << j;
}

TEST_F(MatrixTest, DivideMultipliesByTheInverse)
{
    auto a = mat({{1, 2}, {3, 4}});
    auto b = mat({{2, 0}, {0, 4}});
    // b's inverse is diag(0.5, 0.25), which halves a's first column and quarters its second. b
    // itself must stay as it was.
    MatrixDivide(*a, *b);
    EXPECT_EQ(rowsOf(*a), (Rows{{0.5, 0.5}, {1.5, 1}}));
    EXPECT_EQ(rowsOf(*b), (Rows{{2, 0}, {0, 4}}));
}

TEST_F(MatrixTest, SolveWithSquaresTheSystem)
{
    struct Case {
        const char* name;
        Rows m;
        vector v;
        std::vector<double> x;
    };
    // The singular case falls back to multiplying by the matrix unchanged: [[1,2],[2,4]] * (1,1) =
    // (3,6). In the non-square cases only the leading square block and that many vector elements
    // count. The square case has determinant 5, giving ((3*3 - 5) / 5, (-3 + 2*5) / 5) = (0.8,
    // 1.4).
    const Case cases[] = {
        {"square", {{2, 1}, {1, 3}}, vec({3, 5}), {0.8, 1.4}},
        {"2x3 uses the left 2x2 and two elements", {{2, 0, 9}, {0, 4, 9}}, vec({2, 8, 100}), {1, 2}},
        {"3x2 uses the top 2x2", {{2, 0}, {0, 4}, {7, 7}}, vec({2, 8, 5}), {1, 2}},
        {"singular multiplies by the matrix itself", {{1, 2}, {2, 4}}, vec({1, 1}), {3, 6}},
    };
    for (const auto& c : cases) {
        auto m = mat(c.m);
        vector x;
        SolveWith(*m, c.v, x);
        const auto got = valuesOf(x);
        ASSERT_EQ(got.size(), c.x.size()) << c.name;
        for (size_t k = 0; k < got.size(); ++k)
            EXPECT_NEAR(got[k], c.x[k], 1e-12) << c.name;
        // SolveWith must leave its matrix operand untouched.
        EXPECT_EQ(rowsOf(*m), c.m) << c.name << ": the operand is not changed";
    }
}

TEST_F(MatrixTest, SolveWithGivesTheInverseTimesTheVectorToTheLastDigit)
{
    // SolveWith skips work on the inverse that can only turn a zero's sign;
    // its answer must be the product with MatrixInvert's inverse bit for
    // bit, also where rows are exchanged or a value is no number.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        int n;
        std::uint64_t seed;
        std::vector<std::pair<std::pair<int, int>, double>> set; // entries put in after the draw
    };
    const Case cases[] = {
        {"2 x 2", 2, 1, {}},
        {"20 x 20", 20, 2, {}},
        {"100 x 100", 100, 3, {}},
        {"a zero pivot at the third step", 12, 4, {{{3, 3}, 0.0}, {{3, 1}, 0.0}, {{3, 2}, 0.0}}},
        {"a row of zeros but one: exchanged at the first step", 9, 5, {{{1, 1}, 0.0}}},
        {"a NaN", 15, 6, {{{7, 4}, nan}}},
        {"an infinite factor", 15, 7, {{{9, 2}, inf}}},
        {"an infinite pivot", 15, 8, {{{5, 5}, -inf}}},
        {"values that overflow on the way", 10, 9, {{{2, 1}, 1e300}, {{1, 1}, 1e-300}}},
        {"singular", 6, 10, {{{6, 1}, 0.0}, {{6, 2}, 0.0}, {{6, 3}, 0.0}, {{6, 4}, 0.0}, {{6, 5}, 0.0}, {{6, 6}, 0.0}}},
    };
    // Values are compared bit for bit, so 0.0 and -0.0 count as different; any NaN matches any
    // NaN, whatever its payload.
    auto same = [](double x, double y) {
        return (std::isnan(x) && std::isnan(y)) || std::bit_cast<std::uint64_t>(x) == std::bit_cast<std::uint64_t>(y);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The seed is scrambled by a multiplication that wraps modulo 2^64, so neighbouring seeds
        // start from far-apart states.
        std::uint64_t state = c.seed * 0x9E3779B97F4A7C15ULL;
        auto draw = [&] {
            // A 64-bit multiply-add step on unsigned state wraps without overflow; the same seed
            // always gives the same matrix and vector.
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // The top 53 bits become a double in [0, 1), which is then scaled to [-2, 2).
            return static_cast<double>(state >> 11) * 0x1.0p-53 * 4 - 2;
        };
        auto m = std::make_unique<matrica>();
        m->setSize(c.n, c.n);
        vector v;
        v.setLength(c.n);
        for (int i = 1; i <= c.n; ++i) {
            v[i] = draw();
            for (int j = 1; j <= c.n; ++j)
                (*m)(i, j) = draw() + (i == j ? 3 : 0);
        }
        // Overrides go in after all the draws, so the random entries of a case stay the same
        // whatever it overrides.
        for (const auto& [at, value] : c.set)
            (*m)(at.first, at.second) = value;
        vector solved;
        SolveWith(*m, v, solved);
        auto inverse = std::make_unique<matrica>();
        // The inverse is built from a copy because MatrixInvert works in place, and m must still
        // be the matrix given to SolveWith.
        MatrixAssign(*inverse, *m);
        MatrixInvert(*inverse);
        vector product;
        MatrixTimesVector(*inverse, v, product);
        ASSERT_EQ(solved.length(), product.length());
        for (int k = 1; k <= c.n; ++k)
            EXPECT_TRUE(same(solved[k], product[k])) << k << ": " << solved[k] << " and " << product[k];
    }
}

TEST_F(MatrixTest, OperationsReadNothingOutsideTheCountsAndKeepItAsItWas)
{
    // The same operands once in fresh matrices and once in matrices that
    // hold NaN everywhere outside their counts: the same digits come out,
    // and a result keeps the NaN outside its counts.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A kMaxDim square full of NaN gets the operand copied over it. The checks at 281 and 282 rely
    // on MatrixAssign writing only within the source counts and keeping the NaN outside them.
    auto soiled = [&](const Rows& rows) {
        auto m = std::make_unique<matrica>();
        m->setSize(kMaxDim, kMaxDim);
        for (int i = 1; i <= kMaxDim; ++i)
            for (int j = 1; j <= kMaxDim; ++j)
                (*m)(i, j) = nan;
        auto clean = mat(rows);
        MatrixAssign(*m, *clean);
        return m;
    };
    const Rows cases[] = {
        {{4, 7}, {2, 6}},
        {{1, 2, 3}, {2, 4, 5}, {3, 5, 6}},
        {{1, 2, 3}, {3, 4, 5}},
        {{2, 0}, {0, 4}, {7, 7}},
        {{1, 2}, {2, 4}},
    };
    for (const Rows& rows : cases) {
        // The trace label packs the shape as rows * 10 + columns, so a 2x3 operand shows as 23.
        SCOPED_TRACE(rows.size() * 10 + rows[0].size());
        auto fresh = mat(rows);
        auto dirty = soiled(rows);
        MatrixInvert(*fresh);
        MatrixInvert(*dirty);
        EXPECT_EQ(rowsOf(*dirty), rowsOf(*fresh));
        EXPECT_TRUE(std::isnan((*dirty)(kMaxDim, kMaxDim)));
        EXPECT_TRUE(std::isnan((*dirty)(1, static_cast<int>(rows[0].size()) + 1)));

        // The vector has four elements, more than any case's dimensions, so only as many terms as
        // the counts allow may be read.
        vector v = vec({1, -2, 3, 5});
        vector x, y;
        SolveWith(*mat(rows), v, x);
        SolveWith(*soiled(rows), v, y);
        EXPECT_EQ(valuesOf(y), valuesOf(x));
        MatrixTimesVector(*soiled(rows), v, y);
        MatrixTimesVector(*mat(rows), v, x);
        EXPECT_EQ(valuesOf(y), valuesOf(x));
        EXPECT_EQ(MatrixNonzeroMinors(*soiled(rows)), MatrixNonzeroMinors(*mat(rows)));
    }
    // With more columns than rows the elimination runs over every column.
    auto wide = mat({{1, 2, 3}, {3, 4, 5}});
    // The left 2x2 block [[1,2],[3,4]] has determinant -2, and its inverse [[-2,1],[1.5,-0.5]]
    // ends up in the first two columns.
    MatrixInvert(*wide);
    EXPECT_EQ(rowsOf(*wide), (Rows{{-2, 1, 0}, {1.5, -0.5, 0}}));
}

TEST_F(MatrixTest, ProductsAndTransposes)
{
    auto a = mat({{1, 2, 3}, {4, 5, 6}});
    auto b = mat({{1, 0}, {0, 1}, {1, 1}});
    // A 2x3 times a 3x2 gives a 2x2: row 1 is (1+3, 2+3) = (4,5) and row 2 is (4+6, 5+6) =
    // (10,11).
    MatrixMul(*a, *b);
    EXPECT_EQ(rowsOf(*a), (Rows{{4, 5}, {10, 11}}));

    auto sq = mat({{1, 2}, {3, 4}});
    // Passing the same object as both operands must still give the true square, so the product
    // cannot overwrite cells it has yet to read.
    MatrixMul(*sq, *sq);
    EXPECT_EQ(rowsOf(*sq), (Rows{{7, 10}, {15, 22}}));

    auto t = mat({{1, 2, 3}, {4, 5, 6}});
    MatrixTranspose(*t);
    EXPECT_EQ(rowsOf(*t), (Rows{{1, 4}, {2, 5}, {3, 6}}));
    MatrixTranspose(*t);
    EXPECT_EQ(rowsOf(*t), (Rows{{1, 2, 3}, {4, 5, 6}}));

    // The result may be the vector operand; only min(columns, length) terms count.
    auto m = mat({{1, 2, 3}, {4, 5, 6}});
    vector v = vec({1, 1});
    // With two columns' worth of terms, (1,2,3)·(1,1) counts only 1+2 = 3, and (4,5,6) gives 4+5 =
    // 9.
    MatrixTimesVector(*m, v, v);
    EXPECT_EQ(valuesOf(v), (std::vector<double>{3, 9}));
}

TEST_F(MatrixTest, AddAndSubWorkInsideTheOperandCounts)
{
    auto d = mat({{1, 1, 1}, {1, 1, 1}});
    auto m = mat({{1, 2}});
    // Only the 1x2 operand's cells are added, and the rest of d keeps its values.
    MatrixAdd(*d, *m);
    EXPECT_EQ(rowsOf(*d), (Rows{{2, 3, 1}, {1, 1, 1}}));
    MatrixSub(*d, *d);
    EXPECT_EQ(rowsOf(*d), (Rows{{0, 0, 0}, {0, 0, 0}}));
}

TEST_F(MatrixTest, DeterminantAndNonzeroMinors)
{
    struct Case {
        Rows m;
        double det;
        int minors;
    };
    // The empty matrix gives 0 for both results. The 2x3 case checks only the minors count,
    // because the determinant is taken just for square or empty inputs at 352.
    const Case cases[] = {
        {{}, 0, 0},
        {{{5}}, 5, 1},
        {{{1, 2}, {3, 4}}, -2, 2},
        {{{1, 2, 3}, {2, 4, 5}, {3, 5, 6}}, -1, 3},
        {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, 1, 3},
        {{{1, 0, 0}, {0, 1, 0}, {0, 0, 0}}, 0, 1},
        {{{2, 0, 0}, {0, 3, 0}}, 2, 2},
    };
    for (const auto& c : cases) {
        auto m = mat(c.m);
        if (c.m.empty() || c.m.size() == c.m[0].size()) {
            EXPECT_DOUBLE_EQ(MatrixDeterminant(*m), c.det);
        }
        EXPECT_EQ(MatrixNonzeroMinors(*m), c.minors);
    }
}

TEST_F(MatrixTest, MinorIgnoresIndicesOutsideTheCounts)
{
    const Rows src = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    struct Case {
        int r, c;
        Rows out;
    };
    // An index outside the counts leaves that dimension whole. (0,1) drops only column 1, (3,4)
    // drops only row 3, and (-1,9) changes nothing.
    const Case cases[] = {
        {2, 2, {{1, 3}, {7, 9}}},
        {0, 1, {{2, 3}, {5, 6}, {8, 9}}},
        {3, 4, {{1, 2, 3}, {4, 5, 6}}},
        {-1, 9, src},
    };
    for (const auto& c : cases) {
        auto m = mat(src);
        auto dst = std::make_unique<matrica>();
        MatrixMinor(*dst, *m, c.r, c.c);
        EXPECT_EQ(rowsOf(*dst), c.out) << c.r << "," << c.c;
        // The same cases run with destination and source as one object, so removal must work in
        // place.
        MatrixMinor(*m, *m, c.r, c.c);
        EXPECT_EQ(rowsOf(*m), c.out) << "in place " << c.r << "," << c.c;
    }
}

TEST_F(MatrixTest, InsertingRowsAndColumns)
{
    auto m = mat({{1, 2}, {3, 4}});
    // A row shorter than the column count is padded with 0, and the append below drops the element
    // past the column count.
    MatrixInsertRow(*m, 2, vec({9}));
    EXPECT_EQ(rowsOf(*m), (Rows{{1, 2}, {9, 0}, {3, 4}}));
    MatrixAppendRow(*m, vec({7, 8, 99}));
    EXPECT_EQ(rowsOf(*m), (Rows{{1, 2}, {9, 0}, {3, 4}, {7, 8}}));
    // Rows below the inserted vector's length get 0 in the new column.
    MatrixInsertCol(*m, 1, vec({5, 6}));
    EXPECT_EQ(rowsOf(*m), (Rows{{5, 1, 2}, {6, 9, 0}, {0, 3, 4}, {0, 7, 8}}));

    auto a = mat({{1, 2}, {3, 4}});
    auto n = mat({{7, 8, 9}, {5, 6, 0}});
    // Only as many columns of n as a already has are taken, so the 9 and 0 are dropped.
    MatrixInsertRows(*a, 2, *n);
    EXPECT_EQ(rowsOf(*a), (Rows{{1, 2}, {7, 8}, {5, 6}, {3, 4}}));
    auto b = mat({{1, 2}, {3, 4}});
    auto col = mat({{9}});
    MatrixAppendCols(*b, *col);
    EXPECT_EQ(rowsOf(*b), (Rows{{1, 2, 9}, {3, 4, 0}}));
    // Inserting b into itself must use b's columns as they were before the call, which gives two
    // copies side by side.
    MatrixInsertCols(*b, 1, *b);
    EXPECT_EQ(rowsOf(*b), (Rows{{1, 2, 9, 1, 2, 9}, {3, 4, 0, 3, 4, 0}}));
    auto c = mat({{1}});
    MatrixAppendRows(*c, *c);
    EXPECT_EQ(rowsOf(*c), (Rows{{1}, {1}}));
}

TEST_F(MatrixTest, InsertingBeyondTheSizeLimitChangesNothing)
{
    auto full = std::make_unique<matrica>();
    full->setSize(kMaxDim, 2);
    (*full)(kMaxDim, 1) = 3;
    // At the size limit, inserting or appending a row is refused without a throw and leaves every
    // cell as it was.
    MatrixInsertRow(*full, 1, vec({1, 1}));
    MatrixAppendRow(*full, vec({1, 1}));
    EXPECT_EQ(full->rows(), kMaxDim);
    EXPECT_EQ((*full)(1, 1), 0);
    EXPECT_EQ((*full)(kMaxDim, 1), 3);

    auto many = std::make_unique<matrica>();
    many->setSize(60, 1);
    auto more = std::make_unique<matrica>();
    more->setSize(41, 1);
    // 60 + 41 rows would pass the limit, so nothing is appended. The same holds for columns after
    // both operands are transposed.
    MatrixAppendRows(*many, *more);
    EXPECT_EQ(many->rows(), 60);
    MatrixTranspose(*many);
    MatrixTranspose(*more);
    MatrixInsertCols(*many, 1, *more);
    EXPECT_EQ(many->cols(), 60);
}

TEST_F(MatrixTest, RowsAndColumnsAsVectors)
{
    auto m = mat({{1, 2, 3}, {4, 5, 6}});
    vector v;
    MatrixRow(*m, 2, v);
    EXPECT_EQ(valuesOf(v), (std::vector<double>{4, 5, 6}));
    // MatrixColOf gives a column as a vector with one element per row.
    MatrixColOf(*m, 3, v);
    EXPECT_EQ(valuesOf(v), (std::vector<double>{3, 6}));
    // MatrixFromVector replaces the whole matrix with a single row holding the vector.
    MatrixFromVector(*m, vec({7, 8}));
    EXPECT_EQ(rowsOf(*m), (Rows{{7, 8}}));
}

TEST_F(MatrixTest, IndicesOutsideTheCountsAreRefused)
{
    auto m = mat({{1, 2}, {3, 4}});
    vector v;
    // Index 0 and indices past the counts throw EListIndexError. At 452 the matrix must still hold
    // its values after every refused call.
    EXPECT_THROW(MatrixRow(*m, 3, v), EListIndexError);
    EXPECT_THROW(MatrixRow(*m, 0, v), EListIndexError);
    EXPECT_THROW(MatrixCol(*m, 3, v), EListIndexError);
    EXPECT_THROW(MatrixInsertRow(*m, 4, vec({1})), EListIndexError);
    EXPECT_THROW(MatrixInsertCol(*m, 0, vec({1})), EListIndexError);
    EXPECT_THROW(MatrixInsertRows(*m, 0, *m), EListIndexError);
    EXPECT_EQ(rowsOf(*m), (Rows{{1, 2}, {3, 4}}));
    EXPECT_THROW((*m)(0, 1), EListIndexError);
    EXPECT_THROW((*m)(1, 101), EListIndexError);
    // setRows(101) throws, so 101 is past the size limit for rows, columns and lengths alike.
    EXPECT_THROW(m->setRows(101), EListIndexError);
    EXPECT_THROW(v[0], EListIndexError);
    EXPECT_THROW(v[101], EListIndexError);
    EXPECT_THROW(v.setLength(-1), EListIndexError);
    ByteVector b;
    EXPECT_THROW(b.setLength(101), EListIndexError);
}

TEST_F(MatrixTest, VectorArithmeticTakesLengthsFromTheOperands)
{
    vector d;
    // The expected results show subtraction taking its length from the first operand: (5,5,5) -
    // (1,2) keeps the third 5, and (5) - (1,2) has one element.
    VectorSub(d, vec({5, 5, 5}), vec({1, 2}));
    EXPECT_EQ(valuesOf(d), (std::vector<double>{4, 3, 5}));
    VectorSub(d, vec({5}), vec({1, 2}));
    EXPECT_EQ(valuesOf(d), (std::vector<double>{4}));
    // Addition here gives three elements from a one-element and a three-element operand, taking
    // the missing term as the other operand's value.
    VectorAdd(d, vec({1}), vec({1, 7, 8}));
    EXPECT_EQ(valuesOf(d), (std::vector<double>{2, 7, 8}));
    VectorAdd(d, d, d);
    EXPECT_EQ(valuesOf(d), (std::vector<double>{4, 14, 16}));
    // Only the shorter length counts: 1*4 + 2*5 = 14.
    EXPECT_EQ(VectorDot(vec({1, 2, 3}), vec({4, 5})), 14);
}

TEST_F(MatrixTest, Comparisons)
{
    struct Case {
        vector a, b;
        bool equal, greater;
    };
    // Two empty vectors are not equal. A vector equals a longer one whose leading elements match.
    // "Greater" fails as soon as any element is smaller, as with (1,3) against (2,2).
    const Case cases[] = {
        {vec({}), vec({}), false, false},
        {vec({1, 2}), vec({1, 2}), true, false},
        {vec({1, 3}), vec({1, 2}), false, true},
        {vec({1, 3}), vec({2, 2}), false, false},
        {vec({1, 2}), vec({1, 2, 3}), true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VectorEqual(c.a, c.b), c.equal) << VectorText(c.a) << " /" << VectorText(c.b);
        EXPECT_EQ(VectorGreater(c.a, c.b), c.greater) << VectorText(c.a) << " /" << VectorText(c.b);
    }
    auto empty = mat({});
    auto a = mat({{1, 2}});
    auto b = mat({{1, 3}, {0, 0}});
    // An empty matrix compares equal to a non-empty one, and b's extra zero row does not stop it
    // from being not less than a.
    EXPECT_TRUE(MatrixEqual(*empty, *a));
    EXPECT_FALSE(MatrixEqual(*a, *b));
    EXPECT_TRUE(MatrixNotLess(*b, *a));
    EXPECT_FALSE(MatrixNotLess(*a, *b));
}

TEST_F(MatrixTest, NumberTexts)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Numbers take at least eight characters with four decimals; a wider value such as 123456.5
    // simply grows.
    EXPECT_EQ(FloatText(1), "  1.0000");
    EXPECT_EQ(FloatText(-0.5), " -0.5000");
    EXPECT_EQ(FloatText(123456.5), "123456.5000");
    EXPECT_EQ(FloatText(nan), "     Nan");
    EXPECT_EQ(FloatText(-inf), "    -Inf");
    EXPECT_EQ(FloatTextTrimmed(1.5), "1.5");
    EXPECT_EQ(FloatTextTrimmed(2), "2.");
    EXPECT_EQ(FloatTextTrimmed(-0.1234567), "-0.123457");
    EXPECT_EQ(IntText(-42), "-42");
    EXPECT_EQ(DigitText(9), "9");
    // Digits from 10 upward are shown as letters by default, and 200 maps to a single fixed
    // character.
    EXPECT_EQ(DigitText(10), "A");
    EXPECT_EQ(DigitText(11), "B");
    EXPECT_EQ(DigitText(200), "\u00ff");
    // With matrixDigitLetters off, a digit is printed as its decimal number.
    runtime().matrixDigitLetters = false;
    EXPECT_EQ(DigitText(11), "11");
}

TEST_F(MatrixTest, NearlyEqualIsRelativeToTheFirstValue)
{
    struct Case {
        double a, b;
        bool near;
    };
    // The bound scales with the first value: 100 allows a difference just under 5 and -2 allows
    // 0.09. For zero, 0.049 passes and 0.05 fails.
    const Case cases[] = {
        {100, 104.9, true}, {100, 105, false}, {100, 95.01, true},
        {0, 0.049, true},   {0, -0.05, false}, {-2, -2.09, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NearlyEqual(c.a, c.b), c.near) << c.a << " ~ " << c.b;
}

TEST_F(MatrixTest, TextsOfVectorsAndMatrices)
{
    EXPECT_EQ(VectorText(vec({})), "");
    // Each element takes a ten-character field. Row numbers outside the counts give an empty
    // string, not an exception.
    EXPECT_EQ(VectorText(vec({1, -2.5})), "    1.0000   -2.5000");
    auto m = mat({{1, 2}, {3, 4}});
    EXPECT_EQ(MatrixRowText(*m, 2), "    3.0000    4.0000");
    EXPECT_EQ(MatrixRowText(*m, 0), "");
    EXPECT_EQ(MatrixRowText(*m, 3), "");

    EXPECT_EQ(ByteVectorText(bytes({})), "");
    EXPECT_EQ(ByteVectorText(bytes({1, 12})), " 1 12");
    ByteMatrica bm;
    ByteMatrixFromVector(bm, bytes({3, 11}));
    // Byte texts write the separator before each value, and 11 comes out as the digit letter B.
    EXPECT_EQ(ByteMatrixRowText(bm, 1), " 3 B");
    EXPECT_EQ(ByteMatrixRowText(bm, 2), "");
    // The separator is read from runtime() on every call, so the change takes effect at once.
    runtime().matrixByteSep = ";";
    EXPECT_EQ(ByteVectorText(bytes({1, 12})), ";1;12");

    ::testing::internal::CaptureStdout();
    VectorWrite(vec({1}));
    MatrixWrite(*m);
    ByteVectorWrite(bytes({1, 12}));
    ByteMatrixWrite(bm);
    // The write routines print plain decimal numbers followed by a space, and use neither the
    // separator nor digit letters.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "    1.0000\n    1.0000    2.0000\n    3.0000    4.0000\n1 12 \n3 11 \n");
}

TEST_F(MatrixTest, ByteArithmeticWrapsModulo256)
{
    ByteVector d;
    // 200 + 100 = 300 wraps to 44. The second element has no partner, so it stays 1.
    ByteVectorAdd(d, bytes({200, 1}), bytes({100}));
    EXPECT_EQ(valuesOf(d), (std::vector<int>{44, 1}));
    ByteVectorSub(d, bytes({5}), bytes({10}));
    // 5 - 10 = -5 wraps to 251.
    EXPECT_EQ(valuesOf(d), (std::vector<int>{251}));
    // The dot product is not wrapped: 200*200 + 3*3 = 40009.
    EXPECT_EQ(ByteVectorDot(bytes({200, 3}), bytes({200, 3})), 40009);
    EXPECT_TRUE(ByteVectorGreater(bytes({2, 2}), bytes({1, 2})));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 300.7 truncates to 300 and wraps to 44, -1.5 truncates to -1 and wraps to 255, 255.9 gives
    // 255, and NaN gives 0.
    ByteVectorFromVector(d, vec({300.7, -1.5, 255.9, nan}));
    EXPECT_EQ(valuesOf(d), (std::vector<int>{44, 255, 255, 0}));

    ByteMatrica bm;
    auto m = mat({{254.9, 255, 1000, -1, -300}});
    ByteMatrixFromMatrix(bm, *m);
    ByteVector row;
    ByteMatrixRow(bm, 1, row);
    // -300 wraps to 212 (-300 + 512).
    EXPECT_EQ(valuesOf(row), (std::vector<int>{254, 0, 0, 255, 212}));

    ByteMatrica a;
    ByteMatrixFromVector(a, bytes({16, 16}));
    ByteMatrixTranspose(a);
    ByteMatrica b;
    ByteMatrixFromVector(b, bytes({16, 17}));
    // The products of row 2 are 16*16 = 256 and 16*17 = 272, which wrap to 0 and 16.
    ByteMatrixMul(a, b); // 2x1 times 1x2
    ByteMatrixRow(a, 2, row);
    EXPECT_EQ(valuesOf(row), (std::vector<int>{0, 16}));
}
