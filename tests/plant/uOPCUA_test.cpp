// OPC UA items and groups: conversions both ways, per-item failures and the
// pass results, against the node-opcua test server.
#include "attrTables.h"
#include "limitWrites.h"
#include "plant/uOPCUA.h"
#include "core/uUtils.h"
#include "plant/uaPlant.h"
#include "calc/mcScript.h"
#include "storage/classTrends.h"
#include "storage/mcFile.h"
#include "storage/uFileC.h"

#include <cmath>
#include <limits>

namespace mivo::test {
namespace {

// The run-time's decimal separator as the attribute texts carry it.
std::string sep() { return std::string(1, runtime().decimalSep); }

std::int64_t utcTicks(int y, int mo, int d, int h, int mi, int s)
{
    return ua::dateTimeFromStruct({0, 0, 0, static_cast<std::uint16_t>(s), static_cast<std::uint16_t>(mi),
                                   static_cast<std::uint16_t>(h), static_cast<std::uint16_t>(d),
                                   static_cast<std::uint16_t>(mo), static_cast<std::int16_t>(y)});
}

using ItemTest = UaPlant;

// Values of a read link applied as the group's read applies its call's
// results, into the attributes of a variable or a processor.
class ReadIntoAttribute : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetRuntime();
        LoadTables();
        runtime().addLog = [this](const std::string& line) { logLines.push_back(line); };
        app = &AppAt(AddApp());
        proc = &app->AddNewProcessor();
    }
    void TearDown() override
    {
        // The items reach their links' components as they go: before the runtime.
        items.clear();
        resetRuntime();
    }

    // The processor, or a new component of the kind on it.
    TMivoComponent& component(TComponentType kind)
    {
        return kind == ctProc ? static_cast<TMivoComponent&>(*proc) : *proc->AddRegisteredComponent(kind);
    }

    // A read link of the component's attribute and its item.
    TOPCUAVar& item(TMivoComponent& c, const std::string& attr)
    {
        TMivoLink& l = proc->AddLink();
        l.SetLinkDir(ldRead);
        l.SetComponentType(c.ComponentType);
        l.SetComponentOrder(c.Order);
        l.SetAttr(attr);
        EXPECT_TRUE(l.ParseNodeId("ns=1;s=Plant"));
        return *items.emplace_back(std::make_unique<TOPCUAVar>(&l));
    }
    static bool apply(TOPCUAVar& it, const ua::Variant& value)
    {
        it.BeginRead();
        return it.ApplyRead(ua::Status::Good, value);
    }

    TApp* app = nullptr;
    TProc* proc = nullptr;
    std::vector<std::unique_ptr<TOPCUAVar>> items;
    std::vector<std::string> logLines;
};

