// The optimiser in the closed loop: a CV switched off while the loop is
// settled, every other CV inside its limits and the set point held, leaves
// the flows where they stand; a set point out of reach is approached until
// the flow that serves it reaches its limit. Each judged against the same run
// without the event.
#include "calc/closedLoop_fixture.h"

#include <limits>
#include <string>

namespace mivo::test {
namespace {

constexpr int kSettled = 300; // the loop has settled after its steps by then
constexpr int kWatch = 400;   // cycles watched after the switch-off

class OptimiserInTheLoop : public ClosedLoopCycle {
protected:
    void SetUp() override
    {
        ClosedLoopCycle::SetUp();
        readStepAtOnce = true;
    }

    // The largest change of an MV's target that a CV's noise alone could
    // call for: 3x the noise over the MV's strongest gain.
    static double noiseOf(std::size_t r)
    {
        double widest = std::numeric_limits<double>::infinity();
        for (std::size_t j = 0; j < kCvs; ++j)
            if (kModel[r][j].k != 0.0)
                widest = std::min(widest, 3 * kNoise[j] / std::fabs(kModel[r][j].k));
        return widest;
    }
};

TEST_F(OptimiserInTheLoop, ACvSwitchedOffWhileEveryOtherIsInsideMovesNoTarget)
{
    const std::vector<Tick> base = run(1.0, kSettled + kWatch);
    ASSERT_TRUE(settled(base, kSettled - 1));
    for (std::size_t j = 0; j < kCvs; ++j) {
        SCOPED_TRACE("y" + std::to_string(j) + " off");
        TearDown();
        SetUp();
        const std::vector<Tick> changed = run(1.0, kSettled + kWatch, [&](int tick) {
            if (tick == kSettled)
                cvs[j]->SetReqMode(cmInactive);
        });
        ASSERT_FALSE(changed[kSettled].cvOn[j]);
        for (std::size_t r = 0; r < kMvs; ++r) {
            SCOPED_TRACE("u" + std::to_string(r));
            const double before = changed[kSettled - 1].target[r];
            double fromBefore = 0.0;
            double fromBase = 0.0;
            for (std::size_t t = kSettled; t < changed.size(); ++t) {
                fromBefore = std::max(fromBefore, std::fabs(changed[t].target[r] - before));
                fromBase = std::max(fromBase, std::fabs(changed[t].target[r] - base[t].target[r]));
            }
            EXPECT_LE(fromBefore, noiseOf(r));
            EXPECT_LE(fromBase, noiseOf(r));
        }
        // The CVs still on stay inside their limits, the set point's band for y0.
        for (std::size_t k = 0; k < kCvs; ++k) {
            if (k == j)
                continue;
            const TVar& y = *cvs[k];
            const double lo = k == 0 ? y.sv - y.softdeltamin : y.controll;
            const double hi = k == 0 ? y.sv + y.softdeltamax : y.controlh;
            int outside = 0;
            for (std::size_t t = kSettled; t < changed.size(); ++t)
                outside += changed[t].y[k] < lo - 2 * kNoise[k] || changed[t].y[k] > hi + 2 * kNoise[k];
            EXPECT_EQ(outside, 0) << "y" << k;
        }
    }
}

// A column of three flows and three CVs held at set points around `at`. y1
// follows u2 alone (0.025 a unit), which moves y2 too, so that u0 makes up
// for each move of u2; u2 may go up to 23 from 20, the other two from 10 to
// 30. The model's gains are off unevenly (u0's x0.8, u2's into y1 x1.1).
// The plant rests at its set points without noise, so the flows still stand
// at their initial values when the step comes, and a descent started from
// those values finds the present point again.
class UnreachableSetPoint : public ShapedLoop {
protected:
    static constexpr int kStep = 50;
    static constexpr int kRun = 600;
    static constexpr double kGain = 0.025; // of u2 into y1, in the plant
    static constexpr double kHigh = 23;   // u2's high working limit

    struct Run {
        std::vector<std::array<double, 3>> y, u;
    };
    // The loop at `at`; y1's set point raised by `step` at kStep.
    Run runAt(double at, double step)
    {
        shapeCell = [](std::int32_t i, std::int32_t j, TETF& c) {
            if (i == 1)
                c.k *= 0.8;
            if (i == 3 && j == 2)
                c.k *= 1.1;
        };
        shape({.cells = {{{0.0, 1, 0}, {0.0, 1, 0}, {-0.75, 12, 4}},
                         {{-0.58, 8, 2}, {0.0, 1, 0}, {0.92, 10, 5}},
                         {{0.0, 1, 0}, {kGain, 20, 8}, {-0.05, 12, 5}}},
               .inputStart = {20, 20, 20},
               .cvStart = {at, at, at},
               .noise = {0.0, 0.0, 0.0},
               .mvs = 3},
              1.0);
        for (std::size_t r = 0; r < 3; ++r) {
            limits(*ins[r], 0, 40, r == 2 ? 17 : 10, r == 2 ? kHigh : 30);
            ins[r]->maxmoveup = ins[r]->maxmovedown = 0.5;
        }
        for (TVar* y : outs) {
            y->optimizationdirect = 4;
            y->sv = at;
            y->softdeltamin = y->softdeltamax = 0.01;
            y->calibrationhilimit = y->calibrationlolimit = 0.005;
        }
        start();
        Run out;
        for (int t = 0; t < kRun; ++t) {
            if (t == kStep)
                outs[1]->sv = at + step;
            tick();
            std::array<double, 3> y{}, u{};
            for (std::size_t k = 0; k < 3; ++k) {
                y[k] = shaped->value(static_cast<int>(k)) - at;
                u[k] = shaped->u[k];
            }
            out.y.push_back(y);
            out.u.push_back(u);
        }
        return out;
    }
};

TEST_F(UnreachableSetPoint, IsApproachedUntilItsFlowReachesItsLimitAtEveryOffset)
{
    // Raised by 0.1, y1 would need u2 at 24; at 23 it ends 0.025 short.
    const double least = 0.1 - kGain * (kHigh - 20);
    for (double at : {0.0, 100.0, -100.0}) {
        SCOPED_TRACE("at " + std::to_string(at));
        TearDown();
        SetUp();
        const Run without = runAt(at, 0.0);
        TearDown();
        SetUp();
        const Run raised = runAt(at, 0.1);
        // u2 reaches its limit and stays there to the end of the run.
        int reached = kRun;
        while (reached > 0 && raised.u[static_cast<std::size_t>(reached - 1)][2] >= kHigh - 1e-4)
            --reached;
        EXPECT_LE(reached, kStep + 30) << "u2 at its limit from tick " << reached;
        // y1 as near its set point as u2's limit allows from 100 ticks after
        // the step on; y0 and y2 held nearly as in the run without it.
        double y1Far = 0.0;
        std::array<double, 3> sumWith{}, sumWithout{};
        for (std::size_t t = 0; t < static_cast<std::size_t>(kRun); ++t) {
            if (t >= static_cast<std::size_t>(kStep) + 100)
                y1Far = std::max(y1Far, std::fabs(raised.y[t][1] - (0.1 - least)));
            for (std::size_t k : {0u, 2u}) {
                sumWith[k] += std::fabs(raised.y[t][k]);
                sumWithout[k] += std::fabs(without.y[t][k]);
            }
        }
        EXPECT_LE(y1Far, 0.005);
        for (std::size_t k : {0u, 2u})
            EXPECT_LE(sumWith[k] / kRun, sumWithout[k] / kRun + 0.01) << "y" << k;
    }
}

} // namespace
} // namespace mivo::test
