/*
 * Drives three blocks through runtime().dt. block2 is a second-order block: Configure or
 * SetCoefficients turn s-polynomials into the coefficients CX0..CY2, and Step runs the difference
 * equation on the state X1, Y1, X2, Y2. blockT is a delay ring that returns its fill value until
 * the delay has passed, then the delayed samples. blockN is an n-order block whose Discretise
 * fills InCoef and OutCoef from Num, Den and K. Refused builds must leave coefficients and state
 * untouched, and the tests check the ring's indices before use.
 */
#include "calc/tau2.h"

#include "core/mcCreate.h"
#include "core/mcError.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace mivo;

namespace {

class BlockTest : public ::testing::Test {
protected:
    void SetUp() override { resetRuntime(); }
};

// Gathers the five difference-equation coefficients so two blocks, or one block before and after,
// can be compared in one expression.
std::vector<double> coefficients(const block2& b) { return {b.CX0, b.CX1, b.CX2, b.CY1, b.CY2}; }

} // namespace

TEST_F(BlockTest, FirstOrderLagStepsLikeItsDiscreteImage)
{
    block2 b;
    // The discrete image is y = x/11 + (10/11)·y1, with CY1 stored positive. After n unit steps, y
    // = 1 - (10/11)ⁿ. For example, the first step gives 1/11.
    ASSERT_TRUE(b.SetCoefficients(1, 1, 10, 0, 1, 0, 0)); // 1 / (10 s + 1), dt 1
    EXPECT_DOUBLE_EQ(b.CX0, 1.0 / 11);
    EXPECT_DOUBLE_EQ(b.CY1, 10.0 / 11);
    EXPECT_EQ(b.CX1, 0);
    EXPECT_EQ(b.CX2, 0);
    EXPECT_EQ(b.CY2, 0);
    for (int n = 1; n <= 30; ++n)
        ASSERT_NEAR(b.Step(1.0), 1.0 - std::pow(10.0 / 11, n), 1e-14) << n;

    // The time step is read when the block is built.
    runtime().dt = 2;
    // With dt = 2, 10(1 - 1/z)/2 + 1 = 6 - 5/z, so CX0 = 1/6 and CY1 = 5/6.
    ASSERT_TRUE(b.SetCoefficients(1, 1, 10, 0, 1, 0, 0));
    EXPECT_DOUBLE_EQ(b.CX0, 2.0 / 12);
    EXPECT_DOUBLE_EQ(b.CY1, 10.0 / 12);
}

TEST_F(BlockTest, ConfigureFindsIntegratorsAndGain)
{
    struct Case {
        double K, a0, a1, a2, b0;
        int integrators;
        double gain;
    };
    // Leading denominator terms below the cut-off (1e-9 here, but not 1e-8) count as integrators.
    // The gain is K·b0 over the first remaining term, for example 3·4/5 with two integrators.
    const Case cases[] = {
        {3, 2, 1, 1, 4, 0, 6},
        {3, 0, 1, 5, 4, 1, 12},
        {3, 0, 0, 5, 4, 2, 12.0 / 5},
        {3, 1e-9, 1e-9, 5, 4, 2, 12.0 / 5},
        {3, 1e-8, 2, 5, 4, 0, 3 * 4 / 1e-8},
    };
    for (const auto& c : cases) {
        block2 b;
        // The last four arguments seed X1, Y1, X2 and Y2, as the state check below confirms.
        ASSERT_TRUE(b.Configure(c.K, c.a0, c.a1, c.a2, c.b0, 0, 0, 1, 2, 3, 4)) << c.a0 << " " << c.a1;
        EXPECT_EQ(b.Integrators, c.integrators) << c.a0 << " " << c.a1;
        EXPECT_DOUBLE_EQ(b.Gain, c.gain) << c.a0 << " " << c.a1;
        EXPECT_EQ((std::vector<double>{b.X1, b.Y1, b.X2, b.Y2}), (std::vector<double>{1, 2, 3, 4}));
    }

    block2 pass;
    // K = 1, a0 = 1 and b0 = 1 with every other term zero give CX0 = 1 and all else 0, so Step
    // returns its input unchanged.
    ASSERT_TRUE(pass.Configure(1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0));
    EXPECT_EQ(coefficients(pass), (std::vector<double>{1, 0, 0, 0, 0}));
    EXPECT_EQ(pass.Step(5), 5);
}