// A read into a setting is a number by the strict rule, an integer key a
// whole number (a Boolean neither), a flag 1, -1 or 0 (a Boolean among them),
// a choice one of its codes (a Boolean none); anything else fails its link,
// keeps the value and is said once.
TEST_F(ReadIntoAttribute, ASettingOrAFlagTakesOnlyAValueOfItsOwn)
{
    struct Case {
        TComponentType kind;
        const char* attr;
        const char* before;
        ua::Variant value;
        double after;
        bool taken;
        std::vector<std::pair<const char*, const char*>> given = {}; // what the component holds first
    };
    const ua::Variant dateTime = ua::Variant::dateTime(133'000'000'000'000'000LL);
    std::vector<Case> cases = {
        {ctVar, "ValidHL", "500", ua::Variant::string("1,234.5"), 500, false},
        {ctVar, "ValidHL", "500", ua::Variant::string("9O"), 500, false},
        {ctVar, "ValidHL", "500", dateTime, 500, false},
        {ctVar, "ValidHL", "500", ua::Variant::boolean(true), 500, false},
        {ctVar, "ValidHL", "500", ua::Variant::boolean(false), 500, false},
        {ctVar, "ValidHL", "500", ua::Variant::string(" 1234.5 "), 1234.5, true},
        {ctVar, "Penalty", "10", ua::Variant::string("NaN"), 10, false},
        {ctVar, "Penalty", "10", ua::Variant::string(""), 10, false},
        {ctVar, "timeLimit", "60", ua::Variant::string("-"), 60, false},
        {ctVar, "SV", "44", ua::Variant::string("NaN"), 44, false},
        {ctVar, "SV", "44", ua::Variant::float64(45.5), 45.5, true},
        {ctVar, "priority", "1", ua::Variant::string("85 degC"), 1, false},
        {ctVar, "priority", "1", ua::Variant::float64(87.5), 1, false},
        {ctVar, "priority", "1", ua::Variant::float64(87), 87, true},
        {ctVar, "priority", "1", ua::Variant::boolean(true), 1, false},
        {ctProc, "VesCV", "10", ua::Variant::boolean(false), 10, false},
        {ctProc, "VesCV", "10", ua::Variant::string("NaN"), 10, false},
        {ctProc, "VesCV", "10", ua::Variant::string("9O"), 10, false},
        {ctProc, "Penalty", "15", ua::Variant::string("-"), 15, false},
        {ctProc, "Penalty", "15", ua::Variant::string("1,234.5"), 15, false},
        {ctProc, "Penalty", "15", ua::Variant::string("12,5"), 12.5, true},
        // A choice takes a code it names, as a number, its text or its word.
        {ctVar, "io", "B", ua::Variant::string("9"), 0, false},
        {ctVar, "io", "B", ua::Variant::int32(9), 0, false},
        {ctVar, "io", "B", ua::Variant::string("abc"), 0, false},
        {ctVar, "io", "B", ua::Variant::float64(2.5), 0, false},
        {ctVar, "io", "B", ua::Variant::boolean(false), 0, false},
        {ctVar, "io", "B", ua::Variant::string("Calc"), 1, true},
        {ctVar, "io", "B", ua::Variant::string(" i "), 4, true},
        {ctVar, "io", "Calc", ua::Variant::uint16(0), 0, true},
        {ctVar, "ReqMode", "Неактивно", ua::Variant::int32(7), 1, false},
        {ctVar, "ReqMode", "Неактивно", ua::Variant::string("Активно"), 0, true},
        {ctVar, "OptimizationDirect", "3", ua::Variant::int32(5), 3, false},
        {ctVar, "OptimizationDirect", "3", ua::Variant::string("MAX"), 2, true},
        {ctVar, "CalibrationStatus", "2", ua::Variant::string("По средему"), 2, false},
        {ctVar, "CalibrationStatus", "2", ua::Variant::int32(0), 0, true},
        {ctVar, "LabUpdateRequest", "None", ua::Variant::int32(4), 0, false},
        {ctVar, "LabUpdateRequest", "None", ua::Variant::string("Accept"), 2, true},
        {ctVar, "OutputErrorAction", "Игнорировать", ua::Variant::int16(-1), 0, false},
        {ctVar, "OutputErrorAction", "Игнорировать", ua::Variant::string("Отключить MV"), 1, true},
        {ctProc, "ReqMode", "Неактивно", ua::Variant::int32(3), 1, false},
        {ctProc, "ReqMode", "Неактивно", ua::Variant::int32(2), 2, true},
        {ctVarSet, "VSEssential", "0", ua::Variant::int32(9), 0, false},
        {ctVarSet, "VSEssential", "0", ua::Variant::string("Да"), 1, true},
        {ctEF, "OptimizationDirect", "0", ua::Variant::int32(9), 0, false},
        {ctEF, "OptimizationDirect", "0", ua::Variant::string("по уставке"), 4, true},
        // A whole number as a file holds it, from 1E5 up written with an exponent.
        {ctVar, "priority", "1", ua::Variant::float64(100000), 100000, true},
        {ctVar, "averageTime", "10", ua::Variant::float64(1e5), 1e5, true},
        {ctVar, "averageTime", "10", ua::Variant::float32(3.4e38f), 10, false},
        {ctVar, "averageTime", "10", ua::Variant::float64(2147483648.0), 10, false},
        {ctVar, "averageTime", "10", ua::Variant::float64(2.5), 10, false},
        {ctVar, "averageTime", "10", ua::Variant::int32(0), 10, false},
        // A setting its setter would hold otherwise, as a file may not give it.
        {ctVar, "MaxMoveUp", "100", ua::Variant::float64(-1), 100, false},
        {ctVar, "MinMove", "0", ua::Variant::int32(-1), 0, false},
        {ctVar, "SSedge", "0.05", ua::Variant::int32(2), 0.05, false},
        {ctVar, "SSedge", "0.05", ua::Variant::float64(1), 1, true},
        {ctVar, "deviationLow", "0", ua::Variant::float64(150), 0, false},
        {ctVar, "ValidLL", "-1000", ua::Variant::float64(1e300), -1000, false},
        {ctVar, "maxInnovationSize", "100", ua::Variant::float64(-3), 100, false},
        {ctVar, "maxInnovationSize", "100", ua::Variant::int32(0), 0, true},
        // A move limit the next load would take for none, switching the move control off.
        {ctVar, "MaxMoveUp", "100", ua::Variant::float64(2.2250738585072014e-308), 100, false,
         {{"role", "MV"}, {"MoveControl", "Да"}}},
        {ctVar, "MaxMoveDown", "100", ua::Variant::float64(0), 100, false, {{"role", "MV"}, {"MoveControl", "Да"}}},
        {ctVar, "MoveControl", "false", ua::Variant::boolean(true), 0, false, {{"role", "MV"}, {"MaxMoveUp", "1e-7"}}},
        {ctVar, "MaxMoveUp", "100", ua::Variant::float64(2e-6), 2e-6, true, {{"role", "MV"}, {"MoveControl", "Да"}}},
        {ctVar, "MaxMoveUp", "100", ua::Variant::float64(1e-7), 1e-7, true, {{"role", "CV"}, {"MoveControl", "Да"}}},
        // A NUL is shown escaped in the log.
        {ctVar, "ValidHL", "500", ua::Variant::string(std::string("5\0" "9", 3)), 500, false},
        // Words the choice's parser lists; the text of codes without one is
        // none, but for a UV's source, which the file reads as "Lab" plus 4.
        {ctVar, "io", "Calc", ua::Variant::string("basic"), 0, true},
        {ctVar, "io", "Calc", ua::Variant::string("none"), 0, true},
        {ctVar, "io", "Calc", ua::Variant::string("None"), 1, false, {{"role", "MV"}}},
        {ctVar, "io", "Calc", ua::Variant::string("None"), 6, true},
        {ctVar, "OptimizationDirect", "3", ua::Variant::string("None"), 0, true},
        // A flag's words in the plant's language.
        {ctVar, "LabMode", "false", ua::Variant::string("Auto"), 1, true},
        {ctVar, "LabMode", "true", ua::Variant::string("MANUAL"), 0, true},
        {ctVar, "LabMode", "true", ua::Variant::string("Manuel"), 1, false},
        {ctVar, "ServiceMode", "true", ua::Variant::string("Remote"), 0, true},
        {ctVar, "ServiceMode", "false", ua::Variant::string("Local"), 1, true},
    };
    for (const char* flag : {"ServiceMode", "limited", "CalibrationControl", "MoveControl"})
        for (const Case& c : std::vector<Case>{
                 {ctVar, flag, "false", ua::Variant::int16(-1), 1, true},
                 {ctVar, flag, "false", ua::Variant::boolean(true), 1, true},
                 {ctVar, flag, "false", ua::Variant::string("1"), 1, true},
                 {ctVar, flag, "true", ua::Variant::int32(0), 0, true},
                 {ctVar, flag, "true", ua::Variant::int32(2), 1, false},
                 {ctVar, flag, "true", ua::Variant::float64(0.5), 1, false},
                 {ctVar, flag, "false", ua::Variant::string("on"), 0, false},
             })
            cases.push_back(c);
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const Case& c = cases[k];
        SCOPED_TRACE(std::string(c.attr) + ", case " + std::to_string(k));
        TMivoComponent& target = component(c.kind);
        for (const auto& [key, value] : c.given)
            target.SetAttr(key, value);
        target.SetAttr(c.attr, c.before);
        TOPCUAVar& it = item(target, c.attr);
        logLines.clear();
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(apply(it, c.value), c.taken);
            EXPECT_EQ(target.GetAttrFloat(c.attr), c.after);
            EXPECT_EQ(it.Link->Status, c.taken ? lsWorking : lsFailed);
        }
        if (c.taken) {
            EXPECT_TRUE(logLines.empty());
        } else {
            ASSERT_EQ(logLines.size(), 1u) << "said once";
            EXPECT_NE(logLines[0].find("\"" + std::string(c.attr) + "\""), std::string::npos) << logLines[0];
            EXPECT_NE(logLines[0].find("атрибут сохраняет значение"), std::string::npos) << logLines[0];
            EXPECT_EQ(logLines[0].find('\0'), std::string::npos) << logLines[0];
        }
    }
}

