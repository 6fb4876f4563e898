#pragma once
// The program's manager and driver against the stepped demo plant: the
// example application loaded as the File menu loads it, registered in a fresh
// database, activated as an operator does and run tick by tick, one plant
// second per tick.
#include "attrTables.h"
#include "desk_fixture.h"
#include "ui/closedloopPlant.h"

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
        LoadTables();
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
        ASSERT_NO_FATAL_FAILURE(editApplication(json));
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
    // The example's text before it is saved and loaded: a test edits it
    // here as a person edits the file.
    virtual void editApplication(std::string& /*json*/) {}

    void TearDown() override
    {
        stopDesk();
        plant.stop();
    }

    // A fresh program against a fresh plant, for a second run in one test.
    void startAgain()
    {
        TearDown();
        plant.forgetState();
        cycles = 0;
        cycleSteps.clear();
        history.clear();
        activeFrom = 0;
        SetUp();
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

    // The cycles from `fromCycle` on at which the variable's reading lay
    // outside its working limits.
    int cyclesOutside(const std::string& name, std::size_t fromCycle) const
    {
        const TVar& v = var(name);
        const auto& values = history.at(name);
        int outside = 0;
        for (std::size_t k = fromCycle; k < values.size(); ++k)
            outside += values[k] < v.controll || values[k] > v.controlh;
        return outside;
    }
    // Every CV inside its working limits at every cycle from `fromCycle` on.
    void expectEveryCvInsideFrom(std::size_t fromCycle) const
    {
        for (std::int32_t i = 0; i < proc->GetVarCount(); ++i) {
            if (proc->VarAt(i).role != vrCV)
                continue;
            EXPECT_EQ(cyclesOutside(proc->VarAt(i).Name, fromCycle), 0)
                << proc->VarAt(i).Name << " of " << cycleSteps.size() - fromCycle << " cycles";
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
};

// The set points the plant holds now, by flow.
inline std::map<std::string, double> heldFlows(DemoPlant& plant)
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
    // controller and `on` gives it back `offTicks` later, `during` coming
    // once in between; the processor stays Active. The model keeps every
    // move: each CV's prediction follows its reading, and the top
    // temperature and the impurity stay inside their limits.
    void handBack(const std::function<void()>& off, const std::function<void()>& on, int offTicks = 15,
                  const std::function<void()>& during = {})
    {
        ASSERT_NO_FATAL_FAILURE(activate());
        TVar& mv = var("FIC101");
        run(400);
        ASSERT_GT(std::fabs(mv.procvalue - mv.initvalue), mv.maxmoveup) << "moved by the controller";

        ASSERT_NO_FATAL_FAILURE(off());
        for (int i = 0; i < 10 && mv.ActMode != cmInactive; ++i)
            run(1);
        ASSERT_EQ(mv.ActMode, cmInactive);
        if (during) {
            run(10);
            ASSERT_NO_FATAL_FAILURE(during());
            offTicks -= 10;
        }
        run(offTicks);
        ASSERT_NO_FATAL_FAILURE(on());
        const std::size_t fromWrite = plant.writes().size();
        const auto held = heldFlows(plant);
        for (int i = 0; i < 10 && mv.ActMode != cmActive; ++i)
            run(1);
        ASSERT_EQ(mv.ActMode, cmActive) << "status " << int(mv.Status);
        ASSERT_EQ(proc->ActMode, cmActive);
        ASSERT_NO_FATAL_FAILURE(watch(1300));
        EXPECT_EQ(mv.ActMode, cmActive);
        expectFirstMovesFrom(held, fromWrite);
    }

    // The next `ticks` ticks with the processor Active: each CV's prediction
    // follows its reading within 3x the plant's noise while the flows stand
    // still (and the top temperature's within 0.3 throughout), the top
    // temperature and the impurity stay inside their limits, and every move
    // stays within its limits.
    void watch(int ticks)
    {
        ASSERT_EQ(proc->ActMode, cmActive);
        const std::size_t fromCycle = cycleSteps.size();
        const std::size_t fromWrite = plant.writes().size();
        const std::map<std::string, double> noise = {
            {"TI301", 0.05}, {"TI302", 0.08}, {"PDI303", 0.03}, {"AI304", 0.005}};
        std::map<std::string, double> widest;      // every cycle
        std::map<std::string, double> widestStill; // cycles with the flows standing still
        std::map<std::string, double> last;
        for (const auto& [node, name] : kSetpoints)
            last[name] = var(name).procvalue;
        int still = 0;
        for (int i = 0; i < ticks; ++i) {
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
        EXPECT_LT(widest["TI301"], 0.3);
        EXPECT_GE(still, 100) << "cycles with the flows standing still";
        for (const auto& [name, amplitude] : noise)
            EXPECT_LE(widestStill[name], 3 * amplitude) << name;
        for (const std::string name : {"TI301", "AI304"})
            EXPECT_EQ(cyclesOutside(name, fromCycle), 0) << name << " of " << cycleSteps.size() - fromCycle << " cycles";
        expectMovesWithinLimits(setpointWrites(fromWrite), fromCycle);
    }
};

} // namespace mivo::test
