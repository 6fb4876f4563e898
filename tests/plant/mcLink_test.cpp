/*
 * Checks the link types that tie a processor to a server, to another processor's variable, or to
 * watchdog signals. The first tests build links with no processor and check the setters'
 * invariants. A server index and a cross-link source exclude each other. Negative values are
 * ignored or clear a field. Tags are stored according to the protocol and cut to fit 255 bytes.
 * OPC UA node ids round-trip through text. The LinkModel fixture then builds an application with
 * two processors, so it can check lookups by order, protocols taken from a processor's server
 * list, and Assign between processors.
 */
#include "plant/mcLink.h"

#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "plant/FakeServer.h"
#include "plant/mcServer.h"

#include <gtest/gtest.h>

#include <vector>

namespace mivo {
namespace {

// Links without a processor: the setters that need no server list.

TEST(Link, NewLinkIsACrossLinkWithoutSource)
{
    // With no processor every lookup falls back. The tag shows "-" for the missing source name,
    // then a dot and OutAttr, and both index lookups give -1.
    TMivoLink l(nullptr);
    EXPECT_EQ(l.ServerID, -1);
    EXPECT_EQ(l.Protocol, lpInternal);
    EXPECT_EQ(l.LinkDir, ldCross);
    EXPECT_EQ(l.OutProcOrder, -1);
    EXPECT_EQ(l.OutOrder, -1);
    EXPECT_EQ(l.OutAttr, "ProcValue");
    EXPECT_EQ(l.Attr, "ProcValue");
    EXPECT_EQ(l.ComponentOrder, -1);
    EXPECT_EQ(l.ComponentType, 255);
    EXPECT_EQ(l.Status, lsUnused);
    EXPECT_EQ(l.Value, "-");
    EXPECT_TRUE(l.Tag.empty());
    EXPECT_EQ(l.NodeIDType, nidUnset);
    EXPECT_EQ(l.GetTag(), "-.ProcValue");
    EXPECT_EQ(l.GetComponentID(), -1);
    EXPECT_EQ(l.GetOutVarID(), -1);
}

// A link on a server (index beyond any list: protocol kept) with a cross-link source.
TEST(Link, ServerIndexKeepsTheInvariants)
{
    // Each row gives the index passed to SetServerID, the expected server and protocol, and
    // whether the cross-link source survives.
    struct Case {
        int n;
        int serverAfter;
        int protocolAfter;
        bool sourceKept;
    };
    // -2 is below -1 and changes nothing. -1 drops the server and makes the link internal but
    // keeps the source. 0 and 7 set the server and reset OutProcOrder, OutOrder and OutAttr to
    // their defaults. With no processor there is no server list to read, so a non-negative index
    // leaves lpUA in place.
    const Case cases[] = {
        {-2, 5, lpUA, true},      // ignored
        {-1, -1, lpInternal, true},
        {0, 0, lpUA, false},      // no processor: protocol unchanged, source cleared
        {7, 7, lpUA, false},
    };
    for (const Case& c : cases) {
        TMivoLink l(nullptr);
        // The link starts with both a server and a source, a state the setters never produce, so
        // each row shows which half SetServerID removes.
        l.ServerID = 5;
        l.Protocol = lpUA;
        l.OutProcOrder = 3;
        l.OutOrder = 9;
        l.OutAttr = "sv";
        l.SetServerID(c.n);
        EXPECT_EQ(l.ServerID, c.serverAfter) << c.n;
        EXPECT_EQ(l.Protocol, c.protocolAfter) << c.n;
        if (c.sourceKept) {
            EXPECT_EQ(l.OutProcOrder, 3) << c.n;
            EXPECT_EQ(l.OutOrder, 9) << c.n;
            EXPECT_EQ(l.OutAttr, "sv") << c.n;
        } else {
            EXPECT_EQ(l.OutProcOrder, -1) << c.n;
            EXPECT_EQ(l.OutOrder, -1) << c.n;
            EXPECT_EQ(l.OutAttr, "ProcValue") << c.n;
        }
    }
}

TEST(Link, SourceProcessorMakesACrossLink)
{
    struct Case {
        int value;
        int outProcAfter;
        int serverAfter;
        int protocolAfter;
    };
    // This is the mirror of SetServerID. -2 is ignored. -1 clears only the source and leaves
    // server 2 and lpUA. Any order from 0 up sets the source, drops the server to -1 and switches
    // to lpInternal.
    const Case cases[] = {
        {-2, 4, 2, lpUA},
        {-1, -1, 2, lpUA},
        {0, 0, -1, lpInternal},
        {3, 3, -1, lpInternal},
    };
    for (const Case& c : cases) {
        TMivoLink l(nullptr);
        // SetServerID(2) runs before the raw protocol write because, with no processor, it leaves
        // the protocol as it was.
        l.SetServerID(2);
        l.Protocol = lpUA;
        l.OutProcOrder = 4;
        l.SetOutProcOrder(c.value);
        EXPECT_EQ(l.OutProcOrder, c.outProcAfter) << c.value;
        EXPECT_EQ(l.ServerID, c.serverAfter) << c.value;
        EXPECT_EQ(l.Protocol, c.protocolAfter) << c.value;
    }
}

TEST(Link, TagByProtocol)
{
    struct Case {
        int protocol;
        const char* given;
        const char* stored;
        const char* shown;
    };
    // SetTag stores by protocol. DA keeps the text. UA keeps it, but GetTag shows the node id
    // text, which is unset here and so gives the fixed not-set text. lpReserved stores a fixed
    // text whatever is given. Internal stores nothing and shows the source-name form. The raw
    // values 0 and 5 store and show nothing.
    const Case cases[] = {
        {0, "Random.Int1", "", ""},
        {lpDA, "Random.Int1", "Random.Int1", "Random.Int1"},
        {lpUA, "ns=2;s=Temp", "ns=2;s=Temp", "Не задан NodeIDType"},
        {lpReserved, "whatever", "Не реализовано", "Не реализовано"},
        {lpInternal, "Random.Int1", "", "-.ProcValue"},
        {5, "Random.Int1", "", ""},
    };
    for (const Case& c : cases) {
        TMivoLink l(nullptr);
        l.Protocol = static_cast<std::uint8_t>(c.protocol);
        l.SetTag(c.given);
        EXPECT_EQ(l.Tag, c.stored) << c.protocol;
        EXPECT_EQ(l.GetTag(), c.shown) << c.protocol;
    }
}

TEST(Link, TextsAreCutAt255BytesOnACharacterBoundary)
{
    TMivoLink l(nullptr);
    l.Protocol = lpDA;
    std::string longText;
    for (int k = 0; k < 200; ++k)
        longText += "я"; // two bytes each
    // 200 two-byte characters make 400 bytes. A cut at 255 would split the 128th character, so
    // both setters keep 127 characters, 254 bytes.
    l.SetTag(longText);
    l.SetAttr(longText);
    EXPECT_EQ(l.Tag.size(), 254u);
    EXPECT_EQ(l.Attr.size(), 254u);
}

TEST(Link, NodeIdText)
{
    struct Case {
        int type;
        int ns;
        int i;
        const char* s;
        const char* text;
    };
    // Numeric ids print i as unsigned 32-bit, so -1 gives 4294967295 and INT32_MIN gives
    // 2147483648. Each kind ignores the other kind's field. Unset and the raw type 1 both give the
    // fixed not-set text.
    const Case cases[] = {
        {nidNumeric, 2, 1001, "", "ns=2;i=1001"},
        {nidNumeric, 0, 0, "ignored", "ns=0;i=0"},
        {nidNumeric, 1, -1, "", "ns=1;i=4294967295"},
        {nidNumeric, 1, INT32_MIN, "", "ns=1;i=2147483648"},
        {nidString, 3, -1, "Line1.Temp", "ns=3;s=Line1.Temp"},
        {nidString, 1, 5, "Цех", "ns=1;s=Цех"},
        {nidUnset, 2, 5, "x", "Не задан NodeIDType"},
        {1, 2, 5, "x", "Не задан NodeIDType"},
    };
    for (const Case& c : cases) {
        TMivoLink l(nullptr);
        l.NodeIDType = static_cast<std::uint8_t>(c.type);
        l.ns = c.ns;
        l.i = c.i;
        l.s = c.s;
        EXPECT_EQ(l.NodeIdToText(), c.text) << c.text;
    }
}

TEST(Link, NodeIdParse)
{
    struct Case {
        const char* text;
        bool ok;
        int ns;
        int type;
        int i;
        const char* s;
    };
    // Blanks around keys and values are trimmed, and keys match in any case. Everything after "s="
    // is the identifier. ns must be 0 to 65535 and i 0 to 4294967295. Values above INT32_MAX wrap
    // into the negative half of the int32 field.
    const Case cases[] = {
        {"ns=2;i=1001", true, 2, nidNumeric, 1001, ""},
        {" ns = 2 ; i = 7 ", true, 2, nidNumeric, 7, ""},
        {"NS=0;I=0", true, 0, nidNumeric, 0, ""},
        {"ns=3;s=Line1.Temp", true, 3, nidString, -1, "Line1.Temp"},
        // A string identifier keeps its blanks inside and any character, as a file and the editor keep it.
        {"ns=1;s=Цех 1", true, 1, nidString, -1, "Цех 1"},
        {" ns = 1 ; s = Цех 1\t", true, 1, nidString, -1, "Цех 1"},
        {"ns=2;s=a=b", true, 2, nidString, -1, "a=b"},
        {"ns=2;s=a;b", true, 2, nidString, -1, "a;b"},
        {"ns=65535;i=2147483647", true, 65535, nidNumeric, 2147483647, ""},
        // The whole unsigned range, held bit for bit in the signed field.
        {"ns=2;i=2147483648", true, 2, nidNumeric, INT32_MIN, ""},
        {"ns=2;i=4294967295", true, 2, nidNumeric, -1, ""},
        // Failures leave the node id unset.
        {"", false, -1, nidUnset, -1, "old"},
        {"ns=2", false, -1, nidUnset, -1, "old"},
        {"ns=2;i=5;i=6", false, -1, nidUnset, -1, "old"},
        {"ns=2;x=5", false, -1, nidUnset, -1, "old"},
        {"nx=2;i=5", false, -1, nidUnset, -1, "old"},
        {"ns=-1;i=5", false, -1, nidUnset, -1, "old"},
        {"ns=65536;i=5", false, -1, nidUnset, -1, "old"},
        {"ns=2;i=4294967296", false, -1, nidUnset, -1, "old"},
        {"ns=2;i=12a", false, -1, nidUnset, -1, "old"},
        {"ns=2;s=", false, -1, nidUnset, -1, "old"},
        {"ns=;i=1", false, -1, nidUnset, -1, "old"},
    };
    for (const Case& c : cases) {
        TMivoLink l(nullptr);
        // Every field starts away from its default, so each row shows what the parse rewrites. A
        // numeric id clears s. A string id sets i to -1. A failure sets ns and i to -1 and the
        // type to unset, but leaves s as "old".
        l.ns = 9;
        l.NodeIDType = nidString;
        l.i = 9;
        l.s = "old";
        EXPECT_EQ(l.ParseNodeId(c.text), c.ok) << c.text;
        EXPECT_EQ(l.ns, c.ns) << c.text;
        EXPECT_EQ(l.NodeIDType, c.type) << c.text;
        EXPECT_EQ(l.i, c.i) << c.text;
        EXPECT_EQ(l.s, c.s) << c.text;
        // A parsed id, printed and parsed again, must give the same text and the same i, so
        // wrapped values such as -1 for 4294967295 stay stable.
        if (c.ok) {
            const std::string text = l.NodeIdToText();
            EXPECT_TRUE(l.ParseNodeId(text)) << "round trip of " << c.text;
            EXPECT_EQ(l.NodeIdToText(), text) << "round trip of " << c.text;
            EXPECT_EQ(l.i, c.i) << "round trip of " << c.text;
        }
    }
}

TEST(Link, AssignCopiesEverySetting)
{
    TMivoLink src(nullptr);
    src.SetServerID(1);
    src.Protocol = lpUA;
    src.ComponentOrder = 12;
    src.ComponentType = 4;
    src.LinkDir = ldWrite;
    src.Attr = "sv";
    src.Status = lsFailed;
    src.ControlLink = true;
    src.Value = "3,5";
    src.ns = 2;
    src.NodeIDType = nidString;
    src.s = "Valve";

    TMivoLink dst(nullptr);
    // dst has no processor, so it ends with the lpUA set here, and with it the copied node id
    // shows up in Tag as ns=2;s=Valve.
    dst.Protocol = lpUA; // as if this processor's server 1 were an OPC UA one
    dst.Assign(src);
    EXPECT_EQ(dst.ServerID, 1);
    EXPECT_EQ(dst.Protocol, lpUA);
    EXPECT_EQ(dst.ComponentOrder, 12);
    EXPECT_EQ(dst.ComponentType, 4);
    EXPECT_EQ(dst.LinkDir, ldWrite);
    EXPECT_EQ(dst.Attr, "sv");
    EXPECT_EQ(dst.Status, lsFailed);
    EXPECT_TRUE(dst.ControlLink);
    EXPECT_EQ(dst.Value, "3,5");
    EXPECT_EQ(dst.Tag, "ns=2;s=Valve");
    EXPECT_EQ(dst.NodeIdToText(), "ns=2;s=Valve");
    // src has a server and no source, so the copy has no source either.
    EXPECT_EQ(dst.OutProcOrder, -1);

    // A copied cross link ends without a server, whatever the target had.
    TMivoLink cross(nullptr);
    cross.SetOutProcOrder(2);
    cross.OutOrder = 8;
    cross.OutAttr = "calcvalue";
    TMivoLink onServer(nullptr);
    onServer.SetServerID(0);
    onServer.Protocol = lpDA;
    // Assign copies the source, and a source excludes a server, so onServer loses its server 0 and
    // its lpDA.
    onServer.Assign(cross);
    EXPECT_EQ(onServer.ServerID, -1);
    EXPECT_EQ(onServer.Protocol, lpInternal);
    EXPECT_EQ(onServer.OutProcOrder, 2);
    EXPECT_EQ(onServer.OutOrder, 8);
    EXPECT_EQ(onServer.OutAttr, "calcvalue");
}

TEST(Watchdogs, LinksStartWithTheirRoles)
{
    // Both inner links of a link watchdog are component type 4 and run in opposite directions.
    // With no processor the watchdog reports lpInternal and has no tag.
    TWDLink wd(nullptr);
    EXPECT_EQ(wd.ValueLink.LinkDir, ldRead);
    EXPECT_EQ(wd.ValueLink.Attr, "WDValue");
    EXPECT_EQ(wd.ValueLink.ComponentType, 4);
    EXPECT_EQ(wd.ReqModeLink.LinkDir, ldWrite);
    EXPECT_EQ(wd.ReqModeLink.Attr, "ReqMode");
    EXPECT_EQ(wd.ReqModeLink.ComponentType, 4);
    EXPECT_EQ(wd.Action, 0);
    EXPECT_EQ(wd.GetProtocol(), lpInternal);
    EXPECT_TRUE(wd.ValueLink.Tag.empty());

    // The processor watchdog writes IsAlive and reads HeIsAlive, both starting at "1". Its
    // component order stays -1 while it has no processor.
    TWDProc p(nullptr);
    EXPECT_EQ(p.IsAliveLink.LinkDir, ldWrite);
    EXPECT_EQ(p.IsAliveLink.Attr, "IsAlive");
    EXPECT_EQ(p.IsAliveLink.Value, "1");
    EXPECT_EQ(p.IsAliveLink.ComponentType, 0);
    EXPECT_EQ(p.HeIsAliveLink.LinkDir, ldRead);
    EXPECT_EQ(p.HeIsAliveLink.Attr, "HeIsAlive");
    EXPECT_EQ(p.HeIsAliveLink.Value, "1");
    EXPECT_EQ(p.GetProtocol(), lpInternal);
    EXPECT_EQ(p.IsAliveLink.ComponentOrder, -1);
}

TEST(Watchdogs, SettersIgnoreNegativeValues)
{
    struct Case {
        int value;
        int serverAfter;
        int orderAfter;
    };
    // Unlike TMivoLink::SetServerID, these setters treat -1 like any other negative value and keep
    // the old server and variable order. Values from 0 up reach the inner links too, as the
    // ReqModeLink and HeIsAliveLink checks show.
    const Case cases[] = {{-2, 1, 6}, {-1, 1, 6}, {0, 0, 0}, {4, 4, 4}};
    for (const Case& c : cases) {
        TWDLink wd(nullptr);
        wd.SetServerID(1);
        wd.SetVarOrder(6);
        wd.SetServerID(c.value);
        wd.SetVarOrder(c.value);
        EXPECT_EQ(wd.GetServerID(), c.serverAfter) << c.value;
        EXPECT_EQ(wd.ReqModeLink.ServerID, c.serverAfter) << c.value;
        EXPECT_EQ(wd.GetVarOrder(), c.orderAfter) << c.value;
        EXPECT_EQ(wd.ReqModeLink.ComponentOrder, c.orderAfter) << c.value;

        TWDProc p(nullptr);
        p.SetServerID(1);
        p.SetServerID(c.value);
        EXPECT_EQ(p.GetServerID(), c.serverAfter) << c.value;
        EXPECT_EQ(p.HeIsAliveLink.ServerID, c.serverAfter) << c.value;
    }
}

TEST(Watchdogs, AssignCopiesBothLinksAndTheAction)
{
    TWDLink src(nullptr);
    src.SetServerID(2);
    src.SetVarOrder(15);
    src.ValueLink.Protocol = lpDA;
    src.ValueLink.SetTag("Dev.WD");
    src.ReqModeLink.Protocol = lpDA;
    src.ReqModeLink.SetTag("Dev.Mode");
    src.Action = 2;
    TWDLink dst(nullptr);
    // The target's links are put on lpDA like the source's. Assign then carries the server, the
    // variable order, both tags and Action.
    dst.ValueLink.Protocol = lpDA;
    dst.ReqModeLink.Protocol = lpDA;
    dst.Assign(src);
    EXPECT_EQ(dst.GetServerID(), 2);
    EXPECT_EQ(dst.GetVarOrder(), 15);
    EXPECT_EQ(dst.ValueLink.Tag, "Dev.WD");
    EXPECT_EQ(dst.ReqModeLink.Tag, "Dev.Mode");
    EXPECT_EQ(dst.Action, 2);
}

} // namespace
} // namespace mivo