// A text that is no well-formed UTF-8 (a server giving another code page)
// is one no application file can hold: it fails its link, the attribute
// keeps its text, and the log shows the stray bytes once. Every save works.
TEST_F(ReadIntoAttribute, ATextThatIsNoUtf8FailsItsLinkAndEverySaveStillWorks)
{
    const struct {
        const char* text;
        const char* shown; // nullptr: taken
    } cases[] = {
        {"\xFF", "\\xFF"},
        {"T\xC3(", "T\\xC3("},                   // a lead byte without its follower
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},    // a surrogate
        {"\xC0\xAF", "\\xC0\\xAF"},             // an overlong "/"
        {"\xD0\xA2\xD0", "Т\\xD0"},              // cut inside a character
        {"Т верха, °C", nullptr},
        {"", nullptr},
    };
    TMivoAppFile file;
    for (const char* attr : {"comment", "unitstr", "LabTime", "TestOPCValue"})
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(attr) + " := " + c.text);
            TMivoComponent& target = component(ctVar);
            target.SetAttr(attr, "было");
            TOPCUAVar& it = item(target, attr);
            logLines.clear();
            for (int pass = 0; pass < 2; ++pass)
                EXPECT_EQ(apply(it, ua::Variant::string(c.text)), c.shown == nullptr);
            if (!c.shown) {
                EXPECT_EQ(target.GetAttrText(attr), c.text);
                EXPECT_EQ(it.Link->Status, lsWorking);
                EXPECT_TRUE(logLines.empty()) << logLines.front();
                continue;
            }
            EXPECT_EQ(target.GetAttrText(attr), "было");
            EXPECT_EQ(it.Link->Status, lsFailed);
            ASSERT_EQ(logLines.size(), 1u) << "said once";
            EXPECT_NE(logLines[0].find(std::string("значение \"") + c.shown + "\" не текст в кодировке UTF-8"),
                      std::string::npos)
                << logLines[0];
            EXPECT_FALSE(file.SaveToText(AppCount() - 1).empty()) << file.LastError;
        }
}

// A read link on an attribute its kind's table keeps from the plant writes
// nothing and fails, said once; a variable's "value" is always written.
TEST_F(ReadIntoAttribute, AnAttributeThePlantMayNotWriteFailsItsLink)
{
    const struct {
        TComponentType kind;
        const char* attr;
        bool taken;
    } cases[] = {
        {ctVar, "Order", false},    {ctVar, "CalcValue", false}, {ctVar, "LabUpdateStatus", false},
        {ctVar, "Name", false},     {ctProc, "KPIPr", false},    {ctEF, "K", false},
        {ctVar, "value", true},     {ctVar, "ProcValue", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attr);
        TMivoComponent& target = component(c.kind);
        const std::string before = target.GetAttrValue(c.attr);
        TOPCUAVar& it = item(target, c.attr);
        logLines.clear();
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_EQ(apply(it, ua::Variant::int32(41)), c.taken);
            EXPECT_EQ(it.Link->Status, c.taken ? lsWorking : lsFailed);
        }
        if (c.taken) {
            EXPECT_EQ(target.GetAttrValue(c.attr), "41");
            EXPECT_TRUE(logLines.empty());
            continue;
        }
        EXPECT_EQ(target.GetAttrValue(c.attr), before);
        EXPECT_EQ(it.Link->Value, "-");
        ASSERT_EQ(logLines.size(), 1u) << "said once";
        EXPECT_NE(logLines[0].find("значение \"41\" не записано: атрибут не принимает значений с сервера"),
                  std::string::npos)
            << logLines[0];
        EXPECT_NE(logLines[0].find("\"" + std::string(c.attr) + "\""), std::string::npos) << logLines[0];
    }
}

