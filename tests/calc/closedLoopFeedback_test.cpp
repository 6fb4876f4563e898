// A CV's model follows its plant: a level whose model integrates its inflow
// with a gain that is off settles at its set point and holds it, without an
// innovation that must grow for ever; and a CV whose innovation is held at
// its limit, so that its model no longer follows the plant, says so once in
// the log and shows it in its status. Judged on the plant's own values,
// without the noise, against the same run without the fault.
#include "calc/closedLoop_fixture.h"

#include <string>
#include <vector>

namespace mivo::test {
namespace {

constexpr int kLevelRun = 10000;
constexpr int kSettled = 1000; // ticks after which the level is held

class Feedback : public ShapedLoop {
protected:
    struct Level {
        double overshoot = 0;  // farthest the level went past its set point before kSettled
        double widest = 0;     // widest gap to the set point from kSettled on
        double meanOff = 0;    // mean gap from kSettled on
        double innovation = 0; // largest innovation over the run
        double inflow = 0;     // mean inflow over the last 1000 ticks
    };

    // A level filled by inflow u0 at 0.2 a tick per unit after a dead time
    // and drained by the measured outflow d0 at 0.2, both at 10; its model
    // exact but for the plant's inflow gain, `inflowGain` times the model's.
    // The loop is the PI the configuration adds for the level; the level is
    // calibrated by its averages. Set point 50 -> 55 at tick 20, outflow
    // 10 -> 11 at tick 300.
    Level runLevel(double inflowGain, int dead)
    {
        shapeCell = [](std::int32_t i, std::int32_t, TETF& c) {
            if (i != 1)
                return;
            c.k = 0.2;
            c.initial = "2"; // the inflow at rest
        };
        shape({.cells = {{{0.2 * inflowGain, kIntegrating, dead}}, {{-0.2, kIntegrating, 0}}},
               .inputStart = {10, 10},
               .cvStart = {50},
               .noise = {0.02},
               .mvs = 1,
               .dvs = 1},
              1.0);
        limits(*ins[0], 0, 40, 0, 30);
        TVar& y = *outs[0];
        y.optimizationdirect = 4;
        y.sv = 50;
        y.softdeltamin = y.softdeltamax = 0;
        y.maxinnovationsize = 100;
        start();
        Level l;
        for (int t = 0; t < kLevelRun; ++t) {
            if (t == 20)
                y.sv = 55;
            if (t == 300)
                shaped->u[1] += 1;
            tick();
            const double gap = shaped->value(0) - y.sv;
            if (t < kSettled && t > 20)
                l.overshoot = std::max(l.overshoot, gap);
            if (t >= kSettled) {
                l.widest = std::max(l.widest, std::fabs(gap));
                l.meanOff += gap / (kLevelRun - kSettled);
            }
            if (t >= kLevelRun - 1000)
                l.inflow += shaped->u[0] / 1000;
            l.innovation = std::max(l.innovation, std::fabs(y.innovation));
        }
        return l;
    }
};

TEST_F(Feedback, ALevelWhoseInflowGainAloneIsOffSettlesAndHoldsItsSetPoint)
{
    for (int dead : {0, 2, 6, 12}) {
        TearDown();
        SetUp();
        const Level exact = runLevel(1.0, dead);
        for (double gain : {0.7, 1.3}) {
            SCOPED_TRACE("dead time " + std::to_string(dead) + ", the plant's inflow gain x" + std::to_string(gain));
            TearDown();
            SetUp();
            const Level l = runLevel(gain, dead);
            EXPECT_LT(l.widest, 0.25) << "the level held at its set point for good";
            EXPECT_NEAR(l.meanOff, exact.meanOff, 0.01) << "no offset the exact model has not";
            EXPECT_LT(l.overshoot, exact.overshoot + 2) << "settling";
            EXPECT_LT(l.innovation, 1) << "no innovation piled up";
            EXPECT_NEAR(l.inflow, 10 + 1 / gain, 0.05) << "the inflow balances the outflow";
            EXPECT_TRUE(log.empty()) << log.front();
        }
    }
}

TEST_F(Feedback, AnInnovationHeldAtItsLimitIsSaidOnceAndShownOnTheCV)
{
    // One flow on one CV through a lag; a second input the model does not
    // know lifts the CV by 5 at tick 50, where the CV may take an innovation
    // of 2 at most. At tick 300 the engineer allows 100.
    for (bool lifted : {false, true}) {
        SCOPED_TRACE(lifted ? "lifted by 5" : "without the lift");
        TearDown();
        SetUp();
        shape({.cells = {{{0.5, 5, 1}}, {{0.5, 5, 1}}},
               .inputStart = {50, 0},
               .cvStart = {50},
               .noise = {0.02},
               .mvs = 1,
               .dvs = 0},
              1.0);
        TVar& y = *outs[0];
        y.SetName("TI101");
        y.maxinnovationsize = 2;
        start();
        std::vector<std::uint8_t> status;
        for (int t = 0; t < 600; ++t) {
            if (lifted && t == 50)
                shaped->u[1] += 10;
            if (t == 300)
                y.SetAttr("maxInnovationSize", "100");
            tick();
            status.push_back(y.Status);
        }
        auto shown = [&](int from, int to) {
            int n = 0;
            for (int t = from; t < to; ++t)
                n += status[static_cast<std::size_t>(t)] == VarStatusFeedbackCut;
            return n;
        };
        if (!lifted) {
            EXPECT_TRUE(log.empty()) << log.front();
            EXPECT_EQ(shown(0, 600), 0);
            continue;
        }
        ASSERT_EQ(log.size(), 1u) << "said once";
        EXPECT_NE(log[0].find("TI101"), std::string::npos) << log[0];
        EXPECT_NE(log[0].find("maxInnovationSize (2)"), std::string::npos) << log[0];
        EXPECT_EQ(shown(0, 50), 0);
        EXPECT_EQ(shown(100, 300), 200) << "shown on every cycle the innovation is held at its limit";
        EXPECT_EQ(VarStatusText(VarStatusFeedbackCut), "(44) Смещение на пределе");
        EXPECT_EQ(shown(350, 600), 0) << "gone once the innovation may follow the plant";
        EXPECT_NEAR(y.innovation, 5, 0.1);
    }
}

} // namespace
} // namespace mivo::test
