// The program's manager and driver against the stepped demo plant: the
// example application loaded as the File menu loads it, registered in a fresh
// database, activated as an operator does and run tick by tick, one plant
// second per tick.
#include "desk_fixture.h"
#include "ui/closedloopPlant.h"

#include "calc/mcSolven.h"
#include "calc/mcTune.h"
#include "calc/uTuneEdit.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "plant/mcServerUA.h"
#include "plant/uLinkEdit.h"
#include "plant/ua/uaClient.h"
#include "plant/uaTestServer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

namespace mivo::test {
namespace {

// The flows the controller writes, by the node it writes them to.
const std::map<std::string, std::string> kSetpoints = {
    {"FIC101.SP", "FIC101"}, {"FIC102.SP", "FIC102"}, {"FIC103.SP", "FIC103"}};

// One write of a set point to the plant.
struct SetpointWrite {
    int step;
    double value;
};

class ClosedLoop : public ::testing::Test, public DeskFixture {
protected:
    void SetUp() override
    {
        resetRuntime();
        LoadParamTables();
        // The optimiser's exact candidate must not give up on a busy machine:
        // its fallbacks move the flows otherwise, and the run differs.
        solven::SteadyState().LinearSeconds = 60.0;
        ASSERT_TRUE(plant.start()) << plant.error();
        ASSERT_NO_FATAL_FAILURE(startDesk());
        // The example names the plant's usual port; the copy names this one.
        std::ifstream in(std::string(MIVO_SOURCE_DIR) + "/data/examples/demo-column.json");
        std::stringstream text;
        text << in.rdbuf();
        std::string json = text.str();
        const std::string usual = "opc.tcp://127.0.0.1:48500";
        const auto at = json.find(usual);
        ASSERT_NE(at, std::string::npos);
        json.replace(at, usual.size(), plant.url());
        file = folder + "demo-column.json";
        std::ofstream(file) << json;

        ASSERT_TRUE(manager->LoadCommand(file));
        ASSERT_TRUE(manager->Shown.empty()) << manager->Shown[0].Text;
        ASSERT_EQ(AppCount(), 1);
        app = &AppAt(0);
        proc = &app->ProcAt(0);
        // A busy machine may keep the plant from answering within the usual
        // half second; only the plant's death shall cut the connection here.
        ASSERT_EQ(proc->GetServerCount(), 1);
        dynamic_cast<TUAServer&>(proc->ServerAt(0)).Client->config().timeoutMs = 10000;
    }
    void TearDown() override
    {
        stopDesk();
        plant.stop();
        solven::SteadyState().LinearSeconds = linearSeconds_;
    }

    TVar& var(const std::string& name) const
    {
        for (std::int32_t i = 0; i < proc->GetVarCount(); ++i)
            if (proc->VarAt(i).Name == name)
                return proc->VarAt(i);
        throw std::runtime_error("no variable " + name);
    }

    // One plant second, then one tick; counts the processor's calculating
    // cycles and the plant steps they ran at (-1 while the plant is down).
    void run(int ticks)
    {
        for (int i = 0; i < ticks; ++i) {
            int plantStep = -1;
            if (plant.running()) {
                plantStep = plant.step();
                ASSERT_GT(plantStep, 0) << plant.error();
            }
            const TDateTime before = proc->LastCycleTime;
            tick();
            if (proc->LastCycleTime != before) {
                ++cycles;
                cycleSteps.push_back(plantStep);
                for (std::int32_t k = 0; k < proc->GetVarCount(); ++k)
                    history[proc->VarAt(k).Name].push_back(proc->VarAt(k).procvalue);
            }
        }
    }

    // The operator's steps up to a Standby processor: the application Active,
    // the processor Standby, its set and variables requested Active.
    void toStandby()
    {
        app->SetReqMode(cmActive);
        proc->SetReqMode(cmStandby);
        proc->VarSetAt(0).SetReqMode(cmActive);
        for (std::int32_t i = 0; i < proc->GetVarCount(); ++i)
            proc->VarAt(i).SetReqMode(cmActive);
        for (int i = 0; i < 5 && proc->ActMode != cmStandby; ++i)
            run(1);
        ASSERT_EQ(proc->ActMode, cmStandby);
    }
    void toActive()
    {
        proc->SetReqMode(cmActive);
        for (int i = 0; i < 5 && proc->ActMode != cmActive; ++i)
            run(1);
        ASSERT_EQ(proc->ActMode, cmActive) << "status " << int(proc->Status);
    }

