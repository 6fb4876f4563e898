// A flow that nothing can move (its reading is no number, or it is off)
// counts where it stands: in its own target, in the CVs' targets and in the
// model the calibration compares with the plant, also when its working limits
// no longer contain it. Once it can move again it is brought inside its limits
// at its move rate. Each run is judged against the same run without the case.
#include "calc/closedLoop_fixture.h"

#include <limits>
#include <string>

namespace mivo::test {
namespace {

constexpr int kSettled = 300; // the loop has settled after its steps by then
constexpr int kHeld = 90;     // cycles the flow cannot move
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class PinnedFlow : public ClosedLoopCycle {
protected:
    void SetUp() override
    {
        ClosedLoopCycle::SetUp();
        readStepAtOnce = true;
    }

    // The widest gap of a CV's steady value to the model's steady state of
    // the inputs as they stand, u0 included.
    double targetsFromInputs() const
    {
        const std::array<TVar*, kInputs> inputs{mvs[0], mvs[1], dv};
        double widest = 0.0;
        for (std::size_t j = 0; j < kCvs; ++j) {
            const TVar& y = *cvs[j];
            double steady = y.initvalue + y.innovation;
            for (std::size_t i = 0; i < kInputs; ++i)
                steady += kModel[i][j].k * (inputs[i]->SteadyInput() - inputs[i]->initvalue);
            widest = std::max(widest, std::isfinite(y.ssvalue) ? std::fabs(y.ssvalue - steady) : INFINITY);
        }
        return widest;
    }

    // The widest of the values met, and the first tick it was met at.
    struct Widest {
        double value = 0.0;
        int at = -1;
        void see(double x, int tick)
        {
            x = std::isfinite(x) ? std::fabs(x) : INFINITY;
            if (x > value) {
                value = x;
                at = tick;
            }
        }
    };

    static double widestInnovation(const std::vector<Tick>& r, int from, int to)
    {
        double widest = 0.0;
        for (int t = from; t < to && t < static_cast<int>(r.size()); ++t)
            for (std::size_t j = 0; j < kCvs; ++j)
                widest = std::max(widest, std::fabs(r[static_cast<std::size_t>(t)].innovation[j]));
        return widest;
    }
};

TEST_F(PinnedFlow, AFlowThatCannotMoveWhileItsWorkingLimitIsMovedPastItCountsWhereItStands)
{
    // Settled, u0 cannot move for kHeld cycles, and meanwhile the operator
    // lowers its working high limit 5 below where it stands, or raises its
    // low limit 5 above it. The run without the case moves the limit alone.
    // With y2 driven to its maximum every search ends in the linear program.
    enum class Why { NoNumber, Off };
    struct Case {
        const char* name;
        Why why;
        bool raiseLow;
        bool economic;
    };
    const Case cases[] = {{"waiting for a number, high limit lowered", Why::NoNumber, false, false},
                          {"switched off, high limit lowered", Why::Off, false, false},
                          {"waiting for a number, low limit raised, y2 at its maximum", Why::NoNumber, true, true},
                          {"switched off, low limit raised, y2 at its maximum", Why::Off, true, true}};
    constexpr int from = kSettled;
    constexpr int back = from + kHeld; // the first cycle it can move again
    constexpr int ticks = back + 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        int tick = 0;
        double stands = kNaN;
        double limit = kNaN;
        int checked = 0;
        int linear = 0; // held cycles whose search took the linear program
        Widest shown;   // u0's target shown, from where it stands
        Widest model;   // u0's values the model takes, from where it stands
        Widest targets; // the CVs' targets, from the steady state of the inputs
        const auto common = [&](int t) {
            tick = t;
            if (t == 0) {
                mvs[0]->timelimit = mvs[0]->timelimitleft = 2 * kHeld;
                if (c.economic)
                    cvs[2]->optimizationdirect = 2;
            }
            if (t == from) {
                stands = plant->u[0];
                limit = c.raiseLow ? stands + 5 : stands - 5;
                // as the operator's grid writes it
                mvs[0]->SetAttr(c.raiseLow ? "controll" : "controlh", FloatToValueText(limit));
            }
        };
        compare(ticks, common, [&](int t) {
            if (t == from) {
                if (c.why == Why::NoNumber) {
                    deliver(*mvs[0], kNaN);
                    onRead = [&] {
                        if (tick < back - 1)
                            deliver(*mvs[0], kNaN);
                    };
                } else {
                    mvs[0]->SetReqMode(cmInactive);
                }
                onCycle = [&](int at) {
                    if (at < from || at >= back)
                        return;
                    ++checked;
                    const TVar& u = *mvs[0];
                    if (c.why == Why::NoNumber) {
                        ASSERT_EQ(u.Status, 38) << "tick " << at;
                    } else {
                        ASSERT_EQ(u.ActMode, cmInactive) << "tick " << at;
                    }
                    ASSERT_FALSE(u.MovesPlant()) << "tick " << at;
                    if (c.raiseLow) {
                        ASSERT_GT(u.controlmin, stands + 4.9) << "tick " << at;
                    } else {
                        ASSERT_LT(u.controlmax, stands - 4.9) << "tick " << at;
                    }
                    const solven::TSteadyState& ss = SteadyState();
                    for (int k = 0; k <= ss.LastCandidate; ++k)
                        if (ss.Candidates[static_cast<std::size_t>(k)].Name == "Линейное программирование")
                            ++linear;
                    shown.see(u.ssvalue - stands, at);
                    for (double x : {u.calcvalue, u.corrvalue, u.SteadyInput(), u.ModelInput()})
                        model.see(x - stands, at);
                    targets.see(targetsFromInputs(), at);
                };
            }
            if (t == back && c.why == Why::Off) {
                mvs[0]->SetReqMode(cmActive);
                mvs[0]->SetActMode(cmActive); // its watchdog lets it back at once
            }
        });
        ASSERT_EQ(checked, kHeld);
        if (c.economic) {
            EXPECT_EQ(linear, kHeld);
        }
        EXPECT_LE(shown.value, 0.05) << "target shown at tick " << shown.at;
        EXPECT_LE(model.value, 0.05) << "at tick " << model.at;
        EXPECT_LE(targets.value, 0.05) << "at tick " << targets.at;
        EXPECT_EQ(mvs[0]->ActMode, cmActive);
        ASSERT_TRUE(std::isfinite(stands));
        ASSERT_GT(std::fabs(stands - kInputStart[0]), 0.5) << "moved by the controller before";

        // Nothing was written while it could not move.
        for (int t = from; t < back; ++t)
            ASSERT_EQ(changed[static_cast<std::size_t>(t)].u[0], stands) << "tick " << t;
        // The calibration learns no bias from a value the flow never had.
        EXPECT_LE(widestInnovation(base, from, ticks), 0.5) << "the run without the case";
        EXPECT_LE(widestInnovation(changed, from, back), 0.5);
        EXPECT_LE(widestInnovation(changed, back, ticks), 0.5);

        // Back, it goes inside the new limit one full move at a time, and
        // stays there. Measured towards the inside of the limit moved.
        const TVar& u = *mvs[0];
        const double in = c.raiseLow ? 1.0 : -1.0;
        const double step = c.raiseLow ? u.maxmoveup : u.maxmovedown;
        int inside = -1;
        for (int t = back; t < ticks; ++t) {
            const double before = changed[static_cast<std::size_t>(t) - 1].u[0];
            const double now = changed[static_cast<std::size_t>(t)].u[0];
            ASSERT_LE(now - before, u.maxmoveup + 1e-9) << "tick " << t;
            ASSERT_GE(now - before, -u.maxmovedown - 1e-9) << "tick " << t;
            if (inside < 0 && in * (limit - before) > step) {
                ASSERT_NEAR(in * (now - before), step, 1e-9) << "tick " << t;
            }
            if (inside < 0 && in * (now - limit) >= -1e-9)
                inside = t;
            if (inside >= 0) {
                ASSERT_GE(in * (now - limit), -1e-9) << "tick " << t;
                ASSERT_GE(in * (changed[static_cast<std::size_t>(t)].target[0] - limit), -1e-9) << "tick " << t;
            }
        }
        EXPECT_EQ(inside, back + 2) << "three moves of at most 2 bring it 5 in";

        // The loop ends where the run without the case ends.
        for (std::size_t r = 0; r < kMvs; ++r)
            EXPECT_NEAR(changed.back().u[r], base.back().u[r], 0.2) << "u" << r;
        for (std::size_t j = 0; j < kCvs; ++j)
            EXPECT_NEAR(changed.back().y[j], base.back().y[j], 4 * kNoise[j]) << "y" << j;
    }
}

TEST_F(PinnedFlow, AnOffFlowsCalculatedValueIsWhereThePlantHoldsIt)
{
    // u0 is switched off by the operator and moved by hand in the plant; or
    // the verification switches it off after its reading stayed no number
    // for its time budget. Either way nothing is written to it.
    struct Case {
        const char* name;
        bool byHand;
    };
    const Case cases[] = {{"off, moved by hand", true}, {"off after no number", false}};
    constexpr int from = kSettled;
    constexpr int ticks = from + kHeld;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        int tick = 0;
        int checked = 0;
        Widest away;
        std::vector<Tick> r = run(1.0, ticks, [&](int t) {
            tick = t;
            if (t == 0)
                mvs[0]->timelimit = mvs[0]->timelimitleft = 3;
            if (t == from) {
                if (c.byHand) {
                    mvs[0]->SetReqMode(cmInactive);
                } else {
                    deliver(*mvs[0], kNaN);
                    onRead = [&] { deliver(*mvs[0], kNaN); };
                }
            }
            if (c.byHand && t == from + 5) {
                plant->u[0] += 8;
                deliver(*mvs[0], plant->u[0]);
            }
            if (t == 0)
                onCycle = [&](int at) {
                    if (at < from || mvs[0]->ActMode != cmInactive)
                        return;
                    ++checked;
                    for (double x : {mvs[0]->calcvalue, mvs[0]->corrvalue, mvs[0]->ssvalue})
                        away.see(x - plant->u[0], at);
                };
        });
        EXPECT_GT(checked, kHeld - 10);
        EXPECT_EQ(away.value, 0.0) << "its calculated, corrected or steady value at tick " << away.at;
        EXPECT_EQ(mvs[0]->ActMode, cmInactive);
        for (int t = from + 5; t < ticks; ++t)
            ASSERT_FALSE(r[static_cast<std::size_t>(t)].mvOn[0]) << "written at tick " << t;
    }
}


