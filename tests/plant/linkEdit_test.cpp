// Server settings, link and watchdog editors: checks and apply, without widgets.
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcError.h"
#include "core/mcProc.h"
#include "core/mcVar.h"
#include "plant/mcLink.h"
#include "plant/mcServerDA.h"
#include "plant/mcServerUA.h"
#include "plant/uLinkEdit.h"
#include "plant/uaPlant.h"

#include <gtest/gtest.h>

namespace mivo::test {
namespace {

// Each test builds one application holding one new processor, and resetRuntime runs in both SetUp
// and TearDown, so what one test adds to the runtime does not reach the next one.
class EditModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetRuntime();
        // AddApp gives an index and AppAt turns it into a reference; the fixture keeps pointers
        // because its members are set in SetUp, not in a constructor.
        app = &AppAt(AddApp());
        proc = &app->AddNewProcessor();
    }
    void TearDown() override { resetRuntime(); }

    TApp* app = nullptr;
    TProc* proc = nullptr;
};

TEST_F(EditModel, ServerSettingsLoadAndPresets)
{
    // AddServer returns the new server's index, so 0 means this is the processor's first server.
    ASSERT_EQ(proc->AddServer(skUA), 0);
    auto& ua = dynamic_cast<TUAServer&>(proc->ServerAt(0));
    ua.SetParams("Plant", "opc.tcp://127.0.0.1:4840");
    TServerSettings s = LoadServerSettings(ua);
    EXPECT_EQ(s.Endpoint, "opc.tcp://127.0.0.1:4840");
    EXPECT_EQ(s.Name, "Plant");
    EXPECT_EQ(ServerSettingsHeader(s.Protocol), "Настройка подключения по протоколу OPC UA");
    EXPECT_EQ(ServerSettingsHeader(skDA), "Настройка подключения по протоколу OPC DA");

    // The EN preset sets a month-first date pattern and a comma thousand separator.
    ApplyFormatPreset(s, fpEN);
    EXPECT_EQ(s.DateFormat, "MM/dd/yy");
    EXPECT_EQ(s.ThousandSeparator, ",");
    // RU then overwrites every format field EN touched, so the later preset wins completely.
    ApplyFormatPreset(s, fpRU);
    EXPECT_EQ(s.DateFormat, "dd.MM.yyyy");
    EXPECT_EQ(s.DateSeparator, ".");
    EXPECT_EQ(s.TimeFormat, "HH:mm:ss");
    EXPECT_EQ(s.TimeSeparator, ":");
    EXPECT_EQ(s.DecSeparator, ",");
    EXPECT_EQ(s.ThousandSeparator, " ");
    // Settings loaded from a server and given the RU preset pass the checks with no messages.
    EXPECT_TRUE(ValidateServerSettings(s).empty());
}