TEST_F(BlockTest, SecondOrderBlockSettlesAtItsStaticGain)
{
    runtime().dt = 0.5;
    block2 b;
    // The static gain is K·b0/a0 = 2·1.5/1 = 3, and 400 steps of a unit input settle onto it.
    ASSERT_TRUE(b.Configure(2, 1, 3, 2, 1.5, 0.7, 0.2, 0, 0, 0, 0));
    double y = 0;
    for (int n = 0; n < 400; ++n)
        y = b.Step(1.0);
    EXPECT_NEAR(y, b.Gain, 1e-12);
    EXPECT_DOUBLE_EQ(b.Gain, 3);
}

TEST_F(BlockTest, DiscretisationThatWouldDivideByZeroIsRefused)
{
    block2 b;
    ASSERT_TRUE(b.Configure(1, 1, 10, 0, 1, 0, 0, 1, 1, 1, 1));
    const std::vector<double> before = coefficients(b);
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // These are refused: an all-zero denominator, a NaN gain, integrator terms leaving no gain,
    // and a time step of zero.
    EXPECT_FALSE(b.SetCoefficients(1, 0, 0, 0, 1, 0, 0));
    EXPECT_FALSE(b.SetCoefficients(nan, 1, 1, 0, 1, 0, 0));
    EXPECT_FALSE(b.Configure(1, 0, 0, 0, 1, 0, 0, 9, 9, 9, 9));
    // Denominator not zero at dt, but no gain: both integrator terms near zero and a2 = 0.
    EXPECT_FALSE(b.Configure(1, 1e-9, 0, 0, 1, 0, 0, 9, 9, 9, 9));
    runtime().dt = 0;
    EXPECT_FALSE(b.SetCoefficients(1, 1, 10, 0, 1, 0, 0));

    // Every refusal leaves the coefficients, Integrators, Gain and state from the first Configure
    // unchanged.
    EXPECT_EQ(coefficients(b), before);
    EXPECT_EQ(b.Integrators, 0);
    EXPECT_EQ(b.Gain, 1);
    EXPECT_EQ(b.Y1, 1);
}

TEST_F(BlockTest, ClampedStepKeepsTheClampedOutput)
{
    block2 b;
    ASSERT_TRUE(b.Configure(1, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0));
    // The output 12 is clamped to 10, and the clamped value, not the raw one, is stored as Y1. The
    // raw input is kept in X1.
    EXPECT_EQ(b.StepClamped(12, 0, 10), 10);
    EXPECT_EQ(b.Y1, 10);
    EXPECT_EQ(b.X1, 12);
    EXPECT_EQ(b.StepClamped(-3, 0, 10), 0);
    EXPECT_EQ(b.Y1, 0);
    EXPECT_EQ(b.Y2, 10);

    block2 copy;
    // Assign copies the coefficients, the four state values and Gain.
    copy.Assign(b);
    EXPECT_EQ(coefficients(copy), coefficients(b));
    EXPECT_EQ((std::vector<double>{copy.X1, copy.Y1, copy.X2, copy.Y2, copy.Gain}),
              (std::vector<double>{-3, 0, 12, 10, 1}));
}

