#pragma once
// Shared pieces of the model tests: a recording fake server and a runtime reset.
#include "core/mcCreate.h"
#include "plant/mcServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mivo::test {

// A server that connects or not as told and records the write groups it runs.
class FakeServer : public TOPCServer {
public:
    FakeServer(bool connects, std::vector<std::string>* log) : connects_(connects), log_(log) { Protocol = skUA; }

    bool ReadControlGroup() override { return false; }
    bool ReadWDGroup() override { return false; }
    bool ReadWDProcGroup() override { return false; }
    bool ReadOPCGroup() override { return false; }
    bool WriteControlGroup() override { return record("control"); }
    bool WriteWDGroup() override { return record("wd"); }
    bool WriteWDProcGroup() override { return record("wdproc"); }
    bool WriteOPCGroup() override { return record("opc"); }
    bool AttachGroups() override { return true; }
    bool DetachGroups() override { return true; }
    bool BuildGroups() override { return true; }
    bool ClearGroups() override { return true; }
    bool Connect() override
    {
        Connected = connects_;
        Status = connects_ ? ssRunning : ssNoConnection;
        return connects_;
    }
    bool Disconnect() override
    {
        Connected = false;
        Status = ssNoConnection;
        return true;
    }
    bool CanReconnect() override { return false; }
    void UpdateStatus() override {}

private:
    bool record(const char* group)
    {
        if (log_)
            log_->push_back(group);
        return true;
    }
    bool connects_;
    std::vector<std::string>* log_;
};

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetRuntime();
        // With alternate set, every second UA server fails to connect.
        RegisterServerKind(skUA, [this](TProc&) {
            const bool connects = (uaMade++ % 2) == 0 || !alternate;
            return std::make_unique<FakeServer>(connects, &writes);
        });
    }
    void TearDown() override
    {
        RegisterServerKind(skUA, {});
        resetRuntime();
    }

    std::vector<std::string> writes;
    int uaMade = 0;
    bool alternate = false;
};

} // namespace mivo::test
