// The model follows the plant through every change of the closed loop: a
// flow switched off, moved while off and handed back, a disturbance that
// moves while off, a configuration edit, a structure change, a CV off and on,
// and readings that are not numbers. Each run is judged against the same run
// without the change.
#include "calc/closedLoop_fixture.h"

#include <limits>
#include <string>

namespace mivo::test {
namespace {

constexpr int kSettled = 300;       // the loop has settled after its steps by then
constexpr int kAfter = 1300;        // cycles watched after the last change
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

class ModelFollowsThePlant : public ClosedLoopCycle {
protected:
    void SetUp() override
    {
        ClosedLoopCycle::SetUp();
        readStepAtOnce = true;
    }

    // The unchanged run, then the changed one in a fresh processor.
    void compare(int ticks, const std::function<void(int)>& change)
    {
        base = run(1.0, ticks);
        TearDown();
        SetUp();
        changed = run(1.0, ticks, change);
    }

    // The widest gap of an Active CV's corrected value to the reading it
    // predicts (the next one: the plant answers a cycle's moves by the next
    // reading), over ticks [from, to).
    static double widestGap(const std::vector<Tick>& r, std::size_t j, int from, int to, int* at = nullptr)
    {
        double widest = 0.0;
        for (std::size_t t = static_cast<std::size_t>(from); t < static_cast<std::size_t>(to) && t < r.size(); ++t) {
            if (!r[t].cvOn[j] || !std::isfinite(r[t].y[j]))
                continue;
            const double gap = std::isfinite(r[t].corr[j]) ? std::fabs(r[t].corr[j] - r[t].y[j]) : INFINITY;
            if (gap > widest) {
                widest = gap;
                if (at)
                    *at = static_cast<int>(t);
            }
        }
        return widest;
    }

    // From tick `from` on: each Active CV's corrected value follows its
    // reading as closely as through the unchanged run's own steps, and within
    // 3x its noise once `settle` cycles have passed after `last` (the last
    // change); no CV beyond a limit that the unchanged run keeps (judged from
    // `limitsFrom`); no move beyond its move limit; the set point reached and
    // held as in the unchanged run.
    void expectFollows(int from, int last = -1, int limitsFrom = -1) const
    {
        constexpr int settle = 60;
        if (last < 0)
            last = from;
        if (limitsFrom < 0)
            limitsFrom = from;
        const int end = static_cast<int>(changed.size());
        for (std::size_t j = 0; j < kCvs; ++j) {
            SCOPED_TRACE("y" + std::to_string(j));
            int at = -1;
            const double own = std::max(3 * kNoise[j], widestGap(base, j, 0, end));
            EXPECT_LE(widestGap(changed, j, from, end, &at), own) << "at tick " << at;
            EXPECT_LE(widestGap(changed, j, last + settle, end, &at), 3 * kNoise[j]) << "at tick " << at;

            const TVar& y = *cvs[j];
            auto outside = [&](const std::vector<Tick>& r) {
                int n = 0;
                for (std::size_t t = static_cast<std::size_t>(limitsFrom); t < r.size(); ++t)
                    n += r[t].y[j] < y.controll - 2 * kNoise[j] || r[t].y[j] > y.controlh + 2 * kNoise[j];
                return n;
            };
            if (outside(base) == 0) {
                EXPECT_EQ(outside(changed), 0);
            }
        }
        for (std::size_t r = 0; r < kMvs; ++r) {
            SCOPED_TRACE("u" + std::to_string(r));
            const TVar& u = *mvs[r];
            for (std::size_t t = static_cast<std::size_t>(from) + 1; t < changed.size(); ++t) {
                if (!changed[t].mvOn[r] || !changed[t - 1].mvOn[r])
                    continue;
                const double move = changed[t].u[r] - changed[t - 1].u[r];
                ASSERT_LE(move, u.maxmoveup + 1e-9) << "tick " << t;
                ASSERT_GE(move, -u.maxmovedown - 1e-9) << "tick " << t;
            }
        }
        // The set point: the last 300 ticks inside its band, where the
        // unchanged run holds it too.
        const TVar& y0 = *cvs[0];
        double sum = 0.0;
        double sumBase = 0.0;
        const std::size_t n = 300;
        int away = 0;
        for (std::size_t t = changed.size() - n; t < changed.size(); ++t) {
            away += std::fabs(changed[t].y[0] - y0.sv) > y0.softdeltamax + 2 * kNoise[0];
            sum += changed[t].y[0];
            sumBase += base[t].y[0];
        }
        EXPECT_EQ(away, 0) << "of the last " << n << " ticks away from the set point";
        EXPECT_NEAR(sum / n, sumBase / n, 2 * kNoise[0]);
    }

