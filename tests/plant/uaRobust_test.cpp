// A plant connection keeps working through faults of single nodes: an
// oversized node fails alone, a slow node costs only its own links,
// reconnections leave no session behind, a
// server that stops inside an answer is lost and found again, and numeric
// node ids cover the whole unsigned range.
#include "plant/uaCutProxy.h"
#include "plant/uaPlant.h"

namespace mivo::test {
namespace {

const ua::NodeId currentSessionCount(0, 2277);
constexpr std::uint32_t nMaxId = 4294967295u;

class RobustTest : public UaPlant {
protected:
    // Messages of at most 64 KiB in 8 KiB chunks, five sessions at most.
    RobustTest() : UaPlant({"--max-message", "65536", "--chunk", "8192", "--max-sessions", "5"}) {}

    void SetUp() override
    {
        UaPlant::SetUp();
        runtime().addLog = [this](const std::string& line) { log.push_back(line); };
    }

    TMivoLink& linkText(TMivoComponent& c, const std::string& node, std::uint8_t dir, const std::string& attr)
    {
        TMivoLink& l = link(c, 0, dir, attr);
        EXPECT_TRUE(l.ParseNodeId(node));
        return l;
    }

    std::size_t logLines(const std::string& part) const
    {
        std::size_t n = 0;
        for (const auto& l : log)
            n += l.find(part) != std::string::npos;
        return n;
    }

    std::uint64_t sessionsOpen()
    {
        ua::Variant v;
        EXPECT_EQ(probe->readValue(currentSessionCount, v), ua::Status::Good);
        return v.type() == ua::TypeIndex::UInt32 ? v.toUInt64() : 0;
    }

    std::vector<std::string> log;
};

TEST_F(RobustTest, AGroupWithOneOversizedNodeKeepsEveryOtherLinkWorking)
{
    std::vector<TVar*> vars;
    std::vector<TMivoLink*> links;
    for (int k = 0; k < 6; ++k) {
        TVar& v = addVar("V" + std::to_string(k));
        vars.push_back(&v);
        // The fourth reads a node whose value no message of this server can carry.
        links.push_back(k == 3 ? &linkText(v, "ns=1;s=LargeString", ldRead, "UnitStr")
                               : &link(v, nD0 + k, ldRead, "ProcValue"));
    }
    ASSERT_TRUE(ua->Connect());
    ASSERT_EQ(ua->OPCGroupRead.Count(), 6);
    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        set(nD0, ua::Variant::float64(100.0 + pass));
        EXPECT_TRUE(ua->ReadGroups(gmAll));
        for (int k = 0; k < 6; ++k) {
            if (k == 3) {
                EXPECT_EQ(links[k]->Status, lsFailed);
                EXPECT_EQ(links[k]->Value, "-");
                continue;
            }
            EXPECT_EQ(links[k]->Status, lsWorking) << k;
            EXPECT_EQ(vars[k]->procvalue, k == 0 ? 100.0 + pass : k + 0.5) << k;
        }
        EXPECT_TRUE(ua->Connected);
        EXPECT_EQ(ua->Status, ssRunning);
        EXPECT_EQ(ua->Client->state().session, ua::SessionState::Activated);
    }
    // The fallback is told once, with the node that goes alone.
    EXPECT_EQ(logLines("OPCGroupRead"), 1u);
    EXPECT_EQ(logLines("ns=1;s=LargeString"), 1u);
    EXPECT_TRUE(ua->OPCGroupRead.Items[3]->Alone);
    EXPECT_FALSE(ua->OPCGroupRead.Items[0]->Alone);
}

TEST_F(RobustTest, ASlowNodeCostsOnlyItsOwnLinksAndRejoinsItsGroupWhenItAnswers)
{
    // The slow node holds what its variable writes, so that late writes change nothing.
    constexpr double slowValue = 33.5;
    set(nSlowDelay, ua::Variant::uint32(0));
    set(nSlow, ua::Variant::float64(slowValue));
    constexpr int slowAt = 2;
    std::vector<TVar*> vars;
    std::vector<TMivoLink*> in;
    std::vector<TMivoLink*> out;
    for (int k = 0; k < 5; ++k) {
        TVar& v = addVar("V" + std::to_string(k));
        vars.push_back(&v);
        in.push_back(&link(v, k == slowAt ? nSlow : nD0 + 10 + k, ldRead, "ProcValue"));
        out.push_back(&link(v, k == slowAt ? nSlow : nD0 + 20 + k, ldWrite, "SV"));
    }
    vars[slowAt]->sv = slowValue;
    ASSERT_TRUE(ua->Connect());
    ASSERT_EQ(ua->OPCGroupRead.Count(), 5);
    ASSERT_EQ(ua->OPCGroupWrite.Count(), 5);
    // The node answers after twice the request time-out; the time-out is
    // long enough for every other call on a busy machine.
    ua->Client->config().timeoutMs = 2000;
    set(nSlowDelay, ua::Variant::uint32(4000));

    for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(pass);
        for (int k = 0; k < 5; ++k)
            if (k != slowAt) {
                set(nD0 + 10 + k, ua::Variant::float64(pass * 10 + k + 0.25));
                vars[k]->sv = pass * 10 + k + 0.75;
            }
        EXPECT_TRUE(ua->ReadGroups(gmAll));
        EXPECT_TRUE(ua->WriteGroups(gmAll));
        for (int k = 0; k < 5; ++k) {
            if (k == slowAt) {
                EXPECT_EQ(in[k]->Status, lsFailed);
                EXPECT_EQ(out[k]->Status, lsFailed);
                continue;
            }
            EXPECT_EQ(in[k]->Status, lsWorking) << k;
            EXPECT_EQ(vars[k]->procvalue, pass * 10 + k + 0.25) << k;
            EXPECT_EQ(out[k]->Status, lsWorking) << k;
            EXPECT_EQ(get(nD0 + 20 + k), ua::Variant::float64(pass * 10 + k + 0.75)) << k;
        }
    }
    for (TOPCUAGroup* g : {&ua->OPCGroupRead, &ua->OPCGroupWrite}) {
        EXPECT_TRUE(g->Items[slowAt]->Alone && g->Items[slowAt]->Slow) << g->Name;
        EXPECT_FALSE(g->Items[0]->Alone) << g->Name;
    }
    // Set apart once for reading and once for writing, told once each.
    EXPECT_EQ(logLines("i=5000"), 2u);
    EXPECT_EQ(logLines("OPCGroupRead: узел ns=1;i=5000 не ответил"), 1u);
    EXPECT_EQ(logLines("OPCGroupWrite: узел ns=1;i=5000 не ответил"), 1u);

