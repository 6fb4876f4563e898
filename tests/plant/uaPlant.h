#pragma once
// A processor with one OPC UA server connected to the node-opcua test server,
// variables to link, and a second client that sets and reads the nodes.
#include "attrTables.h"
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "core/mcVar.h"
#include "plant/mcLink.h"
#include "plant/mcServerUA.h"
#include "plant/uaTestServer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace mivo::test {

// Node numbers of the test server (namespace 1).
enum TestNode : std::uint32_t {
    nBoolean = 1000,
    nSByte,
    nByte,
    nInt16,
    nUInt16,
    nInt32,
    nUInt32,
    nInt64,
    nUInt64,
    nFloat,
    nDouble,
    nString,
    nDateTime,
    nLocalizedText,
    nVariant = 1100,
    nReadOnly = 2000,
    nLifeIn = 2002,
    nLifeOut = 2003,
    nEchoFrozen = 2004,
    nD0 = 3000,
    nQualifiedName = 4000,
    nByteString,
    nStatusCode,
    nGuid,
    nNodeId,
    nSlow = 5000,
    nSlowDelay = 5001,
    nMissing = 9999,
};

class UaPlant : public ::testing::Test {
protected:
    UaPlant() = default;
    // Options of the test server (limits, say).
    explicit UaPlant(std::vector<std::string> serverArgs) : server(std::move(serverArgs)) {}

    void SetUp() override
    {
        // Local time is three hours ahead of UTC throughout.
        setenv("TZ", "MSK-3", 1);
        tzset();
        resetRuntime();
        LoadTables();
        ASSERT_TRUE(server.start()) << server.error();
        app = &AppAt(AddApp());
        proc = &app->AddNewProcessor();
        ASSERT_EQ(proc->AddServer(skUA), 0);
        ua = dynamic_cast<TUAServer*>(&proc->ServerAt(0));
        ASSERT_NE(ua, nullptr);
        ua->EndpointURL = server.url();
        // Ample time for a loaded machine; the shipped 500 ms is checked on its own.
        ua->Client->config().timeoutMs = 10000;
        ua::ClientConfig c;
        c.timeoutMs = 10000;
        // The probe may sit idle while the processor's client waits out slow calls.
        c.requestedSessionTimeoutMs = 120000;
        probe = std::make_unique<ua::Client>(c);
        ASSERT_EQ(probe->connect(server.url()), ua::Status::Good);
    }

    void TearDown() override
    {
        // Servers leave before the links they carry.
        if (proc)
            proc->DisconnectServers();
        resetRuntime();
        unsetenv("TZ");
        tzset();
    }

    TVar& addVar(const std::string& name)
    {
        auto* v = static_cast<TVar*>(proc->AddRegisteredComponent(ctVar));
        v->SetName(name);
        return *v;
    }

    // A link of the variable's attribute to node ns=1;i=<node> on server 0.
    TMivoLink& link(TMivoComponent& c, std::uint32_t node, std::uint8_t dir, const std::string& attr,
                    bool control = false)
    {
        TMivoLink& l = proc->AddLink();
        l.SetServerID(0);
        l.SetLinkDir(dir);
        l.SetComponentType(c.ComponentType);
        l.SetComponentOrder(c.Order);
        l.SetAttr(attr);
        l.ControlLink = control;
        EXPECT_TRUE(l.ParseNodeId("ns=1;i=" + std::to_string(node)));
        return l;
    }

    void set(std::uint32_t node, const ua::Variant& v)
    {
        ASSERT_EQ(probe->writeValue(ua::NodeId(1, node), v), ua::Status::Good) << node;
    }

    ua::Variant get(std::uint32_t node)
    {
        ua::Variant v;
        EXPECT_EQ(probe->readValue(ua::NodeId(1, node), v), ua::Status::Good) << node;
        return v;
    }

    // Writes of the processor's client: the log lines that follow `from`.
    std::vector<std::string> writesSince(std::size_t from) const
    {
        const std::vector<std::string> all = server.writes();
        return from < all.size() ? std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(from), all.end())
                                 : std::vector<std::string>{};
    }

    // Lines of the log naming the node.
    static std::size_t countNode(const std::vector<std::string>& lines, std::uint32_t node)
    {
        const std::string key = "\"node\":\"i=" + std::to_string(node) + "\"";
        std::size_t n = 0;
        for (const std::string& l : lines)
            n += l.find(key) != std::string::npos;
        return n;
    }

    // The log lines from here on; kept by the fixture, which outlives the
    // last disconnection of TearDown.
    void captureLog()
    {
        runtime().addLog = [this](const std::string& line) { logLines.push_back(line); };
    }
    // Lines that hold every one of the parts.
    std::size_t logged(const std::vector<std::string>& parts) const
    {
        std::size_t n = 0;
        for (const std::string& line : logLines) {
            bool all = true;
            for (const std::string& p : parts)
                all = all && line.find(p) != std::string::npos;
            n += all;
        }
        return n;
    }

    std::vector<std::string> logLines;
    UaTestServer server;
    std::unique_ptr<ua::Client> probe;
    TApp* app = nullptr;
    TProc* proc = nullptr;
    TUAServer* ua = nullptr;
};

} // namespace mivo::test