    // What the operator does: the application Active, the processor through
    // Standby to Active, its variable set and its variables requested Active.
    void activate()
    {
        ASSERT_NO_FATAL_FAILURE(toStandby());
        // A Standby processor writes no flow; the Active one writes them all.
        activeFrom = cycleSteps.size();
        ASSERT_NO_FATAL_FAILURE(toActive());
    }

    // The set points the plant took, by flow, from its write log line `from` on.
    std::map<std::string, std::vector<SetpointWrite>> setpointWrites(std::size_t from = 0) const
    {
        std::map<std::string, std::vector<SetpointWrite>> out;
        const auto lines = plant.writes();
        for (std::size_t i = from; i < lines.size(); ++i) {
            const auto j = nlohmann::json::parse(lines[i]);
            const auto it = kSetpoints.find(j.at("node").get<std::string>());
            if (it != kSetpoints.end())
                out[it->second].push_back({j.at("step").get<int>(), j.at("value").get<double>()});
        }
        return out;
    }

    // Every cycle from the given one on wrote each flow once, inside the flow's
    // limits, and no write moved it further than its move limit.
    void expectMovesWithinLimits(const std::map<std::string, std::vector<SetpointWrite>>& writes,
                                 std::size_t fromCycle)
    {
        for (const auto& [node, name] : kSetpoints) {
            SCOPED_TRACE(name);
            const TVar& mv = var(name);
            ASSERT_TRUE(writes.count(name));
            const auto& w = writes.at(name);
            std::map<int, int> perStep;
            for (const auto& x : w)
                ++perStep[x.step];
            for (std::size_t c = fromCycle; c < cycleSteps.size(); ++c)
                EXPECT_EQ(perStep[cycleSteps[c]], 1) << "cycle at plant step " << cycleSteps[c];
            for (std::size_t k = 0; k < w.size(); ++k) {
                EXPECT_GE(w[k].value, mv.controll);
                EXPECT_LE(w[k].value, mv.controlh);
                if (k > 0) {
                    const double move = w[k].value - w[k - 1].value;
                    EXPECT_LE(move, mv.maxmoveup + 1e-9) << "write " << k;
                    EXPECT_GE(move, -mv.maxmovedown - 1e-9) << "write " << k;
                }
            }
        }
    }

    void expectEveryCvInside() const
    {
        for (std::int32_t i = 0; i < proc->GetVarCount(); ++i) {
            const TVar& v = proc->VarAt(i);
            if (v.role != vrCV)
                continue;
            EXPECT_GE(v.procvalue, v.controll) << v.Name;
            EXPECT_LE(v.procvalue, v.controlh) << v.Name;
        }
    }

    DemoPlant plant;
    std::string file;
    TApp* app = nullptr;
    TProc* proc = nullptr;
    int cycles = 0;
    std::vector<int> cycleSteps;
    std::size_t activeFrom = 0; // the first cycle of the Active processor
    std::map<std::string, std::vector<double>> history;

private:
    const double linearSeconds_ = solven::SteadyState().LinearSeconds;
};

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

// The set points the plant holds now, by flow.
std::map<std::string, double> heldFlows(DemoPlant& plant)
{
    const auto j = nlohmann::json::parse(plant.state());
    std::map<std::string, double> out;
    for (const auto& [node, name] : kSetpoints)
        out[name] = j.at(name).get<double>();
    return out;
}

class PlantSafety : public ClosedLoop {
protected:
    // The first set point each flow got from `from` on lies within its move
    // limits of the flow the plant held.
    void expectFirstMovesFrom(const std::map<std::string, double>& held, std::size_t from)
    {
        const auto writes = setpointWrites(from);
        for (const auto& [node, name] : kSetpoints) {
            SCOPED_TRACE(name);
            const TVar& mv = var(name);
            ASSERT_TRUE(writes.count(name));
            const double move = writes.at(name).front().value - held.at(name);
            EXPECT_LE(move, mv.maxmoveup + 1e-9);
            EXPECT_GE(move, -mv.maxmovedown - 1e-9);
        }
    }
};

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
// the loop moved them, and restarted in the operator's order without the
// application: it takes up the plant where it stands, as a restart through
// the application does. Made Inactive, the application hands every flow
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
    settings.Endpoint = address;
    ApplyServerSettings(server, settings);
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
    for (std::int32_t i = 0; i < proc->GetVarCount(); ++i) {
        const TVar& v = proc->VarAt(i);
        if (v.role != vrCV)
            continue;
        const auto& values = history.at(v.Name);
        int outside = 0;
        for (std::size_t k = fromCycle; k < values.size(); ++k)
            outside += values[k] < v.controll || values[k] > v.controlh;
        EXPECT_EQ(outside, 0) << v.Name << " of " << values.size() - fromCycle << " cycles";
    }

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

// ---- A flow handed back under the Active processor ----

class HandBack : public PlantSafety {
protected:
    // The plant's node of the given name, written as the plant's own system does.
    void writePlant(const std::string& node, const ua::Variant& value)
    {
        ua::ClientConfig c;
        c.timeoutMs = 10000;
        ua::Client client(c);
        ASSERT_EQ(client.connect(plant.url()), ua::Status::Good);
        ASSERT_EQ(client.writeValue(ua::NodeId(1, node), value), ua::Status::Good) << node;
        client.disconnect();
    }