    // It answers again: its links work and it rejoins both groups.
    set(nSlowDelay, ua::Variant::uint32(0));
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_TRUE(ua->ReadGroups(gmAll));
        EXPECT_TRUE(ua->WriteGroups(gmAll));
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(in[k]->Status, lsWorking) << k;
            EXPECT_EQ(out[k]->Status, lsWorking) << k;
        }
        EXPECT_EQ(vars[slowAt]->procvalue, slowValue);
    }
    for (TOPCUAGroup* g : {&ua->OPCGroupRead, &ua->OPCGroupWrite})
        EXPECT_FALSE(g->Items[slowAt]->Alone || g->Items[slowAt]->Slow) << g->Name;
    EXPECT_EQ(logLines("снова отвечает и возвращён в общий запрос"), 2u);
    EXPECT_EQ(logLines("i=5000"), 4u);
}

TEST_F(RobustTest, AWriteCallAbortedAsAWholeIsSplitAndEveryItemStillArrives)
{
    CutProxy proxy(server.port());
    ua->EndpointURL = proxy.url();
    TVar& v = addVar("V");
    v.procvalue = 1.25;
    v.sv = 2.5;
    v.SetAttr("UnitStr", "кг/ч");
    std::vector<TMivoLink*> links = {&link(v, nD0 + 20, ldWrite, "ProcValue"), &link(v, nD0 + 21, ldWrite, "SV"),
                                     &linkText(v, "ns=1;s=String", ldWrite, "UnitStr")};
    ASSERT_TRUE(ua->Connect());
    // The first pass also asks the server for its limits.
    EXPECT_TRUE(ua->WriteOPCGroup());
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        v.procvalue += 1;
        proxy.abortNextAnswer(ua::Status::BadResponseTooLarge);
        EXPECT_TRUE(ua->WriteOPCGroup());
        for (TMivoLink* l : links)
            EXPECT_EQ(l->Status, lsWorking) << l->GetTag();
        EXPECT_EQ(get(nD0 + 20), ua::Variant::float64(v.procvalue));
        EXPECT_EQ(get(nD0 + 21), ua::Variant::float64(2.5));
        EXPECT_EQ(get(nString), ua::Variant::string("кг/ч"));
    }
    // No item failed alone, so all still share one call; the split was told once.
    for (const auto& item : ua->OPCGroupWrite.Items)
        EXPECT_FALSE(item->Alone);
    EXPECT_EQ(logLines("OPCGroupWrite"), 1u);
    EXPECT_EQ(logLines("BadResponseTooLarge"), 1u);
}