// ---- Links of a processor ----

namespace mivo {
namespace {

// An application with two processors; the first has an OPC UA server (fake)
// and an OPC DA server, three variables and a formula.
class LinkModel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SetUp and TearDown both call resetRuntime, so no application built here is seen by
        // another test.
        resetRuntime();
        app = &AppAt(AddApp());
        p1 = &app->AddNewProcessor();
        p2 = &app->AddNewProcessor();
        // AddServer returns the new server's index. p1 therefore has UA at 0 and DA at 1, which
        // the protocol tests below rely on.
        ASSERT_EQ(p1->AddServer(skUA), 0);
        ASSERT_EQ(p1->AddServer(skDA), 1);
        for (const char* name : {"PV1", "PV2", "PV3"}) {
            // The three variables get indexes 0, 1 and 2 among p1's variables, and the formula
            // gets index 0 among formulas, as Lookups checks.
            TMivoComponent* v = p1->AddRegisteredComponent(ctVar);
            v->SetName(name);
            vars.push_back(v);
        }
        ef = p1->AddRegisteredComponent(ctEF);
        ef->SetName("F1");
    }
    void TearDown() override { resetRuntime(); }

    test::FakeServerKind uaKind;
    TApp* app = nullptr;
    TProc* p1 = nullptr;
    TProc* p2 = nullptr;
    std::vector<TMivoComponent*> vars;
    TMivoComponent* ef = nullptr;
};