    // The largest difference of an MV's plant value and target from the
    // unchanged run's, from tick `from` on.
    double drift(std::size_t r, int from) const
    {
        double widest = 0.0;
        for (std::size_t t = static_cast<std::size_t>(from); t < changed.size(); ++t) {
            widest = std::max(widest, std::fabs(changed[t].u[r] - base[t].u[r]));
            widest = std::max(widest, std::fabs(changed[t].target[r] - base[t].target[r]));
        }
        return widest;
    }
    // The largest difference of an MV that moves no CV by more than 3x its noise.
    static double withinNoise(std::size_t r)
    {
        double widest = std::numeric_limits<double>::infinity();
        for (std::size_t j = 0; j < kCvs; ++j)
            if (kModel[r][j].k != 0.0)
                widest = std::min(widest, 3 * kNoise[j] / std::fabs(kModel[r][j].k));
        return widest;
    }

    // The operator's switch-off and hand-back of a variable; an MV comes back
    // once its watchdog lets it, which here is at once.
    static void off(TVar& v) { v.SetReqMode(cmInactive); }
    static void on(TVar& v)
    {
        v.SetReqMode(cmActive);
        if (v.role == vrMV)
            v.SetActMode(cmActive);
    }
    // The plant's watchdog sheds an MV and later hands it back; the request stays.
    static void shed(TVar& v)
    {
        v.SetActMode(cmInactive);
        v.SetStatus(21);
    }
    static void handBack(TVar& v) { v.SetActMode(cmActive); }

    // No variable of the processor holds a value that is not a number where
    // the model or the plant would take it.
    void expectNoNaN(int tick) const
    {
        for (std::int32_t i = 0; i < proc->GetVarCount(); ++i) {
            const TVar& v = proc->VarAt(i);
            for (double x : {v.calcvalue, v.corrvalue, v.ssvalue, v.innovation, v.initvalue, v.HeldValue})
                ASSERT_TRUE(std::isfinite(x)) << v.Name << " at tick " << tick;
        }
    }

