/*
 * Tests of the component base: which kind and parent combinations construct, order number rules,
 * name and comment length limits, the act and request mode protocol, status and mode texts,
 * table-guarded attribute writes, and the free parsers, text tables and small helpers. Recorder
 * subclasses TMivoComponent to count permission checks, log mode hooks and capture SetAttr writes
 * without storing them, so each test can see which protocol steps the base ran. Tree builds an
 * application, a processor under it and a component of a given kind under the parent that kind
 * needs. The fixture resets the shared runtime before and after each test, because attribute
 * tables, the decimal separator and the clocks live there.
 */
#include "core/mcComponent.h"
#include "core/mcCreate.h"
#include "core/uUtils.h"
#include "core/sortgrid.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <utility>
#include <vector>

using namespace mivo;

namespace {

// A component that records the protocol calls made on it.
class Recorder : public TMivoComponent {
public:
    using TMivoComponent::TMivoComponent;

    // When set, CanSetActMode answers with this value in place of the base check, so a test can
    // force a refusal or an approval.
    std::optional<bool> allowAct; // empty: the base check
    // Counts every CanSetActMode call, so a test can tell whether SetActMode reached the
    // permission step at all.
    int actChecks = 0;
    int reqChecks = 0;
    // Modes passed to the change hooks, in call order; an empty vector means no hook ran.
    std::vector<TComponentMode> actHooks;
    std::vector<TComponentMode> reqHooks;
    // Each SetAttr call lands here as a name and value pair and changes nothing else, which lets
    // the table-write test see exactly which names got through.
    std::vector<std::pair<std::string, std::string>> writes;
    // Non-ASCII text returned for the key v, used to check the UTF-16 conversion of
    // GetAttrValueWide.
    std::string value = "Привет 1";

    void CanSetActMode(TComponentMode mode, bool& allowed) override
    {
        ++actChecks;
        // An empty optional falls through to the base check instead.
        if (allowAct)
            allowed = *allowAct;
        else
            TMivoComponent::CanSetActMode(mode, allowed);
    }
    void CanSetReqMode(TComponentMode mode, bool& allowed) override
    {
        ++reqChecks;
        TMivoComponent::CanSetReqMode(mode, allowed);
    }
    void OnActModeChanged(TComponentMode mode) override { actHooks.push_back(mode); }
    void OnReqModeChanged(TComponentMode mode) override
    {
        reqHooks.push_back(mode);
        // Chains to the base hook so the base reaction to a new request mode still takes place;
        // this override only adds the recording.
        TMivoComponent::OnReqModeChanged(mode);
    }
    // Replaces the base store, so no write through this class changes Name or any other field.
    void SetAttr(const std::string& name, const std::string& v) override { writes.emplace_back(name, v); }
    // Only the key v has a value; every other name reads as null, the same answer the base gives.
    std::string GetAttrValue(const std::string& name) override { return name == "v" ? value : "null"; }
};

// An application, a processor under it and one component of the kind asked for.
struct Tree {
    // Declared before proc so it is built first; proc's constructor gets app.get() as its parent,
    // and destruction runs in reverse, so proc goes before app.
    std::unique_ptr<Recorder> app = std::make_unique<Recorder>(ctApp);
    std::unique_ptr<Recorder> proc = std::make_unique<Recorder>(ctProc, app.get());