TEST_F(LinkModel, ServerIndexTakesThatServersProtocol)
{
    struct Case {
        int n;
        int protocolAfter;
    };
    // Index 2 names no server on p1, so the lpReserved set beforehand stays. 0 and 1 take UA and
    // DA from p1's list, and -1 goes internal. A non-negative index drops the source even when no
    // server exists at that index.
    const Case cases[] = {{0, lpUA}, {1, lpDA}, {2, lpReserved}, {-1, lpInternal}};
    for (const Case& c : cases) {
        TMivoLink& l = p1->AddLink();
        // Each link gets a cross-link source first, so the OutProcOrder check shows whether
        // SetServerID removed it.
        l.SetOutProcOrder(p2->Order);
        l.OutOrder = vars[0]->Order;
        l.Protocol = lpReserved; // shows whether the protocol was left alone
        l.SetServerID(c.n);
        EXPECT_EQ(l.Protocol, c.protocolAfter) << c.n;
        EXPECT_EQ(l.OutProcOrder, c.n >= 0 ? -1 : p2->Order) << c.n;
    }
}

TEST_F(LinkModel, CrossLinkTagNamesItsSource)
{
    TMivoLink& l = p2->AddLink();
    l.SetOutProcOrder(p1->Order);
    l.OutOrder = vars[1]->Order;
    l.OutAttr = "calcvalue";
    // A cross link's tag is the source variable's name, a dot and OutAttr. The IDs are list
    // indexes: 0 for p1 among the processors and 1 for PV2 among p1's variables.
    EXPECT_EQ(l.GetTag(), "PV2.calcvalue");
    EXPECT_EQ(l.GetOutProcID(), 0);
    EXPECT_EQ(l.GetOutVarID(), 1);

    // Source gone: no name, no index.
    p1->DeleteVariable(1);
    // Lookups go by order, so the deleted variable's order finds nothing, the name falls back to
    // "-" and the index to -1.
    EXPECT_EQ(l.GetTag(), "-.calcvalue");
    EXPECT_EQ(l.GetOutVarID(), -1);
}