// A limit that a read link brings from the plant, a cross link or a script
// writes is held only as the next load gives it back: refused with the
// load's reason (the link fails, the log says it once), or taken as the
// load takes it. After every write a save loads back the same settings.
TEST_F(ItemTest, ALimitWrittenFromOutsideIsOneTheNextLoadGivesBack)
{
    captureLog();
    runtime().decimalSep = '.';
    enum TWriter { ReadLink, CrossLink, Script };
    struct TTarget {
        const TLimitWrite* c;
        TWriter writer;
        TVar* v;
        TMivoLink* link; // the read or cross link; none for a script
        TMivoComponent* by; // the writing script; none for a link
        std::vector<std::string> expected;
    };
    std::vector<TTarget> targets;
    std::uint32_t node = nD0;
    for (const TLimitWrite& c : LimitWrites())
        for (const TWriter writer : {ReadLink, CrossLink, Script}) {
            const std::string name = "W" + std::to_string(targets.size());
            TVar& v = addVar(name);
            for (const auto& [key, value] : c.given)
                v.SetAttr(key, value);
            TTarget t{&c, writer, &v, nullptr, nullptr, ExpectedLimitSettings(v, c)};
            // What the writer brings: the plant's node, or the source's
            // reading (for a cross link its text, as a file keeps it).
            TVar& source = addVar("S" + name);
            source.procvalue = c.value;
            source.SetComment(FloatToValueText(c.value));
            if (writer == ReadLink) {
                set(node, ua::Variant::float64(c.value));
                t.link = &link(v, node++, ldRead, c.attr);
            } else if (writer == CrossLink) {
                TMivoLink& l = proc->AddLink();
                l.SetComponentType(ctVar);
                l.SetComponentOrder(v.Order);
                l.SetAttr(c.attr);
                l.SetOutProcOrder(proc->Order);
                l.OutOrder = source.Order;
                l.OutAttr = "comment";
                l.SetLinkDir(ldCross);
                t.link = &l;
            } else {
                auto& script = static_cast<TScript&>(*proc->AddRegisteredComponent(ctScript));
                script.SetName("C" + name);
                script.Source = {name + "." + c.attr + "=S" + name + ".ProcValue"};
                t.by = &script;
            }
            targets.push_back(t);
        }
    ASSERT_TRUE(ua->Connect());
    for (int pass = 0; pass < 2; ++pass) {
        EXPECT_TRUE(ua->ReadOPCGroup());
        proc->CopyCrossLinks();
        for (const TTarget& t : targets)
            if (t.by)
                static_cast<TScript*>(t.by)->Run();
    }
    const char* const writers[] = {"read link", "cross link", "script"};
    for (const TTarget& t : targets) {
        SCOPED_TRACE(std::string(t.c->what) + " by a " + writers[t.writer]);
        EXPECT_EQ(LimitSettings(*t.v), t.expected);
        const std::size_t said = logged({"\"" + std::string(t.c->attr) + "\" компонента «" + t.v->Name + "»"});
        const std::uint8_t status = !t.c->refusal ? (t.writer == ReadLink ? lsWorking : lsUnused)
                                    : t.writer == ReadLink ? lsFailed
                                                           : lsBadQuality;
        if (t.link) {
            EXPECT_EQ(t.link->Status, status);
        }
        if (!t.c->refusal) {
            EXPECT_EQ(said, 0u);
            continue;
        }
        EXPECT_EQ(said, 1u) << "said once";
        EXPECT_EQ(logged({"«" + t.v->Name + "»", t.c->refusal, "сохраняет значение"}), 1u);
    }

    // What each write left is what a save and a load give back.
    TTrendsList trends;
    TMivoAppFileC file(trends);
    const std::string saved = file.SaveToText(AppCount() - 1);
    ASSERT_FALSE(saved.empty()) << file.LastError;
    proc->DisconnectServers();
    app->appid += 1; // the saved file loads beside it
    const std::int32_t loaded = file.LoadFromText(saved, "limits.json");
    ASSERT_GE(loaded, 0) << file.LastError;
    TProc& back = AppAt(loaded).ProcAt(0);
    for (const TTarget& t : targets) {
        SCOPED_TRACE(std::string(t.c->what) + " by a " + writers[t.writer]);
        const std::int32_t index = back.IndexOfVarByName(t.v->Name);
        ASSERT_GE(index, 0);
        EXPECT_EQ(LimitSettings(back.VarAt(index)), LimitSettings(*t.v));
    }
    trends.Clear();
}

