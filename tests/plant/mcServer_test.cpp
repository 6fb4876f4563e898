/*
 * Tests the base server logic through FakeServer, which records the name of each overridden call
 * it receives and answers with scripted results, exceptions or connect outcomes. The checks cover
 * the status texts, the defaults, and the setters that refuse unknown codes. They also cover the
 * order of group passes for each mode, and when a pass reconnects, skips the server or turns
 * AutoReconnect off. CreateServer is checked by kind, including the FakeServerKind guard that
 * swaps the DA kind for FakeServer while it lives. The last tests convert date-time texts between
 * the local dd.MM.yyyy form and a server's formats.
 */
#include "plant/FakeServer.h"

#include "plant/mcServer.h"

#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "plant/mcServerDA.h"

#include <gtest/gtest.h>

#include <cmath>

namespace mivo {
namespace {

using test::FakeServer;
using Calls = std::vector<std::string>;

// A server that connected and runs.
void makeRunning(FakeServer& s)
{
    // Connect, then forget the calls it made, so a test's expectations see only what happens
    // afterwards.
    s.Connect();
    s.Calls.clear();
}

TEST(ServerStatusText, CodesAndOthers)
{
    // Codes 0 to 8 each have a text; 9 and anything above give the empty text.
    const std::pair<int, const char*> cases[] = {
        {0, "Статус не определен"}, {1, "Работает"},       {2, "Вышел из строя"},
        {3, "Не сконфигурирован"},  {4, "Приостановлен"},  {5, "Тестирование"},
        {6, "Ошибка COM"},          {7, "Нет соединения"}, {8, "Сервер не отвечает"},
        {9, ""},                    {255, ""},
    };
    for (auto [code, text] : cases)
        EXPECT_EQ(ServerStatusText(static_cast<std::uint8_t>(code)), text) << code;
}

// A new server is not connected, may reconnect, and has status 0, no failures and ServerID -1; it
// starts with dd.MM.yyyy dates, comma decimals and space thousands.
TEST(ServerBase, NewServerDefaults)
{
    FakeServer s(skDA);
    EXPECT_FALSE(s.Connected);
    EXPECT_TRUE(s.AutoReconnect);
    EXPECT_EQ(s.Status, 0);
    EXPECT_EQ(s.FailCount, 0);
    EXPECT_EQ(s.ServerID, -1);
    EXPECT_EQ(s.GetDateFormat(), "dd.MM.yyyy");
    EXPECT_EQ(s.GetTimeFormat(), "HH:mm:ss");
    EXPECT_EQ(s.GetDateSeparator(), '.');
    EXPECT_EQ(s.GetTimeSeparator(), ':');
    EXPECT_EQ(s.GetDecSeparator(), ',');
    EXPECT_EQ(s.GetThousandSeparator(), ' ');
}

TEST(ServerBase, ProtocolAndStatusSettersRefuseUnknownCodes)
{
    struct Case {
        int value;
        int protocolAfter; // from protocol 2
        int statusAfter;   // from status 3
    };
    // Each row starts from protocol 2 and status 3. Protocols 1 and 4 are taken and the others
    // here refused; statuses 0 to 8 are taken and 9 or 255 refused. For 5 the protocol stays 2
    // while the status becomes 5.
    const Case cases[] = {{0, 2, 0}, {1, 1, 1}, {4, 4, 4}, {5, 2, 5}, {8, 2, 8}, {9, 2, 3}, {255, 2, 3}};
    for (const Case& c : cases) {
        FakeServer s(skUA);
        s.Status = 3;
        s.SetProtocol(static_cast<std::uint8_t>(c.value));
        s.SetStatus(static_cast<std::uint8_t>(c.value));
        EXPECT_EQ(s.Protocol, c.protocolAfter) << c.value;
        EXPECT_EQ(s.Status, c.statusAfter) << c.value;
    }
}

TEST(ServerBase, FailCountLimitIsOne)
{
    // SetFailCount never stores the count: FailCount stays 0, any count from 1 up turns
    // AutoReconnect off, and 0 leaves it on.
    const std::pair<int, bool> cases[] = {{0, true}, {1, false}, {2, false}, {255, false}};
    for (auto [count, autoAfter] : cases) {
        FakeServer s;
        s.FailCount = 0;
        s.SetFailCount(static_cast<std::uint8_t>(count));
        EXPECT_EQ(s.FailCount, 0) << count;
        EXPECT_EQ(s.AutoReconnect, autoAfter) << count;
    }
}

TEST(ServerBase, ConnectingResetsFailCount)
{
    FakeServer s;
    s.FailCount = 3;
    // SetConnected(true) zeroes FailCount.
    s.SetConnected(true);
    EXPECT_EQ(s.FailCount, 0);
}

TEST(ServerBase, CaptionNamesTheKind)
{
    FakeServer s(skUA);
    s.Name = "Плант";
    EXPECT_EQ(s.GetCaption(), "Плант (UA)");
    // Protocol 3 is named MQTT; 4 is accepted but has no kind name, so the caption shows a dash.
    s.SetProtocol(3);
    EXPECT_EQ(s.GetCaption(), "Плант (MQTT)");
    s.SetProtocol(4);
    EXPECT_EQ(s.GetCaption(), "Плант (-)");
}

TEST(ServerBase, RenamingAConnectedServerReconnectsIt)
{
    FakeServer s;
    makeRunning(s);
    s.SetName("Новый");
    EXPECT_EQ(s.Name, "Новый");
    // Renaming a connected server reconnects it: Disconnect writes the control group and detaches
    // the groups, then Connect and UpdateStatus run; an idle server only takes the name.
    EXPECT_EQ(s.Calls, (Calls{"Disconnect", "WriteControlGroup", "DetachGroups", "Connect", "UpdateStatus"}));
    EXPECT_TRUE(s.Connected);

    FakeServer idle;
    idle.SetName("Другой");
    EXPECT_EQ(idle.Name, "Другой");
    EXPECT_TRUE(idle.Calls.empty());
    EXPECT_FALSE(idle.Connected);
}

TEST(ServerBase, SetFormatsTakesTimeFirst)
{
    FakeServer s;
    // The argument order is time format, time separator, date format, date separator, decimal and
    // thousands separators; the short formats follow the given ones.
    s.SetFormats("hh-nn", '-', "yyyy/MM/dd", '/', '.', ',');
    EXPECT_EQ(s.GetTimeFormat(), "hh-nn");
    EXPECT_EQ(s.Formats.ShortTimeFormat, "hh-nn");
    EXPECT_EQ(s.GetTimeSeparator(), '-');
    EXPECT_EQ(s.GetDateFormat(), "yyyy/MM/dd");
    EXPECT_EQ(s.Formats.ShortDateFormat, "yyyy/MM/dd");
    EXPECT_EQ(s.GetDateSeparator(), '/');
    EXPECT_EQ(s.GetDecSeparator(), '.');
    EXPECT_EQ(s.GetThousandSeparator(), ',');
}

// ---- Group passes ----

TEST(GroupPasses, EachModeRunsItsGroupsInOrder)
{
    struct Case {
        int mode;
        Calls reads;
        Calls writes;
    };
    // Mode 0 runs all four groups in the order control, OPC, watchdog, processor watchdog; modes 1
    // to 4 run one group each; 5 and up run none and return false.
    const Case cases[] = {
        {0,
         {"ReadControlGroup", "ReadOPCGroup", "ReadWDGroup", "ReadWDProcGroup"},
         {"WriteControlGroup", "WriteOPCGroup", "WriteWDGroup", "WriteWDProcGroup"}},
        {1, {"ReadControlGroup"}, {"WriteControlGroup"}},
        {2, {"ReadOPCGroup"}, {"WriteOPCGroup"}},
        {3, {"ReadWDGroup"}, {"WriteWDGroup"}},
        {4, {"ReadWDProcGroup"}, {"WriteWDProcGroup"}},
        {5, {}, {}},
        {255, {}, {}},
    };
    for (const Case& c : cases) {
        FakeServer s;
        makeRunning(s);
        // Every group the mode runs answers true, so the pass result is true exactly when some
        // group ran.
        for (const std::string& g : c.reads)
            s.Results[g] = true;
        for (const std::string& g : c.writes)
            s.Results[g] = true;
        const auto mode = static_cast<std::uint8_t>(c.mode);
        EXPECT_EQ(s.ReadGroups(mode), !c.reads.empty()) << c.mode;
        EXPECT_EQ(s.GroupCalls(), c.reads) << c.mode;
        s.Calls.clear();
        EXPECT_EQ(s.WriteGroups(mode), !c.writes.empty()) << c.mode;
        EXPECT_EQ(s.GroupCalls(), c.writes) << c.mode;
    }
}

TEST(GroupPasses, AnyWorkingGroupMakesTheResult)
{
    // Only the watchdog write group moved a value: the others still run.
    FakeServer s;
    makeRunning(s);
    s.Results["WriteWDGroup"] = true;
    EXPECT_TRUE(s.WriteGroups(gmAll));
    // All four groups still run around the one that answered true; the result is the OR of them.
    EXPECT_EQ(s.GroupCalls().size(), 4u);

    FakeServer idle;
    makeRunning(idle);
    // With every group answering false, the pass calls all four and returns false.
    EXPECT_FALSE(idle.ReadGroups(gmAll));
    EXPECT_EQ(idle.GroupCalls().size(), 4u);
}

TEST(GroupPasses, AnExceptionEndsThePassWithWhatWasGathered)
{
    struct Case {
        bool firstResult;
        bool expected;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        FakeServer s;
        makeRunning(s);
        s.Results["ReadControlGroup"] = c.firstResult;
        s.Results["ReadWDGroup"] = true;
        // The OPC group throws, so the pass stops there without rethrowing and returns what the
        // control group gave. The watchdog group's true is never reached, so the false case ends
        // false.
        s.ThrowIn = "ReadOPCGroup";
        bool result = !c.expected;
        EXPECT_NO_THROW(result = s.ReadGroups(gmAll));
        EXPECT_EQ(result, c.expected);
        EXPECT_EQ(s.GroupCalls(), (Calls{"ReadControlGroup", "ReadOPCGroup"}));
        // The server itself keeps running.
        EXPECT_TRUE(s.Connected);
        EXPECT_EQ(s.Status, ssRunning);
    }
}

TEST(GroupPasses, NeverConnectedServerGoesToNoConnectionOnItsFirstPass)
{
    for (bool read : {true, false}) {
        FakeServer s;
        // FakeServer is not reconnectable here, so the first pass only asks CanReconnect. It then
        // turns AutoReconnect off and sets ssNoConnection without counting a failure.
        EXPECT_FALSE(read ? s.ReadGroups(gmAll) : s.WriteGroups(gmAll));
        EXPECT_TRUE(s.GroupCalls().empty());
        EXPECT_FALSE(s.AutoReconnect);
        EXPECT_EQ(s.Status, ssNoConnection);
        EXPECT_EQ(s.FailCount, 0);
        EXPECT_FALSE(s.Connected);
        EXPECT_EQ(s.Calls, Calls{"CanReconnect"});

        // From then on the server is skipped without another attempt.
        s.Calls.clear();
        EXPECT_FALSE(s.ReadGroups(gmAll));
        EXPECT_FALSE(s.WriteGroups(gmControl));
        EXPECT_TRUE(s.Calls.empty());
    }
}

TEST(GroupPasses, LostConnectionNeverWritesToThePlant)
{
    FakeServer s;
    makeRunning(s);
    // The server is Connected but its status says no connection. The pass asks CanReconnect, gets
    // no, and drops Connected before any group is read or written.
    s.Status = ssNoConnection; // as UpdateStatus leaves a dropped session
    EXPECT_FALSE(s.ReadGroups(gmAll));
    EXPECT_EQ(s.Calls, Calls{"CanReconnect"});
    EXPECT_FALSE(s.Connected);
    EXPECT_FALSE(s.AutoReconnect);
    EXPECT_EQ(s.Status, ssNoConnection);

    // An explicit Connect brings the I/O back; reconnection stays off.
    s.Calls.clear();
    // An explicit Connect lets the passes run again, but AutoReconnect is not turned back on.
    EXPECT_TRUE(s.Connect());
    s.Results["WriteControlGroup"] = true;
    EXPECT_TRUE(s.WriteGroups(gmControl));
    EXPECT_EQ(s.GroupCalls(), Calls{"WriteControlGroup"});
    EXPECT_FALSE(s.AutoReconnect);
}

TEST(GroupPasses, DisconnectedServerWithoutReconnectionIsSkipped)
{
    FakeServer s;
    // The server is not connected and may not reconnect, so the pass returns false without a
    // single call, whatever the status says.
    s.AutoReconnect = false;
    s.Status = ssRunning;
    EXPECT_FALSE(s.ReadGroups(gmAll));
    EXPECT_TRUE(s.Calls.empty());
}

TEST(GroupPasses, ReconnectionThatSucceedsRunsTheGroups)
{
    FakeServer s;
    s.Reconnectable = true;
    s.Results["ReadOPCGroup"] = true;
    EXPECT_TRUE(s.ReadGroups(gmOPC));
    // A reconnectable server first runs Disconnect, Connect and UpdateStatus, then the group of
    // the mode.
    EXPECT_EQ(s.Calls, (Calls{"CanReconnect", "Disconnect", "Connect", "UpdateStatus", "ReadOPCGroup"}));
    EXPECT_TRUE(s.Connected);
    EXPECT_TRUE(s.AutoReconnect);
}

TEST(GroupPasses, ReconnectionThatFailsCountsAsTheOneFailure)
{
    FakeServer s;
    s.Reconnectable = true;
    s.ConnectSucceeds = false;
    // A failed reconnection turns AutoReconnect off at once and leaves the server not connected
    // with ssNoConnection.
    EXPECT_FALSE(s.Reconnect());
    EXPECT_FALSE(s.AutoReconnect);
    EXPECT_EQ(s.Status, ssNoConnection);
    EXPECT_FALSE(s.Connected);
}

TEST(GroupPasses, TryConnectNeedsConnectionOrReconnection)
{
    FakeServer s;
    s.AutoReconnect = false;
    // TryConnect needs AutoReconnect: without it nothing is called; with it the reconnect sequence
    // runs and succeeds.
    EXPECT_FALSE(s.TryConnect());
    EXPECT_TRUE(s.Calls.empty());
    s.AutoReconnect = true;
    EXPECT_TRUE(s.TryConnect());
    EXPECT_EQ(s.Calls, (Calls{"Disconnect", "Connect", "UpdateStatus"}));
}

// ---- Server kinds ----

TEST(ServerKinds, CreatedByKindWithTheirProcessor)
{
    resetRuntime();
    TProc& p = AppAt(AddApp()).AddNewProcessor();
    // Kinds 3 and 0 have no server class, so CreateServer returns null.
    EXPECT_EQ(CreateServer(3, p), nullptr);
    EXPECT_EQ(CreateServer(0, p), nullptr);

    std::unique_ptr<TOPCServer> da = CreateServer(skDA, p);
    ASSERT_NE(dynamic_cast<TDAServer*>(da.get()), nullptr);
    EXPECT_EQ(da->Proc, &p);
    EXPECT_EQ(da->Protocol, skDA);

    {
        // While the guard lives, CreateServer for skDA makes a FakeServer that is still bound to
        // the processor.
        test::FakeServerKind fakeDA(skDA);
        std::unique_ptr<TOPCServer> fake = CreateServer(skDA, p);
        EXPECT_NE(dynamic_cast<FakeServer*>(fake.get()), nullptr);
        EXPECT_EQ(fake->Proc, &p);
    }
    // The guard gives the kind back.
    EXPECT_NE(dynamic_cast<TDAServer*>(CreateServer(skDA, p).get()), nullptr);
    resetRuntime();
}

// ---- Date-time texts ----

TEST(DateTimeTexts, LocalToServer)
{
    struct Case {
        const char* dateFormat;
        char dateSep;
        const char* timeFormat;
        const char* local;
        const char* server;
    };
    // Local texts are dd.MM.yyyy with an optional time. A midnight time is dropped, missing
    // seconds become :00, the date separator comes from the server's settings, and a fraction
    // shows only where the time format has zzz. A text that does not parse, or names an impossible
    // date or time, comes back as given.
    const Case cases[] = {
        {"MM/dd/yy", '/', "HH:mm:ss", "31.12.2024 13:05:00", "12/31/24 13:05:00"},
        {"MM/dd/yy", '/', "HH:mm:ss", "31.12.2024", "12/31/24"},
        {"MM/dd/yy", '/', "HH:mm:ss", "31.12.2024 00:00:00", "12/31/24"},
        {"MM/dd/yy", '/', "HH:mm:ss", " 1.2.2025 7:08 ", "02/01/25 07:08:00"},
        {"yyyy/MM/dd", '-', "hh:nn", "29.02.2024 23:59:59", "2024-02-29 23:59"},
        {"d.m.yyyy", '.', "h:m:s.zzz", "05.03.2021 04:03:02,5", "5.3.2021 4:3:2.500"},
        {"dd.MM.yyyy", '.', "HH:mm:ss", "05.03.2021 04:03:02.250", "05.03.2021 04:03:02"},
        // Texts that are no local date-times come back unchanged.
        {"MM/dd/yy", '/', "HH:mm:ss", "not a date", "not a date"},
        {"MM/dd/yy", '/', "HH:mm:ss", "", ""},
        {"MM/dd/yy", '/', "HH:mm:ss", "12.5", "12.5"},
        {"MM/dd/yy", '/', "HH:mm:ss", "29.02.2023", "29.02.2023"},
        {"MM/dd/yy", '/', "HH:mm:ss", "31.04.2024", "31.04.2024"},
        {"MM/dd/yy", '/', "HH:mm:ss", "01.13.2024", "01.13.2024"},
        {"MM/dd/yy", '/', "HH:mm:ss", "01.01.2024 24:00:00", "01.01.2024 24:00:00"},
        {"MM/dd/yy", '/', "HH:mm:ss", "01.01.2024 12", "01.01.2024 12"},
        {"MM/dd/yy", '/', "HH:mm:ss", "12/31/24 13:05:00", "12/31/24 13:05:00"},
    };
    for (const Case& c : cases) {
        FakeServer s;
        s.SetDateFormat(c.dateFormat);
        s.SetDateSeparator(c.dateSep);
        s.SetTimeFormat(c.timeFormat);
        EXPECT_EQ(s.LocalToServerDateTime(c.local), c.server) << c.local << " with " << c.dateFormat;
    }
}

TEST(DateTimeTexts, ServerToLocal)
{
    // Server texts in MM/dd/yy form become local texts, and a date alone stays a date. Anything
    // that does not parse, even a text in local form, gives the same 01.01.2022 00:00:01.
    const std::pair<const char*, const char*> cases[] = {
        {"12/31/24 13:05:00", "31.12.2024 13:05:00"},
        {"1/2/25", "02.01.2025"},
        {"02/29/2024 6:07:08", "29.02.2024 06:07:08"},
        {"", "01.01.2022 00:00:01"},
        {"garbage", "01.01.2022 00:00:01"},
        {"31.12.2024 13:05:00", "01.01.2022 00:00:01"},
    };
    FakeServer s;
    s.SetFormats("HH:mm:ss", ':', "MM/dd/yy", '/', '.', ',');
    for (auto [server, local] : cases)
        EXPECT_EQ(s.ServerToLocalDateTime(server), local) << server;
}

TEST(DateTimeTexts, DateTimeValues)
{
    // 2024-12-31 13:05:00 is day 45657 of the date-time scale.
    TDateTime t = 0;
    ASSERT_TRUE(TryTextToDateTime("31.12.2024 13:05:00", LocalFormat, t));
    // 13:05 is 785 minutes, so the fraction of the day is 785/1440.
    EXPECT_NEAR(t, 45657.0 + (13 * 60 + 5) / 1440.0, 1e-9);
    ASSERT_TRUE(TryTextToDateTime("30.12.1899", LocalFormat, t));
    EXPECT_EQ(t, 0.0);
    // 59.9996 seconds past midnight is shown rounded to 00:01:00, and NaN gives the empty text.
    EXPECT_EQ(DateTimeToText(45657.0 + 1.0 / 86400.0 * 59.9996, LocalFormat), "31.12.2024 00:01:00");
    EXPECT_EQ(DateTimeToText(std::nan(""), LocalFormat), "");
}

} // namespace
} // namespace mivo