TEST_F(BlockTest, DelayLengthsAndSamplesOfDelay)
{
    struct Case {
        double steps; // delay / dt
        int length;
        int delay; // samples
    };
    // In every case, the delay in samples is Length - 1, or 0 when Length is 0. Each case is run
    // at dt 1 and 2, so Length depends only on delay/dt.
    const Case cases[] = {
        {0, 0, 0}, {0.4, 1, 0}, {1, 2, 1}, {1.5, 2, 1}, {2, 2, 1},
        {2.2, 3, 2}, {3, 4, 3}, {4, 4, 3}, {-5, 0, 0},
    };
    for (double dt : {1.0, 2.0}) {
        runtime().dt = dt;
        for (const auto& c : cases) {
            blockT line;
            // The fill value -1 is returned until more pushes than the delay have been made.
            ASSERT_TRUE(line.Init(c.steps * dt, -1));
            EXPECT_EQ(line.Length, c.length) << c.steps << " dt " << dt;
            for (int i = 1; i <= 10; ++i)
                ASSERT_EQ(line.Push(i), i > c.delay ? i - c.delay : -1) << c.steps << " dt " << dt << " push " << i;
        }
    }
}

TEST_F(BlockTest, DelayLineReturnsFillThenTheDelayedSamples)
{
    blockT line;
    // A delay of 3 at dt 1 gives Length 4: three fill values, then the samples pushed three steps
    // earlier.
    ASSERT_TRUE(line.Init(3, 7));
    EXPECT_EQ(line.Length, 4);
    std::vector<double> out;
    for (double x : {1, 2, 3, 4, 5})
        out.push_back(line.Push(x));
    EXPECT_EQ(out, (std::vector<double>{7, 7, 7, 1, 2}));
    EXPECT_EQ(line.Time, 3);

    blockT negative;
    // A negative delay gives no delay at all, so Push returns its input.
    ASSERT_TRUE(negative.Init(-2, 7));
    EXPECT_EQ(negative.Time, 0);
    EXPECT_EQ(negative.Push(4), 4);
}

TEST_F(BlockTest, CopiedDelayLinesOwnTheirRing)
{
    blockT a;
    ASSERT_TRUE(a.Init(3, 0));
    a.Push(1);
    a.Push(2);
    blockT b;
    // Both Assign and copy construction give the copy its own ring. Later pushes into a do not
    // show up in b or c, which still hold a's two earlier samples.
    b.Assign(a);
    blockT c = a;
    EXPECT_EQ(a.Push(3), 0);
    EXPECT_EQ(a.Push(4), 1);
    for (blockT* line : {&b, &c}) {
        EXPECT_EQ(line->Push(30), 0);
        EXPECT_EQ(line->Push(40), 1);
        EXPECT_EQ(line->Push(50), 2);
        EXPECT_EQ(line->Push(60), 30);
    }
    EXPECT_EQ(a.Push(5), 2);

    // After Clear, the ring is empty and Push passes its input straight through.
    a.Clear();
    EXPECT_EQ(a.Length, 0);
    EXPECT_TRUE(a.Items.empty());
    EXPECT_EQ(a.Push(8), 8);
    // A delay of 2 at dt 1 gives one sample of delay, filled with 5.
    ASSERT_TRUE(a.Reinit(2, 5));
    EXPECT_EQ(a.Push(8), 5);
    EXPECT_EQ(a.Push(9), 8);
}

TEST_F(BlockTest, DelayLinesThatCannotBeSizedPassTheirInput)
{
    struct Case {
        double dt, delay;
        bool ok;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {0, 5, false},   {0, 0, true},       {1, 1e9, false}, {1, inf, false},
        {1, nan, false}, {nan, 3, false},    {-1, 3, true},   {1, blockT::kMaxLength - 1, true},
    };
    for (const auto& c : cases) {
        runtime().dt = c.dt;
        blockT line;
        EXPECT_EQ(line.Init(c.delay, 0), c.ok) << c.dt << " " << c.delay;
        // Where no ring of at least two slots was built, whether Init succeeded or not, Push
        // returns its input.
        if (line.Length < 2) {
            EXPECT_EQ(line.Push(3), 3) << c.dt << " " << c.delay;
        }
    }
}