TEST_F(ItemTest, ReadConvertsEachTypeToTheAttributeText)
{
    struct Case {
        std::uint32_t node;
        ua::Variant value;
        std::string linkValue;
        std::string attrText;
    };
    const std::int64_t leap = utcTicks(2024, 2, 29, 13, 45, 10);
    const std::int64_t localMidnight = utcTicks(2024, 2, 29, 21, 0, 0);
    const std::vector<Case> cases = {
        {nBoolean, ua::Variant::boolean(true), "-1", "-1"},
        {nSByte, ua::Variant::sbyte(-128), "-128", "-128"},
        {nByte, ua::Variant::byte(255), "255", "255"},
        {nInt16, ua::Variant::int16(-32768), "-32768", "-32768"},
        {nUInt16, ua::Variant::uint16(65535), "65535", "65535"},
        {nInt32, ua::Variant::int32(42), "42", "42"},
        {nUInt32, ua::Variant::uint32(4294967295u), "4294967295", "4294967295"},
        {nInt64, ua::Variant::int64(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808",
         "-9223372036854775808"},
        {nUInt64, ua::Variant::uint64(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615",
         "18446744073709551615"},
        {nFloat, ua::Variant::float32(0.1f), "0" + sep() + "1", "0" + sep() + "1"},
        {nDouble, ua::Variant::float64(0.1 + 0.2), "0" + sep() + "30000000000000004",
         "0" + sep() + "30000000000000004"},
        {nString, ua::Variant::string("Привет, мир"), "Привет, мир", "Привет, мир"},
        // UTC on the server, local time (UTC+3) in the attribute.
        {nDateTime, ua::Variant::dateTime(leap), std::to_string(leap), "29.02.2024 16:45:10"},
        {nVariant, ua::Variant::dateTime(localMidnight), std::to_string(localMidnight), "01.03.2024"},
    };
    std::vector<TVar*> vars;
    std::vector<TMivoLink*> links;
    for (const Case& c : cases) {
        set(c.node, c.value);
        TVar& v = addVar("V" + std::to_string(c.node));
        vars.push_back(&v);
        links.push_back(&link(v, c.node, ldRead, "UnitStr"));
    }
    ASSERT_TRUE(ua->Connect());
    ASSERT_EQ(ua->OPCGroupRead.Count(), static_cast<int>(cases.size()));
    EXPECT_TRUE(ua->ReadOPCGroup());
    for (std::size_t k = 0; k < cases.size(); ++k) {
        SCOPED_TRACE(cases[k].node);
        EXPECT_EQ(links[k]->Status, lsWorking);
        EXPECT_EQ(links[k]->Value, cases[k].linkValue);
        EXPECT_EQ(vars[k]->GetAttrValue("UnitStr"), cases[k].attrText);
    }
}

// A Boolean true is -1 to a number attribute and true to a flag.
TEST_F(ItemTest, ReadReachesNumberAndFlagAttributes)
{
    set(nInt32, ua::Variant::int32(42));
    set(nBoolean, ua::Variant::boolean(true));
    TVar& v = addVar("PV");
    TVar& b = addVar("B");
    link(v, nInt32, ldRead, "ProcValue");
    link(v, nBoolean, ldRead, "MoveControl");
    link(b, nBoolean, ldRead, "ProcValue");
    link(b, nBoolean, ldRead, "Hidden");
    ASSERT_TRUE(ua->Connect());
    EXPECT_TRUE(ua->ReadOPCGroup());
    EXPECT_EQ(v.procvalue, 42.0);
    EXPECT_TRUE(v.movecontrol);
    EXPECT_EQ(b.procvalue, -1.0);
    EXPECT_TRUE(b.hidden);

    set(nBoolean, ua::Variant::boolean(false));
    EXPECT_TRUE(ua->ReadOPCGroup());
    EXPECT_FALSE(v.movecontrol);
    EXPECT_EQ(b.procvalue, 0.0);
    EXPECT_FALSE(b.hidden);
}

TEST_F(ItemTest, ReadFailuresStayWithTheirItem)
{
    set(nD0, ua::Variant::float64(std::numeric_limits<double>::quiet_NaN()));
    set(nD0 + 1, ua::Variant::float64(std::numeric_limits<double>::infinity()));
    set(nD0 + 2, ua::Variant::float64(7.5));
    TVar& nan = addVar("NaN");
    TVar& inf = addVar("Inf");
    TVar& missing = addVar("Missing");
    TVar& good = addVar("Good");
    for (TVar* v : {&nan, &inf, &missing, &good})
        v->SetAttr("UnitStr", "прежнее");
    TMivoLink& lNan = link(nan, nD0, ldRead, "UnitStr");
    TMivoLink& lInf = link(inf, nD0 + 1, ldRead, "UnitStr");
    TMivoLink& lMissing = link(missing, nMissing, ldRead, "UnitStr");
    TMivoLink& lGood = link(good, nD0 + 2, ldRead, "UnitStr");
    ASSERT_TRUE(ua->Connect());
    // The unknown node was refused when the group was built.
    EXPECT_EQ(lMissing.Status, lsFailed);
    ASSERT_EQ(ua->OPCGroupRead.Count(), 4);
    EXPECT_FALSE(ua->OPCGroupRead.Items[2]->Enabled);

    EXPECT_TRUE(ua->ReadOPCGroup());
    for (TMivoLink* l : {&lNan, &lInf, &lMissing}) {
        EXPECT_EQ(l->Status, lsFailed);
        EXPECT_EQ(l->Value, "-");
    }
    for (TVar* v : {&nan, &inf, &missing})
        EXPECT_EQ(v->GetAttrValue("UnitStr"), "прежнее");
    EXPECT_EQ(lGood.Status, lsWorking);
    EXPECT_EQ(good.GetAttrValue("UnitStr"), "7" + sep() + "5");

    // Every item failed: the pass says so.
    set(nD0 + 2, ua::Variant::float64(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(ua->ReadOPCGroup());
}

// A value of a type that gives no text (a byte string, a localized text, a
// status code, ...) fails its own link like a value that does not convert:
// the variable's reading becomes no number and the log says so once; the
// links after it are read, and the pass counts them.
TEST_F(ItemTest, AValueOfATypeWithoutTextFailsItsOwnLink)
{
    captureLog();
    struct Case {
        std::uint32_t node;
        int typeCode;
    };
    const std::vector<Case> cases = {
        {nByteString, 14}, {nLocalizedText, 20}, {nStatusCode, 18},
        {nQualifiedName, 19}, {nGuid, 13},       {nNodeId, 16},
    };
    std::vector<TVar*> odd;
    std::vector<TVar*> after;
    std::vector<TMivoLink*> lOdd;
    std::vector<TMivoLink*> lAfter;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        odd.push_back(&addVar("X" + std::to_string(cases[k].node)));
        odd.back()->SetAttr("Value", "5");
        lOdd.push_back(&link(*odd.back(), cases[k].node, ldRead, "ProcValue"));
        after.push_back(&addVar("D" + std::to_string(k)));
        lAfter.push_back(&link(*after.back(), nD0 + static_cast<std::uint32_t>(k), ldRead, "ProcValue"));
    }
    ASSERT_TRUE(ua->Connect());
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        for (std::size_t k = 0; k < cases.size(); ++k)
            set(nD0 + static_cast<std::uint32_t>(k), ua::Variant::float64(10.0 * pass + static_cast<double>(k) + 0.25));
        EXPECT_TRUE(ua->ReadOPCGroup());
        for (std::size_t k = 0; k < cases.size(); ++k) {
            SCOPED_TRACE(cases[k].node);
            EXPECT_EQ(lOdd[k]->Status, lsFailed);
            EXPECT_EQ(lOdd[k]->Value, "-");
            EXPECT_TRUE(std::isnan(odd[k]->procvalue));
            EXPECT_EQ(lAfter[k]->Status, lsWorking);
            EXPECT_EQ(after[k]->procvalue, 10.0 * pass + static_cast<double>(k) + 0.25);
        }
    }
    for (const Case& c : cases)
        EXPECT_EQ(logged({"узел ns=1;i=" + std::to_string(c.node),
                          "не определена функция преобразования значения OPC в строку для типа с кодом " +
                              std::to_string(c.typeCode),
                          "«X" + std::to_string(c.node) + "»", "атрибут получает не число"}),
                  1u)
            << c.node << ": once, not once a pass";

    // An item alone fails the same way.
    EXPECT_NO_THROW(EXPECT_FALSE(ua->OPCGroupRead.Items[0]->Read()));
    EXPECT_EQ(lOdd[0]->Status, lsFailed);
}

// A node of any type: a number after a byte string works again, and the
// next value without text (of another type, or an array) is said again.
TEST_F(ItemTest, AValueWithoutTextIsSaidAgainAfterTheLinkWorked)
{
    captureLog();
    TVar& v = addVar("V");
    TMivoLink& l = link(v, nVariant, ldRead, "ProcValue");
    ASSERT_TRUE(ua->Connect());
    const double none = std::numeric_limits<double>::quiet_NaN();
    const std::vector<std::pair<ua::Variant, double>> values = {
        {ua::Variant::byteString(std::string("\0\xff", 2)), none},
        {ua::Variant::byteString("ab"), none},
        {ua::Variant::float64(2.5), 2.5},
        {ua::Variant::localizedText({"ru-RU", "текст"}), none},
        {ua::Variant::statusCode(ua::Status::BadNotReadable), none},
        {ua::Variant::float64(3.5), 3.5},
        {ua::Variant::array(ua::TypeIndex::Double, {ua::Value(1.5), ua::Value(2.5)}), none},
    };
    for (const auto& [value, procvalue] : values) {
        set(nVariant, value);
        ua->ReadOPCGroup();
        if (std::isnan(procvalue)) {
            EXPECT_EQ(l.Status, lsFailed);
            EXPECT_TRUE(std::isnan(v.procvalue));
        } else {
            EXPECT_EQ(l.Status, lsWorking);
            EXPECT_EQ(v.procvalue, procvalue);
        }
    }
    EXPECT_EQ(logged({"узел ns=1;i=1100", "для типа с кодом 14"}), 1u);
    EXPECT_EQ(logged({"узел ns=1;i=1100", "для типа с кодом 20"}), 1u);
    EXPECT_EQ(logged({"узел ns=1;i=1100", "для типа с кодом 18"}), 0u) << "still failing since the text";
    EXPECT_EQ(logged({"узел ns=1;i=1100", "значение не скалярное"}), 1u);
}

// The linked component leaves the registry: the read pass ends at its item,
// the items after it are not read.
TEST_F(ItemTest, AMissingComponentEndsTheReadPass)
{
    set(nInt32, ua::Variant::int32(5));
    set(nDouble, ua::Variant::float64(1.5));
    TVar& a = addVar("A");
    TVar& c = addVar("C");
    TMivoLink& la = link(a, nInt32, ldRead, "UnitStr");
    link(c, nDouble, ldRead, "UnitStr");
    ASSERT_TRUE(ua->Connect());
    EXPECT_TRUE(ua->ReadOPCGroup());
    EXPECT_EQ(la.Value, "5");
    EXPECT_EQ(c.GetAttrValue("UnitStr"), "1" + sep() + "5");

    la.ComponentOrder = 987654;
    set(nDouble, ua::Variant::float64(2.5));
    EXPECT_FALSE(ua->ReadOPCGroup());
    EXPECT_EQ(la.Status, lsFailed);
    EXPECT_EQ(la.Value, "-");
    EXPECT_EQ(c.GetAttrValue("UnitStr"), "1" + sep() + "5") << "the item after the failure is not reached";
}

TEST_F(ItemTest, ItemAndGroupErrorTexts)
{
    TOPCUAGroup g("G", ldRead);
    TVar& v = addVar("V");
    TMivoLink& l = link(v, nInt32, ldWrite, "UnitStr");
    struct Case {
        const char* what;
        std::function<void()> run;
        const char* text;
    };
    const Case cases[] = {
        {"item without link", [] { TOPCUAVar item(nullptr); }, "Ошибка: для OPC переменной не назначена связь."},
        {"add without link", [&] { g.AddVar(nullptr); },
         "Ошибка при добавлении переменной OPC в группу G: не определена связь"},
        {"add without client", [&] { g.AddVar(&l); },
         "Ошибка при добавлении переменной OPC в группу G: не настроен клиент"},
        {"read of a write link",
         [&] {
             TOPCUAVar item(&l);
             item.Enabled = true;
             item.Read();
         },
         "Ошибка: неправильно определено направление связи - вместо чтения в OPC определена чтение из OPC."},
        {"write of a read link",
         [&] {
             l.LinkDir = ldRead;
             TOPCUAVar item(&l);
             item.Enabled = true;
             l.LinkDir = ldRead;
             item.Write();
         },
         "Ошибка: неправильно определено направление связи - вместо \"запись в OPC\" определено \"чтение из OPC\"."},
        {"conversion from the node on a write link",
         [&] {
             l.LinkDir = ldWrite;
             TOPCUAVar item(&l);
             item.VariantToText();
         },
         "Ошибка: неправильно задано направление связи для тэга ns=1;i=1005"},
        {"conversion to the node on a read link",
         [&] {
             l.LinkDir = ldRead;
             TOPCUAVar item(&l);
             item.TextToVariant();
         },
         "Ошибка: неправильно задано направление связи с тэгом ns=1;i=1005"},
        {"write without server",
         [&] {
             l.LinkDir = ldWrite;
             l.ServerID = -1;
             TOPCUAVar item(&l);
             item.TextToVariant();
         },
         "Ошибка: не задан индекс сервера для связи с тэгом ns=1;i=1005"},
        {"write of an unconvertible type",
         [&] {
             l.ServerID = 0;
             v.SetAttr("UnitStr", "x");
             TOPCUAVar item(&l);
             item.DataType = 20;
             item.TextToVariant();
         },
         "Ошибка: не определена функция определения значения OPC для типа с кодом 20"},
    };
    for (const Case& c : cases) {
        try {
            c.run();
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const EMivoError& e) {
            EXPECT_STREQ(e.what(), c.text) << c.what;
        }
    }
}

TEST_F(ItemTest, WriteConvertsTheAttributeTextToTheNodeType)
{
    struct Case {
        std::uint32_t node;
        std::string text;
        ua::Variant expected; // empty: the item fails and the node keeps its value
    };
    const std::vector<Case> cases = {
        {nBoolean, "true", ua::Variant::boolean(true)},
        {nBoolean, "0", ua::Variant::boolean(false)},
        {nBoolean, "-1", ua::Variant::boolean(true)},
        {nSByte, "-128", ua::Variant::sbyte(-128)},
        {nSByte, "-129", {}},
        {nByte, "255", ua::Variant::byte(255)},
        {nByte, "256", {}},
        {nInt16, "1,5", ua::Variant::int16(2)},
        {nUInt16, "65535", ua::Variant::uint16(65535)},
        {nInt32, "-2.5", ua::Variant::int32(-3)},
        {nInt32, "1e10", {}},
        {nUInt32, "4294967295", ua::Variant::uint32(4294967295u)},
        {nUInt32, "-1", {}},
        {nInt64, "-9223372036854775808", ua::Variant::int64(std::numeric_limits<std::int64_t>::min())},
        {nUInt64, "18446744073709551615", ua::Variant::uint64(std::numeric_limits<std::uint64_t>::max())},
        {nFloat, "1,25", ua::Variant::float32(1.25f)},
        {nFloat, "1e39", {}},
        {nDouble, "0.30000000000000004", ua::Variant::float64(0.1 + 0.2)},
        {nDouble, "-1,5E-7", ua::Variant::float64(-1.5e-7)},
        {nString, "текст", ua::Variant::string("текст")},
        // Local time (UTC+3) to the server's UTC; a tick count goes as it is.
        {nDateTime, "29.02.2024 16:45:10", ua::Variant::dateTime(utcTicks(2024, 2, 29, 13, 45, 10))},
        {nDateTime, "133000000000000000", ua::Variant::dateTime(133000000000000000)},
    };
    std::map<std::uint32_t, std::pair<TVar*, TMivoLink*>> byNode;
    for (const Case& c : cases) {
        if (byNode.count(c.node))
            continue;
        TVar& v = addVar("W" + std::to_string(c.node));
        v.SetAttr("UnitStr", "0");
        if (c.node == nDateTime || c.node == nString)
            v.SetAttr("UnitStr", c.text);
        byNode[c.node] = {&v, &link(v, c.node, ldWrite, "UnitStr")};
    }
    ASSERT_TRUE(ua->Connect());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.node);
        SCOPED_TRACE(c.text);
        auto [v, l] = byNode[c.node];
        const ua::Variant before = get(c.node);
        v->SetAttr("UnitStr", c.text);
        EXPECT_TRUE(ua->WriteOPCGroup());
        // A date-time travels as its tick count.
        EXPECT_EQ(l->Value, c.node == nDateTime ? std::to_string(c.expected.toInt64()) : c.text);
        if (c.expected.empty()) {
            EXPECT_EQ(l->Status, lsFailed);
            EXPECT_EQ(get(c.node), before);
        } else {
            EXPECT_EQ(l->Status, lsWorking);
            EXPECT_EQ(get(c.node), c.expected);
        }
    }
}

