// Where zero lies on a CV's scale changes nothing the controller does: the
// same loop with every CV read around 0 and around 100 ends with its
// set-point CVs within their calibration limits of their set points. The
// loop: 3 MVs, first-order responses with dead times up to 28 ticks, two CVs
// held at set points and one driven down to its low limit, a measured and an
// unmeasured disturbance of +0.5; the plant's gains as the model's and 20% off.
#include "calc/closedLoop_fixture.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// Loops of narrow working ranges, each run with its CVs around 0 and around
// 100 and judged over the whole run, the plant's own values without the
// noise: the CVs spend as long outside their working ranges, keep as close
// to where they are held and end as near.
class Shifted : public ShapedLoop {
protected:
    struct Case {
        const char* name;
        Shape plant;                  // around 0; the model's gains are these
        std::vector<double> flowGain; // the plant's gains of each flow, times the model's
        double work, range;           // the set-point CVs' working range and range, either side
        struct Flows {
            double move, range, work; // move limit, range and working range either side of 0
        };
        std::optional<Flows> flows;   // none: the MVs as they are made
        std::uint8_t thirdKind;       // how the third CV is held: 1 at its low limit, 3 inside its range
        std::array<double, 2> third;  // its working range, from where it stands
        int ticks;
        std::function<void(int, ResponsePlant&)> events;
    };
    struct Judged {
        std::array<double, 3> mean{}; // mean distance from its set point, or from its range
        std::array<double, 3> end{};  // mean offset over the last 100 ticks
        std::array<int, 3> outside{}; // ticks outside its working range by more than its calibration limit
    };

    Judged runAt(const Case& c, double at)
    {
        Shape s = c.plant;
        for (double& y : s.cvStart)
            y += at;
        for (std::size_t i = 0; i < c.flowGain.size(); ++i)
            for (Response& r : s.cells[i])
                r.k *= c.flowGain[i];
        const ResponsePlant::Cells model = c.plant.cells;
        shapeCell = [model](std::int32_t i, std::int32_t j, TETF& cell) {
            cell.k = model[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)].k;
        };
        shape(s, 1.0);
        if (c.flows)
            for (std::size_t r = 0; r < s.mvs; ++r) {
                TVar& u = *ins[r];
                limits(u, -c.flows->range, c.flows->range, -c.flows->work, c.flows->work);
                u.maxmoveup = u.maxmovedown = c.flows->move;
            }
        for (std::size_t j = 0; j < 2; ++j) {
            TVar& y = *outs[j];
            limits(y, at - c.range, at + c.range, at - c.work, at + c.work);
            y.optimizationdirect = 4;
            y.sv = at;
            y.softdeltamin = y.softdeltamax = 0;
        }
        TVar& third = *outs[2];
        limits(third, at - c.range, at + c.range, at + c.third[0], at + c.third[1]);
        third.optimizationdirect = c.thirdKind;
        start();
        Judged j;
        const int tail = c.ticks - 100;
        for (int t = 0; t < c.ticks; ++t) {
            c.events(t, *shaped);
            tick();
            for (std::size_t k = 0; k < 3; ++k) {
                const TVar& y = *outs[k];
                const double v = shaped->value(static_cast<int>(k));
                double off = 0;
                if (y.optimizationdirect == 4)
                    off = v - y.sv;
                else if (v < y.controlmin)
                    off = v - y.controlmin;
                else if (v > y.controlmax)
                    off = v - y.controlmax;
                j.mean[k] += std::fabs(off) / c.ticks;
                if (t >= tail)
                    j.end[k] += off / 100;
                if (v < y.controlmin - y.calibrationlolimit || v > y.controlmax + y.calibrationhilimit)
                    ++j.outside[k];
            }
        }
        return j;
    }
};

TEST_F(Shifted, NarrowWorkingRangesAtZeroAreHeldAsAtOneHundred)
{
    const Case cases[] = {
        // The loop above, its set-point CVs held within +-1; the unmeasured
        // disturbance creeps 0.005 a tick from tick 100.
        {.name = "three flows, working ranges +-1, a creeping disturbance",
         .plant = {.cells = {{{1.0, 10, 4}, {0.3, 15, 10}, {0.5, 20, 12}},
                             {{0.4, 12, 8}, {0.8, 10, 3}, {-0.3, 25, 28}},
                             {{0.2, 20, 15}, {-0.3, 8, 5}, {0.6, 12, 6}},
                             {{0.5, 10, 5}, {0.3, 12, 7}, {0.2, 15, 9}},
                             {{0.6, 15, 6}, {-0.4, 10, 4}, {0.3, 20, 10}}},
                   .inputStart = {50, 50, 50, 10, 0},
                   .cvStart = {0, 0, 0},
                   .noise = {0.01, 0.01, 0.01},
                   .mvs = 3,
                   .dvs = 1},
         .flowGain = {},
         .work = 1,
         .range = 100,
         .flows = {},
         .thirdKind = 1,
         .third = {-0.5, 5},
         .ticks = 600,
         .events =
             [](int t, ResponsePlant& p) {
                 if (t == 50)
                     p.u[3] += 0.5;
                 if (t >= 100)
                     p.u[4] += 0.005;
             }},
        // A fractionator's top: a minute a tick, dead times 14 to 28 ticks,
        // time constants 19 to 60; the CVs' working ranges +-0.5 inside
        // +-1; the first flow's plant gains 20% above the model's, the
        // second's 20% below; a measured and an unmeasured feed step.
        {.name = "fractionator, working ranges +-0.5, gains off unevenly",
         .plant = {.cells = {{{4.05, 50, 27}, {5.39, 50, 18}, {4.38, 33, 20}},
                             {{1.77, 60, 28}, {5.72, 60, 14}, {4.42, 44, 22}},
                             {{5.88, 50, 27}, {6.90, 40, 15}, {7.20, 19, 0}},
                             {{1.20, 45, 27}, {1.52, 25, 15}, {1.14, 27, 0}},
                             {{1.44, 40, 27}, {1.83, 20, 15}, {1.26, 32, 0}}},
                   .inputStart = {0, 0, 0, 0, 0},
                   .cvStart = {0, 0, 0},
                   .noise = {0.002, 0.002, 0.002},
                   .mvs = 3,
                   .dvs = 1},
         .flowGain = {1.2, 0.8, 1.0},
         .work = 0.5,
         .range = 1,
         .flows = Case::Flows{.move = 0.05, .range = 1, .work = 0.5},
         .thirdKind = 3,
         .third = {-0.5, 0.5},
         .ticks = 3000,
         .events =
             [](int t, ResponsePlant& p) {
                 if (t == 100)
                     p.u[3] += 0.3;
                 if (t == 1000)
                     p.u[4] -= 0.3;
                 if (t == 2000)
                     p.u[3] -= 0.5;
             }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        const Judged hundred = runAt(c, 100);
        TearDown();
        SetUp();
        const Judged zero = runAt(c, 0);
        for (std::size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE("y" + std::to_string(k));
            const TVar& y = *outs[k];
            EXPECT_LE(zero.outside[k], hundred.outside[k] + c.ticks / 100) << "ticks outside its working range";
            EXPECT_NEAR(zero.mean[k], hundred.mean[k], 0.2 * hundred.mean[k] + 0.002) << "mean distance";
            EXPECT_NEAR(zero.end[k], hundred.end[k], y.calibrationhilimit) << "where it ends";
            if (k < 2) {
                EXPECT_LT(std::fabs(hundred.end[k]), 2 * y.calibrationhilimit) << "held at 100";
            }
        }
    }
}

} // namespace
} // namespace mivo::test
