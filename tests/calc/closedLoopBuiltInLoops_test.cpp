// The loops a configuration builds by itself drive their CV to its set point
// on plants unlike the column: a level that integrates its inflow after a
// dead time or a lag, and the I-regulator of a set-point CV through a gain of
// either sign. Each run is judged on the plant's own value, without the noise.
#include "calc/closedLoop_fixture.h"

#include <string>
#include <vector>

namespace mivo::test {
namespace {

constexpr int kRun = 600;
constexpr int kTail = 150; // ticks judged at the end

class BuiltInLoop : public ShapedLoop {
protected:
    // What the tail of a run shows, and how far the CV went over the whole run.
    struct Judged {
        double offset = 0; // widest gap of the CV to its set point
        double swing = 0;  // widest travel of the MV
        double uLast = 0;  // where the MV ends
        double widest = 0; // widest gap of the CV to its set point over the run
    };
    // The loop for `ticks` ticks; with `events` the CV's set point goes to
    // `sp` at tick 20 and the plant's input `pushed` moves by `push` at tick 300.
    Judged runTo(double sp, bool events, std::size_t pushed = 0, double push = 0, int ticks = kRun)
    {
        TVar& y = *outs[0];
        double lo = 1e300, hi = -1e300;
        Judged j;
        for (int t = 0; t < ticks; ++t) {
            if (events && t == 20)
                y.sv = sp;
            if (events && t == 300 && push != 0)
                shaped->u[pushed] += push;
            tick();
            j.widest = std::max(j.widest, std::fabs(shaped->value(0) - y.sv));
            if (t >= ticks - kTail) {
                j.offset = std::max(j.offset, std::fabs(shaped->value(0) - y.sv));
                lo = std::min(lo, shaped->u[0]);
                hi = std::max(hi, shaped->u[0]);
            }
        }
        j.swing = hi - lo;
        j.uLast = shaped->u[0];
        return j;
    }
    // A CV held at its set point 50, without a soft band.
    void holdAt50(TVar& y)
    {
        y.optimizationdirect = 4;
        y.sv = 50;
        y.softdeltamin = y.softdeltamax = 0;
    }
};

TEST_F(BuiltInLoop, AnIntegratingLevelSettlesAtEveryDeadTimeAndRestsFromRest)
{
    // Inflow u0 fills the level at 0.2 a tick per unit after the dead time
    // (and after a lag, where the row has one), outflow d0 (measured) drains
    // it at once; the inflow's cell starts with its dead time full of the
    // inflow at rest (0.2 x 50). The loop is the one the configuration adds
    // for the integrating cell, sized by K0 (1 when it is 0), also with the
    // I-regulator switched on for the level. Events: set point 50 -> 55,
    // then the outflow up by 2.
    const struct {
        const char* name;
        double lag;      // time constant of the inflow's lag, ticks
        double k0;       // the level's K0
        bool regulator;  // IRegulatorOn
        double scale;    // the plant's gains, times the model's
        std::vector<int> deadTimes;
    } rows[] = {
        {"the integrator alone", 0, 0, false, 1.0, {0, 1, 3, 5}},
        {"after a lag of 5 ticks", 5, 0, false, 1.0, {0, 1, 2, 3, 4, 5}},
        {"after a lag of 5 ticks, plant gains x1.3", 5, 0, false, 1.3, {0, 1, 2, 3, 4, 5}},
        {"after a lag of 2 ticks", 2, 0, false, 1.0, {0, 1, 2, 3, 4, 5}},
        {"after a lag of 2 ticks, plant gains x1.3", 2, 0, false, 1.3, {0, 1, 2, 3, 4, 5}},
        {"K0 -1", 0, -1, false, 1.0, {0, 3}},
        {"the I-regulator on too", 0, 0.5, true, 1.0, {0, 3}},
    };
    for (const auto& row : rows)
        for (int dead : row.deadTimes)
            for (bool events : {true, false}) {
                SCOPED_TRACE(std::string(row.name) + ", dead time " + std::to_string(dead) +
                             (events ? ", set point and outflow steps" : ", at rest"));
                TearDown();
                SetUp();
                shapeCell = [&row](std::int32_t i, std::int32_t, TETF& c) {
                    if (i != 1)
                        return;
                    c.initial = "10";
                    if (row.lag > 0)
                        c.denum = FloatToText(row.lag) + " 1 0";
                };
                shape({.cells = {{{0.2, kIntegrating, dead}}, {{-0.2, kIntegrating, 0}}},
                       .inputStart = {50, 50},
                       .cvStart = {50},
                       .noise = {0.02},
                       .mvs = 1,
                       .dvs = 1},
                      row.scale);
                if (row.lag > 0)
                    shaped->lagIntegrator(0, 0, row.lag);
                holdAt50(*outs[0]);
                tune->K0[1] = row.k0;
                tune->IRegulatorOn = row.regulator;
                start();
                ASSERT_EQ(tune->LoopCount, 1) << "one loop for the flow and the level";
                ASSERT_EQ(tune->ControlLoops[1].Kind, 3);
                // A lag takes longer: judged 450 ticks after the outflow's step.
                const Judged j = runTo(55, events, 1, 2, row.lag > 0 ? 900 : kRun);
                EXPECT_LT(j.offset, 0.1) << "the level at its set point";
                EXPECT_LT(j.swing, 0.1) << "the inflow at rest";
                EXPECT_NEAR(j.uLast, events ? 52 : 50, 0.1) << "the inflow balances the outflow";
                EXPECT_LT(j.widest, events ? 12 : 0.1) << "the level over the whole run";
            }
}

TEST_F(BuiltInLoop, TheIRegulatorSettlesThroughAGainOfEitherSign)
{
    // One MV, one CV held at its set point through a lag of 5 ticks after a
    // dead time of 2; set point 50 -> 52.
    for (double gain : {0.2, -0.2}) {
        SCOPED_TRACE("gain " + std::to_string(gain));
        TearDown();
        SetUp();
        shape({.cells = {{{gain, 5, 2}}}, .inputStart = {50}, .cvStart = {50}, .noise = {0.02}}, 1.0);
        holdAt50(*outs[0]);
        tune->IRegulatorOn = true;
        tune->K0[1] = 0.5;
        start();
        ASSERT_EQ(tune->LoopCount, 1);
        const Judged j = runTo(52, true);
        EXPECT_LT(j.offset, 0.1) << "the CV at its set point";
        EXPECT_LT(j.swing, 0.1) << "the MV at rest";
        EXPECT_NEAR(j.uLast, 50 + 2 / gain, 0.5);
    }
}

} // namespace
} // namespace mivo::test
