/*
 * Checks the two polynomial conversions between a continuous transfer function and its discrete
 * image. ContinuousToDiscrete takes s-coefficients and a period T and writes z⁻¹-coefficients.
 * DiscreteToContinuous maps them back, and DiscreteToContinuousAt is the same but takes the lead
 * index from the caller. Every expected number fits the substitution s = (1 - 1/z)/T, followed by
 * scaling so the leading denominator coefficient is 1. The tests also cover how leading zeros
 * become integrators and which orders are refused.
 */
#include "calc/tau2.h"

#include "core/mcCreate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <vector>

using namespace mivo;

namespace {

// Builds a coefficient array in ascending powers, so index 0 holds the constant term. Because v is
// value-initialised, every slot after the given values is zero.
NumVector poly(std::initializer_list<double> xs)
{
    NumVector v{};
    std::size_t k = 0;
    for (double x : xs)
        v[k++] = x;
    return v;
}

// Fills every slot with a sentinel, so a test can see which coefficients a conversion left
// untouched.
NumVector filled(double x)
{
    NumVector v;
    v.fill(x);
    return v;
}

// Returns the n + 1 coefficients at indices 0..n, which is a whole polynomial of order n.
std::vector<double> head(const NumVector& v, int n) { return {v.begin(), v.begin() + n + 1}; }

// Compares coefficients 0..n with a relative tolerance of 1e-9, floored at an absolute 1e-9 for
// values smaller than 1 in magnitude.
void expectNear(const NumVector& got, const NumVector& want, int n, const char* what)
{
    for (int k = 0; k <= n; ++k)
        EXPECT_NEAR(got[static_cast<std::size_t>(k)], want[static_cast<std::size_t>(k)],
                    1e-9 * std::max(1.0, std::fabs(want[static_cast<std::size_t>(k)])))
            << what << "[" << k << "]";
}

class ConversionTest : public ::testing::Test {
protected:
    // Resets the shared runtime before each test, so every test starts from the same settings.
    void SetUp() override { resetRuntime(); }
};

} // namespace

TEST_F(ConversionTest, FirstOrderLagToDiscreteAndBack)
{
    NumVector numD = filled(99);
    NumVector denD = filled(99);
    // For 1/(10s + 1) at T = 1, the denominator 1 + 10(1 - 1/z) = 11 - 10/z. Dividing by 11 gives
    // den (1, -10/11) and num 1/11.
    ASSERT_TRUE(ContinuousToDiscrete(0, 1, poly({1}), poly({1, 10}), numD, denD, 1));
    EXPECT_DOUBLE_EQ(numD[0], 1.0 / 11);
    EXPECT_DOUBLE_EQ(denD[0], 1);
    EXPECT_DOUBLE_EQ(denD[1], -10.0 / 11);
    EXPECT_EQ(numD[1], 99) << "above the order nothing is written";
    EXPECT_EQ(denD[2], 99);

    NumVector num = filled(99);
    NumVector den = filled(99);
    // Feeding the discrete image back with the same orders and T recovers 1/(10s + 1) exactly.
    // Again, nothing above the order is written.
    ASSERT_TRUE(DiscreteToContinuous(0, 1, numD, denD, num, den, 1));
    EXPECT_DOUBLE_EQ(num[0], 1);
    EXPECT_DOUBLE_EQ(den[0], 1);
    EXPECT_DOUBLE_EQ(den[1], 10);
    EXPECT_EQ(num[1], 99);
    EXPECT_EQ(den[2], 99);
}

TEST_F(ConversionTest, RoundTripsKeepTheContinuousModel)
{
    struct Case {
        const char* name;
        int A, B;
        NumVector num, den;
        double T;
    };
    const Case cases[] = {
        // The middle coefficient of the discrete denominator comes back as
        // exactly 0: it is no integrator, as it does not lead.
        {"1/(s^2+1), T 1", 0, 2, poly({1}), poly({1, 0, 1}), 1},
        {"1/(s^2+1), T 0.5", 0, 2, poly({1}), poly({1, 0, 1}), 0.5},
        {"1/(10s+1), T 2", 0, 1, poly({1}), poly({1, 10}), 2},
        {"(2s+1)/(3s^2+4s+1), T 0.1", 1, 2, poly({1, 2}), poly({1, 4, 3}), 0.1},
        {"(s+3)/((s+1)^3), T 0.25", 1, 3, poly({3, 1}), poly({1, 3, 3, 1}), 0.25},
    };
    // Each case goes continuous to discrete and back with the same orders and period, then must
    // match the original to the relative tolerance of expectNear.
    for (const auto& c : cases) {
        NumVector numD{}, denD{}, num{}, den{};
        ASSERT_TRUE(ContinuousToDiscrete(c.A, c.B, c.num, c.den, numD, denD, c.T)) << c.name;
        ASSERT_TRUE(DiscreteToContinuous(c.A, c.B, numD, denD, num, den, c.T)) << c.name;
        expectNear(num, c.num, c.A, c.name);
        expectNear(den, c.den, c.B, c.name);
    }
}

