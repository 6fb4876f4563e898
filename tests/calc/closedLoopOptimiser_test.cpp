// The optimiser in the closed loop: a CV switched off while the loop is
// settled, every other CV inside its limits and the set point held, leaves
// the flows where they stand. Judged against the same run without the
// switch-off.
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

} // namespace
} // namespace mivo::test
