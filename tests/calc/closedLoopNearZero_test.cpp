// Where zero lies on a CV's scale changes nothing the controller does: the
// same loop with every CV read around 0 and around 100 ends with its
// set-point CVs within their calibration limits of their set points. The
// loop: 3 MVs, first-order responses with dead times up to 28 ticks, two CVs
// held at set points and one driven down to its low limit, a measured and an
// unmeasured disturbance of +0.5; the plant's gains as the model's and 20% off.
#include "calc/closedLoop_fixture.h"

#include <string>

namespace mivo::test {
namespace {

constexpr int kRun = 900;
constexpr int kTail = 200; // ticks averaged at the end

class NearZero : public ShapedLoop {
protected:
    // The plant's mean value of each CV over the tail, less where it should be.
    std::array<double, 3> runAt(double at, double scale)
    {
        // [input][CV]: u0, u1, u2, then d0 (measured), then one the
        // controller does not see.
        shape({.cells = {{{1.0, 10, 4}, {0.3, 15, 10}, {0.5, 20, 12}},
                         {{0.4, 12, 8}, {0.8, 10, 3}, {-0.3, 25, 28}},
                         {{0.2, 20, 15}, {-0.3, 8, 5}, {0.6, 12, 6}},
                         {{0.5, 10, 5}, {0.3, 12, 7}, {0.2, 15, 9}},
                         {{0.6, 15, 6}, {-0.4, 10, 4}, {0.3, 20, 10}}},
               .inputStart = {50, 50, 50, 10, 0},
               .cvStart = {at, at, at},
               .noise = {0.01, 0.01, 0.01},
               .mvs = 3,
               .dvs = 1},
              scale);
        for (std::size_t j = 0; j < 2; ++j) {
            TVar& y = *outs[j];
            limits(y, at - 100, at + 100, at - 5, at + 5);
            y.optimizationdirect = 4;
            y.sv = at;
            y.softdeltamin = y.softdeltamax = 0;
        }
        TVar& low = *outs[2];
        limits(low, at - 100, at + 100, at - 0.5, at + 5);
        low.optimizationdirect = 1;
        start();
        std::array<double, 3> sum{};
        for (int t = 0; t < kRun; ++t) {
            if (t == 50)
                shaped->u[3] += 0.5;
            if (t == 300)
                shaped->u[4] += 0.5;
            tick();
            if (t >= kRun - kTail)
                for (std::size_t j = 0; j < 3; ++j)
                    sum[j] += shaped->value(static_cast<int>(j));
        }
        std::array<double, 3> off{};
        for (std::size_t j = 0; j < 3; ++j)
            off[j] = sum[j] / kTail - (j < 2 ? outs[j]->sv : outs[j]->controll);
        return off;
    }
};

TEST_F(NearZero, SetPointsAtZeroAreHeldAsTheSameSetPointsAtOneHundred)
{
    for (double scale : {1.0, 1.2}) {
        SCOPED_TRACE("plant gains x" + std::to_string(scale));
        TearDown();
        SetUp();
        const std::array<double, 3> hundred = runAt(100, scale);
        TearDown();
        SetUp();
        const std::array<double, 3> zero = runAt(0, scale);
        for (std::size_t j = 0; j < 2; ++j) {
            EXPECT_LE(std::fabs(hundred[j]), outs[j]->calibrationhilimit) << "y" << j << " at 100";
            EXPECT_LE(std::fabs(zero[j]), outs[j]->calibrationhilimit) << "y" << j << " at 0";
        }
        EXPECT_GE(zero[2], -outs[2]->calibrationlolimit) << "y2 above its low limit";
        EXPECT_GE(hundred[2], -outs[2]->calibrationlolimit) << "y2 above its low limit at 100";
    }
}

} // namespace
} // namespace mivo::test
