#include "calc/tau2.h"

#include "core/mcCreate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

using namespace mivo;

namespace {

constexpr double kPi = 3.14159265358979323846;

TransferFunction tf(std::vector<double> num, std::vector<double> den, double K = 1, double tau = 0)
{
    TransferFunction W;
    for (std::size_t i = 0; i < num.size(); ++i)
        W.Num[i] = num[i];
    for (std::size_t i = 0; i < den.size(); ++i)
        W.Den[i] = den[i];
    W.NumOrder = static_cast<std::uint8_t>(num.size() - 1);
    W.DenOrder = static_cast<std::uint8_t>(den.size() - 1);
    W.K = K;
    W.Tau = tau;
    return W;
}

PFVector poly(std::vector<double> c)
{
    PFVector v{};
    for (std::size_t i = 0; i < c.size(); ++i)
        v[i] = c[i];
    return v;
}

bool isMarker(const complex& c) { return !CIsFinite(c.Re, c.Im); }

class AnalysisTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetRuntime();
        SetDefaultASRdata();
    }
    void TearDown() override { SetDefaultASRdata(); }
};

} // namespace

// ---- complex numbers and polynomials ----

TEST_F(AnalysisTest, ComplexOperationsUseTheMarkerInsteadOfFailing)
{
    const complex marker{kComplexMarker, kComplexMarker};
    complex r;
    CDiv(r, {1, 1}, {0, 0});
    EXPECT_TRUE(isMarker(r));
    CDiv(r, {3, 4}, marker);
    EXPECT_EQ(r.Re, 0);
    EXPECT_EQ(r.Im, 0);
    CDiv(r, marker, {2, 0});
    EXPECT_TRUE(isMarker(r));
    // Divided as a number, the marker would give (1.05e9, 1.05e9), which passes for finite.
    EXPECT_TRUE(CIsFinite(kComplexMarker / 2, kComplexMarker / 2));
    CMul(r, marker, {0, 0});
    EXPECT_TRUE(isMarker(r));
    CAdd(r, {1, 2}, marker);
    EXPECT_TRUE(isMarker(r));
    EXPECT_NEAR(CAbs(marker), 2.97e9, 0.01e9);
    EXPECT_TRUE(CIsFinite(-2.1e9, -2.1e9));
    EXPECT_FALSE(CIsFinite(0, 2.0e9));

    CDiv(r, {1, 2}, {3, -1}); // (1 + 2i) / (3 - i) = 0.1 + 0.7i
    EXPECT_NEAR(r.Re, 0.1, 1e-15);
    EXPECT_NEAR(r.Im, 0.7, 1e-15);
    CExp(r, {0, kPi / 2});
    EXPECT_NEAR(r.Re, 0, 1e-15);
    EXPECT_NEAR(r.Im, 1, 1e-15);
    CPolyEval(r, poly({5, 2, 1}), 2, {-1, 2}); // s^2 + 2s + 5 at its root
    EXPECT_NEAR(r.Re, 0, 1e-14);
    EXPECT_NEAR(r.Im, 0, 1e-14);
    PolarToComplex(r, 2, 90);
    EXPECT_NEAR(r.Re, 0, 1e-15);
    EXPECT_NEAR(r.Im, 2, 1e-15);
}

TEST_F(AnalysisTest, ArgumentsAndTheirContinuation)
{
    struct Case {
        complex a;
        double deg;
    };
    const Case cases[] = {{{1, 1}, 45}, {{-1, 0}, 180}, {{-1, -1}, -135}, {{0, -2}, -90}, {{0, 0}, 90}, {{-1, 1}, 135}};
    for (const auto& c : cases)
        EXPECT_NEAR(CArgDeg(c.a), c.deg, 1e-12) << c.a.Re << " " << c.a.Im;

    const double p = CArgDegContinued({1, -0.01}, 359);
    EXPECT_LT(p, 360);
    EXPECT_GT(p, 359.4);
    EXPECT_NEAR(CArgDegContinued({-1, 0.01}, -179.8), -180.5729, 1e-4);
    EXPECT_NEAR(CArgDegContinued({-1, -0.01}, -179), -179.4271, 1e-4);
    EXPECT_NEAR(CArgDegContinued({1, 0}, 725), 720, 1e-12);
}

TEST_F(AnalysisTest, ComplexText)
{
    EXPECT_EQ(ComplexToText({1, 2}), "(  1.0000)+j*(  2.0000) = (  2.2361)*e^j( 63.4349)");
    EXPECT_EQ(ComplexToText({kComplexMarker, 0}), "Infinity");
}

TEST_F(AnalysisTest, IntegerPowers)
{
    struct Case {
        int n;
        double x, r;
    };
    const Case cases[] = {{3, -2, -8}, {-2, 2, 0.25}, {0, 0, 0}, {0, 5, 1}, {2, -3, 9}, {-1, -4, -0.25}};
    for (const auto& c : cases)
        EXPECT_NEAR(IntPower(c.n, c.x), c.r, 1e-14) << c.n << " " << c.x;
}

TEST_F(AnalysisTest, PolynomialProductAndQuotient)
{
    PFVector c{};
    std::uint8_t nc = 0;
    ASSERT_TRUE(PolyMultiply(poly({1, 1}), 1, poly({1, 1, 0}), 2, c, nc));
    EXPECT_EQ(nc, 2);
    EXPECT_EQ(c[0], 1);
    EXPECT_EQ(c[1], 2);
    EXPECT_EQ(c[2], 1);

    PFVector q{};
    std::uint8_t nq = 0;
    ASSERT_TRUE(PolyDivide(poly({2, 3, 1}), 2, poly({1, 1}), 1, q, nq));
    EXPECT_EQ(nq, 1);
    EXPECT_EQ(q[0], 2);
    EXPECT_EQ(q[1], 1);
    ASSERT_TRUE(PolyDivide(poly({2, 3}), 1, poly({1, 1, 1}), 2, q, nq));
    EXPECT_EQ(nq, 0);
    EXPECT_EQ(q[0], 0);

    // A product past degree 10 would not fit the vector.
    nc = 77;
    EXPECT_FALSE(PolyMultiply(poly({0, 0, 0, 0, 0, 0, 1}), 6, poly({0, 0, 0, 0, 0, 1}), 5, c, nc));
    EXPECT_EQ(nc, 77);
    EXPECT_FALSE(PolyDivide(q, 11, poly({1, 1}), 1, q, nq));
}

// ---- settings file ----