TEST_F(ItemTest, WriteCarriesProcessValuesInFullPrecision)
{
    TVar& v = addVar("PV");
    v.procvalue = 0.1 + 0.2;
    link(v, nDouble, ldWrite, "ProcValue");
    v.movecontrol = true;
    link(v, nBoolean, ldWrite, "MoveControl");
    ASSERT_TRUE(ua->Connect());
    EXPECT_TRUE(ua->WriteOPCGroup());
    EXPECT_EQ(get(nDouble), ua::Variant::float64(0.1 + 0.2));
    EXPECT_EQ(get(nBoolean), ua::Variant::boolean(true));
}

// Every write failure stays with its item: a refusal of the server, a text
// node with no value, and a text that is no value of the node's type (said
// once in the log); the items after them are still written.
TEST_F(ItemTest, WriteFailuresStayWithTheirItem)
{
    captureLog();
    TVar& first = addVar("First");
    TVar& bad = addVar("Bad");
    TVar& after = addVar("After");
    TVar& ro = addVar("ReadOnly");
    first.SetAttr("UnitStr", "1,5");
    bad.SetAttr("UnitStr", "abc");
    after.SetAttr("UnitStr", "2,5");
    ro.SetAttr("UnitStr", "3,5");
    TMivoLink& lRo = link(ro, nReadOnly, ldWrite, "UnitStr");
    TMivoLink& lNullString = link(ro, nString, ldWrite, "НетТакого");
    TMivoLink& lFirst = link(first, nD0, ldWrite, "UnitStr");
    TMivoLink& lBad = link(bad, nInt32, ldWrite, "UnitStr");
    TMivoLink& lAfter = link(after, nD0 + 1, ldWrite, "UnitStr");
    ASSERT_TRUE(ua->Connect());
    const ua::Variant int32Before = get(nInt32);

    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        const std::size_t mark = server.writes().size();
        EXPECT_TRUE(ua->WriteOPCGroup());
        const auto lines = writesSince(mark);
        EXPECT_EQ(lRo.Status, lsFailed);
        EXPECT_EQ(lRo.Value, "(3,5)") << "refused by the server";
        EXPECT_EQ(lNullString.Status, lsFailed);
        EXPECT_EQ(lNullString.Value, "null");
        EXPECT_EQ(countNode(lines, nString), 0u);
        EXPECT_EQ(lFirst.Status, lsWorking);
        EXPECT_EQ(get(nD0), ua::Variant::float64(1.5));
        EXPECT_EQ(lBad.Value, "abc");
        EXPECT_EQ(lBad.Status, lsFailed);
        EXPECT_EQ(get(nInt32), int32Before);
        EXPECT_EQ(lAfter.Status, lsWorking) << "the item after the failure is written";
        EXPECT_EQ(get(nD0 + 1), ua::Variant::float64(2.5));
        EXPECT_EQ(lines.size(), 2u);
    }
    EXPECT_EQ(logged({"«Bad»", "ns=1;i=1005"}), 1u) << "once, not once a pass";

    // An attribute the component does not know, to a number node, fails alone too.
    lBad.SetAttr("НетТакого");
    EXPECT_TRUE(ua->WriteOPCGroup());
    EXPECT_EQ(lBad.Value, "null");
    EXPECT_EQ(lBad.Status, lsFailed);
    EXPECT_EQ(lAfter.Status, lsWorking);

    // A number again: written, and the link works.
    lBad.SetAttr("UnitStr");
    bad.SetAttr("UnitStr", "4");
    EXPECT_TRUE(ua->WriteOPCGroup());
    EXPECT_EQ(lBad.Status, lsWorking);
    EXPECT_EQ(get(nInt32), ua::Variant::int32(4));
}