// One flow acting on one CV through a cell without dynamics, so that the CV's
// model shows each cycle the flow's value the model took.
class FlowBackInsideItsLimit : public ClosedLoopCycle {};

TEST_F(FlowBackInsideItsLimit, TheModelTakesEachMoveAsItIsWritten)
{
    // The flow stands at 52; its high limit is lowered to 47 while it cannot
    // move, or while it can (the run without the case). It goes down one move
    // of 2 a cycle, and the model never takes a value other than the one
    // written to the plant.
    for (const bool waits : {false, true}) {
        SCOPED_TRACE(waits ? "waiting for a number" : "free to move");
        TearDown();
        SetUp();
        TVar& u = addVar(vrMV);
        u.SetName("u");
        limits(u, 0, 100, 20, 80);
        u.maxmoveup = u.maxmovedown = 2;
        u.minmove = 0.5;
        u.movecontrol = true;
        u.outputerror = 1e9;
        u.timelimit = u.timelimitleft = 100;
        u.HasWriteLink = true;
        TVar& y = addVar(vrCV);
        y.SetName("y");
        limits(y, 0, 200, 0, 200);
        y.optimizationdirect = 3;
        for (TVar* v : {&u, &y}) {
            v->HasReadLink = true;
            v->validll = -1e6;
            v->validhl = 1e6;
        }
        TVarSet& set = addSet({0, 1});
        auto* t = static_cast<TTune*>(proc->AddRegisteredComponent(ctTune));
        t->ForceActive();
        t->BindToVarSet(proc->ChildIndex(set));
        t->CreateCell(1, 1);
        t->Ctrl[1][1] = 1;
        TETF& cell = *t->Cells[1][1];
        cell.ETFtyp = etfLinear;
        cell.k = 1;
        cell.inputOrder = t->HVOrder[1];
        cell.OutputOrder = t->VVOrder[1];
        proc->controlmode = 1;
        double plantU = 52;
        const auto plantY = [&] { return 100 + (plantU - 52); };
        deliver(u, plantU);
        deliver(y, plantY());
        for (TVar* v : {&u, &y}) {
            v->ReinitFromSource();
            v->ResetToInitial();
        }
        runtime().etfInitMode = 1;
        proc->Prepare();
        runtime().etfInitMode = 0;
        t->ResetOutputs();
        proc->RePrepare = false;

        constexpr int lower = 5;
        constexpr int back = 15;
        std::vector<double> written;
        for (int tick = 0; tick < back + 10; ++tick) {
            if (tick == lower)
                u.SetAttr("controlh", "47");
            const bool noNumber = waits && tick >= lower && tick < back;
            deliver(u, noNumber ? kNaN : plantU);
            deliver(y, plantY());
            proc->Cycle();
            if (u.MovesPlant())
                plantU = u.calcvalue;
            written.push_back(plantU);
            // The model's CV moved by what the model took of the flow.
            ASSERT_NEAR(y.calcvalue - y.initvalue, u.calcvalue - u.initvalue, 1e-9) << "tick " << tick;
            ASSERT_NEAR(y.calcvalue - y.initvalue, plantU - 52, 1e-9) << "tick " << tick;
        }
        const int from = waits ? back : lower;
        const std::vector<double> down{50, 48, 47, 47};
        for (std::size_t k = 0; k < down.size(); ++k)
            EXPECT_DOUBLE_EQ(written[static_cast<std::size_t>(from) + k], down[k]) << "move " << k;
    }
}

} // namespace
} // namespace mivo::test