TEST_F(ConversionTest, ToDiscreteEdgeCases)
{
    NumVector num{}, den{};
    // A numerator typed as one number with order 1.
    ASSERT_TRUE(ContinuousToDiscrete(1, 1, poly({1}), poly({1, 10}), num, den, 1));
    EXPECT_EQ(num[1], 0);

    // No denominator: lead 1, the numerator pushed through the substitution.
    ASSERT_TRUE(ContinuousToDiscrete(1, 0, poly({1, 2}), poly({}), num, den, 2));
    EXPECT_EQ(head(num, 1), (std::vector<double>{2, -1}));
    EXPECT_EQ(den[0], 1);

    // The constant term of the denominator is taken as 1.
    NumVector num2{}, den2{};
    // Denominators 2 + 10s and 1 + 10s give identical results, so the given constant term plays no
    // part.
    ASSERT_TRUE(ContinuousToDiscrete(0, 1, poly({1}), poly({2, 10}), num, den, 1));
    ASSERT_TRUE(ContinuousToDiscrete(0, 1, poly({1}), poly({1, 10}), num2, den2, 1));
    EXPECT_EQ(head(num, 0), head(num2, 0));
    EXPECT_EQ(head(den, 1), head(den2, 1));

    // 1 - s vanishes at s = 1/T: no finite discrete model.
    EXPECT_FALSE(ContinuousToDiscrete(0, 1, poly({1}), poly({1, -1}), num, den, 1));
    EXPECT_TRUE(std::isinf(num[0]) || std::isnan(num[0]));
}

TEST_F(ConversionTest, LeadingZerosOfTheDenominatorAreIntegrators)
{
    struct Case {
        const char* name;
        int B;
        NumVector denD;
        double num0;
        std::vector<double> den;
    };
    const double T = 2;
    const Case cases[] = {
        {"1 - 1/z", 1, poly({1, -1}), 1, {0, T}},
        {"(1 - 1/z)^2", 2, poly({1, -2, 1}), 1, {0, 0, T * T}},
        {"(1 - 1/z)(1 - 0.5/z)", 2, poly({1, -1.5, 0.5}), 2, {0, T, T * T}},
    };
    for (const auto& c : cases) {
        NumVector num{}, den{};
        // Substituting 1/z = 1 - sT, the third case gives sT(0.5 + 0.5sT). Its lead is zero, so
        // the first nonzero term 0.5T becomes the lead. Dividing by 0.5 gives den (0, T, T²) and
        // num 2.
        ASSERT_TRUE(DiscreteToContinuous(0, c.B, poly({1}), c.denD, num, den, T)) << c.name;
        EXPECT_EQ(head(den, c.B), c.den) << c.name;
        EXPECT_EQ(num[0], c.num0) << c.name;
    }
}