    // After the controller has moved FIC101, `off` takes it from the
    // controller and `on` gives it back; the processor stays Active. The
    // model keeps every move: each CV's prediction follows its reading, and
    // the top temperature and the impurity stay inside their limits.
    void handBack(const std::function<void()>& off, const std::function<void()>& on)
    {
        ASSERT_NO_FATAL_FAILURE(activate());
        TVar& mv = var("FIC101");
        const double start = mv.procvalue;
        run(400);
        ASSERT_GT(std::fabs(mv.procvalue - mv.initvalue), mv.maxmoveup) << "moved by the controller";
        (void)start;

        ASSERT_NO_FATAL_FAILURE(off());
        for (int i = 0; i < 10 && mv.ActMode != cmInactive; ++i)
            run(1);
        ASSERT_EQ(mv.ActMode, cmInactive);
        run(15);
        ASSERT_NO_FATAL_FAILURE(on());
        const std::size_t fromWrite = plant.writes().size();
        const auto held = heldFlows(plant);
        for (int i = 0; i < 10 && mv.ActMode != cmActive; ++i)
            run(1);
        ASSERT_EQ(mv.ActMode, cmActive) << "status " << int(mv.Status);
        ASSERT_EQ(proc->ActMode, cmActive);
        const std::size_t fromCycle = cycleSteps.size();

        const std::map<std::string, double> noise = {
            {"TI301", 0.05}, {"TI302", 0.08}, {"PDI303", 0.03}, {"AI304", 0.005}};
        std::map<std::string, double> widest;      // every cycle
        std::map<std::string, double> widestStill; // cycles with the flows standing still
        std::map<std::string, double> last;
        for (const auto& [node, name] : kSetpoints)
            last[name] = var(name).procvalue;
        int still = 0;
        for (int i = 0; i < 1300; ++i) {
            run(1);
            bool standing = true;
            for (auto& [name, flow] : last) {
                standing = standing && std::fabs(var(name).procvalue - flow) < 1e-6;
                flow = var(name).procvalue;
            }
            still += standing;
            for (const auto& [name, amplitude] : noise) {
                const double gap = std::fabs(var(name).corrvalue - var(name).procvalue);
                widest[name] = std::max(widest[name], gap);
                if (standing)
                    widestStill[name] = std::max(widestStill[name], gap);
            }
        }
        EXPECT_EQ(proc->ActMode, cmActive);
        EXPECT_EQ(mv.ActMode, cmActive);
        EXPECT_LT(widest["TI301"], 0.3);
        EXPECT_GE(still, 100) << "cycles with the flows standing still";
        for (const auto& [name, amplitude] : noise)
            EXPECT_LE(widestStill[name], 3 * amplitude) << name;
        for (const std::string name : {"TI301", "AI304"}) {
            const TVar& cv = var(name);
            const auto& values = history.at(name);
            int outside = 0;
            for (std::size_t k = fromCycle; k < values.size(); ++k)
                outside += values[k] < cv.controll || values[k] > cv.controlh;
            EXPECT_EQ(outside, 0) << name << " of " << values.size() - fromCycle << " cycles";
        }
        expectFirstMovesFrom(held, fromWrite);
        expectMovesWithinLimits(setpointWrites(fromWrite), fromCycle);
    }
};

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