// A reading that gives no number for a number of a variable's run state (NaN,
// an infinity, a text that is no number) makes that number NaN, never the
// last one read nor 0; a setting keeps its value. Each link fails alone.
TEST_F(ItemTest, AReadingThatIsNoNumberMakesTheVariablesNumberNoNumber)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    set(nD0, ua::Variant::float64(nan));
    set(nD0 + 1, ua::Variant::float64(-std::numeric_limits<double>::infinity()));
    set(nString, ua::Variant::string("abc"));
    set(nD0 + 2, ua::Variant::float64(nan));
    TVar& a = addVar("A");
    TVar& b = addVar("B");
    TVar& c = addVar("C");
    TVar& d = addVar("D");
    TVar& good = addVar("Good");
    for (TVar* v : {&a, &b, &c, &d, &good})
        v->SetAttr("Value", "5");
    const double validhl = d.validhl;
    const std::vector<TMivoLink*> failing = {&link(a, nD0, ldRead, "ProcValue"), &link(b, nD0 + 1, ldRead, "Value"),
                                             &link(c, nString, ldRead, "ProcValue"),
                                             &link(d, nD0 + 2, ldRead, "ValidHL")};
    TMivoLink& lGood = link(good, nD0 + 3, ldRead, "ProcValue");
    ASSERT_TRUE(ua->Connect());
    EXPECT_TRUE(ua->ReadOPCGroup());
    for (const TMivoLink* l : failing) {
        EXPECT_EQ(l->Status, lsFailed) << l->Attr;
        EXPECT_EQ(l->Value, "-");
    }
    EXPECT_TRUE(std::isnan(a.procvalue));
    EXPECT_EQ(a.GetAttrValue("ProcValue"), "Nan");
    // A reading sets the reading alone: the model's values of a variable
    // that is no CV keep their number.
    EXPECT_TRUE(std::isnan(b.procvalue));
    for (const double x : {b.corrvalue, b.calcvalue, b.ssvalue})
        EXPECT_EQ(x, 5.0);
    EXPECT_TRUE(std::isnan(c.procvalue));
    EXPECT_EQ(d.validhl, validhl);
    EXPECT_EQ(lGood.Status, lsWorking);
    EXPECT_EQ(good.procvalue, 3.5);
}