TEST_F(BlockTest, CorruptedRingIsRefusedNotOverrun)
{
    blockT line;
    ASSERT_TRUE(line.Init(3, 0));
    // A Length beyond the ring, or a Position of 0, makes Push and Assign throw EListIndexError
    // rather than index past Items.
    line.Length = 9;
    EXPECT_THROW(line.Push(1), EListIndexError);
    blockT copy;
    EXPECT_THROW(copy.Assign(line), EListIndexError);
    line.Length = 4;
    line.Position = 0;
    EXPECT_THROW(line.Push(1), EListIndexError);
}

TEST_F(BlockTest, NOrderBlockDiscretisation)
{
    blockN b;
    b.Init();
    b.Den[0] = 1;
    b.Den[1] = 1;
    b.Num[0] = 1;
    // Den (1, 1) is 1 + s, and 1 + (1 - 1/z) = 2 - 1/z. This gives InCoef 0.5 and OutCoef (1,
    // -0.5). Unlike CY1 in block2, OutCoef keeps the denominator's sign.
    ASSERT_TRUE(b.Discretise());
    EXPECT_DOUBLE_EQ(b.InCoef[0], 0.5);
    EXPECT_DOUBLE_EQ(b.OutCoef[0], 1);
    EXPECT_DOUBLE_EQ(b.OutCoef[1], -0.5);
    for (int k = 2; k <= 10; ++k)
        EXPECT_EQ(b.OutCoef[k], 0) << k;
    // y1 = 0.5·1 = 0.5, then y2 = 0.5·1 + 0.5·0.5 = 0.75.
    EXPECT_DOUBLE_EQ(b.Step(1), 0.5);
    EXPECT_DOUBLE_EQ(b.Step(1), 0.75);
}

TEST_F(BlockTest, NOrderBlockMatchesTheSecondOrderBlock)
{
    runtime().dt = 0.7;
    block2 b2;
    // The same K, Den and Num given to both blocks must produce the same output sequence, which
    // ties the Configure argument order to K, Den and then Num.
    ASSERT_TRUE(b2.Configure(1.5, 1, 3, 2, 2, 0.5, 0.25, 0, 0, 0, 0));
    blockN bn;
    bn.Init();
    bn.K = 1.5;
    bn.Den = {1, 3, 2};
    bn.Num = {2, 0.5, 0.25};
    ASSERT_TRUE(bn.Discretise());
    for (int n = 0; n < 50; ++n) {
        const double x = std::sin(n * 0.3) + (n > 10 ? 1 : 0);
        ASSERT_NEAR(bn.Step(x), b2.Step(x), 1e-12) << n;
    }
}

TEST_F(BlockTest, NOrderBlockSettlesAtItsGainAndRefusesAVanishingDenominator)
{
    blockN b;
    b.Init();
    b.Den = {1, 3, 3, 1}; // (s + 1)^3
    b.Num = {2};
    b.K = 1.5;
    // The gain is K·Num[0]/Den[0] = 1.5·2/1 = 3, and 300 unit steps settle onto it.
    ASSERT_TRUE(b.Discretise());
    double y = 0;
    for (int n = 0; n < 300; ++n)
        y = b.Step(1);
    EXPECT_NEAR(y, 3, 1e-12);

    // Keeps the coefficients, so the test can check that the refused calls below leave them
    // unchanged.
    const PFVector in = b.InCoef;
    const PFVector out = b.OutCoef;
    blockN zero;
    zero.Init();
    EXPECT_FALSE(zero.Discretise());
    b.Den = {1, -1}; // vanishes at s = 1/dt
    EXPECT_FALSE(b.Discretise());
    b.Den = {1, 1};
    runtime().dt = 0;
    // A time step of zero is refused even for a valid denominator.
    EXPECT_FALSE(b.Discretise());
    EXPECT_EQ(b.InCoef, in);
    EXPECT_EQ(b.OutCoef, out);
}
