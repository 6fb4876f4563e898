// The OPC UA server connection: client set-up, connect and disconnect, the
// distribution of links over the eight groups, status and lost connections.
#include "plant/uaPlant.h"

namespace mivo::test {
namespace {

using ServerTest = UaPlant;

// A fresh UA server before any Connect: the client already exists with its application name and a
// 500 ms timeout, and UpdateStatus without a session reports no connection.
TEST(UaServerSetup, ClientConfigurationAndStateBeforeConnecting)
{
    resetRuntime();
    TUAServer s;
    EXPECT_EQ(s.Protocol, skUA);
    ASSERT_TRUE(s.Client);
    EXPECT_EQ(s.Client->config().applicationName.locale, "ru-RU");
    EXPECT_EQ(s.Client->config().applicationName.text, "MivoVQT Client");
    EXPECT_EQ(s.Client->config().timeoutMs, 500u);
    s.UpdateStatus();
    EXPECT_EQ(s.Status, ssNoConnection);
    EXPECT_EQ(ServerStatusText(s.Status), "Нет соединения");

    // Nothing to connect to: no call is made.
    s.ServerID = 0;
    EXPECT_FALSE(s.Connect());
    // With ServerID -1 the endpoint is tried. Nothing listens on port 1 of the loopback, so
    // Connect fails and records BadServerNotConnected.
    s.ServerID = -1;
    s.EndpointURL = "opc.tcp://127.0.0.1:1";
    EXPECT_FALSE(s.Connect());
    EXPECT_EQ(s.ConnectStatus, ua::Status::BadServerNotConnected);
    // Disconnect of a server that never connected still returns true.
    EXPECT_TRUE(s.Disconnect());
    resetRuntime();
}

TEST(UaServerSetup, FactoryMakesTheUaKind)
{
    resetRuntime();
    TApp& app = AppAt(AddApp());
    TProc& p = app.AddNewProcessor();
    // On a new processor the first server gets index 0; the factory makes a TUAServer for skUA and
    // points its Proc at the processor.
    ASSERT_EQ(p.AddServer(skUA), 0);
    EXPECT_NE(dynamic_cast<TUAServer*>(&p.ServerAt(0)), nullptr);
    EXPECT_EQ(p.ServerAt(0).Proc, &p);
    resetRuntime();
}

TEST_F(ServerTest, BuildGroupsSortsLinksAndWatchdogs)
{
    // The fixture's server is index 0, so this one is 1, and links naming it must stay out of
    // server 0's groups.
    ASSERT_EQ(proc->AddServer(skUA), 1); // a second server, not connected
    TVar& v = addVar("V");
    TVar& mv = addVar("MV");
    // The true flag puts a link in a control group. nD0 to nD0+3 land in control read, control
    // write, read and write as nodes i=3000 to 3003, as the table below expects.
    link(v, nD0, ldRead, "ProcValue", true);
    link(v, nD0 + 1, ldWrite, "SV", true);
    link(v, nD0 + 2, ldRead, "UnitStr");
    link(v, nD0 + 3, ldWrite, "ProcValue");
    // A cross link has no node, so it appears in none of the eight groups.
    TMivoLink& cross = proc->AddLink();
    cross.SetOutProcOrder(proc->Order);
    cross.OutOrder = v.Order;
    cross.SetComponentOrder(mv.Order);
    TMivoLink& otherServer = link(v, nD0 + 4, ldRead, "ProcValue");
    otherServer.SetServerID(1);
    // The watchdog on this server, and one whose links name two servers.
    TWDLink& wd = proc->AddWDLink();
    wd.SetServerID(0);
    wd.SetVarOrder(mv.Order);
    wd.ValueLink.ParseNodeId("ns=1;i=1005");
    wd.ReqModeLink.ParseNodeId("ns=1;i=1011");
    // Its request-mode link names server 1, so neither 3010 nor 3011 reaches server 0's watchdog
    // groups.
    TWDLink& split = proc->AddWDLink();
    split.SetServerID(0);
    split.SetVarOrder(v.Order);
    split.ReqModeLink.SetServerID(1);
    split.ValueLink.ParseNodeId("ns=1;i=3010");
    split.ReqModeLink.ParseNodeId("ns=1;i=3011");
    // The processor watchdog's alive node 2002 is written and the peer's node 2003 is read, as
    // WDProcWrite and WDProcRead show below.
    proc->WDProc->SetServerID(0);
    proc->WDProc->IsAliveLink.ParseNodeId("ns=1;i=2002");
    proc->WDProc->HeIsAliveLink.ParseNodeId("ns=1;i=2003");
    // A link whose component is gone fails alone.
    TMivoLink& orphan = link(v, nD0 + 5, ldRead, "ProcValue");
    // No component has order 424242: Connect still succeeds, and only this link goes to lsFailed.
    orphan.ComponentOrder = 424242;

    ASSERT_TRUE(ua->Connect());
    EXPECT_TRUE(ua->Connected);
    EXPECT_EQ(ua->Status, ssRunning);
    EXPECT_EQ(orphan.Status, lsFailed);
    struct Expect {
        TOPCUAGroup* group;
        std::vector<std::string> nodes;
    };
    const Expect expected[] = {
        {&ua->OPCGroupControlRead, {"ns=1;i=3000"}},
        {&ua->OPCGroupControlWrite, {"ns=1;i=3001"}},
        {&ua->OPCGroupRead, {"ns=1;i=3002"}},
        {&ua->OPCGroupWrite, {"ns=1;i=3003"}},
        {&ua->WDGroupRead, {"ns=1;i=1005"}},
        {&ua->WDGroupWrite, {"ns=1;i=1011"}},
        {&ua->WDProcRead, {"ns=1;i=2003"}},
        {&ua->WDProcWrite, {"ns=1;i=2002"}},
    };
    for (const Expect& e : expected) {
        std::vector<std::string> got;
        for (const auto& item : e.group->Items)
            got.push_back(item->NodeId.toString());
        EXPECT_EQ(got, e.nodes) << e.group->Name;
    }

    // Attaching again starts from empty groups.
    ASSERT_TRUE(ua->AttachGroups());
    // Still one item each, so AttachGroups empties the groups before filling them instead of
    // adding a second copy.
    EXPECT_EQ(ua->OPCGroupRead.Count(), 1);
    EXPECT_EQ(ua->WDProcWrite.Count(), 1);
    ASSERT_TRUE(ua->ClearGroups());
    EXPECT_EQ(ua->WDGroupRead.Count(), 0);
}

// A watchdog and the processor watchdog are set on server 0, but the processor has no ordinary
// links, and none of the four watchdog groups gets a member.
TEST_F(ServerTest, ProcessorWithoutLinksGetsNoMembers)
{
    TVar& mv = addVar("MV");
    TWDLink& wd = proc->AddWDLink();
    wd.SetServerID(0);
    wd.SetVarOrder(mv.Order);
    wd.ValueLink.ParseNodeId("ns=1;i=1005");
    wd.ReqModeLink.ParseNodeId("ns=1;i=1011");
    proc->WDProc->SetServerID(0);
    ASSERT_TRUE(ua->Connect());
    for (TOPCUAGroup* g : {&ua->WDGroupRead, &ua->WDGroupWrite, &ua->WDProcRead, &ua->WDProcWrite})
        EXPECT_EQ(g->Count(), 0) << g->Name;
}

TEST_F(ServerTest, DisconnectWritesTheControlGroupOnceMore)
{
    TVar& v = addVar("V");
    v.sv = 12.5;
    link(v, nD0, ldWrite, "SV", true);
    link(v, nD0 + 1, ldWrite, "ProcValue");
    ASSERT_TRUE(ua->Connect());
    std::size_t mark = server.writes().size();
    ASSERT_TRUE(ua->Disconnect());
    auto lines = writesSince(mark);
    // Disconnect writes the control link once, skips the plain write link, and then empties the
    // group.
    EXPECT_EQ(countNode(lines, nD0), 1u);
    EXPECT_EQ(countNode(lines, nD0 + 1), 0u);
    EXPECT_EQ(ua->OPCGroupControlWrite.Count(), 0);
    EXPECT_FALSE(ua->Connected);
    // The server and its links say the same: not connected, not in use.
    EXPECT_EQ(ua->Status, ssNoConnection);
    for (const auto& l : proc->Links)
        EXPECT_EQ(l->Status, lsUnused) << l->Attr;
    ua->UpdateStatus();
    EXPECT_EQ(ua->Status, ssNoConnection);

    mark = server.writes().size();
    // A second Disconnect returns true and sends nothing.
    ASSERT_TRUE(ua->Disconnect());
    EXPECT_TRUE(writesSince(mark).empty());

    // New settings on a connected server reconnect it.
    ASSERT_TRUE(ua->Connect());
    // SetParams on a connected server reconnects it: it stays connected under the new name, and
    // the control write group is built again.
    ua->SetParams("Завод", server.url());
    EXPECT_TRUE(ua->Connected);
    EXPECT_EQ(ua->Name, "Завод");
    EXPECT_EQ(ua->OPCGroupControlWrite.Count(), 1);
}

TEST_F(ServerTest, ConnectToNothingFails)
{
    // unusedLoopbackPort gives a port where nothing listens; Connect fails and ConnectStatus holds
    // some code other than Good.
    ua->EndpointURL = "opc.tcp://127.0.0.1:" + std::to_string(unusedLoopbackPort());
    EXPECT_FALSE(ua->Connect());
    EXPECT_FALSE(ua->Connected);
    EXPECT_NE(ua->ConnectStatus, ua::Status::Good);
}

TEST_F(ServerTest, LostServerStopsTrafficAndReconnectsLikeBefore)
{
    TVar& v = addVar("V");
    link(v, nD0, ldRead, "ProcValue");
    link(v, nD0 + 1, ldWrite, "ProcValue");
    link(v, nD0 + 2, ldWrite, "SV", true);
    ASSERT_TRUE(proc->ConnectServers());
    // One processor cycle: StatusRefreshed is cleared first, then one read pass and one write pass
    // run over all groups.
    auto cycle = [&] {
        proc->StatusRefreshed = false;
        proc->ReadLinks(gmAll);
        proc->WriteLinks(gmAll);
    };
    std::size_t mark = server.writes().size();
    cycle();
    const std::size_t perCycle = writesSince(mark).size();
    // Two writes a cycle: the plain write link nD0+1 and the control SV link nD0+2.
    EXPECT_EQ(perCycle, 2u);
    EXPECT_EQ(v.procvalue, 0.5);

    const std::uint16_t port = server.port();
    server.stop();
    // The first cycle after the stop finds the session gone; after the second the server reports
    // no connection and is not connected.
    cycle(); // finds the connection gone
    cycle();
    EXPECT_EQ(ua->Status, ssNoConnection);
    EXPECT_FALSE(ua->Connected);

    ASSERT_TRUE(server.start(port)) << server.error();
    mark = server.writes().size();
    cycle();
    // With the server back on the same port, a cycle still writes nothing, because the passes do
    // not reconnect a lost connection.
    EXPECT_TRUE(writesSince(mark).empty()) << "no reconnection by itself";

    // Only an explicit disconnect and connect restore the groups; a cycle then writes as many
    // values as before the loss.
    proc->DisconnectServers();
    ASSERT_TRUE(proc->ConnectServers());
    EXPECT_EQ(ua->OPCGroupWrite.Count(), 1);
    mark = server.writes().size();
    cycle();
    EXPECT_EQ(writesSince(mark).size(), perCycle);
    EXPECT_EQ(ua->Status, ssRunning);
}

} // namespace
} // namespace mivo::test