    // The same, with `common` acting in both runs.
    using ClosedLoopCycle::compare;
};

TEST_F(ModelFollowsThePlant, AFlowSwitchedOffAfterTheControllerMovedItMovesNothingElse)
{
    // By the operator, and by the plant's watchdog.
    for (const bool byWatchdog : {false, true}) {
        SCOPED_TRACE(byWatchdog ? "shed" : "operator");
        TearDown();
        SetUp();
        compare(kSettled + kAfter, [&](int tick) {
            if (tick == kSettled)
                byWatchdog ? shed(*mvs[0]) : off(*mvs[0]);
        });
        ASSERT_GT(std::fabs(base[kSettled].u[0] - kInputStart[0]), 2.0) << "moved by the controller";
        EXPECT_EQ(mvs[0]->ActMode, cmInactive);
        EXPECT_LE(drift(1, kSettled), withinNoise(1));
        expectFollows(kSettled);
    }
}

TEST_F(ModelFollowsThePlant, AFlowMovedWhileOffIsNotReplayedWhenHandedBack)
{
    for (const bool byWatchdog : {false, true}) {
        SCOPED_TRACE(byWatchdog ? "shed" : "operator");
        TearDown();
        SetUp();
        compare(kSettled + 100 + kAfter, [&](int tick) {
            if (tick == kSettled)
                byWatchdog ? shed(*mvs[0]) : off(*mvs[0]);
            if (tick == kSettled + 20) {
                plant->u[0] += 3;
                deliver(*mvs[0], plant->u[0]); // read as it moves
            }
            if (tick == kSettled + 100)
                byWatchdog ? handBack(*mvs[0]) : on(*mvs[0]);
        });
        EXPECT_EQ(mvs[0]->ActMode, cmActive);
        expectFollows(kSettled, kSettled + 100, kSettled + 100);
    }
}

TEST_F(ModelFollowsThePlant, ADisturbanceThatMovesWhileOffIsHeldAndTakenUpWithoutAReplay)
{
    double held = kNaN;
    compare(kSettled + 100 + kAfter, [&](int tick) {
        if (tick == kSettled) {
            off(*dv);
            held = dv->HeldValue;
        }
        if (tick == kSettled + 20) {
            plant->u[kMvs] += 4;
            deliver(*dv, plant->u[kMvs]); // read as it moves
        }
        if (tick > kSettled && tick <= kSettled + 100) {
            // The model goes on with the disturbance where it was.
            ASSERT_EQ(dv->HeldValue, held) << "tick " << tick;
        }
        if (tick == kSettled + 100)
            on(*dv);
    });
    EXPECT_EQ(held, kInputStart[kMvs] + 4);
    EXPECT_EQ(dv->ActMode, cmActive);
    EXPECT_EQ(dv->corrvalue, kInputStart[kMvs] + 8);
    // Taken up where it stands, the model acts out nothing of what the plant
    // has answered already.
    expectFollows(kSettled + 100);
}

TEST_F(ModelFollowsThePlant, ADisturbanceWhoseReadingGoesWrongMovesNoFlow)
{
    // Its transmitter fails outside the valid range, and the verification
    // switches it off; or the operator switches it off and its reading then
    // goes wrong inside the range. The plant's disturbance stays. Later y0's
    // set point moves in both runs.
    struct Case {
        const char* name;
        bool byOperator;
        double reading;
    };
    const Case cases[] = {{"failed outside the valid range", false, 500}, {"switched off, then wrong", true, 40}};
    constexpr int wrong = kSettled;
    constexpr int newSetPoint = kSettled + 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        int tick = 0;
        const auto common = [&](int t) {
            tick = t;
            if (t == 0) {
                dv->validll = -50;
                dv->validhl = 50;
                dv->timelimit = dv->timelimitleft = 3;
            }
            if (t == newSetPoint)
                cvs[0]->sv = 41;
        };
        compare(newSetPoint + kAfter, common, [&](int t) {
            if (c.byOperator && t == wrong - 10)
                off(*dv);
            if (t == wrong) {
                deliver(*dv, c.reading);
                onRead = [&] {
                    if (tick >= wrong)
                        deliver(*dv, c.reading);
                };
            }
            if (t > wrong) {
                ASSERT_EQ(dv->ModelInput(), kInputStart[kMvs] + 4) << "tick " << t;
                ASSERT_EQ(dv->SteadyInput(), kInputStart[kMvs] + 4) << "tick " << t;
            }
        });
        EXPECT_EQ(dv->ActMode, cmInactive);
        if (!c.byOperator) {
            EXPECT_EQ(dv->Status, 39);
        }
        for (std::size_t r = 0; r < kMvs; ++r) {
            SCOPED_TRACE("u" + std::to_string(r));
            EXPECT_LE(drift(r, wrong - 10), 0.5);
        }
        expectFollows(wrong - 10, newSetPoint);
    }
}

TEST_F(ModelFollowsThePlant, AFlowWhoseReadingIsNoNumberIsSwitchedOffAfterItsTimeBudget)
{
    constexpr int bad = kSettled;
    int tick = 0;
    std::vector<Tick> r = run(1.0, bad + 20, [&](int t) {
        tick = t;
        if (t == 0)
            mvs[0]->timelimit = mvs[0]->timelimitleft = 3;
        if (t == bad) {
            deliver(*mvs[0], kNaN);
            onRead = [&] { deliver(*mvs[0], kNaN); };
        }
        if (t > bad && t <= bad + 3) {
            EXPECT_EQ(mvs[0]->ActMode, cmActive) << "tick " << t;
            EXPECT_EQ(mvs[0]->Status, 38) << "tick " << t;
        }
        for (double x : {mvs[0]->calcvalue, mvs[0]->ssvalue, mvs[0]->HeldValue, mvs[0]->initvalue})
            ASSERT_TRUE(std::isfinite(x)) << "tick " << t;
    });
    // Four passes with no number spend a budget of 3; then it stays where
    // the plant has it.
    EXPECT_EQ(mvs[0]->ActMode, cmInactive);
    EXPECT_EQ(mvs[0]->ReqMode, cmInactive);
    EXPECT_EQ(mvs[0]->Status, 39);
    for (std::size_t t = bad + 3; t < r.size(); ++t)
        ASSERT_FALSE(r[t].mvOn[0]) << "tick " << t;
    // Its target and its held value are where the plant holds it.
    EXPECT_EQ(mvs[0]->ssvalue, plant->u[0]);
    EXPECT_EQ(mvs[0]->HeldValue, plant->u[0]);
}

TEST_F(ModelFollowsThePlant, AFlowWhoseReadingIsNoNumberIsNeitherMovedNorMovesTheOthers)
{
    // Settled, the flow's reading fails for 20 cycles within its time budget.
    constexpr int bad = kSettled;
    constexpr int good = bad + 20;
    int tick = 0;
    double before = kNaN;
    compare(good + kAfter, [&](int t) {
        tick = t;
        if (t == 0)
            mvs[0]->timelimit = mvs[0]->timelimitleft = 30;
        if (t == bad) {
            before = plant->u[0];
            deliver(*mvs[0], kNaN);
            onRead = [&] {
                if (tick < good - 1)
                    deliver(*mvs[0], kNaN);
            };
        }
        if (t > bad && t < good) {
            ASSERT_EQ(mvs[0]->ActMode, cmActive) << "tick " << t;
            ASSERT_EQ(mvs[0]->Status, 38) << "tick " << t;
            ASSERT_EQ(mvs[0]->move, 0.0) << "tick " << t;
        }
    });
    for (int t = bad; t < good - 1; ++t) {
        ASSERT_FALSE(changed[static_cast<std::size_t>(t)].mvOn[0]) << "written at tick " << t;
        ASSERT_EQ(changed[static_cast<std::size_t>(t)].u[0], before) << "tick " << t;
        ASSERT_EQ(changed[static_cast<std::size_t>(t)].target[0], before) << "tick " << t;
    }
    EXPECT_EQ(mvs[0]->ActMode, cmActive);
    EXPECT_LE(drift(0, bad), withinNoise(0));
    EXPECT_LE(drift(1, bad), withinNoise(1));
    expectFollows(bad, good);
}

TEST_F(ModelFollowsThePlant, AConfigurationEditAppliedWhileAFlowIsOffKeepsTheModelWithThePlant)
{
    compare(kSettled + 100 + kAfter, [&](int tick) {
        if (tick == kSettled)
            off(*mvs[0]);
        if (tick == kSettled + 20)
            tune->RecalcRequested = true;
        if (tick == kSettled + 100)
            on(*mvs[0]);
    });
    EXPECT_EQ(mvs[0]->ActMode, cmActive);
    expectFollows(kSettled, kSettled + 100);
}

TEST_F(ModelFollowsThePlant, AStructureChangeWhileRunningMovesNoSetPoint)
{
    // Settled, and 30 cycles after the steps while the plant still moves.
    for (const int when : {kSettled, kStepTick + 30}) {
        SCOPED_TRACE(when);
        TearDown();
        SetUp();
        compare(when + kAfter, [&](int tick) {
            if (tick == when)
                app->StructureChanged = true;
        });
        EXPECT_FALSE(app->StructureChanged);
        expectFollows(when);
        EXPECT_LE(drift(0, when), withinNoise(0));
    }
}

TEST_F(ModelFollowsThePlant, ACVOffWhileTheSetPointAndTheDisturbanceStepIsWithThePlantWhenBackOn)
{
    for (const int offFor : {10, 80}) {
        SCOPED_TRACE(offFor);
        TearDown();
        SetUp();
        const int back = kStepTick + offFor;
        compare(back + kAfter, [&](int tick) {
            if (tick == kStepTick - 5)
                off(*cvs[1]);
            if (tick == back)
                on(*cvs[1]);
        });
        EXPECT_EQ(cvs[1]->ActMode, cmActive);
        expectFollows(back);
    }
}

TEST_F(ModelFollowsThePlant, ReadingsThatAreNoNumbersNeverReachTheModel)
{
    struct Case {
        const char* name;
        std::size_t var; // 0, 1 MVs; 2 the DV; 3..5 the CVs
        bool offFirst;   // switched off before the bad readings and back on among them
    };
    const Case cases[] = {
        {"an MV handed back", 0, true},
        {"a CV switched back on", 4, true},
        {"an Active CV", 4, false},
        {"an Active disturbance", 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // Cycles bad to bad + 5 read no number for the variable.
        const int bad = kSettled + 100;
        int tick = 0;
        compare(bad + kAfter, [&](int t) {
            tick = t;
            TVar* v = &proc->VarAt(static_cast<std::int32_t>(c.var));
            if (c.offFirst && t == kSettled)
                off(*v);
            if (t == bad) {
                deliver(*v, kNaN);
                onRead = [v, &tick, until = bad + 5] {
                    if (tick < until)
                        deliver(*v, kNaN);
                };
            }
            if (c.offFirst && t >= bad) {
                // Asked back among the bad readings; the watchdog lets an MV
                // come back every cycle it is asked to.
                if (t == bad)
                    v->SetReqMode(cmActive);
                if (v->role == vrMV && v->ActMode == cmInactive)
                    v->SetActMode(cmActive);
                if (t < bad + 6) {
                    EXPECT_EQ(v->ActMode, cmInactive) << "tick " << t;
                }
                if (t > bad && t < bad + 6) {
                    EXPECT_EQ(v->Status, 2) << "still coming on, tick " << t;
                }
            }
            expectNoNaN(t);
        });
        EXPECT_EQ(proc->VarAt(static_cast<std::int32_t>(c.var)).ActMode, cmActive);
        expectFollows(c.offFirst ? kSettled : bad, bad + 6, bad);
    }
}

TEST_F(ModelFollowsThePlant, ADisturbanceThatReadsNoNumberIsHeldAtItsLastGoodReadingAndNoModelLosesItsNumber)
{
    // Settled, the disturbance reads no number for 20 cycles, long enough for
    // the verification to switch it off; its readings come back and the
    // operator switches it on again.
    constexpr int bad = kSettled;
    constexpr int good = bad + 20;
    constexpr int back = good + 10;
    const double lastGood = kInputStart[kMvs] + 4;
    int tick = 0;
    const auto common = [&](int t) {
        if (t == 0)
            dv->timelimit = dv->timelimitleft = 3;
    };
    compare(back + kAfter, common, [&](int t) {
        tick = t;
        if (t == bad) {
            deliver(*dv, kNaN);
            onRead = [&] {
                if (tick < good - 1)
                    deliver(*dv, kNaN);
            };
        }
        if (t == back)
            on(*dv);
        if (t > bad && t <= back) {
            ASSERT_EQ(dv->ModelInput(), lastGood) << "tick " << t;
            if (dv->ActMode == cmInactive) {
                ASSERT_EQ(dv->HeldValue, lastGood) << "tick " << t;
            }
        }
        expectNoNaN(t);
    });
    EXPECT_EQ(dv->ActMode, cmActive);
    for (const TVar* y : cvs)
        EXPECT_EQ(y->ActMode, cmActive) << y->Name;
    for (std::size_t r = 0; r < kMvs; ++r) {
        SCOPED_TRACE("u" + std::to_string(r));
        EXPECT_LE(drift(r, bad), 0.5);
    }
    expectFollows(bad, back);
}

TEST_F(ModelFollowsThePlant, AFlowWaitingForANumberCountsWhereItWasLastSentInEveryTargetShown)
{
    // From the set point's and the disturbance's steps on, u0 reads no number
    // for 10 cycles within its time budget: u1 alone serves the CVs. After
    // every cycle the CVs' targets are the steady state of the inputs as they
    // stand, u0 where it was last sent.
    constexpr int bad = kStepTick;
    constexpr int good = bad + 10;
    int tick = 0;
    int checked = 0;
    run(1.0, good + 60, [&](int t) {
        tick = t;
        if (t == 0) {
            mvs[0]->timelimit = mvs[0]->timelimitleft = 30;
            onCycle = [&](int c) {
                if (c <= bad || c >= good - 1)
                    return;
                ++checked;
                ASSERT_EQ(mvs[0]->Status, 38) << "tick " << c;
                ASSERT_EQ(mvs[0]->ssvalue, mvs[0]->calcvalue) << "tick " << c;
                const std::array<TVar*, kInputs> inputs{mvs[0], mvs[1], dv};
                for (std::size_t j = 0; j < kCvs; ++j) {
                    const TVar& y = *cvs[j];
                    double steady = y.initvalue + y.innovation;
                    for (std::size_t i = 0; i < kInputs; ++i)
                        steady += kModel[i][j].k * (inputs[i]->SteadyInput() - inputs[i]->initvalue);
                    ASSERT_TRUE(std::isfinite(y.ssvalue)) << y.Name << " at tick " << c;
                    EXPECT_NEAR(y.ssvalue, steady, 0.05) << y.Name << " at tick " << c << " u0 " << mvs[0]->ssvalue << " " << mvs[0]->initvalue << " u1 " << mvs[1]->ssvalue << " " << mvs[1]->initvalue << " d " << dv->SteadyInput() << " " << dv->initvalue << " y " << y.initvalue << " " << y.innovation;
                }
            };
        }
        if (t == bad) {
            deliver(*mvs[0], kNaN);
            onRead = [&] {
                if (tick < good - 1)
                    deliver(*mvs[0], kNaN);
            };
        }
    });
    EXPECT_EQ(checked, good - bad - 2);
    EXPECT_EQ(mvs[0]->ActMode, cmActive);
}

TEST_F(ModelFollowsThePlant, AnExpressionCellsInputHeldAndHandedBackMakesNoJump)
{
    // The disturbance acts on y0 through an expression of its whole value.
    // Switched off, it steps in the plant, and is switched on again.
    shapeCell = [](std::int32_t i, std::int32_t j, TETF& c) {
        if (i != kInputs || j != 1)
            return;
        c.ETFtyp = etfFunction;
        c.Expr->Source = "0.5*d";
    };
    constexpr int offAt = kSettled;
    constexpr int back = kSettled + 100;
    std::vector<double> model;
    compare(back + kAfter, [&](int t) {
        if (t == 0)
            onCycle = [&](int) { model.push_back(cvs[0]->calcvalue); };
        if (t == offAt)
            off(*dv);
        if (t == offAt + 20) {
            plant->u[kMvs] += 4;
            deliver(*dv, plant->u[kMvs]);
        }
        if (t == back)
            on(*dv);
    });
    ASSERT_GT(model.size(), static_cast<std::size_t>(back + 1));
    EXPECT_LE(std::fabs(model[back] - model[back - 1]), 3 * kNoise[0]) << "y0's model at the hand-back";
    for (std::size_t r = 0; r < kMvs; ++r) {
        SCOPED_TRACE("u" + std::to_string(r));
        for (std::size_t t = back; t < back + 10; ++t)
            EXPECT_LE(std::fabs(changed[t].u[r] - changed[t - 1].u[r]), withinNoise(r)) << "tick " << t;
    }
    EXPECT_EQ(dv->ActMode, cmActive);
}

TEST_F(ModelFollowsThePlant, AModelThatHoldsNoNumberStartsAgainFromThePlant)
{
    // Settled, y1's calculated value becomes no number. Written directly: it
    // stands for any writer (a rule, a script, a saved state) that leaves a
    // model value without a number, which no reading can do any more.
    constexpr int broken = kSettled;
    std::vector<std::string> said;
    compare(broken + kAfter, [&](int t) {
        if (t == broken)
            cvs[1]->calcvalue = kNaN;
        if (t > broken)
            expectNoNaN(t);
        if (t == broken + 1) {
            said = log;
            log.clear(); // the run takes any line left in the log for a fault
        }
    });
    ASSERT_EQ(said.size(), 1u);
    EXPECT_NE(said[0].find("в модели не число"), std::string::npos) << said[0];
    for (std::size_t r = 0; r < kMvs; ++r) {
        SCOPED_TRACE("u" + std::to_string(r));
        EXPECT_LE(drift(r, broken), 0.5);
    }
    expectFollows(broken);
}

TEST_F(ModelFollowsThePlant, AWriterThatKeepsPuttingNoNumberInIsSaidOnceWhileItLasts)
{
    // Settled, a writer leaves y1's calculated value without a number for 20
    // cycles running, then stops; after 20 cycles with numbers it does so
    // once more. The model starts again every time, but each spell is said
    // once.
    constexpr int first = kSettled;
    constexpr int second = kSettled + 40;
    constexpr int spell = 20;
    std::vector<int> saidAt;
    int restartedWithNumbers = 0;
    const std::vector<Tick> r = run(1.0, second + spell + 60, [&](int t) {
        if (t == 0)
            onCycle = [&](int tick) {
                for (const std::string& line : log) {
                    EXPECT_NE(line.find("в модели не число"), std::string::npos) << line;
                    saidAt.push_back(tick);
                }
                log.clear(); // the run takes any line left in the log for a fault
                if ((tick >= first && tick < first + spell) || (tick >= second && tick < second + spell))
                    restartedWithNumbers += std::isfinite(cvs[1]->calcvalue) ? 1 : 0;
            };
        if ((t >= first && t < first + spell) || (t >= second && t < second + spell))
            cvs[1]->calcvalue = kNaN;
    });
    EXPECT_EQ(saidAt, (std::vector<int>{first, second}));
    EXPECT_EQ(restartedWithNumbers, 2 * spell) << "every cycle of a spell starts the model again";
    ASSERT_FALSE(r.empty());
    for (std::size_t j = 0; j < kCvs; ++j)
        EXPECT_TRUE(std::isfinite(r.back().corr[j])) << "y" << j;
}

// A flow that stands still, a disturbance and one CV, open loop; the
// disturbance acts through each kind of cell.
TEST_F(ModelFollowsThePlant, AProcessorStartedWhileAFlowWaitsForANumberMovesNothingWhenItComesBack)
{
    // Settled, the processor is stopped; u0's reading is no number from 305
    // on; the processor comes to Standby at 310 with its set, CVs and DV
    // requested Active, to Active at 313; both MVs are requested Active at
    // 315, and u0's number comes back at 359. Refused while it waits, u0
    // stays off, or it is handed back once its number is back. The run
    // without the wait is the same with u0 keeping its number.
    constexpr int stop = kSettled;
    constexpr int wait = stop + 5;
    constexpr int standby = stop + 10;
    constexpr int start = stop + 13;
    constexpr int request = stop + 15;
    constexpr int back = stop + 59;
    constexpr int ticks = back + 340;
    for (const bool handedBack : {false, true}) {
        SCOPED_TRACE(handedBack ? "handed back" : "left off");
        TearDown();
        SetUp();
        processorStops = true;
        int tick = 0;
        const auto common = [&](int t) {
            tick = t;
            if (t == 0)
                mvs[0]->timelimit = mvs[0]->timelimitleft = 2 * ticks;
            if (t == stop)
                proc->SetReqMode(cmInactive);
            if (t == standby) {
                proc->SetReqMode(cmStandby);
                for (auto& set : proc->VarSets)
                    set->SetReqMode(cmActive);
                for (TVar* v : {cvs[0], cvs[1], cvs[2], dv})
                    v->SetReqMode(cmActive);
            }
            if (t == start)
                proc->SetReqMode(cmActive);
            if (t == request)
                for (TVar* u : mvs)
                    on(*u);
        };
        compare(ticks, common, [&](int t) {
            if (t == wait) {
                deliver(*mvs[0], kNaN);
                onRead = [&] {
                    if (tick < back - 1)
                        deliver(*mvs[0], kNaN);
                };
            }
            if (t == back - 10) {
                ASSERT_EQ(mvs[0]->ActMode, cmInactive) << "refused while it waits";
            }
            if (t == back + 1 && handedBack)
                handBack(*mvs[0]);
        });
        ASSERT_EQ(proc->ActMode, cmActive);
        EXPECT_EQ(mvs[0]->ActMode, handedBack ? cmActive : cmInactive);
        EXPECT_EQ(mvs[1]->ActMode, cmActive);
        // What is written, what the calibration learns and the targets shown,
        // as without the wait.
        for (std::size_t t = static_cast<std::size_t>(stop); t < changed.size(); ++t) {
            for (std::size_t r = 0; r < kMvs; ++r) {
                ASSERT_NEAR(changed[t].u[r], base[t].u[r], 1e-6) << "u" << r << " written at tick " << t;
                ASSERT_NEAR(changed[t].target[r], base[t].target[r], 1e-6) << "u" << r << " target at tick " << t;
            }
            for (std::size_t j = 0; j < kCvs; ++j)
                ASSERT_NEAR(changed[t].innovation[j], base[t].innovation[j], 1e-6) << "y" << j << " at tick " << t;
        }
    }
}

class HeldInputHandBack : public ClosedLoopCycle {};

TEST_F(HeldInputHandBack, EveryCellKindTakesTheStepIntoItsOwnState)
{
    struct Case {
        const char* name;
        std::int32_t kind;
        const char* denum;
        const char* expression;
        double turn; // how far the output may stand from the run that keeps it held
    };
    // An integrating cell's level goes on from where it stood; its rate turns
    // to the reading it now takes, within one cycle's integration of the
    // change (0.5 * 4).
    const Case cases[] = {
        {"first order", etfTF, "8 1", "", 1e-9},
        {"linear", etfLinear, "1", "", 1e-9},
        {"expression", etfFunction, "1", "0.5*d + 0.01*d*d", 1e-9},
        {"integrating", etfTF, "8 1 0", "", 0.5 * 4},
    };
    constexpr int offAt = 20;
    constexpr int backAt = 40;
    // The model's output at the hand-back, or in the same run kept held.
    const auto modelAtBack = [&](const Case& c, bool handBack) {
        TearDown();
        SetUp();
        TVar& u = addVar(vrMV);
        u.SetName("u");
        limits(u, 0, 100, 20, 80);
        u.HasWriteLink = true;
        TVar& d = addVar(vrDV);
        d.SetName("d");
        TVar& y = addVar(vrCV);
        y.SetName("y");
        limits(y, 0, 100, 0, 100);
        for (TVar* v : {&u, &d, &y}) {
            v->HasReadLink = true;
            v->validll = -1e6;
            v->validhl = 1e6;
        }
        TVarSet& set = addSet({0, 1, 2});
        auto* t = static_cast<TTune*>(proc->AddRegisteredComponent(ctTune));
        t->ForceActive();
        t->BindToVarSet(proc->ChildIndex(set));
        for (std::int32_t i = 1; i <= 2; ++i) {
            t->CreateCell(i, 1);
            t->Ctrl[i][1] = static_cast<std::uint8_t>(i);
            TETF& cell = *t->Cells[i][1];
            cell.ETFtyp = i == 1 ? etfTF : c.kind;
            cell.k = i == 1 ? 0.3 : 0.5;
            cell.denum = i == 1 ? "5 1" : c.denum;
            cell.Expr->Source = i == 1 ? "" : c.expression;
            cell.inputOrder = t->HVOrder[i];
            cell.OutputOrder = t->VVOrder[1];
        }
        proc->controlmode = 0;
        double reading = 10;
        deliver(u, 50);
        deliver(d, reading);
        deliver(y, 40);
        for (TVar* v : {&u, &d, &y}) {
            v->ReinitFromSource();
            v->ResetToInitial();
        }
        runtime().etfInitMode = 1;
        proc->Prepare();
        runtime().etfInitMode = 0;
        t->ResetOutputs();
        proc->RePrepare = false;

        std::vector<double> model;
        for (int tick = 0; tick <= backAt; ++tick) {
            if (tick == 5)
                reading = 12; // the model answers while the disturbance is on
            if (tick == offAt)
                d.SetReqMode(cmInactive);
            if (tick == offAt + 5)
                reading = 16; // moves while held
            if (tick == backAt && handBack)
                d.SetReqMode(cmActive);
            deliver(u, 50);
            deliver(d, reading);
            deliver(y, 40);
            proc->Cycle();
            EXPECT_EQ(y.ActMode, cmActive) << "tick " << tick;
            model.push_back(y.calcvalue);
        }
        EXPECT_EQ(d.ActMode, handBack ? cmActive : cmInactive);
        return model.back();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double held = modelAtBack(c, false);
        const double back = modelAtBack(c, true);
        ASSERT_TRUE(std::isfinite(back));
        EXPECT_NEAR(back, held, c.turn);
    }
}

} // namespace
} // namespace mivo::test
