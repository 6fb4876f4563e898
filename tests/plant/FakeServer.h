#pragma once
// A server that records every operation the base and the processor call on it.
// Group passes return what Results says (false when absent); ThrowIn names a
// pass that raises. Connect succeeds unless ConnectSucceeds is cleared.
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
    bool ReadWDGroup() override { return pass("ReadWDGroup"); }
    bool ReadWDProcGroup() override { return pass("ReadWDProcGroup"); }
    bool ReadOPCGroup() override { return pass("ReadOPCGroup"); }
    bool WriteControlGroup() override { return pass("WriteControlGroup"); }
    bool WriteWDGroup() override { return pass("WriteWDGroup"); }
    bool WriteWDProcGroup() override { return pass("WriteWDProcGroup"); }
    bool WriteOPCGroup() override { return pass("WriteOPCGroup"); }
    bool AttachGroups() override { return record("AttachGroups"); }
    bool DetachGroups() override { return record("DetachGroups"); }
    bool BuildGroups() override { return record("BuildGroups"); }
    bool ClearGroups() override { return record("ClearGroups"); }

    bool Connect() override
    {
        Calls.push_back("Connect");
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
        Calls.push_back("Disconnect");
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
        Calls.push_back("UpdateStatus");
        SetStatus(Connected ? ssRunning : ssNoConnection);
    }

private:
    bool record(const char* name)
    {
        Calls.push_back(name);
        return true;
    }

    bool pass(const char* name)
    {
        Calls.push_back(name);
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