TEST_F(AnalysisTest, SettingsFileIsTheRecordByteForByte)
{
    const auto dir = std::filesystem::temp_directory_path() / ("analysis_tdt_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string base = (dir / "case").string();

    ASRdata().Kp = 0.75;
    SaveASRdata(base);
    ASSERT_TRUE(std::filesystem::exists(base + ".tdt"));
    EXPECT_EQ(std::filesystem::file_size(base + ".tdt"), 544u);
    SaveASRdata(base + ".tdt"); // the same file, not case.tdt.tdt
    EXPECT_FALSE(std::filesystem::exists(base + ".tdt.tdt"));
    // A link put at the temporary file's name is neither written through nor saved.
    const std::string victim = (dir / "victim").string();
    std::ofstream(victim) << "untouched";
    std::filesystem::create_symlink(victim, base + ".tdt.tmp");
    SaveASRdata(base);
    EXPECT_FALSE(std::filesystem::is_symlink(base + ".tdt"));
    EXPECT_EQ(std::filesystem::file_size(victim), 9u);

    std::ifstream in(base + ".tdt", std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 544u);
    const unsigned char title[] = {0xD0, 0xE0, 0xF1, 0xF7, 0xE5, 0xF2, 0};
    for (std::size_t i = 0; i < sizeof title; ++i)
        EXPECT_EQ(bytes[i], title[i]) << i;
    auto dbl = [&](std::size_t off) {
        double d;
        std::memcpy(&d, &bytes[off], 8);
        return d;
    };
    auto i32 = [&](std::size_t off) {
        std::int32_t v;
        std::memcpy(&v, &bytes[off], 4);
        return v;
    };
    EXPECT_EQ(dbl(64), 1);
    EXPECT_EQ(dbl(64 + 8), 3);
    EXPECT_EQ(dbl(152), 1);
    EXPECT_EQ(bytes[240], 3);
    EXPECT_EQ(bytes[241], 0);
    EXPECT_EQ(dbl(248), 2.8);
    EXPECT_EQ(dbl(272), 0.75);
    EXPECT_EQ(bytes[296], 1);
    EXPECT_EQ(dbl(344), 1.0);
    EXPECT_EQ(i32(456), 21);
    EXPECT_EQ(i32(460), 20);
    EXPECT_EQ(dbl(472), -2.0);
    EXPECT_EQ(dbl(528), -0.4);

    SetDefaultASRdata();
    EXPECT_EQ(ASRdata().Kp, 0.4);
    LoadASRdata(base + ".tdt");
    EXPECT_EQ(ASRdata().Kp, 0.75);

    // A missing file changes nothing; a short one is an error that changes nothing.
    LoadASRdata(base + "-missing.tdt");
    EXPECT_EQ(ASRdata().Kp, 0.75);
    {
        std::ofstream out(base + "-short.tdt", std::ios::binary);
        out << "short";
    }
    SetDefaultASRdata();
    EXPECT_THROW(LoadASRdata(base + "-short.tdt"), EInOutError);
    EXPECT_EQ(ASRdata().Kp, 0.4);
    std::filesystem::remove_all(dir);
}

// ---- roots and poles ----

TEST_F(AnalysisTest, RootsComeInTheirOrder)
{
    struct Case {
        std::vector<double> a;
        std::vector<complex> roots;
    };
    const Case cases[] = {
        {{2, 3, 1}, {{-1, 0}, {-2, 0}}},
        {{5, 2, 1}, {{-1, 2}, {-1, -2}}},
        {{0, 1, 1}, {{0, 0}, {-1, 0}}},
        {{0, 0, 6, 3}, {{0, 0}, {0, 0}, {-2, 0}}},
        {{4, 2}, {{-2, 0}}},
        // The box search's roots in its order, each polished to the root
        // itself (before: 1e-9 off, with imaginary parts of 3e-9).
        {{6, 11, 6, 1}, {{-2, 0}, {-1, 0}, {-3, 0}}},
        {{5, 7, 3, 1}, {{-1, 0}, {-1, 2}, {-1, -2}}},
        {{1, 60, 1100, 6000}, {{-1.0 / 20, 0}, {-1.0 / 30, 0}, {-1.0 / 10, 0}}},
        // (s + 0.001)(s^2 + 0.02s + 0.0002): on coefficients this small the
        // box search's |P|^2 < 6e-9 holds off the roots. Its point is checked
        // before it is deflated and, being no root, ends the box search:
        // the second search gives the roots, smallest first. Deflated, the
        // point would have put the pair first.
        {{2e-7, 2.2e-4, 0.021, 1}, {{-0.001, 0}, {-0.01, 0.01}, {-0.01, -0.01}}},
    };
    for (const auto& c : cases) {
        PFComplexVector roots{};
        std::uint8_t count = 0;
        EXPECT_EQ(RootsOfPolynomial(poly(c.a), static_cast<std::uint8_t>(c.a.size() - 1), roots, count),
                  TRootStatus::Complete);
        ASSERT_EQ(count, c.roots.size()) << c.a[0];
        for (std::size_t k = 0; k < c.roots.size(); ++k) {
            EXPECT_NEAR(roots[k + 1].Re, c.roots[k].Re, 4e-15 * std::fabs(c.roots[k].Re)) << c.a[0] << " root " << k + 1;
            EXPECT_NEAR(roots[k + 1].Im, c.roots[k].Im, 4e-15 * std::fabs(c.roots[k].Im)) << c.a[0] << " root " << k + 1;
        }
    }
}

TEST_F(AnalysisTest, BoxSearchFindsHigherDegreeRootsWithConjugatesInPairs)
{
    struct Case {
        std::vector<double> a;          // coefficients
        std::vector<complex> expected;  // in any order
    };
    const Case cases[] = {
        {{6, 11, 6, 1}, {{-1, 0}, {-2, 0}, {-3, 0}}},               // (s+1)(s+2)(s+3)
        {{5, 7, 3, 1}, {{-1, 0}, {-1, 2}, {-1, -2}}},               // (s+1)(s^2+2s+5)
        {{24, 50, 35, 10, 1}, {{-1, 0}, {-2, 0}, {-3, 0}, {-4, 0}}}, // (s+1)(s+2)(s+3)(s+4)
        {{-2, 1, -2, 1}, {{2, 0}, {0, 1}, {0, -1}}},                // (s-2)(s^2+1)
        {{3628800, 10628640, 12753576, 8409500, 3416930, 902055, 157773, 18150, 1320, 55, 1},
         {{-1, 0}, {-2, 0}, {-3, 0}, {-4, 0}, {-5, 0}, {-6, 0}, {-7, 0}, {-8, 0}, {-9, 0}, {-10, 0}}},
    };
    for (const auto& c : cases) {
        PFComplexVector roots{};
        std::uint8_t count = 0;
        EXPECT_EQ(RootsOfPolynomial(poly(c.a), static_cast<std::uint8_t>(c.a.size() - 1), roots, count),
                  TRootStatus::Complete);
        ASSERT_EQ(count, c.expected.size());
        for (const complex& e : c.expected) {
            bool seen = false;
            for (int k = 1; k <= count; ++k)
                seen = seen || (std::fabs(roots[k].Re - e.Re) < 1e-4 && std::fabs(roots[k].Im - e.Im) < 1e-4);
            EXPECT_TRUE(seen) << "root " << e.Re << " " << e.Im << " of the polynomial with a0 " << c.a[0];
        }
        for (int k = 1; k <= count; ++k)
            if (std::fabs(roots[k].Im) > 1e-8 && roots[k].Im > 0) {
                ASSERT_LT(k, count);
                EXPECT_EQ(roots[k + 1].Re, roots[k].Re);
                EXPECT_EQ(roots[k + 1].Im, -roots[k].Im);
            }
    }
}

// Roots the box search cannot reach are found by the second search; a
// polynomial without as many finite roots as its degree, or with a
// coefficient that is no number, says Incomplete with the roots it has.
TEST_F(AnalysisTest, RootsOutsideTheBoxAreFoundAndMissingOnesAreSaid)
{
    // (0.01 s + 1)^3: a triple root at -100, far outside the box that the
    // largest coefficient spans (before: none found).
    PFComplexVector roots{};
    std::uint8_t count = 99;
    EXPECT_EQ(RootsOfPolynomial(poly({1, 3e-2, 3e-4, 1e-6}), 3, roots, count), TRootStatus::Complete);
    ASSERT_EQ(count, 3);
    for (int k = 1; k <= 3; ++k)
        EXPECT_LT(std::hypot(roots[k].Re + 100, roots[k].Im), 1e-2) << k;
    // s^3 (0.01 s + 1)^3: the zero roots first, then the same.
    EXPECT_EQ(RootsOfPolynomial(poly({0, 0, 0, 1, 3e-2, 3e-4, 1e-6}), 6, roots, count), TRootStatus::Complete);
    ASSERT_EQ(count, 6);
    EXPECT_EQ(roots[3].Re, 0);
    EXPECT_LT(std::hypot(roots[4].Re + 100, roots[4].Im), 1e-2);

    // s + 1 given as degree 2: its second root lies at infinity (before: NaN, Complete).
    EXPECT_EQ(RootsOfPolynomial(poly({1, 1, 0}), 2, roots, count), TRootStatus::Incomplete);
    ASSERT_EQ(count, 1);
    EXPECT_EQ(roots[1].Re, -1);
    EXPECT_EQ(RootsOfPolynomial(poly({1, std::nan(""), 1, 1}), 3, roots, count), TRootStatus::Incomplete);
    EXPECT_LT(count, 3);

    EXPECT_EQ(RootsOfPolynomial(poly({1, 1}), 11, roots, count), TRootStatus::BadDegree);
    EXPECT_EQ(count, 0);
}

namespace {

// A polynomial from its roots: real roots and complex pairs, each with its
// multiplicity, times a leading coefficient.
struct KnownRoots {
    const char* name;
    std::vector<std::pair<double, int>> real;           // root, multiplicity
    std::vector<std::pair<std::complex<double>, int>> pairs; // upper root, multiplicity
    double lead = 1;
};

std::vector<double> times(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> c(a.size() + b.size() - 1, 0.0);
    for (std::size_t i = 0; i < a.size(); ++i)
        for (std::size_t j = 0; j < b.size(); ++j)
            c[i + j] += a[i] * b[j];
    return c;
}

// The coefficients, and every root with its multiplicity.
std::vector<double> coefficientsOf(const KnownRoots& k, std::vector<std::pair<std::complex<double>, int>>& all)
{
    std::vector<double> p{k.lead};
    for (const auto& [r, m] : k.real) {
        for (int i = 0; i < m; ++i)
            p = times(p, {-r, 1});
        all.push_back({r, m});
    }
    for (const auto& [z, m] : k.pairs) {
        for (int i = 0; i < m; ++i)
            p = times(p, {std::norm(z), -2 * z.real(), 1});
        all.push_back({z, m});
        all.push_back({std::conj(z), m});
    }
    return p;
}

std::vector<KnownRoots> knownRootsTable()
{
    std::vector<KnownRoots> t;
    // (s + 1)(s + 2)...(s + n): from n = 6 the search took a real root as a
    // pair and went on with a wrong quotient.
    for (int n = 1; n <= 10; ++n) {
        KnownRoots k{"(s+1)...(s+n)", {}, {}};
        for (int i = 1; i <= n; ++i)
            k.real.push_back({-i, 1});
        t.push_back(k);
    }
    for (const double a : {1.0, 2.0, 0.5})
        for (int m = 2; m <= 8; ++m)
            t.push_back({"(s+a)^m", {{-a, m}}, {}});
    // Slow poles: the constant 6e-9 was taken for a zero root.
    t.push_back({"(s+0.001)(s+0.002)(s+0.003)", {{-1e-3, 1}, {-2e-3, 1}, {-3e-3, 1}}, {}});
    t.push_back({"(s+1e-4)(s+2e-4)(s+5e-4)", {{-1e-4, 1}, {-2e-4, 1}, {-5e-4, 1}}, {}});
    t.push_back({"(10s+1)(20s+1)(30s+1)", {{-0.1, 1}, {-0.05, 1}, {-1.0 / 30, 1}}, {}, 6000});
    t.push_back({"(s+0.1)(s+1)(s+10)(s+100)", {{-0.1, 1}, {-1, 1}, {-10, 1}, {-100, 1}}, {}});
    t.push_back({"(0.01s+1)^3", {{-100, 3}}, {}, 1e-6});
    t.push_back({"(s+1)(s^2+2s+5)", {{-1, 1}}, {{{-1, 2}, 1}}});
    t.push_back({"(s^2+2s+5)^2", {}, {{{-1, 2}, 2}}});
    t.push_back({"(s-2)(s^2+1)", {{2, 1}}, {{{0, 1}, 1}}});
    t.push_back({"(s+1)^3(s+2)^2", {{-1, 3}, {-2, 2}}, {}});
    // Roots 1e8 or more apart: the larger was taken for a root at infinity,
    // the smaller for a zero root.
    t.push_back({"s^2+s+1e-12", {{-1e-12, 1}, {-1, 1}}, {}});
    t.push_back({"(s+1e-4)(s+1e4)", {{-1e-4, 1}, {-1e4, 1}}, {}});
    return t;
}

} // namespace

// Each set comes back Complete, every root within what its multiplicity
// lets a relative change of 1e-6 of the coefficients move it (1e-6 of its
// size for a simple root, over the search's 1e-8), each complex root
// followed by its conjugate.
TEST_F(AnalysisTest, KnownRootsComeBackRight)
{
    for (const KnownRoots& k : knownRootsTable()) {
        std::vector<std::pair<std::complex<double>, int>> known;
        const std::vector<double> c = coefficientsOf(k, known);
        const auto degree = static_cast<std::uint8_t>(c.size() - 1);
        SCOPED_TRACE(std::string(k.name) + ", degree " + std::to_string(degree));
        PFComplexVector roots{};
        std::uint8_t count = 0;
        ASSERT_EQ(RootsOfPolynomial(poly(c), degree, roots, count), TRootStatus::Complete);
        ASSERT_EQ(count, degree);
        std::vector<int> left;
        for (const auto& [z, m] : known)
            left.push_back(m);
        for (int j = 1; j <= count; ++j) {
            const std::complex<double> found(roots[j].Re, roots[j].Im);
            std::size_t best = 0;
            for (std::size_t i = 1; i < known.size(); ++i)
                if (left[i] > 0 && (left[best] == 0 || std::abs(known[i].first - found) <
                                                           std::abs(known[best].first - found)))
                    best = i;
            ASSERT_GT(left[best], 0) << "root " << j << " counted once too often";
            --left[best];
            const auto [z, m] = known[best];
            const double tolerance = 2 * std::abs(z) * std::pow(1e-6, 1.0 / m) + 1e-8;
            EXPECT_LT(std::abs(found - z), tolerance) << "root " << j << ": " << found << " for " << z;
            if (roots[j].Im > 1e-8) {
                ASSERT_LT(j, count);
                EXPECT_EQ(roots[j + 1].Re, roots[j].Re);
                EXPECT_EQ(roots[j + 1].Im, -roots[j].Im);
            }
        }
    }
}

namespace {

// How far a root r of the polynomial with the given roots may move when each
// coefficient moves by e of the size of the terms at r: the smallest d with
// |t1| d + |t2| d^2 + ... + |tn| d^n = e (|a0| + |a1| |r| + ...), t the
// Taylor coefficients at r. The roots are those of the rounded coefficients
// only to within this much.
double conditioning(const std::vector<std::complex<long double>>& all, std::complex<long double> r, long double e)
{
    std::vector<std::complex<long double>> c{1};
    for (const auto& z : all) {
        std::vector<std::complex<long double>> d(c.size() + 1, 0.0L);
        for (std::size_t k = 0; k < c.size(); ++k) {
            d[k + 1] += c[k];
            d[k] -= z * c[k];
        }
        c = d;
    }
    long double size = 0, power = 1;
    for (const auto& ck : c) {
        size += std::abs(ck) * power;
        power *= std::abs(r);
    }
    std::vector<long double> t; // |Taylor coefficients| at r
    std::vector<std::complex<long double>> q = c;
    while (q.size() > 1) {
        std::complex<long double> acc = q.back();
        std::vector<std::complex<long double>> next(q.size() - 1);
        for (std::size_t k = q.size() - 1; k-- > 0;) {
            next[k] = acc;
            acc = q[k] + r * acc;
        }
        t.push_back(std::abs(acc));
        q = next;
    }
    auto lhs = [&](long double d) {
        long double sum = 0, p = d;
        for (std::size_t k = 1; k < t.size(); ++k, p *= d)
            sum += t[k] * p;
        return sum + std::abs(q[0]) * p;
    };
    long double lo = 0, hi = 1 + std::abs(r);
    while (lhs(hi) < e * size)
        hi *= 2;
    for (int i = 0; i < 200; ++i) {
        const long double mid = (lo + hi) / 2;
        (lhs(mid) < e * size ? lo : hi) = mid;
    }
    return static_cast<double>(hi);
}

} // namespace

// Clusters, repeated roots and roots of very different sizes: each set comes
// back Complete, every root within ten times what the rounding of its
// coefficients lets it move, each complex root followed by its conjugate
// (before: six of these came back Complete with roots far beyond that,
// three pairs 0.64% apart off by 0.4%).
TEST_F(AnalysisTest, ClusteredRootsAreRightToTheirConditioning)
{
    using cl = std::complex<long double>;
    struct Case {
        const char* name;
        std::vector<cl> roots; // complex ones with their conjugates
    };
    auto pair = [](long double re, long double im) { return std::vector<cl>{cl(re, im), cl(re, -im)}; };
    auto join = [](std::vector<std::vector<cl>> parts) {
        std::vector<cl> all;
        for (const auto& p : parts)
            all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const Case cases[] = {
        {"three pairs 0.64% apart", join({pair(-1, 1), pair(-1.0064L, 1.0064L), pair(-1.0128L, 1.0128L)})},
        {"a pair four times", join({pair(-1, 2), pair(-1, 2), pair(-1, 2), pair(-1, 2)})},
        {"(s+1)^8", std::vector<cl>(8, cl(-1))},
        {"(s+0.1)^5", std::vector<cl>(5, cl(-0.1L))},
        {"(s-1)^3, unstable", std::vector<cl>(3, cl(1))},
        {"(s+1)^2(s+1.1)^2", {-1, -1, -1.1L, -1.1L}},
        {"three lags 0.1% apart at 100", {-100, -100.1L, -100.2L}},
        {"a double slow pole beside a fast one", {-1e-3L, -1e-3L, -1e3L}},
        {"a close pair at 267 beside a root at 0.79", join({pair(-266.76L, 2.7e-6L), {0.79L}})},
        {"two pairs 1% apart and two lags", join({pair(-0.5L, 3), pair(-0.505L, 3.03L), {-2, -7}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<cl> coef{1};
        for (const cl& z : c.roots) {
            std::vector<cl> d(coef.size() + 1, 0.0L);
            for (std::size_t k = 0; k < coef.size(); ++k) {
                d[k + 1] += coef[k];
                d[k] -= z * coef[k];
            }
            coef = d;
        }
        PFVector a{};
        for (std::size_t k = 0; k < coef.size(); ++k)
            a[k] = static_cast<double>(coef[k].real());
        const auto degree = static_cast<std::uint8_t>(c.roots.size());
        PFComplexVector roots{};
        std::uint8_t count = 0;
        ASSERT_EQ(RootsOfPolynomial(a, degree, roots, count), TRootStatus::Complete);
        ASSERT_EQ(count, degree);
        std::vector<bool> taken(c.roots.size());
        for (int j = 1; j <= count; ++j) {
            const cl found(roots[j].Re, roots[j].Im);
            std::size_t best = c.roots.size();
            for (std::size_t i = 0; i < c.roots.size(); ++i)
                if (!taken[i] && (best == c.roots.size() || std::abs(c.roots[i] - found) < std::abs(c.roots[best] - found)))
                    best = i;
            taken[best] = true;
            const double allowed = 10 * conditioning(c.roots, c.roots[best], 0x1p-52L);
            EXPECT_LE(static_cast<double>(std::abs(found - c.roots[best])), allowed)
                << "root " << j << ": " << roots[j].Re << " " << roots[j].Im;
            if (roots[j].Im > 0) {
                ASSERT_LT(j, count);
                EXPECT_EQ(roots[j + 1].Re, roots[j].Re);
                EXPECT_EQ(roots[j + 1].Im, -roots[j].Im);
            }
        }
    }
}

TEST_F(AnalysisTest, PolesCarryTheirResidues)
{
    PFComplexVector roots{}, residues{};
    PFByteVector isComplex{}, isMultiple{}, mark{};
    std::uint8_t count = 0;
    AnalysePoles(roots, residues, count, isComplex, isMultiple, mark, tf({1}, {0, 1, 1}));
    ASSERT_EQ(count, 2);
    EXPECT_NEAR(roots[1].Re, 0, 1e-15);
    EXPECT_NEAR(residues[1].Re, 1, 1e-12);
    EXPECT_NEAR(roots[2].Re, -1, 1e-15);
    EXPECT_NEAR(residues[2].Re, -1, 1e-12);
    EXPECT_EQ(isComplex[1] + isComplex[2] + isMultiple[1] + isMultiple[2], 0);

    AnalysePoles(roots, residues, count, isComplex, isMultiple, mark, tf({1}, {0, 5, 2, 1}));
    ASSERT_EQ(count, 3);
    EXPECT_NEAR(residues[1].Re, 0.2, 1e-12);
    EXPECT_NEAR(residues[2].Re, -0.1, 1e-12);
    EXPECT_NEAR(residues[2].Im, 0.05, 1e-12);
    EXPECT_EQ(isComplex[2], 1);
    EXPECT_EQ(mark[2], 1);
    EXPECT_EQ(mark[3], 2);
    EXPECT_NEAR(residues[3].Im, -0.05, 1e-12);

    // 1 / (s (s + 1)^2): the double pole carries the coefficients of e^-t and t e^-t.
    AnalysePoles(roots, residues, count, isComplex, isMultiple, mark, tf({1}, {0, 1, 2, 1}));
    ASSERT_EQ(count, 3);
    EXPECT_EQ(isMultiple[2], 1);
    EXPECT_EQ(isMultiple[3], 1);
    EXPECT_EQ(mark[2], 1);
    EXPECT_EQ(mark[3], 2);
    EXPECT_NEAR(residues[2].Re, -1, 1e-12);
    EXPECT_NEAR(residues[3].Re, -1, 1e-12);
}

TEST_F(AnalysisTest, RootQualityIndices)
{
    TypeKPK k;
    std::uint8_t status = 9;
    RootQualityIndices(k, status, tf({1}, {-2, 1, 1})); // (s - 1)(s + 2)
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(k.StabilityDegree, -1, 1e-12);
    EXPECT_FALSE(k.IsStable);
    EXPECT_EQ(k.OscillationIndex, 1e6);

    RootQualityIndices(k, status, tf({1}, {5, 2, 1}));
    EXPECT_NEAR(k.StabilityDegree, 1, 1e-12);
    EXPECT_NEAR(k.OscillationIndex, 0.5, 1e-12);
    EXPECT_TRUE(k.IsStable);

    RootQualityIndices(k, status, tf({1}, {3}));
    EXPECT_EQ(status, 1);

    // All roots of (s + 1)...(s + 8) are real, the slowest at -1 (before:
    // 0.907 and 4.15 from the roots of a wrong quotient).
    RootQualityIndices(k, status, tf({1}, {40320, 109584, 118124, 67284, 22449, 4536, 546, 36, 1}));
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(k.StabilityDegree, 1, 1e-8);
    EXPECT_EQ(k.OscillationIndex, 1e6);
    EXPECT_TRUE(k.IsStable);

    // Poles that cannot all be found give no indices of the others.
    RootQualityIndices(k, status, tf({1}, {1, 1, 0}));
    EXPECT_EQ(status, 2);
    EXPECT_FALSE(k.IsStable);
}

// ---- step response ----

TEST_F(AnalysisTest, StepResponseTextsAndSamples)
{
    TablPK table;
    std::string text;
    ASSERT_TRUE(StepResponse(PFVector{}, 0, 21, table, text, 1, 0, 0.5, tf({1}, {1, 1})));
    EXPECT_EQ(text, "y(t) =   1.0000  -1.0000*exp( -1.0000*t)");
    ASSERT_EQ(table.Count, 21);
    for (int k = 1; k <= 21; ++k) {
        EXPECT_NEAR(table.T[k], (k - 1) * 0.5, 1e-12);
        EXPECT_NEAR(table.Y[k], 1 - std::exp(-table.T[k]), 1e-12);
    }

    ASSERT_TRUE(StepResponse(PFVector{}, 0, 21, table, text, 1, 0, 0.5, tf({1}, {1, 1}, 1, 5)));
    EXPECT_EQ(text, "y(t) =   1.0000  -1.0000*exp( -1.0000*(t-   5))");
    for (int k = 1; k <= 21; ++k) {
        const double t = table.T[k];
        EXPECT_NEAR(table.Y[k], t < 5 ? 0 : 1 - std::exp(-(t - 5)), 1e-12) << t;
    }

    ASSERT_TRUE(StepResponse(PFVector{}, 0, 10, table, text, 1, 0, 0.3, tf({1}, {5, 2, 1})));
    EXPECT_EQ(text, "y(t) =   0.2000 + 2*exp( -1.0000*t)*( -0.1000*cos(  2.0000*t) -   0.0500*sin(  2.0000*t))");
    for (int k = 1; k <= 10; ++k) {
        const double t = table.T[k];
        const double exact = 0.2 - std::exp(-t) * (0.2 * std::cos(2 * t) + 0.1 * std::sin(2 * t));
        EXPECT_NEAR(table.Y[k], exact, 1e-12) << t;
    }
}

namespace {

// The step response of 1 / (s + a)^m: (1 - e^(-at) (1 + at + ... + (at)^(m-1) / (m-1)!)) / a^m.
double repeatedLag(double a, int m, double t)
{
    double sum = 0, term = 1;
    for (int k = 0; k < m; ++k) {
        sum += term;
        term *= a * t / (k + 1);
    }
    return (1 - std::exp(-a * t) * sum) / std::pow(a, m);
}

TransferFunction repeatedLagTf(double a, int m)
{
    std::vector<double> den{1};
    for (int i = 0; i < m; ++i)
        den = times(den, {a, 1});
    return tf({1}, den);
}

// K / ((s + a1)...(s + an)) with K = a1...an: a steady gain of 1.
TransferFunction separateLags(const std::vector<double>& a)
{
    std::vector<double> den{1};
    double k = 1;
    for (double ai : a) {
        den = times(den, {ai, 1});
        k *= ai;
    }
    return tf({k}, den);
}

// Its step response by partial fractions: 1 - sum of e^(-ai t) prod_(j != i) aj / (aj - ai).
double separateLagsStep(const std::vector<double>& a, double t)
{
    double y = 1;
    for (std::size_t i = 0; i < a.size(); ++i) {
        double w = 1;
        for (std::size_t j = 0; j < a.size(); ++j)
            if (j != i)
                w *= a[j] / (a[j] - a[i]);
        y -= w * std::exp(-a[i] * t);
    }
    return y;
}

} // namespace

TEST_F(AnalysisTest, RepeatedPolesGiveTheirPowerTerms)
{
    struct Case {
        const char* name;
        TransferFunction W;
        std::function<double(double)> exact;
        const char* text;
    };
    const Case cases[] = {
        {"1/s", tf({1}, {0, 1}), [](double t) { return t; }, "y(t) =   0.0000 +   1.0000*t"},
        {"1/s^2", tf({1}, {0, 0, 1}), [](double t) { return t * t / 2; },
         "y(t) =   0.0000   0.0000*t +   0.5000*t^2"},
        {"1/(s+1)^2", tf({1}, {1, 2, 1}), [](double t) { return 1 - std::exp(-t) - t * std::exp(-t); },
         "y(t) =   1.0000  -1.0000*exp( -1.0000*t)  -1.0000*t*exp( -1.0000*t)"},
        {"2/(s(s+2))", tf({2}, {0, 2, 1}), [](double t) { return t - 0.5 + 0.5 * std::exp(-2 * t); },
         "y(t) =  -0.5000 +   1.0000*t +   0.5000*exp( -2.0000*t)"},
        // Found by the box search as two nearby roots.
        {"1/((s+1)^2(s+2))", tf({1}, {2, 5, 4, 1}),
         [](double t) { return 0.5 - t * std::exp(-t) - 0.5 * std::exp(-2 * t); }, nullptr},
        {"1/(s^2+1)^2", tf({1}, {1, 0, 2, 0, 1}), [](double t) { return 1 - std::cos(t) - 0.5 * t * std::sin(t); },
         nullptr},
        // Found as a complex pair and a real root (before: 6,300,000,001 at t = 0).
        {"1/(s+1)^3", tf({1}, {1, 3, 3, 1}), [](double t) { return repeatedLag(1, 3, t); },
         "y(t) =   1.0000  -1.0000*exp( -1.0000*t)  -1.0000*t*exp( -1.0000*t)  -0.5000*t^2*exp( -1.0000*t)"},
        {"1/(s+1)^8", repeatedLagTf(1, 8), [](double t) { return repeatedLag(1, 8, t); }, nullptr},
        {"1/(s+2)^6", repeatedLagTf(2, 6), [](double t) { return repeatedLag(2, 6, t); }, nullptr},
        {"1/(s+10)^9", repeatedLagTf(10, 9), [](double t) { return repeatedLag(10, 9, t); }, nullptr},
        // A slow pole: the steady value 1e5 is the residue at s = 0.
        {"1/(s+0.1)^5", repeatedLagTf(0.1, 5), [](double t) { return repeatedLag(0.1, 5, t); }, nullptr},
        {"1/((s+1)^3(s+2))", tf({1}, times({1, 3, 3, 1}, {2, 1})),
         [](double t) { return 0.5 - std::exp(-t) * (1 + t * t / 2) + 0.5 * std::exp(-2 * t); },
         nullptr},
        // Simple poles far apart: the residue at -52.25 came back 0 (y(0) = 0.0113).
        {"K/((s+5.97)(s+10.07)(s+14.56)(s+25.42)(s+52.25))", separateLags({5.97, 10.07, 14.56, 25.42, 52.25}),
         [](double t) { return separateLagsStep({5.97, 10.07, 14.56, 25.42, 52.25}, t); }, nullptr},
        // A slow lag beside a fast one: the slow pole was taken for s = 0 (y(0) = 2).
        {"K/((s+1e-4)(s+1e4))", separateLags({1e-4, 1e4}), [](double t) { return separateLagsStep({1e-4, 1e4}, t); },
         nullptr},
    };
    for (const auto& c : cases) {
        TablPK table;
        std::string text;
        TRootStatus status = TRootStatus::Incomplete;
        ASSERT_TRUE(StepResponse(PFVector{}, 0, 41, table, text, 1, 0, 0.25, c.W, &status)) << c.name;
        EXPECT_EQ(status, TRootStatus::Complete) << c.name;
        if (c.text != nullptr) {
            EXPECT_EQ(text, c.text) << c.name;
        }
        EXPECT_EQ(text.find("2100000000"), std::string::npos) << c.name;
        ASSERT_EQ(table.Count, 41);
        // Within 1e-10 of the response's size (1e5 for the slow pole).
        double size = 1.0;
        for (int k = 1; k <= 41; ++k)
            size = std::max(size, std::fabs(c.exact(table.T[k])));
        for (int k = 1; k <= 41; ++k)
            EXPECT_NEAR(table.Y[k], c.exact(table.T[k]), 1e-10 * size) << c.name << " at " << table.T[k];
    }
}

// What cannot be given right is refused, saying why, with no table and no text.
TEST_F(AnalysisTest, StepResponsesThatCannotBeRightAreRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        TransferFunction W;
        double dt;
        TRootStatus why;
    };
    const Case cases[] = {
        // s + 1 given as degree 2: a pole at infinity.
        {"1/(0s^2+s+1)", tf({1}, {1, 1, 0}), 0.5, TRootStatus::Incomplete},
        // Two double poles a hundredth apart: terms of 2e6 that cancel to 1,
        // which the rounding of the coefficients decides (before: 9 % off).
        {"1/((s+1)^2(s+1.01)^2)", tf({1}, times({1, 2, 1}, {1.0201, 2.02, 1})), 0.5, TRootStatus::UnresolvedPole},
        // Times that are no numbers, or samples past the largest double
        // (before: each reported as done, with zeros for the NaN delay and
        // samples that are NaN or infinite for the others).
        {"a delay of NaN", tf({1}, {1, 1}, 1, nan), 0.5, TRootStatus::BadTime},
        {"a time step of NaN", tf({1}, {1, 1}), nan, TRootStatus::BadTime},
        {"a time step of 1e308", tf({1}, {1, 1}), 1e308, TRootStatus::BadTime},
        {"1/s^2 sampled every 1e154", tf({1}, {0, 0, 1}), 1e154, TRootStatus::BadTime},
    };
    for (const auto& c : cases) {
        TablPK table;
        table.Count = 7;
        std::string text = "y(t) = old";
        TRootStatus status = TRootStatus::Complete;
        EXPECT_FALSE(StepResponse(PFVector{}, 0, 10, table, text, 1, 0, c.dt, c.W, &status)) << c.name;
        EXPECT_EQ(status, c.why) << c.name;
        EXPECT_EQ(table.Count, 0) << c.name;
        EXPECT_EQ(text, "") << c.name;
    }

    // The pieces refuse a residue that is the marker themselves.
    PFComplexVector roots{}, residues{};
    PFByteVector isComplex{}, isMultiple{}, mark{};
    roots[1] = {-1, 0};
    residues[1] = {kComplexMarker, kComplexMarker};
    TablPK table;
    EXPECT_FALSE(StepResponseTable(roots, residues, 1, isComplex, isMultiple, mark, 0, 0, 0.5, 10, table));
    EXPECT_EQ(table.Count, 0);
    EXPECT_EQ(StepResponseText(roots, residues, 1, isComplex, isMultiple, 0, mark), "");
}

TEST_F(AnalysisTest, StepResponseStartsFromItsInitialValueAndRefusesLargeOrders)
{
    // A start value c[0] alone adds that constant to the response.
    TablPK table;
    std::string text;
    ASSERT_TRUE(StepResponse(poly({3}), 1, 5, table, text, 1, 0, 1, tf({1}, {1, 1})));
    for (int k = 1; k <= 5; ++k)
        EXPECT_NEAR(table.Y[k], 4 - std::exp(-table.T[k]), 1e-12);

    // Point counts are clamped to the table; none writes nothing.
    ASSERT_TRUE(StepResponse(PFVector{}, 0, 255, table, text, 1, 0, 0.1, tf({1}, {1, 1})));
    EXPECT_EQ(table.Count, 200);
    table.Count = 7;
    ASSERT_TRUE(StepResponse(PFVector{}, 0, 0, table, text, 1, 0, 0.1, tf({1}, {1, 1})));
    EXPECT_EQ(table.Count, 7);

    TransferFunction big = tf({1}, {1, 1});
    big.DenOrder = 10;
    big.Den[10] = 1;
    EXPECT_FALSE(StepResponse(PFVector{}, 0, 10, table, text, 1, 0, 0.1, big));
    EXPECT_EQ(table.Count, 0);
    EXPECT_EQ(text, "");
}

TEST_F(AnalysisTest, StepQualityIndices)
{
    TablPK t;
    TypePPK q;
    std::uint8_t status = 9;

    // Still rising at the end: not settled.
    t.Count = 10;
    for (int k = 0; k <= 10; ++k) {
        t.T[k] = k;
        t.Y[k] = k;
    }
    StepQualityIndices(q, status, 1, t);
    EXPECT_EQ(status, 1);

    // A negative final value inside -1.05..-0.95 from t = 4 on.
    const double ys[] = {0, -0.5, -1.3, -0.8, -1.04, -0.97, -1.01, -1.0, -1.0};
    t.Count = 8;
    for (int k = 0; k <= 8; ++k) {
        t.T[k] = 0.5 * k;
        t.Y[k] = ys[k];
    }
    StepQualityIndices(q, status, -1.2, t);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(q.SettlingTime, 1.5);
    EXPECT_EQ(q.SteadyValue, -1.0);
    EXPECT_NEAR(q.StaticError, 0.2, 1e-12);

    // An overshooting response.
    const double os[] = {0, 0.8, 1.4, 1.1, 0.9, 1.05, 1.0, 1.0, 1.0};
    for (int k = 0; k <= 8; ++k)
        t.Y[k] = os[k];
    StepQualityIndices(q, status, 1, t);
    EXPECT_EQ(status, 0);
    EXPECT_NEAR(q.FirstAmplitude, 0.4, 1e-12);
    EXPECT_NEAR(q.SecondAmplitude, 0.05, 1e-12);
    EXPECT_NEAR(q.Damping, 1 - 0.05 / 0.4, 1e-12);
    EXPECT_NEAR(q.Overshoot, 0.4, 1e-12);
    EXPECT_EQ(q.SettlingTime, 2.5); // 1.05 is on the band's upper end

    t.T[1] = t.T[0];
    StepQualityIndices(q, status, 1, t);
    EXPECT_EQ(status, 2);
    t.Count = 0;
    StepQualityIndices(q, status, 1, t);
    EXPECT_EQ(status, 2);
}

// ---- frequency responses ----

TEST_F(AnalysisTest, FrequencyResponseOfALag)
{
    TablAFH t;
    FrequencyResponse(1, 0, t, 0, 1, 1, tf({1}, {1, 1}));
    ASSERT_EQ(t.Count, 1);
    EXPECT_NEAR(t.Re[1], 0.5, 1e-15);
    EXPECT_NEAR(t.Im[1], -0.5, 1e-15);
    EXPECT_NEAR(t.A[1], std::sqrt(0.5), 1e-15);
    EXPECT_NEAR(t.Phase[1], -45, 1e-12);

    // A pure delay: amplitude 1, the phase continued past -180.
    FrequencyResponse(40, 0, t, 0, 0.1, 0.25, tf({1}, {1}, 1, 1));
    ASSERT_EQ(t.Count, 40);
    for (int k = 1; k <= 40; ++k) {
        EXPECT_NEAR(t.A[k], 1, 1e-12);
        EXPECT_NEAR(t.Phase[k], -t.W[k] * 180 / kPi, 1e-9) << t.W[k];
    }

    // Constant real part: s = 1 + i w; W(1) = 0.5 at w = 0.
    FrequencyResponse(1, 1, t, 1, 0, 1, tf({1}, {1, 1}));
    EXPECT_NEAR(t.Re[1], 0.5, 1e-15);
    EXPECT_NEAR(t.Im[1], 0, 1e-15);

    // Counts stop at the table; a count of 0 or below is kept as asked.
    FrequencyResponse(500, 0, t, 0, 0, 0.01, tf({1}, {1, 1}));
    EXPECT_EQ(t.Count, 200);
    FrequencyResponse(-3, 0, t, 0, 0, 0.01, tf({1}, {1, 1}));
    EXPECT_EQ(t.Count, -3);
    FrequencyResponse(0, 0, t, 0, 0, 0.01, tf({1}, {1, 1}));
    EXPECT_EQ(t.Count, 0);
}

TEST_F(AnalysisTest, LoopFrequencyResponses)
{
    // Plant 1/(s+1) with a gain of 2 at w = 1: L = 2/(1+i) = 1 - i.
    TablAFH open, ch, cl, se, fi;
    LoopFrequencyResponses(1, 0, open, ch, cl, se, fi, 0, 1, 1, tf({1}, {1, 1}), tf({2}, {1}));
    ASSERT_EQ(open.Count, 1);
    EXPECT_NEAR(open.Re[1], 1, 1e-15);
    EXPECT_NEAR(open.Im[1], -1, 1e-15);
    EXPECT_NEAR(ch.Re[1], 3, 1e-15); // 1 * 2 + (1 + i) * 1
    EXPECT_NEAR(ch.Im[1], 1, 1e-15);
    // 1 + L = 2 - i
    EXPECT_NEAR(se.Re[1], 0.4, 1e-15);
    EXPECT_NEAR(se.Im[1], 0.2, 1e-15);
    EXPECT_NEAR(cl.Re[1], 0.6, 1e-15);
    EXPECT_NEAR(cl.Im[1], -0.2, 1e-15);
    EXPECT_NEAR(fi.Re[1], 0.8, 1e-15);
    EXPECT_NEAR(fi.Im[1], 0.4, 1e-15);
    EXPECT_EQ(fi.Count, 1);

    LoopFrequencyResponses(-2, 0, open, ch, cl, se, fi, 0, 1, 1, tf({1}, {1, 1}), tf({2}, {1}));
    for (const TablAFH* table : {&open, &ch, &cl, &se, &fi})
        EXPECT_EQ(table->Count, -2);
}

// Values of a normal size along a normal band, from products of lags whose
// coefficients run to 1e4: partial sums of Num(jw) and Den(jw) pass through
// 2.1e9 give or take, which the marker arithmetic took for infinite
// (before: amplitude 0 at w 21-22 and 2.97e9 at w 44.5-44.8, Ki -2.1e9 and
// a sensitivity of exactly 1 there). Each table against the product form.
TEST_F(AnalysisTest, FrequencyTablesOfSlowLagsKeepTheirValues)
{
    using cl = std::complex<long double>;
    const TransferFunction leadLag = tf({1, 20, 150, 500, 625}, {1, 40, 600, 4000, 10000}); // (5s+1)^4/(10s+1)^4
    const TransferFunction lag = tf({1}, {1, 40, 600, 4000, 10000});                       // 1/(10s+1)^4
    auto leadLagAt = [](double w) { return std::pow(cl(1, 5 * w) / cl(1, 10 * w), 4); };
    auto lagDenAt = [](double w) { return std::pow(cl(1, 10 * w), 4); };
    auto near = [](const cl& exact, double re, double im) {
        return std::abs(cl(re, im) - exact) <= 1e-12L * std::abs(exact);
    };

    TablAFH t;
    FrequencyResponse(200, 0, t, 0, 0.25, 0.25, leadLag);
    ASSERT_EQ(t.Count, 200);
    for (int k = 1; k <= 200; ++k) {
        const cl exact = leadLagAt(t.W[k]);
        EXPECT_TRUE(near(exact, t.Re[k], t.Im[k])) << "w " << t.W[k] << ": " << t.Re[k] << " " << t.Im[k];
        EXPECT_NEAR(t.A[k], static_cast<double>(std::abs(exact)), 1e-12) << t.W[k];
        // 4 (atan 5w - atan 10w), continued from the first entry
        const double phase = 4 * (std::atan(5 * t.W[k]) - std::atan(10 * t.W[k])) * 180 / kPi;
        EXPECT_NEAR(t.Phase[k], phase, 1e-9) << t.W[k];
    }

    TablAFH open, ch, cl_, se, fi;
    LoopFrequencyResponses(200, 0, open, ch, cl_, se, fi, 0, 0.25, 0.25, leadLag, lag);
    for (int k = 1; k <= 200; ++k) {
        const cl L = leadLagAt(open.W[k]) / lagDenAt(open.W[k]);
        EXPECT_TRUE(near(L, open.Re[k], open.Im[k])) << open.W[k];
        EXPECT_TRUE(near(1.0L / (1.0L + L), se.Re[k], se.Im[k])) << se.W[k];
        EXPECT_TRUE(near(L / (1.0L + L), cl_.Re[k], cl_.Im[k])) << cl_.W[k];
    }

    // PI boundary: l = s D(s) / G(s) with G = 1, Kp = -Im l / w, Ki = -Re l.
    TablD d;
    StabilityBoundary(0, 200, d, 0, 0, 0.25, 0.25, lag);
    ASSERT_EQ(d.Count, 200);
    for (int k = 1; k <= 200; ++k) {
        const cl l = cl(0, d.W[k]) * lagDenAt(d.W[k]);
        EXPECT_NEAR(d.Kp[k], static_cast<double>(-l.imag() / d.W[k]), 1e-12 * std::abs(l) / d.W[k]) << d.W[k];
        EXPECT_NEAR(d.Ki[k], static_cast<double>(-l.real()), 1e-12 * std::abs(l)) << d.W[k];
    }

    // A result that is not finite is still the marker: 1/s at s = 0.
    FrequencyResponse(1, 0, t, 0, 0, 1, tf({1}, {0, 1}));
    EXPECT_TRUE(isMarker({t.Re[1], t.Im[1]}));
}

TEST_F(AnalysisTest, StabilityBoundaryOfPiAndPid)
{
    TablD t;
    StabilityBoundary(0, 1, t, 0, 0, 1, 1, tf({1}, {1, 1}));
    ASSERT_EQ(t.Count, 1);
    EXPECT_NEAR(t.Kp[1], -1, 1e-15);
    EXPECT_NEAR(t.Ki[1], 1, 1e-15);
    EXPECT_EQ(t.Kd[1], 0);

    // At w0 = 0 the first entry uses s = i dw / 5: for 1/(s+1) Ki = w^2, Kp = -1.
    StabilityBoundary(0, 3, t, 0, 0, 0, 1, tf({1}, {1, 1}));
    ASSERT_EQ(t.Count, 3);
    EXPECT_EQ(t.W[1], 0);
    EXPECT_NEAR(t.Ki[1], 0.04, 1e-15);
    EXPECT_NEAR(t.Ki[3], 4, 1e-12);

    // PID: the gains found put the characteristic equation at zero.
    const TransferFunction W = tf({1}, {1, 3, 3, 1}, 2, 0.2);
    const double alpha = 0.25;
    StabilityBoundary(0, 8, t, 0, alpha, 0.3, 0.2, W);
    for (int k = 1; k <= 8; ++k) {
        const complex s{0, t.W[k]};
        const complex G = TransferValue(W, s);
        const complex C{t.Kp[k], t.Kd[k] * t.W[k] - t.Ki[k] / t.W[k]}; // Kp + Ki/s + Kd s
        complex L, one{1, 0}, r;
        CMul(L, C, G);
        CAdd(r, one, L);
        EXPECT_NEAR(CAbs(r), 0, 1e-8) << t.W[k];
        EXPECT_NEAR(t.Kd[k], alpha * t.Kp[k] * t.Kp[k] / t.Ki[k], 1e-12);
    }
}

// ---- fitting by areas ----

TEST_F(AnalysisTest, FitByAreasOfAFirstOrderResponse)
{
    const double T0 = 2;
    TablPK r;
    r.Count = 201;
    for (int k = 0; k <= 200; ++k) {
        r.T[k] = 0.1 * k;
        r.Y[k] = 4 * (1 - std::exp(-r.T[k] / T0));
    }
    PFArray models{};
    std::uint8_t count = 0;
    PFVector moments{}, areas{};
    FitByAreas(2, models, count, moments, areas, r);
    ASSERT_EQ(count, 9);
    EXPECT_NEAR(areas[1], T0, 2e-3);
    EXPECT_EQ(areas[0], 1);
    EXPECT_NEAR(models[1].Den[0], 1, 0);
    EXPECT_NEAR(models[1].Den[1], T0, 2e-3);
    const int orders[9][2] = {{0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {1, 2}, {1, 3}, {1, 4}, {2, 3}};
    for (int m = 1; m <= 9; ++m) {
        EXPECT_EQ(models[m].NumOrder, orders[m - 1][0]) << m;
        EXPECT_EQ(models[m].DenOrder, orders[m - 1][1]) << m;
        EXPECT_EQ(models[m].K, r.Y[200] / 2) << m;
        EXPECT_EQ(models[m].Num[0], 1);
    }

    // An odd number of intervals: the sample past the last one is not read.
    r.Count = 200;
    PFArray a{}, b{};
    std::uint8_t na = 0, nb = 0;
    r.Y[200] = 0;
    FitByAreas(2, a, na, moments, areas, r);
    r.Y[200] = 1e9;
    FitByAreas(2, b, nb, moments, areas, r);
    ASSERT_EQ(na, 9);
    for (int m = 1; m <= 9; ++m)
        for (int i = 0; i <= 5; ++i)
            EXPECT_EQ(a[m].Den[i], b[m].Den[i]) << m << " " << i;

    // A final value of 0 and a single sample write nothing.
    count = 0;
    r.Y[199] = 0;
    FitByAreas(1, models, count, moments, areas, r);
    r.Count = 1;
    FitByAreas(1, models, count, moments, areas, r);
    EXPECT_EQ(count, 0);
}

// ---- loop simulation ----

TEST_F(AnalysisTest, SimulationRecordsItsTablesOnTheGivenStep)
{
    runtime().dt = 0.5;
    TablPK Y1, E1, U1, Y2, E2, U2;
    const TASRdata& d = ASRdata();
    ASSERT_EQ(SimulationTimeStep(d), 0.002);
    SimulateLoop(d, SimulationTimeStep(d), Y1, E1, U1, Y2, E2, U2);
    EXPECT_EQ(runtime().dt, 0.5);
    EXPECT_EQ(Y1.Count, 20);
    EXPECT_EQ(U1.Count, 20);
    EXPECT_EQ(Y2.Count, 200);
    for (int k = 0; k < 20; ++k)
        EXPECT_NEAR(Y1.T[k], k, 1e-9);
    for (int k = 0; k < 200; ++k)
        EXPECT_NEAR(Y2.T[k], 0.1 * k, 1e-9);
    // The error is taken one simulation step before the output it records.
    for (int k = 0; k < 20; ++k)
        EXPECT_NEAR(E1.Y[k], d.SetPoint - Y1.Y[k], 0.01) << k;
    EXPECT_EQ(E1.Y[0], 1);
    // The delay holds the output at y0 for its first 0.5 s.
    EXPECT_EQ(Y2.Y[4], 0);
    EXPECT_GT(Y2.Y[199], 0.1);
}

TEST_F(AnalysisTest, PiLoopSettlesAtItsSetPoint)
{
    TASRdata d = ASRdata();
    d.Steps = 200;
    d.H = 1;
    d.SetPoint = 2;
    TablPK Y1, E1, U1, Y2, E2, U2;
    SimulateLoop(d, SimulationTimeStep(d), Y1, E1, U1, Y2, E2, U2);
    EXPECT_EQ(Y1.Count, 200);
    EXPECT_NEAR(Y1.Y[199], 2, 1e-3);
    EXPECT_NEAR(E1.Y[199], 0, 1e-3);
    EXPECT_NEAR(U1.Y[199], 2 / 2.8, 1e-3);

    // Longer runs are clamped to the table; a smaller step covers less.
    d.Steps = 1000;
    SimulateLoop(d, SimulationTimeStep(d), Y1, E1, U1, Y2, E2, U2);
    EXPECT_EQ(Y1.Count, 200);
    EXPECT_EQ(Y2.Count, 200);
    d.Steps = 20;
    SimulateLoop(d, 0.001, Y1, E1, U1, Y2, E2, U2);
    EXPECT_EQ(Y1.Count, 11);
    EXPECT_EQ(Y2.Count, 101);
}

TEST_F(AnalysisTest, EmptyRunsWriteEmptyTables)
{
    struct Case {
        int steps;
        double h, dt;
    };
    const Case cases[] = {{0, 1, 0.002}, {-5, 1, 0.002}, {20, 0, 0.002}, {20, 1, 0}, {20, 1, -1}};
    for (const auto& c : cases) {
        TASRdata d = ASRdata();
        d.Steps = c.steps;
        d.H = c.h;
        TablPK t[6];
        for (auto& x : t)
            x.Count = 9;
        runtime().dt = 0.7;
        SimulateLoop(d, c.dt, t[0], t[1], t[2], t[3], t[4], t[5]);
        for (auto& x : t)
            EXPECT_EQ(x.Count, 0) << c.steps << " " << c.h << " " << c.dt;
        for (auto& x : t)
            x.Count = 9;
        SimulateSwitchingLoop(d, c.dt, t[0], t[1], t[2], t[3], t[4], t[5]);
        for (auto& x : t)
            EXPECT_EQ(x.Count, 0);
        EXPECT_EQ(runtime().dt, 0.7);
    }
}

TEST_F(AnalysisTest, TwoPositionRelayHoldsBetweenItsThresholds)
{
    TASRdata d = ASRdata();
    d.Kind = 3;
    d.SetPoint = 5;
    d.Tau = 0;
    d.Steps = 200;
    TablPK Y1, E1, U1, Y2, E2, U2;
    SimulateSwitchingLoop(d, SimulationTimeStep(d), Y1, E1, U1, Y2, E2, U2);
    ASSERT_EQ(Y2.Count, 200);
    for (int k = 0; k < 200; ++k) {
        const double e = E2.Y[k];
        const double u = U2.Y[k];
        EXPECT_TRUE(u == d.OutHigh || u == d.OutLow) << k;
        if (e > d.RelayHigh) {
            EXPECT_EQ(u, d.OutHigh) << k;
        } else if (e < d.RelayLow) {
            EXPECT_EQ(u, d.OutLow) << k;
        }
    }
    EXPECT_EQ(U2.Y[0], d.OutHigh);
    // It switches both ways on its way.
    bool low = false;
    for (int k = 0; k < 200; ++k)
        low = low || U2.Y[k] == d.OutLow;
    EXPECT_TRUE(low);

    d.Kind = 4;
    SimulateSwitchingLoop(d, SimulationTimeStep(d), Y1, E1, U1, Y2, E2, U2);
    for (int k = 0; k < 200; ++k)
        if (E2.Y[k] > d.DeadLow && E2.Y[k] < d.DeadHigh) {
            EXPECT_EQ(U2.Y[k], 0) << k;
        }
}

TEST_F(AnalysisTest, SimulationLeavesTheSharedGeneratorAlone)
{
    runtime().seedRandom(42);
    const double first = runtime().random();
    runtime().seedRandom(42);
    TablPK Y1, E1, U1, Y2, E2, U2;
    SimulateLoop(ASRdata(), SimulationTimeStep(ASRdata()), Y1, E1, U1, Y2, E2, U2);
    blockWave wave;
    wave.Init(10, 0);
    for (int i = 0; i < 1000; ++i) {
        const double v = wave.Next();
        ASSERT_GE(v, -2);
        ASSERT_LT(v, 2);
    }
    EXPECT_EQ(runtime().random(), first);
}