// Date-times at the ends of a peer's range: one the program cannot take
// fails its own link with a log line once and leaves the attribute as it was;
// the pass goes on. Nothing overflows on the way (the sanitizer build).
TEST_F(ItemTest, ExtremeDateTimesFromThePeerFailTheirLinkAlone)
{
    captureLog();
    struct Case {
        std::int64_t ticks;
        std::string attrText; // empty: the link fails
    };
    const std::vector<Case> cases = {
        {std::numeric_limits<std::int64_t>::min(), ""},
        {-1, ""},
        // 1601-01-01 00:00 UTC, local time three hours ahead.
        {0, "01.01.1601 03:00:00"},
        {std::numeric_limits<std::int64_t>::max(), ""},
    };
    const std::int64_t leap = utcTicks(2024, 2, 29, 13, 45, 10);
    TVar& v = addVar("V");
    TVar& after = addVar("After");
    TMivoLink& l = link(v, nDateTime, ldRead, "UnitStr");
    TMivoLink& lAfter = link(after, nD0, ldRead, "UnitStr");
    ASSERT_TRUE(ua->Connect());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticks);
        set(nDateTime, ua::Variant::dateTime(leap));
        EXPECT_TRUE(ua->ReadOPCGroup());
        ASSERT_EQ(v.GetAttrValue("UnitStr"), "29.02.2024 16:45:10");
        logLines.clear();
        set(nDateTime, ua::Variant::dateTime(c.ticks));
        ASSERT_EQ(get(nDateTime), ua::Variant::dateTime(c.ticks)) << "the peer holds the value as sent";
        for (int pass = 0; pass < 2; ++pass) {
            EXPECT_TRUE(ua->ReadOPCGroup());
            EXPECT_EQ(lAfter.Status, lsWorking);
            if (c.attrText.empty()) {
                EXPECT_EQ(l.Status, lsFailed);
                EXPECT_EQ(l.Value, "-");
                EXPECT_EQ(v.GetAttrValue("UnitStr"), "29.02.2024 16:45:10");
            } else {
                EXPECT_EQ(l.Status, lsWorking);
                EXPECT_EQ(l.Value, std::to_string(c.ticks));
                EXPECT_EQ(v.GetAttrValue("UnitStr"), c.attrText);
            }
        }
        EXPECT_EQ(logged({"ns=1;i=1012", "дата " + std::to_string(c.ticks) + " вне диапазона дат программы"}),
                  c.attrText.empty() ? 1u : 0u);
    }
}

TEST_F(ItemTest, EmptyGroupPassesAndLinkFlagsFollowTheItems)
{
    EXPECT_TRUE(ua->OPCGroupRead.Read());
    EXPECT_TRUE(ua->OPCGroupWrite.Write());

    TVar& read = addVar("R");
    TVar& written = addVar("W");
    TVar& other = addVar("O");
    link(read, nDouble, ldRead, "ProcValue");
    link(written, nD0, ldWrite, "Value");
    link(other, nD0 + 1, ldRead, "UnitStr");
    ASSERT_TRUE(ua->Connect());
    EXPECT_TRUE(read.HasReadLink);
    EXPECT_FALSE(read.HasWriteLink);
    EXPECT_TRUE(written.HasWriteLink);
    EXPECT_FALSE(written.HasReadLink);
    EXPECT_FALSE(other.HasReadLink);
    ASSERT_TRUE(ua->Disconnect());
    EXPECT_FALSE(read.HasReadLink);
    EXPECT_FALSE(written.HasWriteLink);
}

TEST_F(ItemTest, DataTypeComesFromTheValueOrTheTypeNode)
{
    TVar& v = addVar("V");
    set(nVariant, ua::Variant::int16(3));
    link(v, nVariant, ldRead, "UnitStr");
    link(v, nUInt64, ldRead, "UnitStr");
    ASSERT_TRUE(ua->Connect());
    EXPECT_EQ(ua->OPCGroupRead.Items[0]->DataType, static_cast<std::int16_t>(ua::TypeIndex::Int16));
    EXPECT_EQ(ua->OPCGroupRead.Items[1]->DataType, static_cast<std::int16_t>(ua::TypeIndex::UInt64));
    EXPECT_TRUE(ua->OPCGroupRead.Items[0]->Enabled);
}

} // namespace
} // namespace mivo::test