TEST_F(EditModel, ServerSettingsTakeNamesAddressesAndPatternsAsTypedAndRefuseOnlyAnEmptySeparator)
{
    ASSERT_EQ(proc->AddServer(skUA), 0);
    auto& ua = dynamic_cast<TUAServer&>(proc->ServerAt(0));
    const TServerSettings good = LoadServerSettings(ua);
    struct Case {
        const char* title;
        void (*enter)(TServerSettings&);
        std::vector<std::string> messages;
    };
    // Only the last case expects a message. A name, an endpoint without a scheme, empty patterns
    // and a two-character separator are all taken as typed.
    const Case cases[] = {
        {"empty name", [](TServerSettings& s) { s.Name = ""; }, {}},
        {"endpoint that is no URL", [](TServerSettings& s) { s.Endpoint = "127.0.0.1:4840"; }, {}},
        {"empty endpoint", [](TServerSettings& s) { s.Endpoint = ""; }, {}},
        {"empty date and time patterns",
         [](TServerSettings& s) {
             s.DateFormat = "";
             s.TimeFormat = "";
         },
         {}},
        {"two characters: the first is the separator", [](TServerSettings& s) { s.DateSeparator = "/."; }, {}},
        {"empty decimal separator", [](TServerSettings& s) { s.DecSeparator = ""; },
         {"Поле \"Десятичный разделитель\" должно содержать один символ!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        TServerSettings s = good;
        // Every case starts from a valid endpoint, so the case's own change is the only thing that
        // differs from good settings.
        s.Endpoint = "opc.tcp://127.0.0.1:4840";
        c.enter(s);
        EXPECT_EQ(ValidateServerSettings(s), c.messages);
    }

    // These are the inputs the checks let through, applied together to show what the server stores
    // for each.
    TServerSettings s = good;
    s.Name = "";
    s.Endpoint = "127.0.0.1:4840";
    s.DateFormat = "";
    s.DateSeparator = "/.";
    ApplyServerSettings(ua, s);
    EXPECT_EQ(ua.Name, "");
    EXPECT_EQ(ua.EndpointURL, "127.0.0.1:4840");
    EXPECT_EQ(ua.GetDateFormat(), "");
    // Of the two-character date separator "/.", only the first character '/' is kept.
    EXPECT_EQ(ua.GetDateSeparator(), '/');
    // Applying settings does not connect a server that was not connected.
    EXPECT_FALSE(ua.Connected);
}

TEST_F(EditModel, ServerSettingsApplyToDisconnectedServer)
{
    ASSERT_EQ(proc->AddServer(skDA), 0);
    auto& da = dynamic_cast<TDAServer&>(proc->ServerAt(0));
    // AutoReconnect is cleared before the load, so the true seen at 565 can only come from the
    // applied settings.
    da.AutoReconnect = false;
    TServerSettings s = LoadServerSettings(da);
    s.Name = "DA-2";
    s.ProgID = "Vendor.Server.1";
    s.Host = "plant-host";
    // The EN preset also gives '.' as the decimal separator, which 564 checks.
    ApplyFormatPreset(s, fpEN);
    s.AutoReconnect = true;
    ApplyServerSettings(da, s);
    EXPECT_EQ(da.Name, "DA-2");
    EXPECT_EQ(da.ProgID, "Vendor.Server.1");
    EXPECT_EQ(da.Host, "plant-host");
    EXPECT_EQ(da.GetDateFormat(), "MM/dd/yy");
    EXPECT_EQ(da.GetDecSeparator(), '.');
    EXPECT_TRUE(da.AutoReconnect);
    EXPECT_FALSE(da.Connected);
}

TEST_F(EditModel, LinkEditorChecks)
{
    struct Case {
        const char* title;
        TLinkEditFields fields;
        std::vector<std::string> messages;
    };
    // Each default field set has only a protocol, so every required field is empty and each case
    // expects that protocol's full message list, in this order.
    TLinkEditFields da;
    da.Protocol = lpDA;
    TLinkEditFields ua;
    ua.Protocol = lpUA;
    TLinkEditFields uaBad = ua;
    // The numeric identifier "x1" contains letters, so it is refused. The message shows the node
    // as it would be written, ns=1;i=x1.
    uaBad.Node = {"", "1", "x1", nidNumeric};
    uaBad.ComponentOrder = 3;
    uaBad.Attr = "ProcValue";
    TLinkEditFields uaWide = uaBad;
    // 70000 is above 65535, the largest namespace index that fits in 16 bits, so the node is
    // refused even though its identifier 1 is valid.
    uaWide.Node = {"", "70000", "1", nidNumeric};
    // Left at its defaults, this set is checked as an internal link and gets the sender and
    // receiver messages.
    TLinkEditFields cross;
    const Case cases[] = {
        {"DA empty", da,
         {"Поле тэга не может быть пустым!", "Необходимо выбрать компонент для связи!",
          "Необходимо выбрать атрибут переменной для связи!"}},
        {"UA empty", ua,
         {"Поле идентификатора пространства имен (ns) не может быть пустым!",
          "Поле идентификатора узла (s/i) не может быть пустым!", "Необходимо выбрать компонент для связи!",
          "Необходимо выбрать атрибут переменной для связи!"}},
        {"UA numeric identifier with letters", uaBad, {"Неверный идентификатор узла: ns=1;i=x1"}},
        {"UA namespace beyond 16 bits", uaWide, {"Неверный идентификатор узла: ns=70000;i=1"}},
        {"internal empty", cross,
         {"Необходимо выбрать процессор переменной-отправителя!", "Необходимо выбрать переменную-отправителя!",
          "Необходимо выбрать переменную-получателя для связи!",
          "Необходимо выбрать атрибут переменной-получателя для связи!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(ValidateLinkEdit(c.fields), c.messages);
    }
    // Messages are joined with a carriage return: {"a", "b"} becomes "a\rb".
    EXPECT_EQ(JoinMessages({"a", "b"}), "a\rb");
    EXPECT_EQ(LinkEditCaption(lpUA), "Связь OPCUA");
    EXPECT_EQ(LinkEditCaption(lpDA), "Связь OPCDA");
    EXPECT_EQ(LinkEditCaption(lpInternal), "Внутренняя связь");
}

TEST_F(EditModel, LinkControlQuestions)
{
    // The question depends on the attribute and on whether the link is already a control link.
    // ReqMode and VarStatus offer to become control links, and ProcValue offers to stop being one.
    // An empty string means there is nothing to ask.
    EXPECT_EQ(LinkControlQuestion("ReqMode", false), "Сделать связь управляющей?");
    EXPECT_EQ(LinkControlQuestion("VarStatus", false), "Сделать связь управляющей?");
    EXPECT_EQ(LinkControlQuestion("ReqMode", true), "");
    EXPECT_EQ(LinkControlQuestion("ProcValue", true), "Сделать связь неуправляющей?");
    EXPECT_EQ(LinkControlQuestion("ProcValue", false), "");
}

TEST_F(EditModel, LinkEditorApplies)
{
    ASSERT_EQ(proc->AddServer(skUA), 0);
    auto& v = static_cast<TVar&>(*proc->AddRegisteredComponent(ctVar));
    TMivoLink& link = proc->AddLink();
    link.SetServerID(0);
    TLinkEditFields f;
    f.Protocol = lpUA;
    f.Node = {"", "2", "Boiler.Temp", nidString};
    // The link names its variable by the component's Order, not by a reference.
    f.ComponentOrder = v.Order;
    f.Attr = "ProcValue";
    f.LinkDir = ldRead;
    f.ControlLink = false;
    ASSERT_TRUE(ValidateLinkEdit(f).empty());
    ApplyLinkEdit(link, f);
    // A string node of namespace 2 prints as ns=2;s=<identifier>.
    EXPECT_EQ(link.NodeIdToText(), "ns=2;s=Boiler.Temp");
    EXPECT_EQ(link.ComponentOrder, v.Order);
    EXPECT_EQ(link.Attr, "ProcValue");
    EXPECT_EQ(link.LinkDir, ldRead);
    // Applying the editor fields leaves the link's Value empty.
    EXPECT_EQ(link.Value, "");

    // Applying again replaces the node. The numeric kind prints with i= instead of s=.
    f.Node = {"", "3", "1001", nidNumeric};
    ApplyLinkEdit(link, f);
    EXPECT_EQ(link.NodeIdToText(), "ns=3;i=1001");
}

TEST_F(EditModel, ProcessorWatchdog)
{
    // Loading the processor watchdog throws while the processor has no server.
    EXPECT_THROW(LoadWDProc(*proc), EMivoError);
    ASSERT_EQ(proc->AddServer(skUA), 0);
    TWDProcFields f = LoadWDProc(*proc);
    // Once a server exists, the loaded fields point at server 0 and take its protocol.
    EXPECT_EQ(f.ServerIndex, 0);
    EXPECT_EQ(f.Protocol, skUA);

    struct Case {
        const char* cycles;
        std::int32_t server;
        std::vector<std::string> messages;
    };
    // Both links are emptied in every case. Their node messages appear only with server 0 chosen;
    // with no server (-1), only the cycle and server messages come.
    const Case cases[] = {
        {"", 0,
         {"Необходимо указать количество тактов ожидания связи сторожа!",
          "Поле идентификатора пространства имен(ns) для записи не может быть пустым!",
          "Поле идентификатора узла(s/i) для записи не может быть пустым!",
          "Поле идентификатора пространства имен(ns) для чтения не может быть пустым!",
          "Поле идентификатора узла(s/i) для чтения не может быть пустым!"}},
        {"0", -1,
         {"Количество тактов ожидания связи сторожа должно быть больше 0!", "Необходимо выбрать сервер!"}},
        {"abc", -1, {"Количество тактов ожидания связи сторожа должно быть целым числом!", "Необходимо выбрать сервер!"}},
        {"2,5", -1, {"Количество тактов ожидания связи сторожа должно быть целым числом!", "Необходимо выбрать сервер!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cycles);
        TWDProcFields k = f;
        k.WaitCycles = c.cycles;
        k.ServerIndex = c.server;
        k.IsAlive = {};
        k.ItIsAlive = {};
        EXPECT_EQ(ValidateWDProc(k), c.messages);
    }
    TWDProcFields unknown = f;
    unknown.WaitCycles = "3";
    unknown.Protocol = 9;
    // With an unknown protocol, that message is the only one returned, even though the links are
    // still filled in.
    EXPECT_EQ(ValidateWDProc(unknown), std::vector<std::string>{"Ошибка! Неизвестный протокол связи!"});

    f.WaitCycles = "5";
    f.IsAlive = {"", "1", "2003", nidNumeric};
    f.ItIsAlive = {"", "1", "Life.Echo", nidString};
    ASSERT_TRUE(ValidateWDProc(f).empty());
    ApplyWDProc(*proc, f);
    // The cycle count text "5" is stored as the integer alivetime 5.
    EXPECT_EQ(proc->alivetime, 5);
    EXPECT_EQ(proc->GetWDServerID(), 0);
    EXPECT_EQ(proc->WDProc->IsAliveLink.NodeIdToText(), "ns=1;i=2003");
    EXPECT_EQ(proc->WDProc->HeIsAliveLink.NodeIdToText(), "ns=1;s=Life.Echo");

    // A copy carries every field of both links.
    TWDProc copy(proc);
    // Assign copies the processor's watchdog into the separate copy. The loop then compares five
    // fields of each of the two links.
    copy.Assign(*proc->WDProc);
    for (auto [a, b] : {std::pair{&copy.IsAliveLink, &proc->WDProc->IsAliveLink},
                        std::pair{&copy.HeIsAliveLink, &proc->WDProc->HeIsAliveLink}}) {
        EXPECT_EQ(a->NodeIdToText(), b->NodeIdToText());
        EXPECT_EQ(a->ServerID, b->ServerID);
        EXPECT_EQ(a->Protocol, b->Protocol);
        EXPECT_EQ(a->LinkDir, b->LinkDir);
        EXPECT_EQ(a->Tag, b->Tag);
    }
}

TEST_F(EditModel, VariableWatchdog)
{
    ASSERT_EQ(proc->AddServer(skDA), 0);
    TWDVarFields f;
    // Empty fields give exactly two messages, for the action and the server. Tags are not checked
    // until those are set.
    EXPECT_EQ(ValidateWDVar(f), (std::vector<std::string>{"Необходимо выбрать действие при разрыве связи!",
                                                           "Необходимо выбрать сервер!"}));
    f.Action = 1;
    f.ServerIndex = 0;
    f.Protocol = skDA;
    // With the DA protocol, the two empty tags come next: the write tag is reported before the
    // read tag.
    EXPECT_EQ(ValidateWDVar(f), (std::vector<std::string>{"Поле тэга для записи не может быть пустым!",
                                                           "Поле тэга для чтения не может быть пустым!"}));
    f.Protocol = 7;
    // Protocol 7 is unknown, and that message replaces the tag messages.
    EXPECT_EQ(ValidateWDVar(f), std::vector<std::string>{"Ошибка!Неизвестный протокол связи!"});
    f.Protocol = skDA;
    f.ReqMode.Tag = "Unit.MV1.Mode";
    f.WD.Tag = "Unit.MV1.WD";
    ASSERT_TRUE(ValidateWDVar(f).empty());
    // AddWDLink adds the link to the processor's list before the fields are applied to it.
    TWDLink& wd = proc->AddWDLink();
    ApplyWDVar(wd, f);
    EXPECT_EQ(wd.Action, 1);
    EXPECT_EQ(wd.GetServerID(), 0);
    EXPECT_EQ(wd.ReqModeLink.Tag, "Unit.MV1.Mode");
    EXPECT_EQ(wd.ValueLink.Tag, "Unit.MV1.WD");
    // Loading the link back returns the tag and action that were applied.
    const TWDVarFields back = LoadWDVar(wd);
    EXPECT_EQ(back.ReqMode.Tag, "Unit.MV1.Mode");
    EXPECT_EQ(back.Action, 1);
}

// A connected server whose endpoint changes goes over to the new server.
class ServerSettingsLive : public UaPlant {};

TEST_F(ServerSettingsLive, ChangedEndpointReconnectsToTheNewServer)
{
    UaTestServer second;
    // A second test server is started on its own URL; the fixture's server stays up.
    ASSERT_TRUE(second.start()) << second.error();
    TVar& v = addVar("T1");
    TMivoLink& l = link(v, nDouble, ldRead, "ProcValue");
    ASSERT_TRUE(proc->ConnectServers());
    ASSERT_TRUE(ua->Connected);

    TServerSettings s = LoadServerSettings(*ua);
    s.Endpoint = second.url();
    ASSERT_TRUE(ValidateServerSettings(s).empty());
    ApplyServerSettings(*ua, s);
    // Applying a new endpoint while connected leaves the server connected, now under the new URL.
    EXPECT_TRUE(ua->Connected);
    EXPECT_EQ(ua->EndpointURL, second.url());

    // The first server goes away; reads go on against the second.
    server.stop();
    // With the first server stopped, a read cycle keeps the server running and the link working,
    // which shows the link now reads from the second server.
    ua->ReadGroups(gmAll);
    EXPECT_TRUE(ua->Connected);
    EXPECT_EQ(ua->Status, ssRunning);
    EXPECT_EQ(l.Status, lsWorking);
}

// A server of a running application lost at a wrong address: the right
// address applied with "Автоподключение" ticked connects nothing, though its
// server answers, and sets the flag again; the next cycle, finding the
// server still lost, switches it off again. The application's next
// activation connects it.
TEST_F(ServerSettingsLive, ApplyingToALostServerConnectsNothing)
{
    TVar& v = addVar("T1");
    TMivoLink& l = link(v, nDouble, ldRead, "ProcValue");
    app->ActMode = cmActive;
    ASSERT_TRUE(proc->ConnectServers());
    TServerSettings s = LoadServerSettings(*ua);
    const std::string address = s.Endpoint;
    // A loopback port that nothing listens on makes the endpoint wrong. Applying it leaves the
    // server disconnected.
    s.Endpoint = "opc.tcp://127.0.0.1:" + std::to_string(unusedLoopbackPort());
    ApplyServerSettings(*ua, s);
    ASSERT_FALSE(ua->Connected);
    ua->ReadGroups(gmAll);
    // A single read cycle of the lost server is enough to clear AutoReconnect.
    ASSERT_FALSE(ua->AutoReconnect) << "the lost server's cycle switched it off";

    s = LoadServerSettings(*ua);
    // The loaded settings show the cleared flag, so the tick at 786 is a real change.
    EXPECT_FALSE(s.AutoReconnect);
    s.Endpoint = address;
    s.AutoReconnect = true;
    ApplyServerSettings(*ua, s);
    EXPECT_FALSE(ua->Connected);
    EXPECT_TRUE(ua->AutoReconnect);
    EXPECT_EQ(ua->EndpointURL, address);

    // The read fails because nothing reconnected the server, and the failure clears the flag
    // again.
    EXPECT_FALSE(ua->ReadGroups(gmAll));
    EXPECT_FALSE(ua->Connected);
    EXPECT_FALSE(ua->AutoReconnect);
    EXPECT_NE(l.Status, lsWorking);

    // ConnectServers is the activation that connects the server. The next read cycle shows a
    // running server and a working link.
    ASSERT_TRUE(proc->ConnectServers());
    ua->ReadGroups(gmAll);
    EXPECT_EQ(ua->Status, ssRunning);
    EXPECT_EQ(l.Status, lsWorking);
}

} // namespace
} // namespace mivo::test
