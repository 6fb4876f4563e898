// Processors cycling against the node-opcua test server: which groups each
// mode writes, the life counter and its echo, the MV hand-over by its
// watchdog, a server lost and found again, and a server whose address is
// changed and changed back while its processor runs.
#include "core/mcVS.h"
#include "plant/uLinkEdit.h"
#include "plant/uaCutProxy.h"
#include "plant/uaPlant.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <set>

namespace mivo::test {
namespace {

class UaCycle : public UaPlant {
protected:
    void SetUp() override
    {
        UaPlant::SetUp();
        if (HasFatalFailure())
            return;
        runtime().pause = [](int) {};
        proc->alivetime = 3;
        v = &addVar("V");
        v->sv = 12.5;
        link(*v, nD0, ldWrite, "SV", true);
        link(*v, nD0 + 1, ldWrite, "ProcValue");
        link(*v, nD0 + 2, ldRead, "ProcValue");
        mv = &addVar("MV");
        mv->SetAttr("role", VarRoleText(vrMV));
        mv->outputerror = 1e9;
        mv->SetReqMode(cmActive);
        // A set with a requested MV keeps an Active processor from being
        // switched off for waiting.
        auto& set1 = static_cast<TVarSet&>(*proc->AddRegisteredComponent(ctVarSet));
        set1.AddMember(proc->ChildIndex(*mv));
        set1.Prepare();
        set1.SetReqMode(cmActive);
        wd = &proc->AddWDLink();
        wd->SetServerID(0);
        wd->SetVarOrder(mv->Order);
        wd->ValueLink.ParseNodeId("ns=1;i=1005");
        wd->ReqModeLink.ParseNodeId("ns=1;i=1011");
        proc->WDProc->SetServerID(0);
        proc->WDProc->IsAliveLink.ParseNodeId("ns=1;i=2002");
        proc->WDProc->HeIsAliveLink.ParseNodeId("ns=1;i=2003");
    }

    // Brings the application to Active, which connects its servers, and the
    // processor to the mode; an Active processor passes through Standby.
    void activate(TComponentMode procMode)
    {
        app->SetReqMode(cmActive);
        app->SetActMode(cmActive);
        ASSERT_TRUE(ua->Connected);
        ua->Client->config().timeoutMs = 10000;
        if (procMode == cmInactive) {
            proc->SetReqMode(cmInactive);
            return;
        }
        proc->SetReqMode(cmStandby);
        step();
        ASSERT_EQ(proc->ActMode, cmStandby);
        proc->SetReqMode(procMode);
    }

    // The watchdog allows it, and the processor made Active takes the MV over.
    void handOverMv()
    {
        set(nInt32, ua::Variant::int32(10));
        ASSERT_NO_FATAL_FAILURE(activate(cmStandby));
        proc->SetReqMode(cmActive);
        for (int k = 0; k < 3 && mv->ActMode != cmActive; ++k)
            step();
        ASSERT_EQ(mv->ActMode, cmActive);
    }

    // Nodes written during one application step.
    std::vector<std::string> step()
    {
        const std::size_t mark = server.writes().size();
        app->Step();
        return writesSince(mark);
    }

    static std::set<std::uint32_t> nodesOf(const std::vector<std::string>& lines)
    {
        std::set<std::uint32_t> out;
        for (std::uint32_t n : {std::uint32_t{nD0}, std::uint32_t{nD0 + 1}, std::uint32_t{nInt32}, std::uint32_t{nString}, std::uint32_t{nLifeIn}})
            if (countNode(lines, n) != 0)
                out.insert(n);
        return out;
    }

    // Values written to the node, in order, as the log gives them.
    static std::vector<std::string> valuesOf(const std::vector<std::string>& lines, std::uint32_t node)
    {
        std::vector<std::string> out;
        const std::string key = "{\"node\":\"i=" + std::to_string(node) + "\",\"value\":";
        for (const std::string& l : lines)
            if (l.rfind(key, 0) == 0)
                out.push_back(l.substr(key.size(), l.size() - key.size() - 1));
        return out;
    }

    // Values written to LifeIn, in order.
    static std::vector<std::string> lifeValues(const std::vector<std::string>& lines)
    {
        return valuesOf(lines, nLifeIn);
    }