TEST_F(ConversionTest, ALeadCoefficientCountsAsZeroOnlyBelowOneHundredMillionth)
{
    // W = (5e-8, -9, 10): 5e-8 is no zero, so no integrator; the lead is 5e-8.
    NumVector num{}, den{};
    // Here 1/z = 1 - s turns (1, a, 10) into (11 + a, -(a + 20), 10) in powers of s. With a = -11
    // + 5e-8, the constant 5e-8 is kept as the lead.
    ASSERT_TRUE(DiscreteToContinuous(0, 2, poly({1}), poly({1, -11 + 5e-8, 10}), num, den, 1));
    EXPECT_EQ(den[0], 1);
    const double lead = 1 + (-11 + 5e-8) + 10;
    EXPECT_NEAR(num[0], 1 / lead, 1e-6 / lead);
    EXPECT_NEAR(den[1], -(-11 + 5e-8 + 20) / lead, 1e-6 / lead);
    EXPECT_NEAR(den[2], 10 / lead, 1e-6 / lead);

    // W = (5e-9, -9, 10): below 1e-8, one integrator, the lead is -9.
    ASSERT_TRUE(DiscreteToContinuous(0, 2, poly({1}), poly({1, -11 + 5e-9, 10}), num, den, 1));
    // The constant 5e-9 falls below the cut-off, so den[0] is written as 0 and everything is
    // divided by the s-coefficient -(9 + 5e-9).
    EXPECT_EQ(den[0], 0);
    EXPECT_NEAR(den[1], 1, 1e-12);
    EXPECT_NEAR(den[2], 10 / -(9 + 5e-9), 1e-12);
    EXPECT_NEAR(num[0], 1 / -(9 + 5e-9), 1e-12);

    // Large coefficients: W = (1e-3, about -1e10, 1e10) has no zero lead.
    ASSERT_TRUE(DiscreteToContinuous(0, 2, poly({1}), poly({1, 1e-3 - 1 - 1e10, 1e10}), num, den, 1));
    // The cut-off is absolute: 1e-3 counts as nonzero even next to coefficients near 1e10.
    EXPECT_EQ(den[0], 1);

    // Only the leading run counts: W = (0.5, 0, 0.5) is 1 + s^2 scaled, not
    // a double integrator.
    ASSERT_TRUE(DiscreteToContinuous(0, 2, poly({1}), poly({1, -1, 0.5}), num, den, 1));
    EXPECT_EQ(head(den, 2), (std::vector<double>{1, 0, 1}));
    EXPECT_EQ(num[0], 2);
}

TEST_F(ConversionTest, LeadIndexGivenByTheCaller)
{
    const NumVector numD = poly({1.0 / 11});
    const NumVector denD = poly({1, -10.0 / 11});
    NumVector num{}, den{}, numAt{}, denAt{};
    ASSERT_TRUE(DiscreteToContinuous(0, 1, numD, denD, num, den, 1));
    ASSERT_TRUE(DiscreteToContinuousAt(0, 1, 0, numD, denD, numAt, denAt, 1));
    EXPECT_EQ(head(numAt, 0), head(num, 0));
    EXPECT_EQ(head(denAt, 1), head(den, 1));

    // Lead at index 1: W = (1/11, 10/11), so everything is divided by 10/11.
    ASSERT_TRUE(DiscreteToContinuousAt(0, 1, 1, numD, denD, numAt, denAt, 1));
    // With lead index 1, den[0] is written as 0 and everything is divided by 10/11, so num =
    // (1/11)/(10/11) = 0.1.
    EXPECT_DOUBLE_EQ(numAt[0], 0.1);
    EXPECT_EQ(denAt[0], 0);
    EXPECT_DOUBLE_EQ(denAt[1], 1);

    // A lead index above the denominator order or below zero is refused.
    EXPECT_FALSE(DiscreteToContinuousAt(0, 1, 2, numD, denD, numAt, denAt, 1));
    EXPECT_FALSE(DiscreteToContinuousAt(0, 1, -1, numD, denD, numAt, denAt, 1));
}

TEST_F(ConversionTest, OrdersBeyondTheWorkMatrixAreRefused)
{
    struct Case {
        int A, B;
        bool ok;
    };
    // In these cases, orders from 0 to 99 are accepted, while 100 and negative orders are refused.
    const Case cases[] = {{100, 0, false}, {0, 100, false}, {-1, 1, false}, {1, -1, false}, {99, 99, true}};
    for (const auto& c : cases) {
        NumVector num = filled(7);
        NumVector den = filled(7);
        EXPECT_EQ(ContinuousToDiscrete(c.A, c.B, poly({1}), poly({1, 1}), num, den, 1), c.ok) << c.A << " " << c.B;
        EXPECT_EQ(DiscreteToContinuous(c.A, c.B, poly({1}), poly({1, -0.5}), num, den, 1), c.ok) << c.A << " " << c.B;
        // A refused call leaves both output arrays exactly as they were.
        if (!c.ok) {
            EXPECT_EQ(num, filled(7));
            EXPECT_EQ(den, filled(7));
        }
    }
}
