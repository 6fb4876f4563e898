// The stepped demo plant, settled: a flow whose reading turns into no number
// takes no set point while the verification waits on it, moves no other
// flow, is switched off after its time budget and is taken up again from
// the plant's value once handed back. A CV that reads no number for a while
// leaves the flows it acts on showing their remote control once its number is
// back. A feed that reads no number leaves every model a number and the flows
// where the run without it has them.
#include "ui/closedloop_fixture.h"

#include <cmath>

namespace mivo::test {
namespace {

using FlowReadingNaN = HandBack;

TEST_F(FlowReadingNaN, TheFlowTakesNoSetPointAndMovesNoOtherFlow)
{
    ASSERT_NO_FATAL_FAILURE(activate());
    run(600);
    expectEveryCvInsideFrom(cycleSteps.size() - 120);
    ASSERT_FALSE(HasFailure());

    TVar& steam = var("FIC102");
    const auto held = heldFlows(plant);
    std::map<std::string, double> targets;
    for (const auto& [node, name] : kSetpoints)
        targets[name] = var(name).ssvalue;
    const std::size_t fromWrite = plant.writes().size();
    const std::size_t fromCycle = cycleSteps.size();
    ASSERT_NO_FATAL_FAILURE(writePlant("FIC102.NaN", ua::Variant::boolean(true)));

    // Within its time budget the flow waits with status 38, still Active.
    std::map<std::string, double> widest;
    int waited = 0;
    for (int i = 0; i < 120 && steam.ActMode == cmActive; ++i) {
        run(1);
        if (steam.ActMode == cmActive && !std::isfinite(steam.procvalue)) {
            ++waited;
            ASSERT_EQ(steam.Status, 38);
            ASSERT_EQ(steam.move, 0.0);
        }
        for (std::int32_t k = 0; k < proc->GetVarCount(); ++k) {
            const TVar& v = proc->VarAt(k);
            ASSERT_TRUE(std::isfinite(v.ssvalue)) << v.Name;
            ASSERT_TRUE(std::isfinite(v.move)) << v.Name;
        }
        for (const auto& [name, value] : targets)
            widest[name] = std::max(widest[name], std::fabs(var(name).ssvalue - value));
    }
    EXPECT_GE(waited, 10);
    EXPECT_EQ(steam.ActMode, cmInactive);
    EXPECT_EQ(steam.Status, 39);
    // Off, its target and its held value are where the plant holds it.
    run(5);
    EXPECT_NEAR(steam.ssvalue, held.at("FIC102"), 1e-9);
    EXPECT_NEAR(steam.HeldValue, held.at("FIC102"), 1e-9);

    const auto writes = setpointWrites(fromWrite);
    EXPECT_FALSE(writes.count("FIC102")) << "a flow read as no number is not written";
    EXPECT_EQ(heldFlows(plant).at("FIC102"), held.at("FIC102"));
    for (const std::string name : {"FIC101", "FIC103"}) {
        SCOPED_TRACE(name);
        EXPECT_LE(widest[name], 0.1);
        ASSERT_TRUE(writes.count(name));
        for (const SetpointWrite& w : writes.at(name))
            EXPECT_LE(std::fabs(w.value - held.at(name)), 0.1);
    }
    expectEveryCvInsideFrom(fromCycle);

    // Read again and handed back, it is taken up where the plant holds it.
    ASSERT_NO_FATAL_FAILURE(writePlant("FIC102.NaN", ua::Variant::boolean(false)));
    run(2);
    steam.SetReqMode(cmActive);
    const std::size_t backWrite = plant.writes().size();
    const auto backHeld = heldFlows(plant);
    for (int i = 0; i < 10 && steam.ActMode != cmActive; ++i)
        run(1);
    ASSERT_EQ(steam.ActMode, cmActive) << "status " << int(steam.Status);
    run(5);
    expectFirstMovesFrom(backHeld, backWrite);
}

using CvReadingNaN = HandBack;

TEST_F(CvReadingNaN, TheFlowsShowTheirRemoteControlAgainOnceItsNumberIsBack)
{
    // Settled, the pressure drop reads no number for 10 s, well within its
    // time budget, and then reads again. FIC101 and FIC102 act on it, FIC103
    // does not.
    ASSERT_NO_FATAL_FAILURE(activate());
    run(600);
    for (const auto& [node, name] : kSetpoints)
        ASSERT_EQ(VarStatusText(var(name).Status), "(27) Удаленное управление") << name;
    TVar& dp = var("PDI303");
    ASSERT_NO_FATAL_FAILURE(writePlant("PDI303.NaN", ua::Variant::boolean(true)));
    run(10);
    EXPECT_EQ(dp.ActMode, cmActive);
    EXPECT_EQ(dp.Status, 38);
    for (const std::string name : {"FIC101", "FIC102"})
        EXPECT_EQ(VarStatusText(var(name).Status), "(42) Ошибка CV") << name;
    EXPECT_EQ(var("FIC103").Status, 27);

    ASSERT_NO_FATAL_FAILURE(writePlant("PDI303.NaN", ua::Variant::boolean(false)));
    run(3);
    const std::size_t from = plant.writes().size();
    run(30);
    EXPECT_EQ(dp.ActMode, cmActive);
    EXPECT_EQ(dp.Status, 1);
    // Written every second, each flow shows the status of a flow written.
    const auto writes = setpointWrites(from);
    for (const auto& [node, name] : kSetpoints) {
        SCOPED_TRACE(name);
        EXPECT_EQ(var(name).ActMode, cmActive);
        EXPECT_EQ(VarStatusText(var(name).Status), "(27) Удаленное управление");
        ASSERT_TRUE(writes.count(name));
        EXPECT_EQ(writes.at(name).size(), 30u);
    }
}

class FeedReadingNaN : public HandBack {
protected:
    // Settled, then 40 s in which the feed FI201 reads no number when
    // `fault` is set; two seconds later the operator asks it back on, and 100
    // more seconds. The flows the plant holds after each of those seconds.
    std::vector<std::map<std::string, double>> scenario(bool fault)
    {
        std::vector<std::map<std::string, double>> flows;
        activate();
        run(600);
        TVar& feed = var("FI201");
        const double lastGood = feed.procvalue;
        if (fault)
            writePlant("FI201.NaN", ua::Variant::boolean(true));
        for (int i = 0; i < 142; ++i) {
            if (fault && i == 40)
                writePlant("FI201.NaN", ua::Variant::boolean(false));
            if (i == 42)
                feed.SetReqMode(cmActive);
            run(1);
            flows.push_back(heldFlows(plant));
            if (fault && i < 40 && feed.ActMode == cmInactive) {
                EXPECT_EQ(feed.HeldValue, lastGood) << "second " << i;
            }
            if (!fault || i < 102)
                continue;
            // 60 cycles after the switch-on every model holds numbers.
            for (std::int32_t k = 0; k < proc->GetVarCount(); ++k) {
                const TVar& v = proc->VarAt(k);
                for (double x : {v.calcvalue, v.corrvalue, v.ssvalue, v.innovation})
                    EXPECT_TRUE(std::isfinite(x)) << v.Name << " at second " << i;
                if (v.role == vrCV) {
                    EXPECT_EQ(v.Status, 1) << v.Name << " at second " << i;
                }
            }
        }
        EXPECT_EQ(feed.ActMode, cmActive);
        return flows;
    }
};

TEST_F(FeedReadingNaN, EveryModelKeepsANumberAndTheFlowsStayWithTheRunWithoutIt)
{
    const auto faulted = scenario(true);
    ASSERT_FALSE(HasFailure());
    startAgain();
    const auto base = scenario(false);
    ASSERT_EQ(faulted.size(), base.size());
    for (std::size_t i = 0; i < base.size(); ++i)
        for (const auto& [name, value] : base[i])
            ASSERT_NEAR(faulted[i].at(name), value, 0.3) << name << " at second " << i;
}

TEST_F(FlowReadingNaN, AFlowWaitingWhileAnotherMovesTurnsNoTarget)
{
    // The top temperature's high limit comes down, and the controller moves
    // FIC101 towards it; meanwhile FIC102 reads no number. The targets go on
    // as they went: FIC102 counts where it was last sent, and nothing the
    // search would do without it is done differently.
    ASSERT_NO_FATAL_FAILURE(activate());
    run(600);
    expectEveryCvInsideFrom(cycleSteps.size() - 120);
    ASSERT_FALSE(HasFailure());
    var("TI301").SetAttr("ControlH", "81.8");
    std::map<std::string, double> last;
    const auto turn = [&](std::map<std::string, double>& widest) {
        for (std::int32_t k = 0; k < proc->GetVarCount(); ++k) {
            const TVar& v = proc->VarAt(k);
            if (v.role != vrMV && v.role != vrCV)
                continue;
            if (last.count(v.Name))
                widest[v.Name] = std::max(widest[v.Name], std::fabs(v.ssvalue - last[v.Name]));
            last[v.Name] = v.ssvalue;
        }
    };
    std::map<std::string, double> moving; // while FIC101 moves, all flows read
    for (int i = 0; i < 9; ++i) {
        run(1);
        turn(moving);
    }
    TVar& f1 = var("FIC101");
    ASSERT_GT(std::fabs(f1.move), 0.1) << "FIC101 moves";
    ASSERT_NO_FATAL_FAILURE(writePlant("FIC102.NaN", ua::Variant::boolean(true)));
    std::map<std::string, double> waiting;
    for (int i = 0; i < 15; ++i) {
        run(1);
        turn(waiting);
    }
    EXPECT_EQ(var("FIC102").Status, 38);
    for (const auto& [name, widest] : waiting)
        EXPECT_LE(widest, std::max(0.05, 2 * moving[name])) << name;
}

} // namespace
} // namespace mivo::test
