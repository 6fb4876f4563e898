// The program's manager and driver against the stepped demo plant: the
// example application loaded as the File menu loads it, registered in a fresh
// database, activated as an operator does and run tick by tick, one plant
// second per tick.
#include "ui/closedloop_fixture.h"

namespace mivo::test {
namespace {

TEST_F(ClosedLoop, TheControllerBringsTheColumnInsideItsLimits)
{
    // Loaded, the application stays Inactive: nothing is read or written.
    run(3);
    EXPECT_EQ(app->ActMode, cmInactive);
    EXPECT_EQ(cycles, 0);
    EXPECT_TRUE(plant.writes().empty());
    ASSERT_GE(app->DBOrder, 0) << "registered by the load";
    ASSERT_GE(proc->DBOrder, 0);

    ASSERT_NO_FATAL_FAILURE(activate());
    const std::size_t firstActive = cycleSteps.size();
    run(300);
    EXPECT_TRUE(manager->Shown.empty());
    EXPECT_EQ(proc->ActMode, cmActive);

    expectMovesWithinLimits(setpointWrites(), activeFrom);

    // The top temperature starts above its high limit and is brought inside
    // within four minutes of cycles, to stay there.
    const TVar& top = var("TI301");
    const auto& topValues = history.at("TI301");
    ASSERT_GT(topValues.at(firstActive), top.controlh);
    std::size_t inside = topValues.size();
    while (inside > 0 && topValues[inside - 1] >= top.controll && topValues[inside - 1] <= top.controlh)
        --inside;
    EXPECT_LE(inside - firstActive, 240u) << "cycles outside its limits";
    EXPECT_LT(inside, topValues.size() - 30) << "not inside for the last half minute";
    expectEveryCvInside();

    // One history row per component and calculating cycle.
    EXPECT_GT(cycles, 300);
    EXPECT_EQ(rows("Proc", proc->DBOrder), cycles);
    EXPECT_EQ(rows("VS", proc->VarSetAt(0).DBOrder), cycles);
    for (std::int32_t i = 0; i < proc->GetVarCount(); ++i)
        EXPECT_EQ(rows("PV", proc->VarAt(i).DBOrder), cycles) << proc->VarAt(i).Name;
}

TEST_F(ClosedLoop, ALostPlantServerIsShownAndControlResumesAfterReactivation)
{
    ASSERT_NO_FATAL_FAILURE(activate());
    run(200);
    ASSERT_EQ(proc->ServerAt(0).Status, 1);

    const std::uint16_t port = plant.port();
    plant.stop();
    run(15);
    EXPECT_EQ(proc->ServerAt(0).Status, 7) << "Нет соединения";
    // The program goes on: the application stays loaded and Active, ticks run.
    EXPECT_EQ(AppCount(), 1);
    EXPECT_EQ(app->ActMode, cmActive);
    EXPECT_FALSE(manager->TickRunning());
    EXPECT_EQ(manager->SkippedTicks(), 0);
    EXPECT_TRUE(manager->Shown.empty()) << manager->Shown[0].Text;

    // The plant returns; the lost server stays lost until the operator
    // activates the application again.
    const std::size_t before = plant.writes().size();
    ASSERT_TRUE(plant.start(port)) << plant.error();
    run(5);
    EXPECT_EQ(proc->ServerAt(0).Status, 7);
    EXPECT_EQ(setpointWrites(before).size(), 0u);

    app->SetReqMode(cmInactive);
    run(1);
    ASSERT_NO_FATAL_FAILURE(activate());
    const std::size_t fromCycle = activeFrom;
    EXPECT_EQ(proc->ServerAt(0).Status, 1);
    // The model takes up the plant where it now stands, as the Apply of the
    // configuration page does.
    ApplyTuneEdit(*proc->Tunes[0]);
    run(240);
    EXPECT_EQ(proc->ActMode, cmActive);
    expectMovesWithinLimits(setpointWrites(before), fromCycle);
    expectEveryCvInside();
}

// The order an operator often takes: the processor to Standby first, its
// set and variables switched on there, then the processor Active. The top
// temperature is brought inside its limits and, once it is well inside,
// every later sample of ten minutes stays inside, not only the last ones.
TEST_F(ClosedLoop, TheTopTemperatureStaysInsideItsLimitsOnceSettled)
{
    app->SetReqMode(cmActive);
    run(2);
    proc->SetReqMode(cmStandby);
    for (int i = 0; i < 5 && proc->ActMode != cmStandby; ++i)
        run(1);
    ASSERT_EQ(proc->ActMode, cmStandby);
    run(3);
    proc->VarSetAt(0).SetReqMode(cmActive);
    for (std::int32_t i = 0; i < proc->GetVarCount(); ++i)
        proc->VarAt(i).SetReqMode(cmActive);
    run(3);
    proc->SetReqMode(cmActive);
    for (int i = 0; i < 5 && proc->ActMode != cmActive; ++i)
        run(1);
    ASSERT_EQ(proc->ActMode, cmActive) << "status " << int(proc->Status);
    const std::size_t firstActive = cycleSteps.size();
    run(600);
    EXPECT_EQ(proc->ActMode, cmActive);
    EXPECT_TRUE(manager->Shown.empty());

    const TVar& top = var("TI301");
    const auto& values = history.at("TI301");
    ASSERT_GT(values.at(firstActive), top.controlh);
    // Settled: the first sample inside by more than the plant's noise.
    const double noise = 0.05;
    std::size_t settled = firstActive;
    while (settled < values.size() && values[settled] > top.controlh - 2 * noise)
        ++settled;
    EXPECT_LE(settled - firstActive, 240u) << "cycles to settle";
    for (std::size_t k = settled; k < values.size(); ++k) {
        EXPECT_GE(values[k], top.controll) << "cycle " << k - firstActive;
        EXPECT_LE(values[k], top.controlh) << "cycle " << k - firstActive;
    }
    expectEveryCvInside();
    expectMovesWithinLimits(setpointWrites(), firstActive);
}

// ---- The plant in Standby, Inactive and through an outage ----

TEST_F(PlantSafety, AStandbyProcessorMovesNoSetpointWhateverItsMVsRequest)
{
    ASSERT_NO_FATAL_FAILURE(toStandby());
    const auto held = heldFlows(plant);
    const int before = cycles;
    run(30);
    EXPECT_EQ(cycles - before, 30) << "Standby calculates every tick";
    EXPECT_EQ(proc->ActMode, cmStandby);
    for (const auto& [node, name] : kSetpoints) {
        const TVar& mv = var(name);
        EXPECT_EQ(mv.ActMode, cmInactive) << name;
        // The request waits for the Active processor: "Включение".
        EXPECT_EQ(mv.ReqMode, cmActive) << name;
        EXPECT_EQ(mv.Status, 2) << name;
    }
    EXPECT_EQ(heldFlows(plant), held);
    EXPECT_TRUE(setpointWrites().empty());

    // Made Active, the processor takes each flow over where the plant holds it.
    const std::size_t from = plant.writes().size();
    ASSERT_NO_FATAL_FAILURE(toActive());
    run(2);
    for (const auto& [node, name] : kSetpoints)
        EXPECT_EQ(var(name).ActMode, cmActive) << name;
    expectFirstMovesFrom(held, from);
}

// Standby shows what the controller would do: each flow's steady value is
// the target the Active processor takes from the same plant, not a bound.
TEST_F(PlantSafety, AStandbyProcessorShowsTheTargetsTheActiveOneTakes)
{
    ASSERT_NO_FATAL_FAILURE(toStandby());
    run(20);
    std::map<std::string, double> shown;
    for (const auto& [node, name] : kSetpoints)
        shown[name] = var(name).ssvalue;
    EXPECT_TRUE(setpointWrites().empty());

    ASSERT_NO_FATAL_FAILURE(toActive());
    for (const auto& [node, name] : kSetpoints) {
        SCOPED_TRACE(name);
        const TVar& mv = var(name);
        ASSERT_EQ(mv.ActMode, cmActive);
        const double span = mv.controlh - mv.controll;
        EXPECT_NEAR(shown.at(name), mv.ssvalue, 0.01 * span) << "Standby " << shown.at(name) << ", Active " << mv.ssvalue;
        EXPECT_GT(mv.ssvalue - mv.controll, 0.01 * span) << "the Active target is no bound here";
    }
}

TEST_F(PlantSafety, APlantBackWithOtherFlowsIsTakenUpWhereItStands)
{
    ASSERT_NO_FATAL_FAILURE(activate());
    run(200);
    ASSERT_EQ(proc->ServerAt(0).Status, 1);

    // The plant's server dies; the plant comes back from its initial flows.
    const std::uint16_t port = plant.port();
    plant.stop();
    plant.forgetState();
    run(15);
    EXPECT_EQ(ServerStatusText(proc->ServerAt(0).Status), "Нет соединения");
    EXPECT_EQ(proc->Status, psPlantLost);
    EXPECT_EQ(proc->StatusText(), "Нет соединения");

    const std::size_t from = plant.writes().size();
    ASSERT_TRUE(plant.start(port)) << plant.error();
    const auto fresh = heldFlows(plant);
    bool moved = false;
    for (const auto& [node, name] : kSetpoints)
        moved = moved || std::fabs(var(name).calcvalue - fresh.at(name)) > var(name).maxmoveup;
    ASSERT_TRUE(moved) << "the controller's flows before the outage differ from the plant's now";

    // Still lost until the operator activates the application again; then
    // the first start's steps, the plant keeping its flows in Inactive and Standby.
    run(3);
    EXPECT_EQ(proc->Status, psPlantLost);
    app->SetReqMode(cmInactive);
    run(2);
    app->SetReqMode(cmActive);
    run(3);
    EXPECT_EQ(proc->ActMode, cmInactive);
    EXPECT_EQ(proc->ServerAt(0).Status, 1);
    EXPECT_NE(proc->Status, psPlantLost);
    ASSERT_NO_FATAL_FAILURE(toStandby());
    run(10);
    EXPECT_EQ(heldFlows(plant), fresh);
    for (const auto& [name, writes] : setpointWrites(from))
        for (const auto& w : writes)
            EXPECT_EQ(w.value, fresh.at(name)) << name << " at plant step " << w.step;

    // Active again without any configuration applied: control resumes from
    // the plant's flows and brings the column inside its limits.
    const std::size_t fromCycle = cycleSteps.size();
    const std::size_t fromWrite = plant.writes().size();
    ASSERT_NO_FATAL_FAILURE(toActive());
    run(300);
    EXPECT_EQ(proc->ActMode, cmActive);
    expectFirstMovesFrom(fresh, fromWrite);
    expectMovesWithinLimits(setpointWrites(fromWrite), fromCycle);
    expectEveryCvInside();
}

// The processor alone shed by its own watchdog while the flows stand where
// the loop moved them (its server lost at a wrong address), and restarted in
// the operator's order once the application's next activation has connected
// the server again: it takes up the plant where it stands. Made Inactive, the application hands every flow
// back to the plant through its watchdog.
TEST_F(PlantSafety, AProcessorShedByItsWatchdogTakesUpThePlantWhereItStandsWhenRestarted)
{
    ASSERT_NO_FATAL_FAILURE(activate());
    run(400);
    ASSERT_EQ(proc->ActMode, cmActive);
    std::map<std::string, double> initial;
    for (const auto& [node, name] : kSetpoints)
        initial[name] = var(name).initvalue;

    // A wrong address for longer than the processor's watchdog waits.
    TUAServer& server = dynamic_cast<TUAServer&>(proc->ServerAt(0));
    TServerSettings settings = LoadServerSettings(server);
    const std::string address = settings.Endpoint;
    settings.Endpoint = "opc.tcp://127.0.0.1:" + std::to_string(unusedLoopbackPort());
    ApplyServerSettings(server, settings);
    for (int i = 0; i <= proc->alivetime + 2 && proc->ActMode != cmInactive; ++i)
        run(1);
    ASSERT_EQ(proc->ActMode, cmInactive) << "shed by its watchdog";
    // The address given back connects nothing: the lost server comes back
    // with the application's next activation.
    settings.Endpoint = address;
    ApplyServerSettings(server, settings);
    ASSERT_FALSE(server.Connected);
    app->SetReqMode(cmStandby);
    run(1);
    app->SetReqMode(cmActive);
    run(1);
    ASSERT_TRUE(server.Connected);
    run(3);

    const auto held = heldFlows(plant);
    bool moved = false;
    for (const auto& [name, flow] : held)
        moved = moved || std::fabs(flow - initial.at(name)) > var(name).maxmoveup;
    ASSERT_TRUE(moved) << "the loop moved the flows before the shed";

    // Standby, then Active, nothing else: while the flows stand where the
    // plant held them, every CV's prediction follows its reading within the
    // plant's noise.
    const std::map<std::string, double> noise = {
        {"TI301", 0.05}, {"TI302", 0.08}, {"PDI303", 0.03}, {"AI304", 0.005}};
    int watched = 0;
    std::map<std::string, double> widest; // the largest |prediction - reading|
    auto runWatching = [&](int ticks) {
        for (int i = 0; i < ticks; ++i) {
            run(1);
            bool still = true;
            for (const auto& [name, flow] : held)
                still = still && std::fabs(var(name).procvalue - flow) < 1e-6;
            if (!still)
                continue;
            ++watched;
            for (const auto& [name, amplitude] : noise)
                widest[name] = std::max(widest[name], std::fabs(var(name).corrvalue - var(name).procvalue));
        }
    };
    ASSERT_NO_FATAL_FAILURE(toStandby());
    runWatching(60);
    EXPECT_EQ(heldFlows(plant), held);

    // Active: the first moves start from the held flows, and every CV stays
    // inside its limits for as long as the loop runs.
    const std::size_t fromCycle = cycleSteps.size();
    const std::size_t fromWrite = plant.writes().size();
    ASSERT_NO_FATAL_FAILURE(toActive());
    runWatching(1300);
    EXPECT_GE(watched, 120) << "cycles with the flows standing still";
    for (const auto& [name, amplitude] : noise)
        EXPECT_LE(widest[name], 3 * amplitude) << name;
    EXPECT_EQ(proc->ActMode, cmActive);
    expectFirstMovesFrom(held, fromWrite);
    expectMovesWithinLimits(setpointWrites(fromWrite), fromCycle);
    expectEveryCvInsideFrom(fromCycle);

    // The application Inactive: every flow's watchdog mode node says "off".
    const std::size_t beforeOff = plant.writes().size();
    app->SetReqMode(cmInactive);
    run(2);
    std::map<std::string, std::string> lastMode;
    const auto lines = plant.writes();
    for (std::size_t i = beforeOff; i < lines.size(); ++i) {
        const auto j = nlohmann::json::parse(lines[i]);
        const std::string node = j.at("node").get<std::string>();
        if (node.size() > 5 && node.compare(node.size() - 5, 5, ".Mode") == 0)
            lastMode[node] = j.at("value").get<std::string>();
    }
    EXPECT_EQ(lastMode, (std::map<std::string, std::string>{
                            {"FIC101.Mode", "1"}, {"FIC102.Mode", "1"}, {"FIC103.Mode", "1"}}));
}


// ---- Every stop says that control is off ----

// What the pages show of a processor: its status, its set's, every
// variable's, and the indicators.
std::vector<std::string> shownStatuses(TProc& proc)
{
    std::vector<std::string> out = {"proc " + proc.StatusText(), "kpi " + FloatToText(proc.kpipr)};
    for (std::int32_t i = 0; i < proc.GetVarSetCount(); ++i)
        out.push_back(proc.VarSetAt(i).Name + " " + proc.VarSetAt(i).StatusText() + " kpi " +
                      FloatToText(proc.VarSetAt(i).kpivs));
    for (std::int32_t i = 0; i < proc.GetVarCount(); ++i)
        out.push_back(proc.VarAt(i).Name + " " + proc.VarAt(i).StatusText());
    return out;
}

TEST_F(ClosedLoop, TheEmergencyStopLeavesTheStatusesThatTheApplicationsStopLeaves)
{
    ASSERT_NO_FATAL_FAILURE(activate());
    run(30);
    ASSERT_EQ(proc->StatusText(), "Включен");
    app->SetReqMode(cmInactive);
    run(2);
    const auto stopped = shownStatuses(*proc);
    EXPECT_EQ(stopped.front(), "proc Выключен");

    ASSERT_NO_FATAL_FAILURE(activate());
    run(30);
    ASSERT_EQ(proc->StatusText(), "Включен");
    ASSERT_GT(proc->kpipr, 0.0);
    manager->EmergencyStopCommand();
    EXPECT_EQ(app->ActMode, cmInactive);
    EXPECT_EQ(shownStatuses(*proc), stopped);
    run(2);
    EXPECT_EQ(shownStatuses(*proc), stopped);
}

TEST_F(HandBack, AFlowShedByThePlantsWatchdogAndHandedBackKeepsTheModelWhole)
{
    ASSERT_NO_FATAL_FAILURE(handBack(
        [&] { writePlant("FIC101.WD", ua::Variant::int32(0)); },
        [&] {
            writePlant("FIC101.WD", ua::Variant::int32(10));
            run(2);
            var("FIC101").SetReqMode(cmActive);
        }));
}

TEST_F(HandBack, AFlowTheOperatorSwitchesOffAndOnKeepsTheModelWhole)
{
    ASSERT_NO_FATAL_FAILURE(handBack([&] { var("FIC101").SetReqMode(cmInactive); },
                                     [&] { var("FIC101").SetReqMode(cmActive); }));
}

} // namespace
} // namespace mivo::test