TEST_F(LinkModel, Lookups)
{
    struct Case {
        const char* what;
        std::int32_t order;
        int componentID;
        int outVarID;
    };
    // GetComponentID gives the index within the matched component's own kind: a variable, a
    // formula, or a processor in the application. GetOutVarID matches variables only. -1 and an
    // unknown order both give -1.
    const Case cases[] = {
        {"variable", vars[2]->Order, 2, 2},
        {"formula", ef->Order, 0, -1},
        {"processor", p2->Order, 1, -1},
        {"none", -1, -1, -1},
        {"unknown", 999, -1, -1},
    };
    for (const Case& c : cases) {
        // A link built on p1 without AddLink is enough for these lookups.
        TMivoLink l(p1);
        l.ComponentOrder = c.order;
        l.OutOrder = c.order;
        EXPECT_EQ(l.GetComponentID(), c.componentID) << c.what;
        EXPECT_EQ(l.GetOutVarID(), c.outVarID) << c.what;
    }
}

TEST_F(LinkModel, NodeIdOfAnOPCUALink)
{
    TMivoLink& l = p1->AddLink();
    // p1's server 0 is the UA one, so the link switches to lpUA before the parse and GetTag then
    // shows the node id text.
    l.SetServerID(0);
    ASSERT_TRUE(l.ParseNodeId("ns=4;s=Boiler.Temp"));
    EXPECT_EQ(l.GetTag(), "ns=4;s=Boiler.Temp");
}

