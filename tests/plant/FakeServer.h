#pragma once
// A server that records every operation the base and the processor call on it.
// Group passes return what Results says (false when absent); ThrowIn names a
// pass that raises. Connect succeeds unless ConnectSucceeds is cleared.
// As a plant partner it can echo the processor's life counter and feed the
// variable watchdogs' values.
#include "core/mcProc.h"
#include "plant/mcLink.h"
#include "plant/mcServer.h"

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace mivo::test {

class FakeServer : public TOPCServer {
public:
    explicit FakeServer(std::uint8_t protocol = skUA)
    {
        SetProtocol(protocol);
        Name = "Fake";
    }

    std::vector<std::string> Calls;
    std::map<std::string, bool> Results;
    std::string ThrowIn;
    bool ConnectSucceeds = true;
    bool Reconnectable = false;
    // When set, every call is also appended here (several servers, one log).
    std::vector<std::string>* SharedLog = nullptr;
    // The partner echoes the life counter: what the processor-watchdog write
    // sent comes back as "heisalive" at the next processor-watchdog read.
    bool EchoAlive = false;
    // The counter the partner holds: the last one written.
    std::int32_t AliveEcho = 0;
    // Values the watchdog read gives the processor's variable watchdogs, by
    // their position in its watchdog list.
    std::map<std::int32_t, std::string> WatchdogValues;

    // The group passes among Calls, in call order.
    std::vector<std::string> GroupCalls() const
    {
        std::vector<std::string> out;
        for (const std::string& c : Calls)
            if (c.rfind("Read", 0) == 0 || c.rfind("Write", 0) == 0)
                out.push_back(c);
        return out;
    }

    bool ReadControlGroup() override { return pass("ReadControlGroup"); }
    bool ReadWDGroup() override
    {
        const bool result = pass("ReadWDGroup");
        if (Proc)
            for (const auto& [index, value] : WatchdogValues)
                if (index >= 0 && index < Proc->GetWDLinkCount())
                    Proc->WDLinkAt(index).ValueLink.Value = value;
        return result;
    }
    bool ReadWDProcGroup() override
    {
        const bool result = pass("ReadWDProcGroup");
        if (Proc && EchoAlive)
            Proc->heisalive = AliveEcho;
        return result;
    }
    bool ReadOPCGroup() override { return pass("ReadOPCGroup"); }
    bool WriteControlGroup() override { return pass("WriteControlGroup"); }
    bool WriteWDGroup() override { return pass("WriteWDGroup"); }
    bool WriteWDProcGroup() override
    {
        const bool result = pass("WriteWDProcGroup");
        if (Proc)
            AliveEcho = Proc->isalive;
        return result;
    }
    bool WriteOPCGroup() override { return pass("WriteOPCGroup"); }
    bool AttachGroups() override { return record("AttachGroups"); }
    bool DetachGroups() override { return record("DetachGroups"); }
    bool BuildGroups() override { return record("BuildGroups"); }
    bool ClearGroups() override { return record("ClearGroups"); }

    bool Connect() override
    {
        note("Connect");
        if (Connected)
            return true;
        if (!ConnectSucceeds)
            return false;
        SetConnected(true);
        UpdateStatus();
        return true;
    }

    // Like a working client: one last control write, then the groups empty.
    bool Disconnect() override
    {
        note("Disconnect");
        if (!Connected)
            return true;
        WriteControlGroup();
        DetachGroups();
        SetConnected(false);
        return true;
    }

    bool CanReconnect() override { return record("CanReconnect") && Reconnectable; }

    void UpdateStatus() override
    {
        note("UpdateStatus");
        SetStatus(Connected ? ssRunning : ssNoConnection);
    }

private:
    void note(const char* name)
    {
        Calls.push_back(name);
        if (SharedLog)
            SharedLog->push_back(name);
    }

    bool record(const char* name)
    {
        note(name);
        return true;
    }

    bool pass(const char* name)
    {
        note(name);
        if (ThrowIn == name)
            throw std::runtime_error("fake group failure");
        auto it = Results.find(name);
        return it != Results.end() && it->second;
    }
};

// Makes FakeServer the server of a kind for the life of the guard.
class FakeServerKind {
public:
    explicit FakeServerKind(std::uint8_t kind = skUA) : kind_(kind)
    {
        previous_ = RegisterServerKind(kind_, [kind](TProc&) { return std::make_unique<FakeServer>(kind); });
    }
    ~FakeServerKind() { RegisterServerKind(kind_, std::move(previous_)); }
    FakeServerKind(const FakeServerKind&) = delete;
    FakeServerKind& operator=(const FakeServerKind&) = delete;

private:
    std::uint8_t kind_;
    TServerFactory previous_;
};

} // namespace mivo::test
