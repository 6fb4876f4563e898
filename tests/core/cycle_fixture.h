#pragma once
// An in-memory application with one Active processor on one connected,
// recording fake server that echoes the life counter. The cycle's pause is
// recorded instead of slept, the log is recorded, and so are the cycle's steps.
#include "attrTables.h"
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "plant/FakeServer.h"
#include "plant/mcLink.h"
#include "plant/mcServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mivo::test {

class CycleModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetRuntime();
        LoadTables();
        runtime().pause = [this](int ms) { pauses.push_back(ms); };
        runtime().addLog = [this](const std::string& line) { log.push_back(line); };
        previous_ = RegisterServerKind(skUA, [this](TProc&) {
            auto server = std::make_unique<FakeServer>(skUA);
            server->SharedLog = &calls;
            server->EchoAlive = true;
            return server;
        });
        app = &AppAt(AddApp());
        app->ForceActive();
        proc = &app->AddNewProcessor();
        proc->ForceActive();
        proc->SetStatus(1);
        proc->alivetime = 10;
        proc->AddServer(skUA);
        proc->ConnectServers();
        proc->OnStage = [this](const char* step) { steps.push_back(step); };
        proc->OnCycleDone = [this](TProc&) { ++cyclesDone; };
        calls.clear();
    }
    void TearDown() override
    {
        RegisterServerKind(skUA, std::move(previous_));
        resetRuntime();
    }

    FakeServer& server() const { return static_cast<FakeServer&>(proc->ServerAt(0)); }

    // A registered variable of the role, requested and actually Active.
    TVar& addVar(TVarRole role)
    {
        auto& v = static_cast<TVar&>(*proc->AddRegisteredComponent(ctVar));
        v.SetAttr("role", VarRoleText(role));
        v.SetActMode(cmActive);
        v.SetReqMode(cmActive);
        v.ReinitPending = false;
        return v;
    }

    TVarSet& addSet(const std::vector<std::int32_t>& members)
    {
        auto& s = static_cast<TVarSet&>(*proc->AddRegisteredComponent(ctVarSet));
        for (std::int32_t i : members)
            s.AddMember(i);
        s.Prepare();
        s.SetActMode(cmActive);
        s.SetReqMode(cmActive);
        return s;
    }

    // An Active set holding one requested-Active MV, so that neither the set
    // nor the processor is switched off for waiting; returns the MV.
    TVar& addControlledSet()
    {
        TVar& mv = addVar(vrMV);
        mv.outputerror = 1e9;
        addSet({proc->GetVarCount() - 1});
        return mv;
    }

    // A watchdog on the variable, carried by the server.
    TWDLink& addWatchdog(const TVar& v, std::uint8_t action = 0)
    {
        TWDLink& w = proc->AddWDLink();
        w.SetServerID(0);
        w.SetVarOrder(v.Order);
        w.Action = action;
        return w;
    }

    // A cross link of this processor from the source's attribute to the target's.
    TMivoLink& crossLink(const TMivoComponent& source, const std::string& outAttr, const TMivoComponent& target,
                         const std::string& attr)
    {
        TMivoLink& link = proc->AddLink();
        link.SetComponentType(target.ComponentType);
        link.SetComponentOrder(target.Order);
        link.SetAttr(attr);
        link.SetOutProcOrder(proc->Order);
        link.OutOrder = source.Order;
        link.OutAttr = outAttr;
        link.SetLinkDir(2);
        return link;
    }

    // The group passes the server ran whose names start with the prefix.
    std::vector<std::string> callsStarting(const std::string& prefix) const
    {
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.rfind(prefix, 0) == 0)
                out.push_back(c);
        return out;
    }

    TApp* app = nullptr;
    TProc* proc = nullptr;
    std::vector<std::string> calls;
    std::vector<std::string> steps;
    std::vector<std::string> log;
    std::vector<int> pauses;
    int cyclesDone = 0;

private:
    TServerFactory previous_;
};

} // namespace mivo::test