TEST_F(LinkModel, AssignTakesThisProcessorsServerProtocol)
{
    TMivoLink src(p1);
    src.SetServerID(1); // DA
    src.SetTag("Dev.Tag1");
    TMivoLink& dst = p2->AddLink();
    ASSERT_EQ(p2->AddServer(skUA), 0);
    ASSERT_EQ(p2->AddServer(skUA), 1);
    // dst is on p2, whose server 1 is UA. Assign keeps index 1 but takes the protocol from p2's
    // list, not src's DA. The servers are added after dst, so the protocol is resolved when Assign
    // runs. The tag text comes across unchanged.
    dst.Assign(src);
    EXPECT_EQ(dst.ServerID, 1);
    EXPECT_EQ(dst.Protocol, lpUA);
    EXPECT_EQ(dst.Tag, "Dev.Tag1");
}

TEST_F(LinkModel, WatchdogFindsItsVariable)
{
    // GetVarID finds the index of the variable whose order SetVarOrder stored, and is -1 before
    // one is set. SetServerID(0) gives both inner links p1's UA protocol.
    TWDLink& wd = p1->AddWDLink();
    EXPECT_EQ(wd.GetVarID(), -1);
    wd.SetVarOrder(vars[2]->Order);
    EXPECT_EQ(wd.GetVarID(), 2);
    wd.SetServerID(0);
    EXPECT_EQ(wd.GetProtocol(), lpUA);
    EXPECT_EQ(wd.ReqModeLink.Protocol, lpUA);
}