    std::unique_ptr<Recorder> make(TComponentType type)
    {
        // Processors hang under the application, an application under nothing, and every other
        // kind under the processor, matching the parents the construction test accepts.
        TMivoComponent* parent = type == ctProc ? app.get() : type == ctApp ? nullptr : proc.get();
        return std::make_unique<Recorder>(type, parent);
    }
};

class Component : public ::testing::Test {
protected:
    // The runtime is process-wide; resetting on both ends keeps attribute tables, separators and
    // clock overrides from leaking into the next test.
    void SetUp() override { resetRuntime(); }
    void TearDown() override { resetRuntime(); }
};

// Returns the text of the EMivoError the constructor throws, or an empty string when the component
// builds; a built component is destroyed at once.
std::string constructionError(TComponentType type, TMivoComponent* parent)
{
    try {
        Recorder r(type, parent);
    } catch (const EMivoError& e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST_F(Component, ConstructionChecksTypeAndParent)
{
    Tree t;
    EXPECT_EQ(t.app->Name, "Приложение");
    EXPECT_EQ(t.proc->Parent, t.app.get());
    // A fresh component takes its kind's display text as Name, an empty comment, inactive act and
    // request modes, status zero and -1 for both order numbers.
    auto v = t.make(ctVar);
    EXPECT_EQ(v->Name, "Переменная");
    EXPECT_EQ(v->Comment, "");
    EXPECT_EQ(v->ActMode, cmInactive);
    EXPECT_EQ(v->ReqMode, cmInactive);
    EXPECT_EQ(v->Status, 0);
    EXPECT_EQ(v->Order, -1);
    EXPECT_EQ(v->DBOrder, -1);

    // The parent message embeds the kind's display text, so badParent builds it per kind.
    const std::string badType = "Ошибка: задан несуществующий тип компонента в конструкторе";
    auto badParent = [](const std::string& name) {
        return "Ошибка: в конструтор компонента " + name + " передан некорректный родительский класс";
    };
    struct Case {
        TComponentType type;
        TMivoComponent* parent;
        std::string error;
    };
    // An application takes no parent, a processor only an application, and variables, tunes and
    // undefined components a processor; a mnemo without a parent fails, and the codes 9 and 254
    // are rejected as unknown types whatever parent is given.
    const Case cases[] = {
        {ctProc, t.app.get(), ""},
        {ctProc, t.proc.get(), badParent("Процессор")},
        {ctProc, nullptr, badParent("Процессор")},
        {ctApp, nullptr, ""},
        {ctApp, t.app.get(), badParent("Приложение")},
        {ctVar, t.proc.get(), ""},
        {ctVar, t.app.get(), badParent("Переменная")},
        {ctTune, t.proc.get(), ""},
        {ctMnemo, nullptr, badParent("Мнемосхема")},
        {ctUndefined, t.proc.get(), ""},
        {ctUndefined, t.app.get(), badParent("Неопределено")},
        {9, t.proc.get(), badType},
        {254, nullptr, badType},
    };
    // Streaming the type code names the failing row in the test output.
    for (const auto& c : cases)
        EXPECT_EQ(constructionError(c.type, c.parent), c.error) << int(c.type);
}

TEST_F(Component, OrderAndDBOrderChecks)
{
    Tree t;
    auto undefined = t.make(ctUndefined);
    auto var = t.make(ctVar);
    struct Case {
        TMivoComponent* c;
        bool db;
        std::int32_t n;
        std::string error;
    };
    // Ordinary components accept -1 and any non-negative number; an application accepts only 0 as
    // Order but any DBOrder, even -1; an undefined component refuses both setters. The database
    // setter appends a suffix to the same message.
    const Case cases[] = {
        {var.get(), false, -1, ""},
        {var.get(), false, 7, ""},
        {var.get(), false, -2, "Ошибка: попытка задать отрицательный порядковый номер компонента Переменная"},
        {var.get(), true, -2,
            "Ошибка: попытка задать отрицательный порядковый номер компонента Переменная в базе данных"},
        {t.app.get(), false, 0, ""},
        {t.app.get(), false, -1, "Ошибка: попытка задать отличный от нуля порядковый номер приложения Приложение"},
        {t.app.get(), false, 3, "Ошибка: попытка задать отличный от нуля порядковый номер приложения Приложение"},
        {t.app.get(), true, 12, ""},
        {t.app.get(), true, -1, ""},
        {undefined.get(), false, 1,
            "Ошибка: попытка задать порядковый номер для компонента неопределенного типа Неопределено"},
        {undefined.get(), true, 1,
            "Ошибка: попытка задать порядковый номер для компонента неопределенного типа Неопределено в базе данных"},
    };
    for (const auto& c : cases) {
        // The old value is kept so a refused setter can be shown to leave it untouched.
        const std::int32_t before = c.db ? c.c->DBOrder : c.c->Order;
        std::string error;
        try {
            if (c.db)
                c.c->SetDBOrder(c.n);
            else
                c.c->SetOrder(c.n);
        } catch (const EMivoError& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error) << c.c->Name << " " << c.n;
        const std::int32_t after = c.db ? c.c->DBOrder : c.c->Order;
        // A successful call stores the number and a throw keeps the old one: after SetOrder(0)
        // succeeds on the application, SetOrder(-1) and SetOrder(3) both leave 0.
        EXPECT_EQ(after, c.error.empty() ? c.n : before) << c.c->Name << " " << c.n;
    }
}

TEST_F(Component, NameAndCommentAreCutAtACharacterBoundary)
{
    Tree t;
    // Two hundred two-byte letters make 400 bytes.
    std::string longName;
    for (int i = 0; i < 200; ++i)
        longName += "Ж"; // two bytes each
    t.proc->SetName(longName);
    // Names are cut to at most 255 bytes; a cut at 255 would split a two-byte letter, so it falls
    // back to 254.
    EXPECT_EQ(t.proc->Name.size(), 254u);
    EXPECT_EQ(t.proc->Name, longName.substr(0, 254));
    t.proc->SetComment("a" + longName);
    // With a one-byte lead the letters end on odd offsets: 1 + 127*2 = 255, so the comment keeps
    // the full 255 bytes.
    EXPECT_EQ(t.proc->Comment.size(), 255u);
    // A short name replaces the cut one unchanged.
    t.proc->SetName("Реактор");
    EXPECT_EQ(t.proc->Name, "Реактор");
}

TEST_F(Component, SameModeNeitherChecksNorHooks)
{
    Tree t;
    auto v = t.make(ctVar);
    // Setting the mode a component already has returns before the permission check and before any
    // hook.
    v->SetActMode(cmInactive);
    v->SetReqMode(cmInactive);
    EXPECT_EQ(v->actChecks, 0);
    EXPECT_EQ(v->reqChecks, 0);
    EXPECT_TRUE(v->actHooks.empty());
    EXPECT_TRUE(v->reqHooks.empty());
}

TEST_F(Component, RefusedModeChangeIsSilent)
{
    Tree t;
    auto v = t.make(ctVar);
    // A refusal leaves the mode as it was, runs no hook and throws nothing.
    v->allowAct = false;
    v->SetActMode(cmActive);
    EXPECT_EQ(v->actChecks, 1);
    EXPECT_EQ(v->ActMode, cmInactive);
    EXPECT_TRUE(v->actHooks.empty());

    v->allowAct = true;
    v->SetActMode(cmActive);
    EXPECT_EQ(v->ActMode, cmActive);
    EXPECT_EQ(v->actHooks, std::vector<TComponentMode>{cmActive});
}

TEST_F(Component, ModesOutsideTheKindsSetAreRefusedEvenByPermissiveChecks)
{
    Tree t;
    auto var = t.make(ctVar);
    var->allowAct = true;
    t.app->allowAct = true;
    struct Case {
        Recorder* c;
        TComponentMode mode;
        bool accepted;
    };
    // A variable accepts only inactive and active, while application and processor also accept
    // standby; codes such as 3, 7 and 255 are refused even where allowAct approves, so the kind's
    // set of modes is checked apart from CanSetActMode.
    const Case cases[] = {
        {var.get(), cmStandby, false}, {var.get(), 255, false}, {var.get(), 3, false}, {var.get(), cmActive, true},
        {t.app.get(), cmStandby, true}, {t.app.get(), 255, false}, {t.proc.get(), cmStandby, true},
        {t.proc.get(), 7, false},
    };
    for (const auto& c : cases) {
        // Each row starts from both modes inactive, so a refusal reads back as cmInactive.
        c.c->ForceInactive();
        c.c->SetActMode(c.mode);
        EXPECT_EQ(c.c->ActMode, c.accepted ? c.mode : cmInactive) << c.c->Name << " act " << int(c.mode);
        c.c->SetReqMode(c.mode);
        EXPECT_EQ(c.c->ReqMode, c.accepted ? c.mode : cmInactive) << c.c->Name << " req " << int(c.mode);
    }
}

TEST_F(Component, RequestingInactiveAlsoDeactivates)
{
    Tree t;
    auto tune = t.make(ctTune);
    // Both modes start active so the effect of the request on the act mode can be seen.
    tune->ForceActive();
    tune->SetReqMode(cmInactive);
    EXPECT_EQ(tune->ReqMode, cmInactive);
    EXPECT_EQ(tune->ActMode, cmInactive);
    // The drop to inactive runs the act hook once, with cmInactive.
    EXPECT_EQ(tune->actHooks, std::vector<TComponentMode>{cmInactive});

    // Requesting active afterwards only records the request; the act mode stays inactive.
    tune->SetReqMode(cmActive);
    EXPECT_EQ(tune->ReqMode, cmActive);
    EXPECT_EQ(tune->ActMode, cmInactive);
}

TEST_F(Component, ForceSetsBothModesWithoutHooks)
{
    Tree t;
    auto v = t.make(ctVar);
    // Even with approval refused, the force calls set both modes, skip both CanSet checks and run
    // no hooks.
    v->allowAct = false;
    v->ForceActive();
    EXPECT_EQ(v->ActMode, cmActive);
    EXPECT_EQ(v->ReqMode, cmActive);
    v->ForceInactive();
    EXPECT_EQ(v->ActMode, cmInactive);
    EXPECT_EQ(v->ReqMode, cmInactive);
    EXPECT_EQ(v->actChecks + v->reqChecks, 0);
    EXPECT_TRUE(v->actHooks.empty() && v->reqHooks.empty());
}

TEST_F(Component, StatusAndModeTextsByKind)
{
    Tree t;
    struct Case {
        TComponentType type;
        std::uint8_t status;
        const char* text;
    };
    // Status texts depend on the kind: code 2 reads differently for processor, application and
    // script, and a variable code that has no text, such as 29, gets the general text.
    const Case cases[] = {
        {ctProc, 2, "Нет активных наборов!"}, {ctVarSet, 3, "Отключен по значимости перменной!"},
        {ctEF, 10, "Нормальная работа"}, {ctVar, 30, "(30) Нет CV"}, {ctVar, 29, "Состояние не определено"},
        {ctApp, 2, "Наблюдение"}, {ctRuleSet, 1, "Включено"}, {ctScript, 2, "Неопределено"},
        {ctTune, 0, "Выключено"},
    };
    for (const auto& c : cases) {
        auto comp = t.make(c.type);
        comp->SetStatus(c.status);
        EXPECT_EQ(comp->StatusText(), c.text) << int(c.type);
    }
    t.proc->ForceActive();
    EXPECT_EQ(t.proc->ActModeText(), "Активно");
    // ReqMode is assigned directly, bypassing SetReqMode, so only the text lookup is under test.
    t.proc->ReqMode = cmStandby;
    EXPECT_EQ(t.proc->ReqModeText(), "Наблюдение");
}

TEST_F(Component, AttributeReadsDefaultToNull)
{
    Tree t;
    // A plain TMivoComponent, not a Recorder, shows the base defaults: every read gives null and
    // SetAttr stores nothing.
    auto mnemo = std::make_unique<TMivoComponent>(ctMnemo, t.proc.get());
    EXPECT_EQ(mnemo->GetAttrText(""), "null");
    EXPECT_EQ(mnemo->GetAttrValue(""), "null");
    EXPECT_EQ(mnemo->GetAttrValueWide("x"), u"null");
    mnemo->SetAttr("name", "x"); // answers nothing
    EXPECT_EQ(mnemo->Name, "Мнемосхема");

    // The wide value is the kind's value text in UTF-16.
    auto v = t.make(ctVar);
    EXPECT_EQ(v->GetAttrValueWide("v"), u"Привет 1");
    // A four-byte UTF-8 sequence must come out as one code point above U+FFFF, which UTF-16 holds
    // in two units.
    v->value = "a\xF0\x9F\x98\x80z"; // outside the basic plane
    EXPECT_EQ(v->GetAttrValueWide("v"), u"a\U0001F600z");
}

namespace {

// Calls Init, adds five probe rows whose fourth field holds the access letters ra, rw, rs, r and
// rs, then sets ParamCount to the row count.
void fillTable(TAttrEditor& table)
{
    table.Init();
    table.Cells.push_back({"a1", "t", "0", "ra"});
    table.Cells.push_back({"w1", "t", "0", "rw"});
    table.Cells.push_back({"s1", "t", "0", "rs"});
    table.Cells.push_back({"b1", "t", "0", "r"});
    table.Cells.push_back({"value", "t", "0", "rs"});
    table.ParamCount = table.Count();
}

} // namespace

TEST_F(Component, TableGuardedWritesFollowTheAccessLetters)
{
    Runtime& rt = runtime();
    // Each of the five kind tables gets the same rows, so every table-checked kind is judged
    // against the same access letters.
    for (auto* table : {&rt.ProcAttrTable, &rt.VarAttrTable, &rt.VSAttrTable, &rt.EFAttrTable, &rt.RSAttrTable})
        fillTable(**table);

    // Lookups ignore case (W1 matches w1, Value and VALUE match value), and missing has no row.
    const std::vector<std::string> names = {"a1", "W1", "s1", "b1", "missing", "Value", "VALUE"};
    struct Case {
        TComponentType type;
        std::vector<std::string> byTable; // names written by SetAttrByTable
        std::vector<std::string> byFloat; // names written by SetAttrFloatByTable
    };
    // For table-checked kinds SetAttrByTable lets through only the ra and rw rows; rs and r rows
    // and unknown names are dropped, except that a variable also passes its value row.
    const std::vector<std::string> tabled = {"a1", "W1"};
    // The float path is looser: it drops only the rs rows, so the r row and even an unlisted name
    // reach SetAttr.
    const std::vector<std::string> floated = {"a1", "W1", "b1", "missing"};
    // Application and script skip the table and pass every name both ways; tune, mnemo and
    // undefined pass none.
    const Case cases[] = {
        {ctProc, tabled, floated},
        {ctVarSet, tabled, floated},
        {ctEF, tabled, floated},
        {ctRuleSet, tabled, floated},
        {ctVar, {"a1", "W1", "Value", "VALUE"}, floated},
        {ctApp, names, names},
        {ctScript, names, names},
        {ctTune, {}, {}},
        {ctMnemo, {}, {}},
        {ctUndefined, {}, {}},
    };
    Tree t;
    for (const auto& c : cases) {
        auto comp = t.make(c.type);
        for (const auto& n : names)
            comp->SetAttrByTable(n, "5");
        std::vector<std::string> written;
        // Only the names are compared; the written values are checked in the next test.
        for (const auto& [n, v] : comp->writes)
            written.push_back(n);
        EXPECT_EQ(written, c.byTable) << int(c.type);

        comp->writes.clear();
        for (const auto& n : names)
            comp->SetAttrFloatByTable(n, 2.5);
        written.clear();
        for (const auto& [n, v] : comp->writes)
            written.push_back(n);
        EXPECT_EQ(written, c.byFloat) << int(c.type);
    }
}

TEST_F(Component, FloatWritesKeepEveryDigit)
{
    fillTable(*runtime().VarAttrTable);
    Tree t;
    auto v = t.make(ctVar);
    // The float is written as text with the runtime's decimal separator, and TextToFloat under
    // that separator reads back the same double, so no digits are lost.
    for (const char sep : {'.', ','}) {
        runtime().decimalSep = sep;
        v->writes.clear();
        v->SetAttrFloatByTable("w1", 1234.567);
        ASSERT_EQ(v->writes.size(), 1u);
        EXPECT_EQ(v->writes[0].second, sep == '.' ? "1234.567" : "1234,567");
        EXPECT_EQ(TextToFloat(v->writes[0].second), 1234.567);
    }
}

TEST_F(Component, ParsersCompareLatinLettersWithoutCase)
{
    struct Case {
        std::uint8_t (*parse)(const std::string&);
        const char* text;
        std::uint8_t code;
    };
    // Cyrillic case handling differs per parser: ParseMode takes Активно but not активно, while
    // ParseYesNo takes ДА and нЕт. Unmatched text falls to each parser's own default, which is 255
    // for ParseMode, 200 for ParseManAut and ParseYesNo, 1 for ParseWDAction and 0 for most
    // others. ParseVarStatus maps the bare OK to 3 but the text (3) Ok to 0.
    const Case cases[] = {
        {ParseMode, "ACTIVE", 0}, {ParseMode, "Активно", 0}, {ParseMode, "активно", 255}, {ParseMode, "0", 255},
        {ParseMode, "1", 1}, {ParseMode, "standby", 2}, {ParseMode, "2", 255},
        {ParseVarRole, "MV", 2}, {ParseVarRole, "uv", 4}, {ParseVarRole, "xx", 0},
        {ParseVarIO, "", 0}, {ParseVarIO, "Output", 5}, {ParseVarIO, "L", 2}, {ParseVarIO, "zzz", 0},
        {ParseValueStatus, "NaN", 3}, {ParseValueStatus, "norm", 1},
        {ParseLimitStatus, "HHexc", 3}, {ParseLimitStatus, "?", 0},
        {ParseWDStatus, "OK", 0}, {ParseWDStatus, "fine", 1},
        {ParseWDAction, "ShedOS", 3}, {ParseWDAction, "Ignore", 0}, {ParseWDAction, "whatever", 1},
        {ParseOutputErrorAction, "Отключить mv", 1}, {ParseOutputErrorAction, "отключить MV", 0},
        {ParseLabUpdateStatus, "Rejected", 30}, {ParseLabUpdateStatus, "x", 0},
        {ParseLabValidationStatus, "SampleTimeAndLabValue", 3}, {ParseLabValidationStatus, "other", 255},
        {ParseLabUpdateRequest, "Verify", 1},
        {ParseCalibrationStatus, "По MinMax", 1}, {ParseCalibrationStatus, "ПО СРЕДНЕМУ", 2},
        {ParseCalibrationStatus, "minmax", 0},
        {ParseOptimizationDirect, "max", 2}, {ParseOptimizationDirect, "по уставке", 4},
        {ParseOptimizationDirect, "По уставке", 0}, {ParseOptimizationDirect, "3", 3},
        {ParseOptimizationDirectShort, "МАКСИМУМ", 2}, {ParseOptimizationDirectShort, "I", 1},
        {ParseOptimizationDirectShort, "", 3}, {ParseOptimizationDirectShort, "x", 0},
        {ParseControlMode, "AUT", 1}, {ParseControlMode, "auto", 4},
        {ParseManAut, "Man", 0}, {ParseManAut, "?", 200},
        {ParseYesNo, "ДА", 1}, {ParseYesNo, "no", 0}, {ParseYesNo, "нЕт", 0}, {ParseYesNo, "-", 200},
        {ParseAttrKind, "AR", 5}, {ParseAttrKind, "q", 0},
        {ParseServerKind, "MQTT", 3}, {ParseServerKind, "opc", 0},
        {ParseVarStatus, "(3) Ok", 0}, {ParseVarStatus, "OK", 3}, {ParseVarStatus, "Нет CV", 30},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.parse(c.text), c.code) << c.text;

    // ParseServiceMode is false only for remote; ParseAutoManual needs a known word and is false
    // for anything else.
    EXPECT_TRUE(ParseLabMode("AUTO"));
    EXPECT_TRUE(ParseLabMode("Автоматический"));
    EXPECT_FALSE(ParseLabMode("автоматический"));
    EXPECT_FALSE(ParseServiceMode("remote"));
    EXPECT_TRUE(ParseServiceMode("anything"));
    EXPECT_FALSE(ParseAutoManual("ручной"));
    EXPECT_TRUE(ParseAutoManual("АВТОМАТИЧЕСКИЙ"));
    EXPECT_FALSE(ParseAutoManual("?"));
    EXPECT_TRUE(IsYesText("Да"));
    EXPECT_FALSE(IsYesText("да"));
}

TEST_F(Component, TextsFallBackOutsideTheirTables)
{
    struct Case {
        std::string (*text)(std::uint8_t);
        std::uint8_t code;
        const char* expected;
    };
    // Codes past a table give a fallback that varies by function: an empty string, a dash, None, a
    // space or a fixed phrase, and LabValidationStatusText gives the same text for 6 and 7.
    const Case cases[] = {
        {ComponentTypeText, 9, ""}, {ComponentTypeText, 255, "Неопределено"},
        {ModeText, 3, "Undefined"}, {ModeTextEn, 2, "Standby"}, {ActiveFlagText, 2, ""},
        {VarRoleText, 5, "-"}, {VarRoleTextRu, 4, "Пользовательский"}, {VarRoleTextRu, 9, "None"},
        {VarIOText, 6, "None"}, {ValueStatusText, 7, "Norm"}, {LimitStatusText, 5, "-"},
        {LabValidationStatusText, 4, "Неопределено"}, {LabValidationStatusText, 6, "Нет данных в базе на дату анализа"},
        {LabValidationStatusText, 7, "Нет данных в базе на дату анализа"}, {LabUpdateStatusText, 0, ""},
        {LabUpdateStatusText, 1, "-"}, {CalibrationStatusText, 9, "Без калибровки"},
        {OptimizationDirectText, 9, " "}, {OptimizationDirectShortText, 4, "не оптимизировать"},
        {ControlModeText, 3, "None"}, {ManAutText, 200, "Error"}, {ManAutText, 2, ""},
        {YesNoText, 200, "-"}, {YesNoTextEn, 3, ""}, {NodeKindText, 13, "Vars&Links"},
        {ServerKindText, 0, "-"}, {LinkDirectionText, 3, "Неизвестное направление!"},
        {LinkQualityText, 3, "Неопределено"}, {VarStatusText, 3, "(3) Ok"},
        {VarStatusText, 43, "(43) Плохое соединение"}, {VarStatusText, 36, "Состояние не определено"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.text(c.code), c.expected) << int(c.code);

    // Every display text with a parser reads back as its code.
    for (std::uint8_t code = 0; code < 4; ++code)
        EXPECT_EQ(ParseCalibrationStatus(CalibrationStatusText(code)), code);
    // Both the Russian and the English optimization direction texts round-trip for codes 0 to 4.
    for (std::uint8_t code = 0; code < 5; ++code) {
        EXPECT_EQ(ParseOptimizationDirect(OptimizationDirectText(code)), code);
        EXPECT_EQ(ParseOptimizationDirect(OptimizationDirectTextEn(code)), code);
    }
    // Mode round trips stop at 2, since ModeText(3) is the fallback Undefined.
    for (std::uint8_t code = 0; code < 3; ++code) {
        EXPECT_EQ(ParseMode(ModeText(code)), code);
        EXPECT_EQ(ParseMode(ModeTextEn(code)), code);
    }
    for (std::uint8_t code = 0; code < 4; ++code)
        EXPECT_EQ(ParseOutputErrorAction(OutputErrorActionText(code)), code);
}

TEST_F(Component, SmallRoutines)
{
    // IsZero compares the absolute value with a bound lying between 9.9e-7 and 1.0000001e-6.
    EXPECT_TRUE(IsZero(1e-7));
    EXPECT_TRUE(IsZero(-9.9e-7));
    EXPECT_FALSE(IsZero(-2e-6));
    EXPECT_FALSE(IsZero(1.0000001e-6));
    EXPECT_EQ(CoreVersionText(), "1.4.40218");
    EXPECT_EQ(CoreVersionTextHex(), "1.4.2772");
    // An identifier may start with an underscore or a dollar sign; a digit, an empty string or a
    // Cyrillic letter fails.
    EXPECT_TRUE(IsIdentStart("_x"));
    EXPECT_TRUE(IsIdentStart("$1"));
    EXPECT_FALSE(IsIdentStart("1x"));
    EXPECT_FALSE(IsIdentStart(""));
    EXPECT_FALSE(IsIdentStart("Имя"));

    struct Stamp {
        double day;
        const char* text;
    };
    // The stamp is eight digits, year then month then day, from the runtime day count; the
    // fraction of 45639.75 has no effect.
    const Stamp stamps[] = {{45639.75, "20241213"}, {45296.0, "20240105"}, {2.0, "19000101"}};
    for (const auto& s : stamps) {
        // The clock is replaced per row so the stamp does not depend on the real date.
        runtime().now = [d = s.day] { return d; };
        EXPECT_EQ(DateStampText(), s.text) << s.day;
    }
}

TEST_F(Component, StatusClassesSortCodes)
{
    // A variable's kept codes survive deactivation; normal ones are kept while active.
    EXPECT_TRUE(IsVarStatusKept(39));
    EXPECT_FALSE(IsVarStatusKept(3));
    EXPECT_TRUE(IsVarStatusNormal(27));
    EXPECT_TRUE(IsVarStatusError(33));
    EXPECT_FALSE(IsVarStatusWarning(33));
    // Each kind has its own classification: processor code 7 is both kept and an error, while
    // formula code 12 is kept but not an error.
    EXPECT_TRUE(IsProcStatusKept(6));
    // A lost server stays on show, as an error, when the processor goes off.
    EXPECT_TRUE(IsProcStatusKept(7));
    EXPECT_TRUE(IsProcStatusError(7));
    EXPECT_EQ(ProcStatusText(7), "Нет соединения");
    EXPECT_TRUE(IsEFStatusKept(12));
    EXPECT_FALSE(IsEFStatusError(12));
    EXPECT_FALSE(IsAppStatusError(2));
}
