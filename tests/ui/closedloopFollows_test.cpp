// The model follows the stepped demo plant through a flow taken back by the
// plant, a flow moved on the plant side while off, and a structure change of
// the running application.
#include "ui/closedloop_fixture.h"

namespace mivo::test {
namespace {

class FollowsThePlant : public HandBack {
protected:
    // The plant's watchdog takes FIC101 back from the controller, or hands it back.
    void takeBack() { writePlant("FIC101.WD", ua::Variant::int32(0)); }
    void giveBack()
    {
        writePlant("FIC101.WD", ua::Variant::int32(10));
        run(2);
        var("FIC101").SetReqMode(cmActive);
    }
};

TEST_F(FollowsThePlant, AFlowTakenBackByThePlantMovesNoOtherFlow)
{
    ASSERT_NO_FATAL_FAILURE(activate());
    TVar& mv = var("FIC101");
    run(400);
    ASSERT_GT(std::fabs(mv.procvalue - mv.initvalue), mv.maxmoveup) << "moved by the controller";
    const auto before = heldFlows(plant);

    ASSERT_NO_FATAL_FAILURE(takeBack());
    for (int i = 0; i < 10 && mv.ActMode != cmInactive; ++i)
        run(1);
    ASSERT_EQ(mv.ActMode, cmInactive);
    const std::size_t fromWrite = plant.writes().size();
    const std::size_t fromCycle = cycleSteps.size();
    run(120);

    // Two minutes on, the other flows stand where they stood, within the
    // plant's noise, and every CV stays inside its limits.
    const auto writes = setpointWrites(fromWrite);
    EXPECT_FALSE(writes.count("FIC101")) << "an off flow is not written";
    for (const std::string name : {"FIC102", "FIC103"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(writes.count(name));
        double widest = 0.0;
        for (const SetpointWrite& w : writes.at(name))
            widest = std::max(widest, std::fabs(w.value - before.at(name)));
        EXPECT_LE(widest, 0.1);
    }
    expectEveryCvInsideFrom(fromCycle);
}

TEST_F(FollowsThePlant, AFlowMovedOnThePlantSideWhileOffIsNotReplayedWhenHandedBack)
{
    ASSERT_NO_FATAL_FAILURE(handBack([&] { takeBack(); }, [&] { giveBack(); }, 300, [&] {
        const double sp = heldFlows(plant).at("FIC101");
        writePlant("FIC101.SP", ua::Variant::float64(sp + 3));
    }));
}

TEST_F(FollowsThePlant, AStructureChangeOfTheRunningApplicationMovesNothing)
{
    ASSERT_NO_FATAL_FAILURE(activate());
    run(600);
    app->StructureChanged = true;
    ASSERT_NO_FATAL_FAILURE(watch(1300));
    EXPECT_FALSE(app->StructureChanged);
    for (std::int32_t i = 0; i < proc->GetVarCount(); ++i)
        EXPECT_EQ(proc->VarAt(i).ActMode, cmActive) << proc->VarAt(i).Name;
}

} // namespace
} // namespace mivo::test