TEST_F(LinkModel, ProcessorWatchdogTakesOnlyItsOwnProcessorsOrder)
{
    TWDProc& wd = *p1->WDProc;
    // Both orders are cleared first so that an ignored call shows as -1.
    wd.IsAliveLink.ComponentOrder = -1;
    wd.HeIsAliveLink.ComponentOrder = -1;
    // -1, another processor's order and an order no processor has all leave both links unchanged.
    // Only p1's own order is taken.
    for (std::int32_t order : {-1, p2->Order, p1->Order + 100}) {
        wd.SetProcOrder(order);
        EXPECT_EQ(wd.IsAliveLink.ComponentOrder, -1) << order;
        EXPECT_EQ(wd.HeIsAliveLink.ComponentOrder, -1) << order;
    }
    wd.SetProcOrder(p1->Order);
    EXPECT_EQ(wd.IsAliveLink.ComponentOrder, p1->Order);
    EXPECT_EQ(wd.HeIsAliveLink.ComponentOrder, p1->Order);

    // A watchdog made for a registered processor starts on it.
    TWDProc fresh(p1);
    EXPECT_EQ(fresh.IsAliveLink.ComponentOrder, p1->Order);
    // p1's server 1 is DA, and both the watchdog and its HeIsAlive link take that protocol.
    wd.SetServerID(1);
    EXPECT_EQ(wd.GetProtocol(), lpDA);
    EXPECT_EQ(wd.HeIsAliveLink.Protocol, lpDA);
}

} // namespace
} // namespace mivo