TEST_F(RobustTest, DropsAndReconnectionsOfTheServerLeaveNoSessionOpen)
{
    TVar& v = addVar("V");
    TMivoLink& l = link(v, nD0, ldRead, "ProcValue");
    ASSERT_TRUE(ua->Connect());
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        switch (round % 3) {
        case 0: // deactivation and activation
            proc->DisconnectServers();
            ASSERT_TRUE(ua->Connect()) << ua::statusCodeName(ua->ConnectStatus);
            break;
        case 1: // a new name reconnects
            ua->SetName("Сервер " + std::to_string(round));
            ASSERT_TRUE(ua->Connected) << ua::statusCodeName(ua->ConnectStatus);
            break;
        case 2: // a server found not running is given up, then connected again
            ua->SetStatus(ssNoConnection);
            EXPECT_FALSE(ua->ReadGroups(gmAll));
            ASSERT_FALSE(ua->Connected);
            ASSERT_TRUE(ua->Connect()) << ua::statusCodeName(ua->ConnectStatus);
            break;
        }
        l.SetStatus(lsUnused);
        EXPECT_TRUE(ua->ReadGroups(gmAll));
        EXPECT_EQ(l.Status, lsWorking);
    }
    // The probe's session and the server's own one.
    EXPECT_EQ(sessionsOpen(), 2u);
    proc->DisconnectServers();
    EXPECT_EQ(sessionsOpen(), 1u);
}

TEST_F(RobustTest, AServerThatStopsInsideAnAnswerIsLostAndConnectsAgainOnActivation)
{
    CutProxy proxy(server.port());
    ua->EndpointURL = proxy.url();
    TVar& v = addVar("V");
    TMivoLink& l = link(v, nD0, ldRead, "ProcValue");
    link(v, nD0 + 1, ldRead, "SV");
    ASSERT_TRUE(ua->Connect());
    EXPECT_TRUE(ua->ReadGroups(gmAll));
    ua->Client->config().timeoutMs = 500;
    proxy.cutNextAnswer(20);
    EXPECT_FALSE(ua->ReadOPCGroup());
    EXPECT_EQ(l.Status, lsFailed);
    ua->UpdateStatus();
    EXPECT_EQ(ua->ConnectStatus, ua::Status::BadTimeout);
    EXPECT_EQ(ua->Status, ssNoConnection);
    // The next cycle gives the server up, as for any lost one.
    EXPECT_FALSE(ua->ReadGroups(gmAll));
    EXPECT_FALSE(ua->Connected);
    EXPECT_FALSE(ua->AutoReconnect);
    // A time-out is no reason to split the group.
    EXPECT_EQ(logLines("OPCGroupRead"), 0u);

    ua->Client->config().timeoutMs = 10000;
    ASSERT_TRUE(ua->Connect());
    EXPECT_EQ(ua->Status, ssRunning);
    set(nD0, ua::Variant::float64(-8.5));
    EXPECT_TRUE(ua->ReadGroups(gmAll));
    EXPECT_EQ(l.Status, lsWorking);
    EXPECT_EQ(v.procvalue, -8.5);
}

TEST_F(RobustTest, TheLargestNumericNodeIdRoundTripsThroughALink)
{
    TVar& v = addVar("V");
    TMivoLink& in = link(v, nMaxId, ldRead, "ProcValue");
    TMivoLink& out = link(v, nMaxId, ldWrite, "SV");
    EXPECT_EQ(in.NodeIdToText(), "ns=1;i=4294967295");
    EXPECT_EQ(in.GetTag(), "ns=1;i=4294967295");
    TMivoLink copy(proc);
    copy.Assign(out);
    EXPECT_EQ(copy.NodeIdToText(), "ns=1;i=4294967295");

    v.sv = 17.25;
    ASSERT_TRUE(ua->Connect());
    EXPECT_EQ(ua->OPCGroupRead.Items[0]->NodeId, ua::NodeId(1, nMaxId));
    EXPECT_TRUE(ua->ReadGroups(gmAll));
    EXPECT_EQ(in.Status, lsWorking);
    EXPECT_EQ(v.procvalue, 42.5);
    EXPECT_TRUE(ua->WriteGroups(gmAll));
    EXPECT_EQ(out.Status, lsWorking);
    EXPECT_EQ(get(nMaxId), ua::Variant::float64(17.25));
}

} // namespace
} // namespace mivo::test