    TVar* v = nullptr;
    TVar* mv = nullptr;
    TWDLink* wd = nullptr;
};

TEST_F(UaCycle, AllEightGroupsAreFilled)
{
    ASSERT_NO_FATAL_FAILURE(activate(cmActive));
    link(*v, nD0 + 3, ldRead, "UnitStr", true);
    ASSERT_TRUE(ua->AttachGroups());
    for (TOPCUAGroup* g : {&ua->OPCGroupControlRead, &ua->OPCGroupControlWrite, &ua->OPCGroupRead,
                           &ua->OPCGroupWrite, &ua->WDGroupRead, &ua->WDGroupWrite, &ua->WDProcRead,
                           &ua->WDProcWrite})
        EXPECT_EQ(g->Count(), 1) << g->Name;
}

TEST_F(UaCycle, EachModeWritesItsGroups)
{
    struct Case {
        TComponentMode mode;
        std::set<std::uint32_t> written;
    };
    const Case cases[] = {
        {cmActive, {nD0, nD0 + 1, nString, nLifeIn}},
        {cmStandby, {nD0, nString}},
        {cmInactive, {nD0, nString}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        ASSERT_NO_FATAL_FAILURE(activate(c.mode));
        step();
        EXPECT_EQ(proc->ActMode, c.mode);
        EXPECT_EQ(nodesOf(step()), c.written);
        app->SetReqMode(cmInactive);
        app->Step();
        EXPECT_FALSE(ua->Connected);
    }
}

TEST_F(UaCycle, LifeCounterRunsWhileEchoedAndStopsTheProcessorWhenFrozen)
{
    ASSERT_NO_FATAL_FAILURE(activate(cmActive));
    EXPECT_TRUE(lifeValues(server.writes()).empty()) << "a Standby processor keeps its life counter";
    std::vector<std::string> lines;
    for (int k = 0; k < 3; ++k) {
        const auto w = step();
        lines.insert(lines.end(), w.begin(), w.end());
    }
    EXPECT_EQ(lifeValues(lines), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(proc->heisalive, 2);
    EXPECT_EQ(proc->ActMode, cmActive);

    set(nEchoFrozen, ua::Variant::boolean(true));
    int steps = 0;
    while (proc->Status != 4 && steps < 10) {
        step();
        ++steps;
    }
    EXPECT_EQ(proc->Status, 4);
    EXPECT_EQ(steps, proc->alivetime + 1) << "the echo stays behind by one step at each step";
    EXPECT_EQ(proc->ActMode, cmInactive);
    EXPECT_EQ(get(nLifeOut), ua::Variant::int32(3));
}

TEST_F(UaCycle, WatchdogValueTenHandsTheMvOver)
{
    ASSERT_NO_FATAL_FAILURE(activate(cmActive));
    step();
    EXPECT_EQ(proc->ActMode, cmActive);
    EXPECT_EQ(mv->Status, 21) << "watchdog value 0";
    EXPECT_NE(mv->ActMode, cmActive);

    set(nInt32, ua::Variant::int32(10));
    for (int k = 0; k < 3 && mv->Status != 27; ++k)
        step();
    EXPECT_EQ(wd->ValueLink.Value, "10");
    EXPECT_EQ(mv->Status, 27);
    EXPECT_EQ(mv->ActMode, cmActive);
}

TEST_F(UaCycle, LostServerGoesQuietAndComesBackOnReactivation)
{
    ASSERT_NO_FATAL_FAILURE(activate(cmActive));
    step();
    const std::size_t perStep = step().size();
    EXPECT_EQ(perStep, 4u);

    const std::uint16_t port = server.port();
    server.stop();
    step();
    step();
    EXPECT_EQ(ua->Status, ssNoConnection);
    EXPECT_EQ(ServerStatusText(ua->Status), "Нет соединения");
    // Every link that worked says it no longer does.
    for (const TMivoLink* l : {&proc->LinkAt(0), &proc->LinkAt(1), &proc->LinkAt(2), &wd->ValueLink,
                               &wd->ReqModeLink, &proc->WDProc->IsAliveLink, &proc->WDProc->HeIsAliveLink})
        EXPECT_EQ(l->Status, lsFailed) << l->Attr;

    ASSERT_TRUE(server.start(port)) << server.error();
    probe = nullptr;
    for (int k = 0; k < 2; ++k)
        EXPECT_TRUE(step().empty()) << "no traffic while the server is lost";

    app->SetReqMode(cmInactive);
    app->Step();
    ASSERT_NO_FATAL_FAILURE(activate(cmActive));
    EXPECT_EQ(ua->Status, ssRunning);
    step();
    EXPECT_EQ(step().size(), perStep);
    EXPECT_EQ(proc->LinkAt(2).Status, lsWorking);
}

// A value link held back by an Inactive processor fails nothing: once its
// server answers it says it is not in use, not that it does not work,
// whether its group is written (control) or not.
TEST_F(UaCycle, AWriteLinkHeldBackByAnInactiveProcessorIsNotInUse)
{
    link(*mv, nD0 + 12, ldWrite, "CalcValue", true);
    link(*mv, nD0 + 13, ldWrite, "CalcValue");
    TMivoLink& control = proc->LinkAt(proc->GetLinkCount() - 2);
    TMivoLink& plain = proc->LinkAt(proc->GetLinkCount() - 1);
    // As a lost server leaves them.
    control.SetStatus(lsFailed);
    plain.SetStatus(lsFailed);
    ASSERT_NO_FATAL_FAILURE(activate(cmInactive));
    const auto w = step();
    EXPECT_EQ(proc->ActMode, cmInactive);
    EXPECT_EQ(countNode(w, nD0 + 12) + countNode(w, nD0 + 13), 0u);
    for (const TMivoLink* l : {&control, &plain}) {
        EXPECT_EQ(l->Status, lsUnused) << l->Attr;
        EXPECT_NE(LinkQualityText(l->Status), "Не работает");
    }
}

TEST_F(UaCycle, AnAddressChangedAndBackOnARunningProcessorResumesControlWithTheNextActivation)
{
    ASSERT_NO_FATAL_FAILURE(activate(cmActive));
    step();
    ASSERT_EQ(proc->ActMode, cmActive);
    const std::set<std::uint32_t> active = {nD0, nD0 + 1, nString, nLifeIn};
    std::vector<std::string> before = step();
    EXPECT_EQ(nodesOf(before), active);
    const std::vector<std::string> lifeBefore = lifeValues(before);
    ASSERT_EQ(lifeBefore.size(), 1u);

    // An address with no server behind it: nothing reaches the plant and
    // the processor waits for its partner.
    TServerSettings settings = LoadServerSettings(*ua);
    const std::string address = settings.Endpoint;
    settings.Endpoint = "opc.tcp://127.0.0.1:" + std::to_string(unusedLoopbackPort());
    ApplyServerSettings(*ua, settings);
    EXPECT_FALSE(ua->Connected);
    EXPECT_EQ(ua->Status, ssNoConnection);
    for (int k = 0; k < proc->alivetime; ++k)
        EXPECT_TRUE(step().empty()) << k;
    EXPECT_EQ(proc->ActMode, cmActive);
    EXPECT_EQ(proc->Status, 7) << "Нет соединения";

    // The old address again: the settings only connect a server that was
    // connected, so the lost one stays lost, nothing reaches the plant and
    // the processor's watchdog sheds it.
    settings.Endpoint = address;
    ApplyServerSettings(*ua, settings);
    EXPECT_FALSE(ua->Connected);
    for (int k = 0; k < 2 && proc->ActMode != cmInactive; ++k)
        EXPECT_TRUE(step().empty()) << k;
    EXPECT_FALSE(ua->Connected);
    EXPECT_EQ(proc->ActMode, cmInactive) << "shed by its watchdog";

    // Restarted in the operator's order, the application connects it and
    // control goes on.
    app->SetActMode(cmStandby);
    proc->VarSetAt(0).SetReqMode(cmActive);
    mv->SetReqMode(cmActive);
    ASSERT_NO_FATAL_FAILURE(activate(cmActive));
    step();
    ASSERT_EQ(proc->ActMode, cmActive);
    EXPECT_EQ(ua->Status, ssRunning);
    std::vector<std::string> after;
    for (int k = 0; k < 2 * proc->alivetime; ++k) {
        const std::vector<std::string> w = step();
        EXPECT_EQ(nodesOf(w), active) << k;
        after.insert(after.end(), w.begin(), w.end());
    }
    EXPECT_EQ(proc->ActMode, cmActive);
    EXPECT_EQ(proc->Status, 1);
    EXPECT_EQ(ua->Status, ssRunning);
    // The life counter goes on one a step.
    const std::vector<std::string> life = lifeValues(after);
    ASSERT_EQ(life.size(), static_cast<std::size_t>(2 * proc->alivetime));
    const int first = std::stoi(life[0]);
    for (std::size_t k = 0; k < life.size(); ++k)
        EXPECT_EQ(std::stoi(life[k]), first + static_cast<int>(k)) << k;
}

// An MV's control links on its mode and status go out with their group in
// every mode of the processor; its value, linked in either write group,
// only while it moves the plant. When the controller lets go, the plant
// gets the off codes once more, its watchdog's mode node too.
TEST_F(UaCycle, AnMvsModeAndStatusReachThePlantInEveryModeItsValueOnlyWhileItMovesThePlant)
{
    const std::uint32_t actMode = nD0 + 10, status = nD0 + 11, valueControl = nD0 + 12, value = nD0 + 13;
    link(*mv, actMode, ldWrite, "ActMode", true);
    link(*mv, status, ldWrite, "Status", true);
    link(*mv, valueControl, ldWrite, "CalcValue", true);
    link(*mv, value, ldWrite, "CalcValue");
    // The plant hands the MV over once the controller asks for it.
    set(nInt32, ua::Variant::int32(10));
    auto valuesSent = [&](const std::vector<std::string>& w) {
        return countNode(w, valueControl) + countNode(w, value);
    };
    using Texts = std::vector<std::string>;

    // Standby: the MV waits for the Active processor ("Включение"), and the
    // plant hears so every cycle; no value goes out.
    ASSERT_NO_FATAL_FAILURE(activate(cmStandby));
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const auto w = step();
        EXPECT_EQ(valuesOf(w, actMode), Texts{"1"});
        EXPECT_EQ(valuesOf(w, status), Texts{"2"});
        EXPECT_EQ(valuesOf(w, nString), Texts{"\"0\""}) << "the request waits at the plant";
        EXPECT_EQ(valuesSent(w), 0u);
    }

    // Active: the MV is handed over and its value goes out in both groups.
    proc->SetReqMode(cmActive);
    for (int k = 0; k < 3 && mv->ActMode != cmActive; ++k)
        step();
    ASSERT_EQ(mv->ActMode, cmActive);
    std::vector<std::string> w = step();
    EXPECT_EQ(valuesOf(w, actMode), Texts{"0"});
    EXPECT_EQ(valuesOf(w, status), Texts{"27"});
    EXPECT_EQ(countNode(w, valueControl), 1u);
    EXPECT_EQ(countNode(w, value), 1u);

    // Switched off under the Active processor: the next cycle tells the plant.
    mv->SetReqMode(cmInactive);
    w = step();
    EXPECT_EQ(valuesOf(w, actMode), Texts{"1"});
    EXPECT_EQ(valuesOf(w, status), Texts{"0"});
    EXPECT_EQ(valuesOf(w, nString), Texts{"\"1\""});
    EXPECT_EQ(valuesSent(w), 0u);

    struct LetGo {
        const char* name;
        std::function<void()> act;
    };
    const LetGo ways[] = {
        {"application Inactive", [&] { app->SetReqMode(cmInactive); }},
        {"emergency stop", [&] { app->StopAll(); }},
    };
    for (const LetGo& way : ways) {
        SCOPED_TRACE(way.name);
        if (!ua->Connected) {
            ASSERT_NO_FATAL_FAILURE(activate(cmActive));
            proc->VarSetAt(0).SetReqMode(cmActive);
        }
        mv->SetReqMode(cmActive);
        for (int k = 0; k < 4 && mv->ActMode != cmActive; ++k)
            step();
        ASSERT_EQ(mv->ActMode, cmActive);
        const std::size_t mark = server.writes().size();
        way.act();
        EXPECT_FALSE(ua->Connected);
        w = writesSince(mark);
        ASSERT_FALSE(valuesOf(w, actMode).empty());
        EXPECT_EQ(valuesOf(w, actMode).back(), "1");
        EXPECT_EQ(valuesOf(w, status).back(), std::to_string(mv->Status));
        EXPECT_EQ(valuesOf(w, nString), Texts{"\"1\""}) << "the watchdog's mode node: off";
        EXPECT_EQ(valuesSent(w), 0u);
        EXPECT_EQ(get(actMode), ua::Variant::float64(1.0));
        EXPECT_EQ(get(nString), ua::Variant::string("1"));
    }
}

// An MV whose value is no number (NaN or an infinity) sends nothing to any
// of its value nodes, of whatever number type or as text: each link says
// why, and the log says it once; the next number goes out again.
TEST_F(UaCycle, AnMvWhoseValueIsNoNumberWritesNothingAndSaysWhy)
{
    std::vector<std::string> log;
    runtime().addLog = [&log](const std::string& line) { log.push_back(line); };
    const std::uint32_t valueControl = nD0 + 12, value = nD0 + 13;
    link(*mv, valueControl, ldWrite, "CalcValue", true);
    link(*mv, value, ldWrite, "CalcValue");
    link(*mv, nFloat, ldWrite, "CalcValue");
    link(*mv, nBoolean, ldWrite, "CalcValue");
    // A node of any type holding a text takes the value as text.
    set(nVariant, ua::Variant::string("0"));
    link(*mv, nVariant, ldWrite, "CalcValue");
    const std::uint32_t nodes[] = {valueControl, value, nFloat, nBoolean, nVariant};
    const std::int32_t links = static_cast<std::int32_t>(std::size(nodes));
    ASSERT_NO_FATAL_FAILURE(handOverMv());

    for (const double x : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()}) {
        SCOPED_TRACE(x);
        log.clear();
        const ua::Variant before = get(valueControl);
        for (int k = 0; k < 3; ++k) {
            mv->calcvalue = x;
            const auto w = step();
            for (std::uint32_t n : nodes)
                EXPECT_EQ(countNode(w, n), 0u) << n;
        }
        for (std::int32_t k = proc->GetLinkCount() - links; k < proc->GetLinkCount(); ++k) {
            const TMivoLink& l = proc->LinkAt(k);
            EXPECT_EQ(l.Status, lsBadQuality) << l.GetTag();
            EXPECT_EQ(LinkQualityText(l.Status), "Плохое качество");
            EXPECT_EQ(l.Value, FloatToText(x));
        }
        // Once per link, not once per cycle.
        std::size_t said = 0;
        for (const std::string& line : log)
            if (line.find("значение \"" + FloatToText(x) + "\" атрибута \"CalcValue\" компонента «MV» не число") !=
                std::string::npos)
                ++said;
        EXPECT_EQ(said, std::size(nodes));
        EXPECT_EQ(get(valueControl), before);

        // A number goes out again.
        mv->calcvalue = 7;
        const auto w = step();
        EXPECT_EQ(valuesOf(w, valueControl), std::vector<std::string>{"7"});
        EXPECT_EQ(proc->LinkAt(proc->GetLinkCount() - links).Status, lsWorking);
        EXPECT_EQ(valuesOf(w, nVariant), std::vector<std::string>{"\"7\""});
    }
}


// A reading that gives no number (NaN, an infinity) reaches its variable as
// no number, never as the last number read: the link fails and the log says
// so once, and the verification switches the variable off when its time
// budget is spent. A number read again is taken.
// A reading that gives no number, a Double NaN or infinity or a text whose
// number lies beyond the double's range, reaches the DV as no number: the
// verification waits and switches it off, and the log names the node once.
TEST_F(UaCycle, AReadingThatIsNoNumberReachesTheVariableAndTheVerificationSwitchesItOff)
{
    captureLog();
    struct Case {
        const char* name;
        std::uint32_t node;
        ua::Variant good;
        ua::Variant bad;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::uint32_t doubleNode = nD0 + 20;
    // The String node carries the watchdog's requested mode here; the node
    // of any type holds the texts.
    const std::uint32_t textNode = nVariant;
    const Case cases[] = {
        {"NaN", doubleNode, ua::Variant::float64(20.5), ua::Variant::float64(nan)},
        {"+Inf", doubleNode, ua::Variant::float64(20.5), ua::Variant::float64(inf)},
        {"-Inf", doubleNode, ua::Variant::float64(20.5), ua::Variant::float64(-inf)},
        {"1e999", textNode, ua::Variant::string("20.5"), ua::Variant::string("1e999")},
        {"1e-999", textNode, ua::Variant::string("20.5"), ua::Variant::string("1e-999")},
    };
    std::map<std::uint32_t, std::pair<TVar*, TMivoLink*>> fed;
    TVarSet& set1 = proc->VarSetAt(0);
    for (const std::uint32_t node : {doubleNode, textNode}) {
        TVar& dv = addVar("DV" + std::to_string(node));
        dv.SetAttr("role", VarRoleText(vrDV));
        dv.validll = -100;
        dv.validhl = 100;
        dv.timelimit = 2;
        set1.AddMember(proc->ChildIndex(dv));
        fed[node] = {&dv, &link(dv, node, ldRead, "ProcValue")};
    }
    set1.Prepare();
    ASSERT_NO_FATAL_FAILURE(activate(cmActive));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TVar& dv = *fed[c.node].first;
        TMivoLink& read = *fed[c.node].second;
        set(c.node, c.good);
        dv.SetReqMode(cmActive);
        for (int k = 0; k < 3 && dv.ActMode != cmActive; ++k)
            step();
        ASSERT_EQ(dv.ActMode, cmActive);
        EXPECT_EQ(dv.procvalue, 20.5);
        EXPECT_EQ(read.Status, lsWorking);

        logLines.clear();
        set(c.node, c.bad);
        // Status 38 while the budget of two passes lasts, then 39 and off.
        std::vector<int> statuses;
        for (int k = 0; k < 3; ++k) {
            step();
            EXPECT_TRUE(std::isnan(dv.procvalue)) << k;
            EXPECT_EQ(read.Status, lsFailed);
            EXPECT_EQ(read.Value, "-");
            statuses.push_back(dv.Status);
        }
        EXPECT_EQ(statuses, (std::vector<int>{38, 38, 39}));
        EXPECT_EQ(VarStatusText(dv.Status), "(39) Выход за пределы");
        EXPECT_EQ(dv.ActMode, cmInactive);
        EXPECT_EQ(dv.ReqMode, cmInactive);
        EXPECT_EQ(logged({"узел ns=1;i=" + std::to_string(c.node), "не число", "«" + dv.Name + "»"}), 1u)
            << "once, not once a cycle";
        EXPECT_EQ(logLines.size(), 1u);

        set(c.node, c.node == textNode ? ua::Variant::string("21.5") : ua::Variant::float64(21.5));
        step();
        EXPECT_EQ(dv.procvalue, 21.5);
        EXPECT_EQ(read.Status, lsWorking);
    }
}

// A stop on purpose (the emergency stop, the application made Inactive) is
// no lost connection: automatic reconnection stays as the operator set it,
// the stopped processor tries no connection, and connecting again keeps it.
// A real loss afterwards is handled as for any lost server.
TEST_F(UaCycle, ADisconnectOnPurposeKeepsAutomaticReconnection)
{
    struct Way {
        const char* name;
        std::function<void()> stop;
    };
    const Way ways[] = {
        {"emergency stop", [&] { app->StopAll(); }},
        {"application Inactive",
         [&] {
             app->SetReqMode(cmInactive);
             app->Step();
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        ASSERT_NO_FATAL_FAILURE(activate(cmActive));
        step();
        ASSERT_EQ(proc->ActMode, cmActive);
        ASSERT_TRUE(ua->AutoReconnect);
        way.stop();
        EXPECT_FALSE(ua->Connected);
        // Ticks of the stopped application as the cycle driver runs them, and
        // passes of the stopped processor itself.
        for (int k = 0; k < 3; ++k) {
            const std::size_t mark = server.writes().size();
            app->Step();
            proc->DisconnectServers();
            proc->Cycle();
            EXPECT_TRUE(writesSince(mark).empty()) << k;
        }
        EXPECT_TRUE(ua->AutoReconnect);
        EXPECT_FALSE(ua->Connected);
        EXPECT_EQ(ServerStatusText(ua->Status), "Нет соединения");
    }

    ASSERT_NO_FATAL_FAILURE(activate(cmActive));
    step();
    EXPECT_TRUE(ua->Connected);
    EXPECT_TRUE(ua->AutoReconnect);
    EXPECT_EQ(proc->LinkAt(2).Status, lsWorking);

    server.stop();
    for (int k = 0; k < 3 && ua->Status != ssNoConnection; ++k)
        step();
    EXPECT_EQ(ua->Status, ssNoConnection);
    EXPECT_FALSE(ua->AutoReconnect) << "one failed reconnection ends it";
}

// A value that does not convert to its node's type (a number that is no date
// on a date node) fails its own link, with a log line once; the links after
// it in the group are still written, an MV's value among them.
TEST_F(UaCycle, AValueThatDoesNotConvertFailsItsOwnLinkAndTheMvIsStillWritten)
{
    captureLog();
    const std::uint32_t mvNode = nD0 + 12;
    TVar& stamp = addVar("Stamp");
    TMivoLink& date = link(stamp, nDateTime, ldWrite, "ProcValue", true);
    TMivoLink& value = link(*mv, mvNode, ldWrite, "CalcValue", true);
    ASSERT_NO_FATAL_FAILURE(handOverMv());
    for (const double x : {3e6, 1.33e17}) {
        SCOPED_TRACE(x);
        const ua::Variant dateBefore = get(nDateTime);
        logLines.clear();
        for (int k = 0; k < 2; ++k) {
            stamp.procvalue = x;
            mv->calcvalue = 42 + k;
            const auto w = step();
            EXPECT_EQ(valuesOf(w, mvNode), std::vector<std::string>{std::to_string(42 + k)}) << k;
            EXPECT_EQ(value.Status, lsWorking);
            EXPECT_EQ(date.Status, lsFailed);
            EXPECT_EQ(LinkQualityText(date.Status), "Не работает");
            EXPECT_EQ(date.Value, FloatToValueText(x));
            EXPECT_EQ(countNode(w, nDateTime), 0u);
        }
        EXPECT_EQ(get(nDateTime), dateBefore);
        EXPECT_EQ(logged({"«Stamp»", "ns=1;i=1012", FloatToValueText(x)}), 1u);
        // A tick count goes out again.
        date.SetAttr("UnitStr");
        stamp.SetAttr("UnitStr", "133000000000000000");
        step();
        EXPECT_EQ(date.Status, lsWorking);
        EXPECT_EQ(get(nDateTime), ua::Variant::dateTime(133000000000000000));
        date.SetAttr("ProcValue");
    }
}

// A reading of a type without text (a byte string here) ahead of another
// reading: the DV it feeds gets no number and the verification switches it
// off; the DV read after it follows its node and stays on.
TEST_F(UaCycle, AReadingOfATypeWithoutTextSwitchesItsDvOffAndTheNextDvIsStillRead)
{
    captureLog();
    const std::uint32_t node = nD0 + 20;
    TVar& odd = addVar("Odd");
    TVar& dv = addVar("DV");
    TVarSet& set1 = proc->VarSetAt(0);
    for (TVar* v : {&odd, &dv}) {
        v->SetAttr("role", VarRoleText(vrDV));
        v->validll = -100;
        v->validhl = 100;
        v->timelimit = 2;
        set1.AddMember(proc->ChildIndex(*v));
    }
    set1.Prepare();
    TMivoLink& lOdd = link(odd, nVariant, ldRead, "ProcValue");
    TMivoLink& lDv = link(dv, node, ldRead, "ProcValue");
    set(nVariant, ua::Variant::float64(20.5));
    set(node, ua::Variant::float64(10));
    ASSERT_NO_FATAL_FAILURE(activate(cmActive));
    odd.SetReqMode(cmActive);
    dv.SetReqMode(cmActive);
    for (int k = 0; k < 3 && (odd.ActMode != cmActive || dv.ActMode != cmActive); ++k)
        step();
    ASSERT_EQ(odd.ActMode, cmActive);
    ASSERT_EQ(dv.ActMode, cmActive);

    set(nVariant, ua::Variant::byteString("ab"));
    std::vector<int> statuses;
    for (int k = 0; k < 3; ++k) {
        set(node, ua::Variant::float64(30 + k));
        step();
        EXPECT_TRUE(std::isnan(odd.procvalue)) << k;
        EXPECT_EQ(lOdd.Status, lsFailed);
        statuses.push_back(odd.Status);
        EXPECT_EQ(dv.procvalue, 30 + k);
        EXPECT_EQ(lDv.Status, lsWorking);
        EXPECT_EQ(VarStatusText(dv.Status), "(1) Включена");
    }
    EXPECT_EQ(statuses, (std::vector<int>{38, 38, 39}));
    EXPECT_EQ(odd.ActMode, cmInactive);
    EXPECT_EQ(logged({"узел ns=1;i=1100", "для типа с кодом 14", "«Odd»"}), 1u) << "once, not once a cycle";
}

// A Double as it goes on the wire in a variant, with the given type id in
// its encoding byte.
std::string doubleOnTheWire(double x, std::uint8_t typeId)
{
    std::string out(1, static_cast<char>(typeId));
    const auto bits = std::bit_cast<std::uint64_t>(x);
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<char>(bits >> (8 * i)));
    return out;
}

// A reading whose variant type id no client knows (26 to 63), or a Double
// sent as a Float so that the answer's contents end four bytes before the
// answer does, rewritten on the wire by a peer between the client and the
// server, ahead of a Double of the same group: the answer is refused whole
// and the call split; the DV the reading feeds gets no number and the
// verification waits and switches it off as for a NaN; the DV read after it
// follows its node. Once its value decodes again, it is read again.
TEST_F(UaCycle, AReadingThatDoesNotDecodeIsNoNumberAndTheNextDvIsStillRead)
{
    captureLog();
    CutProxy proxy(server.port());
    ua->EndpointURL = proxy.url();
    const std::uint32_t oddNode = nD0 + 20;
    const std::uint32_t dvNode = nD0 + 21;
    TVar& odd = addVar("Odd");
    TVar& dv = addVar("DV");
    TVarSet& set1 = proc->VarSetAt(0);
    for (TVar* v : {&odd, &dv}) {
        v->SetAttr("role", VarRoleText(vrDV));
        v->validll = -100;
        v->validhl = 100;
        v->timelimit = 2;
        set1.AddMember(proc->ChildIndex(*v));
    }
    set1.Prepare();
    TMivoLink& lOdd = link(odd, oddNode, ldRead, "ProcValue");
    TMivoLink& lDv = link(dv, dvNode, ldRead, "ProcValue");
    set(oddNode, ua::Variant::float64(20.5));
    set(dvNode, ua::Variant::float64(10));
    ASSERT_NO_FATAL_FAILURE(activate(cmActive));
    odd.SetReqMode(cmActive);
    dv.SetReqMode(cmActive);
    for (int k = 0; k < 3 && (odd.ActMode != cmActive || dv.ActMode != cmActive); ++k)
        step();
    ASSERT_EQ(odd.ActMode, cmActive);
    ASSERT_EQ(dv.ActMode, cmActive);
    ASSERT_EQ(odd.procvalue, 20.5);

    constexpr double marked = 61.0625; // a value no other node holds
    for (const std::uint8_t typeId : {26, 63, 10}) {
        SCOPED_TRACE(static_cast<int>(typeId));
        proxy.rewriteAnswers(doubleOnTheWire(marked, 11), doubleOnTheWire(marked, typeId));
        set(oddNode, ua::Variant::float64(marked));
        std::vector<int> statuses;
        for (int k = 0; k < 3; ++k) {
            set(dvNode, ua::Variant::float64(30 + k));
            step();
            EXPECT_TRUE(std::isnan(odd.procvalue)) << k;
            EXPECT_EQ(lOdd.Status, lsFailed);
            EXPECT_EQ(lOdd.Value, "-");
            statuses.push_back(odd.Status);
            EXPECT_EQ(dv.procvalue, 30 + k);
            EXPECT_EQ(lDv.Status, lsWorking);
            EXPECT_EQ(VarStatusText(dv.Status), "(1) Включена");
        }
        if (typeId == 26) {
            EXPECT_EQ(statuses, (std::vector<int>{38, 38, 39}));
            EXPECT_EQ(odd.ActMode, cmInactive);
        }
        EXPECT_EQ(logged({"узел ns=1;i=" + std::to_string(oddNode), "BadDecodingError", "«Odd»",
                          "атрибут получает не число"}),
                  1u)
            << "once, not once a cycle";

        proxy.rewriteAnswers({}, {});
        set(oddNode, ua::Variant::float64(21.5));
        step();
        EXPECT_EQ(odd.procvalue, 21.5);
        EXPECT_EQ(lOdd.Status, lsWorking);
        logLines.clear();
    }
}

// A write node of a type the links produce no value of (a status code, a
// byte string, ...) fails its own link, with a log line once; the links after
// it in the group are still written, an MV's set point among them.
TEST_F(UaCycle, AWriteNodeOfATypeWithoutConversionFailsItsOwnLinkAndTheMvIsStillWritten)
{
    captureLog();
    struct Case {
        std::uint32_t node;
        int typeCode;
    };
    const std::vector<Case> cases = {
        {nStatusCode, 18}, {nByteString, 14}, {nLocalizedText, 20}, {nQualifiedName, 19}, {nGuid, 13}, {nNodeId, 16},
    };
    const std::uint32_t mvNode = nD0 + 12;
    set(mvNode, ua::Variant::float64(-1));
    TVar& tag = addVar("Tag");
    std::vector<TMivoLink*> failing;
    std::vector<ua::Variant> before;
    for (const Case& c : cases) {
        failing.push_back(&link(tag, c.node, ldWrite, "ProcValue", true));
        before.push_back(get(c.node));
    }
    TMivoLink& value = link(*mv, mvNode, ldWrite, "CalcValue", true);
    ASSERT_NO_FATAL_FAILURE(handOverMv());
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        tag.procvalue = 3;
        mv->calcvalue = 42 + k;
        const auto w = step();
        EXPECT_EQ(valuesOf(w, mvNode), std::vector<std::string>{std::to_string(42 + k)});
        EXPECT_EQ(get(mvNode), ua::Variant::float64(42 + k)) << "the peer holds the set point";
        EXPECT_EQ(value.Status, lsWorking);
        for (std::size_t j = 0; j < cases.size(); ++j) {
            SCOPED_TRACE(cases[j].node);
            EXPECT_EQ(failing[j]->Status, lsFailed);
            EXPECT_EQ(failing[j]->Value, "3");
            EXPECT_EQ(countNode(w, cases[j].node), 0u);
        }
    }
    for (std::size_t j = 0; j < cases.size(); ++j) {
        EXPECT_EQ(get(cases[j].node), before[j]);
        EXPECT_EQ(logged({"«Tag»", "ns=1;i=" + std::to_string(cases[j].node),
                          "не определена функция определения значения OPC для типа с кодом " +
                              std::to_string(cases[j].typeCode)}),
                  1u)
            << cases[j].node << ": once, not once a cycle";
    }
}

} // namespace
} // namespace mivo::test
