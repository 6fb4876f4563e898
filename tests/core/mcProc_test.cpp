// Processors: children and lookups, the deletion cascade, modes, preparation,
// servers and attributes.
#include "model_fixture.h"

#include "calc/mcRules.h"
#include "calc/mcScript.h"
#include "calc/mcTune.h"
#include "core/mcApp.h"
#include "core/mcEF.h"
#include "core/mcError.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "plant/mcLink.h"

namespace mivo::test {
namespace {

using ProcTest = ModelTest;

// Registered components get an Order in the application registry, which links and lookups use. The
// role decides how sets count the variable (MV, CV) and what Standby drops.
TVar& addVar(TProc& p, const std::string& name, TVarRole role)
{
    auto& v = static_cast<TVar&>(*p.AddRegisteredComponent(ctVar));
    v.SetName(name);
    v.role = role;
    return v;
}

// Members are variable indices. Prepare must run after they are added, or counts such as mvn and
// cvn are not derived.
TVarSet& addSet(TProc& p, std::initializer_list<std::int32_t> members)
{
    auto& s = static_cast<TVarSet&>(*p.AddRegisteredComponent(ctVarSet));
    for (std::int32_t i : members)
        s.AddMember(i);
    s.Prepare();
    return s;
}

// A link names its target by Order and component type, not by index, and lives on the given server
// index with the given direction.
TMivoLink& addLink(TProc& p, std::int32_t server, std::uint8_t dir, const TMivoComponent& target)
{
    TMivoLink& l = p.AddLink();
    l.ComponentOrder = target.Order;
    l.ComponentType = target.ComponentType;
    l.SetServerID(server);
    l.LinkDir = dir;
    return l;
}

// Both links of a watchdog target the same variable. SetServerID puts both on one server; a test
// below moves one of them afterwards.
TWDLink& addWatchdog(TProc& p, std::int32_t server, const TVar& v)
{
    TWDLink& w = p.AddWDLink();
    w.ValueLink.ComponentOrder = v.Order;
    w.ValueLink.ComponentType = ctVar;
    w.ReqModeLink.ComponentOrder = v.Order;
    w.ReqModeLink.ComponentType = ctVar;
    w.SetServerID(server);
    return w;
}

// An application of two processors: the first with four variables, two sets,
// a formula, a configuration, a server with links and watchdogs; the second
// reading the first one's PV2 through a cross link.
class PlantModel : public ProcTest {
protected:
    void SetUp() override
    {
        ProcTest::SetUp();
        app = &AppAt(AddApp());
        p1 = &app->AddNewProcessor();
        p2 = &app->AddNewProcessor();
        pv1 = &addVar(*p1, "PV1", vrMV);
        pv2 = &addVar(*p1, "PV2", vrMV);
        pv3 = &addVar(*p1, "PV3", vrCV);
        pv4 = &addVar(*p1, "PV4", vrDV);
        // s1 holds PV1, PV2 and PV3. Marking variable 1 essential marks PV2, and after PV1 is
        // deleted the mark follows PV2 to index 0.
        s1 = &addSet(*p1, {0, 1, 2});
        s1->SetEssential(1, true);
        s2 = &addSet(*p1, {0, 3});
        ef = static_cast<TEF*>(p1->AddRegisteredComponent(ctEF));
        // Formula settings are given as text. pvorder lists variable Orders separated by spaces,
        // and k gives the weights of slots 1 and 2. PrepareProcessors turns the Orders into
        // variable indices.
        ef->SetAttr("pvnum", "2");
        ef->SetAttr("pvorder", IntToText(pv1->Order) + " " + IntToText(pv2->Order));
        ef->SetAttr("k", "2 3");
        ef->outputorder = pv3->Order;
        tune = static_cast<TTune*>(p1->AddRegisteredComponent(ctTune));
        // The configuration is bound to set 0 (s1). Its inputs become the two MVs and its output
        // the CV PV3.
        tune->BindToVarSet(0);
        // Preparation runs before the server, links and watchdogs exist, so it resolves only the
        // children made above.
        app->PrepareProcessors();

        p1->AddServer(skUA);
        addLink(*p1, 0, ldRead, *pv1);
        addLink(*p1, 0, ldWrite, *pv2);
        // This link targets the processor itself (ctProc). It must survive the deletion of
        // variables.
        addLink(*p1, 0, ldWrite, *p1);
        addWatchdog(*p1, 0, *pv1);
        addWatchdog(*p1, 0, *pv2);

        x = &addVar(*p2, "X", vrPOV);
        // The cross link has no server. It copies PV2's procvalue from p1 into X of p2, naming its
        // source by processor Order and component Order.
        cross = &p2->AddLink();
        cross->ComponentOrder = x->Order;
        cross->ComponentType = ctVar;
        cross->Attr = "procvalue";
        cross->OutProcOrder = p1->Order;
        cross->OutOrder = pv2->Order;
        cross->OutAttr = "procvalue";
    }

    TApp* app = nullptr;
    TProc* p1 = nullptr;
    TProc* p2 = nullptr;
    TVar* pv1 = nullptr;
    TVar* pv2 = nullptr;
    TVar* pv3 = nullptr;
    TVar* pv4 = nullptr;
    TVar* x = nullptr;
    TVarSet* s1 = nullptr;
    TVarSet* s2 = nullptr;
    TEF* ef = nullptr;
    TTune* tune = nullptr;
    TMivoLink* cross = nullptr;
};

TEST_F(PlantModel, BuiltInMemoryWithResolvedReferences)
{
    // Formula slots are counted from 1: slot 1 holds variable index 0 (PV1) and slot 2 holds index
    // 1 (PV2).
    EXPECT_EQ(ef->pvid[1], 0);
    EXPECT_EQ(ef->pvid[2], 1);
    EXPECT_EQ(ef->outputid, 2);
    EXPECT_EQ(s1->mvn, 2);
    EXPECT_EQ(s1->cvn, 1);
    EXPECT_EQ(tune->HVN, 2);
    EXPECT_EQ(tune->VVN, 1);
    EXPECT_EQ(tune->VVID[1], 2);

    // The value is written with a decimal comma and arrives in X as 12.5 once the application is
    // active and the cross links are copied.
    pv2->SetAttr("procvalue", "12,5");
    app->ForceActive();
    app->CopyCrossLinks();
    EXPECT_DOUBLE_EQ(x->procvalue, 12.5);
}

// Deleting PV1 shifts every later variable down by one index. Every child that refers to variables
// is renumbered, and entries naming PV1 are dropped.
TEST_F(PlantModel, DeletingVariableZeroReindexesEveryDependent)
{
    const std::int32_t goneOrder = pv1->Order;
    p1->DeleteVariable(0);

    ASSERT_EQ(p1->GetVarCount(), 3);
    EXPECT_EQ(p1->VarAt(0).Name, "PV2");
    EXPECT_EQ(app->ComponentByOrder(goneOrder), nullptr);

    // Formula: the slot of PV1 is gone, PV2 moved to slot 1 with its weight.
    EXPECT_EQ(ef->pvnum, 1);
    EXPECT_EQ(ef->pvorder[1], pv2->Order);
    EXPECT_EQ(ef->pvid[1], 0);
    EXPECT_EQ(ef->k[1], 3.0);
    EXPECT_EQ(ef->outputid, 1); // PV3

    // Sets: members by their new indices, essential marks with them.
    ASSERT_EQ(s1->varn, 2);
    EXPECT_EQ(s1->MemberIndex[1], 0);
    EXPECT_EQ(s1->MemberIndex[2], 1);
    EXPECT_TRUE(s1->IsEssential(0));
    EXPECT_FALSE(s1->IsEssential(1));
    // s2 held {PV1, PV4}. Only PV4 is left, now at index 2 instead of 3.
    ASSERT_EQ(s2->varn, 1);
    EXPECT_EQ(s2->MemberIndex[1], 2);
    EXPECT_EQ(s2->MemberOrder[1], pv4->Order);

    // Configuration: one MV input left, the CV output at its new index.
    EXPECT_EQ(tune->HVN, 1);
    EXPECT_EQ(tune->HVID[1], 0);
    EXPECT_EQ(tune->HVOrder[1], pv2->Order);
    EXPECT_EQ(tune->VVN, 1);
    EXPECT_EQ(tune->VVID[1], 1);

    // Links and watchdogs of PV1 are gone; the processor's own link stays.
    ASSERT_EQ(p1->GetLinkCount(), 2);
    EXPECT_EQ(p1->LinkAt(0).ComponentOrder, pv2->Order);
    EXPECT_EQ(p1->LinkAt(0).GetComponentID(), 0);
    EXPECT_EQ(p1->LinkAt(1).ComponentType, ctProc);
    ASSERT_EQ(p1->GetWDLinkCount(), 1);
    EXPECT_EQ(p1->WDLinkAt(0).GetVarID(), 0);

    // The cross link of the other processor still reads PV2.
    ASSERT_EQ(p2->GetLinkCount(), 1);
    pv2->SetAttr("procvalue", "7");
    app->ForceActive();
    app->CopyCrossLinks();
    EXPECT_DOUBLE_EQ(x->procvalue, 7.0);
}

// A cross link reads the named processor, one of its children or the
// application. A variable of another processor is not read: looked up by its
// index in the named processor, it would give the value of whichever
// variable sits there.
TEST_F(PlantModel, CrossLinkSourcesAreTheNamedProcessorItsChildrenAndTheApplication)
{
    // The stray link names p2 as the source processor but PV1's Order. It must not deliver p2's
    // variable 0 (X, value 3), so Y stays 0.
    TVar& y = addVar(*p2, "Y", vrPOV);
    TMivoLink& stray = p2->AddLink();
    stray.ComponentOrder = y.Order;
    stray.ComponentType = ctVar;
    stray.Attr = "procvalue";
    stray.OutProcOrder = p2->Order;
    stray.OutOrder = pv1->Order; // variable 0 of p1; variable 0 of p2 is X
    stray.OutAttr = "procvalue";
    pv1->SetAttr("procvalue", "9");
    pv2->SetAttr("procvalue", "3");
    app->CurTime = 42.5;
    app->ForceActive();

    app->CopyCrossLinks();
    EXPECT_DOUBLE_EQ(x->procvalue, 3.0);
    EXPECT_EQ(y.procvalue, 0.0) << "X's value is no value of PV1";
    EXPECT_NE(stray.Value, "3");

    // An application Order as the source reads an application attribute. curtime 42.5 arrives as
    // the text "42.5" and as the number in X.
    cross->OutOrder = app->Order;
    cross->OutAttr = "curtime";
    app->CopyCrossLinks();
    EXPECT_EQ(cross->Value, "42.5");
    EXPECT_DOUBLE_EQ(x->procvalue, 42.5);
}

// ResetRunState clears run-time flags and performance figures across the processor, its sets and
// its formulas at once.
TEST_F(PlantModel, RunStateResetAfterLoading)
{
    p1->goproc = true;
    p1->kpipr = 80;
    s1->kpivs = 50;
    ef->optimizationactive = true;
    p1->ResetRunState();
    EXPECT_FALSE(p1->goproc);
    EXPECT_EQ(p1->kpipr, 0.0);
    EXPECT_EQ(s1->kpivs, 0.0);
    EXPECT_FALSE(ef->optimizationactive);
}

// An index past the end, -1, or one past the last variable is ignored without changing any count.
TEST_F(PlantModel, DeletingOtherChildrenUnregistersThemAndIgnoresBadIndices)
{
    const std::int32_t setOrder = s1->Order;
    p1->DeleteChild(5, ctVarSet);
    p1->DeleteChild(-1, ctVarSet);
    p1->DeleteVariable(p1->GetVarCount());
    EXPECT_EQ(p1->GetVarSetCount(), 2);
    EXPECT_EQ(p1->GetVarCount(), 4);

    // The set's registry entry goes with it. s2 moves up to index 0, which IndexOfOrder reports by
    // its Order.
    p1->DeleteChild(0, ctVarSet);
    EXPECT_EQ(p1->GetVarSetCount(), 1);
    EXPECT_EQ(app->ComponentByOrder(setOrder), nullptr);
    EXPECT_EQ(p1->IndexOfOrder(s2->Order), 0);

    // Clearing everything leaves no registry entry behind but the processors.
    p1->DeleteAllChildren();
    for (const auto& [order, c] : app->Registry)
        EXPECT_TRUE(c == app || c == p1 || c == p2 || c->Parent == p2) << order;
    EXPECT_EQ(p1->GetServerCount(), 0);
    EXPECT_EQ(p1->GetLinkCount(), 0);
}

TEST_F(PlantModel, InactiveSwitchesOffSetsAndFormulasAndWritesTheControlGroups)
{
    app->SetActMode(cmActive);
    // A processor cannot go from Inactive straight to Active, so it passes through Standby first.
    p1->SetActMode(cmStandby);
    p1->SetActMode(cmActive);
    p1->SetReqMode(cmActive);
    for (TMivoComponent* c : std::vector<TMivoComponent*>{s1, s2, ef})
        c->ForceActive();
    s1->SetStatus(2); // kept
    s2->SetStatus(1);
    ef->SetStatus(12); // kept
    p1->kpipr = 50;
    // The recorded calls are cleared so that the check below sees only what the change to Inactive
    // does.
    calls.clear();

    // Requesting Inactive sets the processor's Status to 0 and zeroes kpipr. Sets and formulas are
    // forced Inactive in both modes; statuses 2 and 12 are kept while status 1 becomes 0. The
    // control group and then the watchdog group are written.
    p1->SetReqMode(cmInactive);
    EXPECT_EQ(p1->ActMode, cmInactive);
    EXPECT_EQ(p1->Status, 0);
    EXPECT_EQ(s1->ActMode, cmInactive);
    EXPECT_EQ(s1->ReqMode, cmInactive);
    EXPECT_EQ(s2->ActMode, cmInactive);
    EXPECT_EQ(ef->ActMode, cmInactive);
    EXPECT_EQ(s1->Status, 2);
    EXPECT_EQ(s2->Status, 0);
    EXPECT_EQ(ef->Status, 12);
    EXPECT_EQ(p1->kpipr, 0.0);
    EXPECT_EQ(p1->WDProc->IsAliveLink.Status, lsUnused);
    EXPECT_EQ(writes(), (std::vector<std::string>{"WriteControlGroup", "WriteWDGroup"}));

    // Nothing below an Inactive processor may become Active.
    s1->SetActMode(cmActive);
    pv1->SetActMode(cmActive);
    EXPECT_EQ(s1->ActMode, cmInactive);
    EXPECT_EQ(pv1->ActMode, cmInactive);
}

// A script switched on under the processor is switched off with it, like sets and formulas.
TEST_F(PlantModel, AnInactiveProcessorLeavesNoScriptShowingActive)
{
    app->SetActMode(cmActive);
    p1->SetActMode(cmStandby);
    p1->SetActMode(cmActive);
    p1->SetReqMode(cmActive);
    auto* script = p1->AddRegisteredComponent(ctScript);
    script->SetName("Скрипт");
    script->ForceActive();
    p1->SetReqMode(cmInactive);
    EXPECT_EQ(p1->ActMode, cmInactive);
    EXPECT_EQ(script->ActMode, cmInactive);
}

// Standby sets Status 1 and switches off only the MVs (PV1, PV2). The CV and the DV stay Active.
TEST_F(PlantModel, StandbyDropsTheMVsOnly)
{
    app->SetActMode(cmActive);
    p1->SetActMode(cmStandby);
    p1->SetActMode(cmActive);
    for (TVar* v : {pv1, pv2, pv3, pv4})
        v->ForceActive();
    p1->SetActMode(cmStandby);
    EXPECT_EQ(p1->Status, 1);
    EXPECT_EQ(pv1->ActMode, cmInactive);
    EXPECT_EQ(pv2->ActMode, cmInactive);
    EXPECT_EQ(pv3->ActMode, cmActive);
    EXPECT_EQ(pv4->ActMode, cmActive);
}

// With vsessential set, the set going Inactive sets the processor's modes to Inactive and its
// Status to 5, and requests its MV members off as well.
TEST_F(PlantModel, AnEssentialSetGoingInactiveSwitchesItsProcessorOff)
{
    app->SetActMode(cmActive);
    p1->SetActMode(cmStandby);
    s1->vsessential = 1;
    s1->ForceActive();
    s1->SetReqMode(cmInactive);
    EXPECT_EQ(p1->ActMode, cmInactive);
    EXPECT_EQ(p1->ReqMode, cmInactive);
    EXPECT_EQ(p1->Status, 5);
    EXPECT_EQ(pv1->ReqMode, cmInactive); // MV requested off with the set
}

// When the application is Inactive the processor may only go Inactive. When the application is in
// Standby, Inactive to Standby is allowed but Standby to Active is not. When the application is
// Active, Active must be reached from Standby, not from Inactive.
TEST_F(ProcTest, ActualModeRules)
{
    TApp& app = AppAt(AddApp());
    TProc& p = app.AddNewProcessor();
    struct Case {
        TComponentMode app;
        TComponentMode from;
        TComponentMode to;
        bool allowed;
    } cases[] = {
        {cmInactive, cmInactive, cmStandby, false}, {cmInactive, cmActive, cmStandby, false},
        {cmInactive, cmActive, cmInactive, true},   {cmStandby, cmInactive, cmStandby, true},
        {cmStandby, cmStandby, cmActive, false},    {cmActive, cmInactive, cmActive, false},
        {cmActive, cmInactive, cmStandby, true},    {cmActive, cmStandby, cmActive, true},
        {cmActive, cmActive, cmStandby, true},
    };
    for (const auto& c : cases) {
        app.ActMode = c.app;
        p.ActMode = c.from;
        p.SetActMode(c.to);
        // A refused change leaves ActMode at its old value, so each case checks either the new or
        // the old mode.
        EXPECT_EQ(p.ActMode, c.allowed ? c.to : c.from) << int(c.app) << int(c.from) << int(c.to);
    }
}

// Going Inactive resets Status 1 and 3 to 0 and keeps 2, 4, 5 and 6. ForceActive before each case
// makes the change to Inactive actually happen.
TEST_F(ProcTest, StatusOnGoingInactive)
{
    TApp& app = AppAt(AddApp());
    TProc& p = app.AddNewProcessor();
    const std::pair<std::uint8_t, std::uint8_t> cases[] = {{1, 0}, {2, 2}, {3, 0}, {4, 4}, {5, 5}, {6, 6}};
    for (const auto& [before, after] : cases) {
        p.ForceActive();
        p.SetStatus(before);
        p.SetActMode(cmInactive);
        EXPECT_EQ(p.Status, after) << int(before);
    }
}

// New children are named by kind and the running count: PV1 to PV3, "Формула 3", "Скрипт 1".
// AddComponent leaves Order at -1, while AddComponentIndex registers the child and returns its
// index.
TEST_F(ProcTest, ChildrenAreNamedByKindAndCount)
{
    TApp& app = AppAt(AddApp());
    TProc& p = app.AddNewProcessor();
    for (int i = 0; i < 3; ++i)
        p.AddComponent(ctVar);
    EXPECT_EQ(p.VarAt(0).Name, "PV1");
    EXPECT_EQ(p.VarAt(2).Name, "PV3");
    EXPECT_EQ(p.VarAt(2).Order, -1); // not registered
    p.AddComponent(ctEF);
    p.AddComponent(ctEF);
    EXPECT_EQ(p.AddComponentIndex(ctEF), 2);
    EXPECT_EQ(p.EFAt(2).Name, "Формула 3");
    EXPECT_EQ(app.ComponentByOrder(p.EFAt(2).Order), &p.EFAt(2));
    p.AddComponent(ctScript);
    EXPECT_EQ(p.ScriptAt(0).Name, "Скрипт 1");

    // Processors, applications and the unknown kind 9 cannot be children, and the count of an
    // impossible kind is -1. An index past the end throws EListIndexError.
    EXPECT_EQ(p.AddComponent(ctProc), nullptr);
    EXPECT_EQ(p.AddComponent(ctApp), nullptr);
    EXPECT_EQ(p.AddRegisteredComponent(9), nullptr);
    EXPECT_EQ(p.GetChildCount(ctProc), -1);
    EXPECT_EQ(p.GetChildCount(ctVar), 3);
    EXPECT_THROW(p.VarAt(3), EListIndexError);
    EXPECT_THROW(p.GetChildAttrText(ctVar, 7, "name"), EListIndexError);
}

// The operand is split at its first dot into a name and an attribute. Variables are searched
// before formulas and sets, and rule sets before scripts.
TEST_F(ProcTest, ResolveOperand)
{
    TApp& app = AppAt(AddApp());
    TProc& p = app.AddNewProcessor();
    // With 31 characters, the name is longer than the 30 characters an attribute keeps, as the
    // last case shows.
    const std::string longName(31, 'L');
    const std::pair<TComponentType, const char*> children[] = {
        {ctVar, "Flow"},     {ctVar, "FLOW"},       {ctVar, "Расход"},    {ctVar, "a"},
        {ctEF, "flow"},      {ctEF, "Качество"},    {ctEF, "Качество"},   {ctVarSet, "Tank"},
        {ctVarSet, "Tank"},  {ctVarSet, "Расход2"}, {ctRuleSet, "Rules"}, {ctScript, "calc"},
        {ctScript, "Rules"}, {ctEF, longName.c_str()},
    };
    for (const auto& [type, name] : children)
        p.AddComponent(type)->SetName(name);
    p.VarAt(2).SetName("Расход");

    struct Case {
        std::string operand;
        std::int32_t index;
        TComponentType type;
        std::string attr;
    } cases[] = {
        {"flow.procvalue", 0, ctVar, "procvalue"},
        {"FLOW", 0, ctVar, ""},
        {"Расход.sv", 2, ctVar, "sv"},
        {"расход.sv", -1, 99, "sv"}, // Cyrillic letters match in case only
        {"Качество.output", 2, ctEF, "output"}, // last formula of that name
        {"tank", 1, ctVarSet, ""},              // last set of that name
        {"RULES.x", 0, ctRuleSet, "x"},         // rule sets before scripts
        {"Calc.a.b", 0, ctScript, "a.b"},
        {"a", -1, 99, ""}, // one character: no name
        {"a.b", 3, ctVar, "b"},
        {"", -1, 99, ""},
        {"nothing.value", -1, 99, "value"},
        {std::string(31, 'l') + ".c", 3, ctEF, "c"}, // formulas compare the whole name
        {"x." + std::string(40, 'y'), -1, 99, std::string(30, 'y')},
    };
    for (const auto& c : cases) {
        // Type, index and attribute are preset to odd values so the cases show which outputs
        // ResolveOperand writes on failure.
        TComponentType type = 99;
        std::int32_t index = 42;
        std::string attr = "?";
        p.ResolveOperand(c.operand, type, index, attr);
        EXPECT_EQ(index, c.index) << c.operand;
        EXPECT_EQ(type, c.type) << c.operand;
        EXPECT_EQ(attr, c.attr) << c.operand;
    }
    EXPECT_EQ(p.IndexOfVarByName(std::string(31, 'L')), -1);
    EXPECT_EQ(p.OrderOfVarByName("nothing"), -1);
}

// Children are addressed by kind and index. Kind ctProc with index 0 reaches the processor itself
// and ctApp its application. A missing tune reads as 0 and a missing mnemo as empty text.
TEST_F(ProcTest, TypedAttributeAccessOfChildren)
{
    TApp& app = AppAt(AddApp());
    TProc& p = app.AddNewProcessor();
    app.TimeStep = 2.5;
    p.AddRegisteredComponent(ctVar);
    p.AddRegisteredComponent(ctEF);
    // The decimal comma in "4,5" is read as 4.5.
    p.SetChildAttr(ctVar, 0, "procvalue", "4,5");
    p.SetChildAttr(ctEF, 0, "c", "1.25");
    p.SetChildAttr(ctProc, 0, "vescv", "3");

    EXPECT_EQ(p.GetChildAttrFloat(ctVar, 0, "procvalue"), 4.5);
    EXPECT_EQ(p.GetChildAttrFloat(ctEF, 0, "c"), 1.25);
    EXPECT_EQ(p.GetChildAttrFloat(ctProc, 0, "vescv"), 3.0);
    EXPECT_EQ(p.GetChildAttrFloat(ctApp, 0, "timestep"), 2.5);
    EXPECT_EQ(p.GetChildAttrFloat(ctTune, 0, "x"), 0.0);
    EXPECT_EQ(p.GetChildAttrText(ctMnemo, 0, "name"), "");
    EXPECT_EQ(p.GetComponentAttrText(p.EFAt(0), "name"), "Формула 1");
    // A formula index past the end throws, but GetVarValue returns 0 for a variable index past the
    // end.
    EXPECT_THROW(p.GetChildAttrFloat(ctEF, 1, "c"), EListIndexError);
    EXPECT_EQ(p.GetVarValue(5), 0.0);
}

// Keys are matched without regard to case ("ProcPeriod", "PROCID"). The decimal separator is set
// to a comma for the text values below.
TEST_F(ProcTest, AttributeKeys)
{
    TApp& app = AppAt(AddApp());
    TProc& p = app.AddNewProcessor();
    runtime().decimalSep = ',';

    // Defaults of a new processor.
    struct Case {
        const char* key;
        const char* text;
        double number;
    } defaults[] = {
        {"controlmode", "MAN", 0}, {"procperiod", "1", 1},      {"vescv", "10", 10},
        {"penalty", "15", 15},     {"initinnotozero", "true", 1}, {"procid", "-1", -1},
        {"procperiodsteps", "1", 1}, {"actmode", "Неактивно", 1}, {"status", "Выключен", 0},
        {"pvn", "0", 0},           {"name", "Процессор 1", 0},  {"", "null", 0},
        {"nokey", "null", 0},      {"isalivetag", "", 0},       {"wdserverid", "-1", -1},
    };
    for (const auto& c : defaults) {
        EXPECT_EQ(p.GetAttrText(c.key), c.text) << c.key;
        EXPECT_EQ(p.GetAttrFloat(c.key), c.number) << c.key;
    }

    p.SetAttr("ProcPeriod", "2,5");
    p.SetAttr("PROCID", "7");
    // pvn reflects the variable count and cannot be set; writing 5 changes nothing.
    p.SetAttr("pvn", "5");
    p.SetAttr("controlmode", "1");
    p.SetAttr("goproc", "yes");
    EXPECT_EQ(p.procperiod, 2.5);
    EXPECT_EQ(p.procperiodsteps, 1); // the period alone does not change the steps
    EXPECT_EQ(p.procid, 7);
    EXPECT_EQ(p.GetVarCount(), 0);
    EXPECT_EQ(p.GetAttrText("pvn"), "0");
    // Control mode 1 reads as the text "AUT" but as the value "1". goproc "yes" is stored as 1.
    EXPECT_EQ(p.GetAttrText("controlmode"), "AUT");
    EXPECT_EQ(p.GetAttrValue("controlmode"), "1");
    EXPECT_EQ(p.GetAttrFloat("controlmode"), 1.0);
    EXPECT_EQ(p.GetAttrValue("goproc"), "1");
    // Text that is not a number throws EMivoError, and the previous procid 7 stays.
    EXPECT_THROW(p.SetAttr("procid", "7x"), EMivoError);
    EXPECT_EQ(p.procid, 7);

    // A mode as a number or as its text.
    app.ActMode = cmActive;
    // A mode can be given as its number (2 is Standby) or as its text. reqmode "0" leaves ReqMode
    // at cmActive.
    p.SetAttr("actmode", "2");
    EXPECT_EQ(p.ActMode, cmStandby);
    p.SetAttr("actmode", "Активно");
    EXPECT_EQ(p.ActMode, cmActive);
    p.SetAttr("reqmode", "0");
    EXPECT_EQ(p.ReqMode, cmActive);

    std::string caption = "old";
    TProc::ControlModeCaption(caption, 1);
    EXPECT_EQ(caption, "AUT (по уставке)");
    // An unknown code 7 leaves the caption equal to what code 1 gave.
    TProc::ControlModeCaption(caption, 7);
    EXPECT_EQ(caption, "AUT (по уставке)");
}

TEST_F(ProcTest, AliveDifferenceWraps)
{
    TApp& app = AppAt(AddApp());
    TProc& p = app.AddNewProcessor();
    struct Case {
        std::int32_t isalive, heisalive, alivetime, distance;
    } cases[] = {{3, 9998, 5, 5}, {3, 9998, 2, 9995}, {10, 4, 3, 6}, {4, 10, 3, 6}};
    for (const auto& c : cases) {
        p.isalive = c.isalive;
        p.heisalive = c.heisalive;
        p.alivetime = c.alivetime;
        EXPECT_EQ(p.AliveDifference(), c.distance) << c.isalive << " " << c.heisalive << " " << c.alivetime;
    }
}

TEST_F(ProcTest, WatchdogServerAndTags)
{
    TApp& app = AppAt(AddApp());
    TProc& p = app.AddNewProcessor();
    p.AddServer(skUA);
    p.AddServer(skDA);
    p.SetWDServerID(1);
    EXPECT_EQ(p.GetAttrText("wdserverid"), "1");
    p.SetAttr("isalivetag", "Plant.Alive");
    p.SetAttr("itisalivetag", "Plant.Echo");
    EXPECT_EQ(p.GetIsAliveTag(), "Plant.Alive");
    EXPECT_EQ(p.GetAttrText("itisalivetag"), "Plant.Echo");
    // Once only HeIsAliveLink is moved to server 0, the processor reports no watchdog server (-1)
    // and both tags as empty.
    p.WDProc->HeIsAliveLink.SetServerID(0);
    EXPECT_EQ(p.GetWDServerID(), -1);
    EXPECT_EQ(p.GetAttrText("isalivetag"), "");
    EXPECT_EQ(p.GetAttrText("itisalivetag"), "");
}

TEST_F(ProcTest, AddingServers)
{
    TApp& app = AppAt(AddApp());
    TProc& p = app.AddNewProcessor();
    // An unknown kind gives -1. A new server's index, ServerID and back pointer match where it was
    // added.
    EXPECT_EQ(p.AddServer(3), -1);
    EXPECT_EQ(p.AddServer(skDA), 0);
    EXPECT_EQ(p.AddServer(skUA), 1);
    EXPECT_EQ(p.ServerAt(1).ServerID, 1);
    EXPECT_EQ(p.ServerAt(1).Proc, &p);
    // When the factory for a kind throws, AddServer returns -1 and adds nothing, so the count
    // stays 2.
    RegisterServerKind(skUA, [](TProc&) -> std::unique_ptr<TOPCServer> { throw EMivoError("no library"); });
    EXPECT_EQ(p.AddServer(skUA), -1);
    EXPECT_EQ(p.GetServerCount(), 2);
}

// Deleting server 1 removes its links and watchdogs. Everything on server 2 is renumbered to 1,
// including the watchdog server.
TEST_F(ProcTest, DeletingAServerLeavesNoLinkOnTheWrongServer)
{
    TApp& app = AppAt(AddApp());
    TProc& p = app.AddNewProcessor();
    TVar& v = addVar(p, "V", vrMV);
    for (int i = 0; i < 3; ++i)
        p.AddServer(skUA);
    addLink(p, 0, ldRead, v);
    addLink(p, 1, ldRead, v);
    addLink(p, 2, ldWrite, v);
    addWatchdog(p, 1, v);
    addWatchdog(p, 2, v);
    p.SetWDServerID(2);

    p.DeleteServer(1);
    ASSERT_EQ(p.GetServerCount(), 2);
    EXPECT_EQ(p.ServerAt(1).ServerID, 1);
    ASSERT_EQ(p.GetLinkCount(), 2);
    EXPECT_EQ(p.LinkAt(0).ServerID, 0);
    EXPECT_EQ(p.LinkAt(1).ServerID, 1);
    EXPECT_EQ(p.LinkAt(1).LinkDir, ldWrite);
    ASSERT_EQ(p.GetWDLinkCount(), 1);
    EXPECT_EQ(p.WDLinkAt(0).GetServerID(), 1);
    EXPECT_EQ(p.GetWDServerID(), 1);

    // The old server 2, now 1, is deleted next. It takes the watchdog server with it, which
    // becomes -1.
    p.DeleteServer(1);
    EXPECT_EQ(p.GetWDServerID(), -1);
    EXPECT_EQ(p.GetLinkCount(), 1);
    EXPECT_EQ(p.GetWDLinkCount(), 0);
}

// A watchdog is removed if either of its links sits on the deleted server. "high" stays, and its
// ReqModeLink moves from server 2 to 1.
TEST_F(ProcTest, DeletingAServerTakesAWatchdogWithEitherLinkOnIt)
{
    TApp& app = AppAt(AddApp());
    TProc& p = app.AddNewProcessor();
    TVar& v = addVar(p, "V", vrMV);
    for (int i = 0; i < 3; ++i)
        p.AddServer(skUA);
    // Watchdogs whose two links sit on different servers (edited files).
    TWDLink& split = addWatchdog(p, 0, v);
    split.ReqModeLink.SetServerID(1);
    TWDLink& high = addWatchdog(p, 0, v);
    high.ReqModeLink.SetServerID(2);

    p.DeleteServer(1);
    ASSERT_EQ(p.GetWDLinkCount(), 1);
    EXPECT_EQ(p.WDLinkAt(0).ValueLink.ServerID, 0);
    EXPECT_EQ(p.WDLinkAt(0).ReqModeLink.ServerID, 1);
}

TEST_F(ProcTest, ChangingAServerKindKeepsItsLinksOnIt)
{
    TApp& app = AppAt(AddApp());
    TProc& p = app.AddNewProcessor();
    TVar& v = addVar(p, "V", vrMV);
    p.AddServer(skDA);
    p.AddServer(skDA);
    TMivoLink& on = addLink(p, 1, ldRead, v);
    on.SetTag("ns=3;s=Plant.Flow 1");
    TMivoLink& other = addLink(p, 0, ldRead, v);
    TWDLink& w = addWatchdog(p, 1, v);
    p.SetWDServerID(1);

    // Changing a server's kind keeps its index and ServerID. Links, watchdogs and the processor
    // watchdog on that server switch protocol, and their tag text is kept whole.
    p.ChangeServerKind(1, 3); // unknown kind: nothing
    p.ChangeServerKind(1, skUA);
    EXPECT_EQ(p.ServerAt(1).Protocol, skUA);
    EXPECT_EQ(p.ServerAt(1).ServerID, 1);
    EXPECT_EQ(on.Protocol, lpUA);
    EXPECT_EQ(on.NodeIdToText(), "ns=3;s=Plant.Flow 1"); // blanks inside kept
    EXPECT_EQ(other.Protocol, lpDA);
    EXPECT_EQ(w.GetProtocol(), lpUA);
    EXPECT_EQ(p.WDProc->GetProtocol(), lpUA);

    // A kind that cannot be made leaves the old server in place.
    RegisterServerKind(skUA, [](TProc&) -> std::unique_ptr<TOPCServer> { throw EMivoError("no library"); });
    // A factory that throws leaves the same server object, with its old kind, in place.
    TOPCServer* before = &p.ServerAt(0);
    p.ChangeServerKind(0, skUA);
    EXPECT_EQ(&p.ServerAt(0), before);
    EXPECT_EQ(p.ServerAt(0).Protocol, skDA);
}

TEST_F(ProcTest, ConnectingServers)
{
    TApp& app = AppAt(AddApp());
    TProc& p = app.AddNewProcessor();
    // With no servers ConnectServers fails, opcmode stays false and RePrepare is set again.
    p.RePrepare = false;
    EXPECT_FALSE(p.ConnectServers());
    EXPECT_FALSE(p.opcmode);
    EXPECT_TRUE(p.RePrepare);
    EXPECT_FALSE(p.DisconnectServers());

    alternate = true;
    p.AddServer(skUA); // connects
    p.AddServer(skUA); // does not
    // ConnectServers returns false when any server fails, but opcmode becomes true once one
    // connects. Index 2 does not exist, so ConnectServer(2) fails.
    EXPECT_FALSE(p.ConnectServers());
    EXPECT_TRUE(p.opcmode);
    EXPECT_TRUE(p.ConnectServer(0));
    EXPECT_FALSE(p.ConnectServer(2));
    EXPECT_FALSE(p.CanReconnectServer(0));
    EXPECT_TRUE(p.DisconnectServers());
    EXPECT_FALSE(p.opcmode);
}

// Prepare treats server numbers as counted from 1 only when one of them equals the server count.
// Here index 2 with two servers shifts every link and watchdog down by one.
TEST_F(ProcTest, PrepareRenumbersServersCountedFromOneButKeepsCrossLinks)
{
    TApp& app = AppAt(AddApp());
    TProc& p = app.AddNewProcessor();
    TVar& v = addVar(p, "V", vrMV);
    p.AddServer(skUA);
    p.AddServer(skUA);
    TMivoLink& a = addLink(p, 0, ldRead, v);
    TMivoLink& b = addLink(p, 1, ldWrite, v);
    TMivoLink& c = p.AddLink(); // cross link
    c.ComponentOrder = v.Order;
    c.OutProcOrder = p.Order;
    c.OutOrder = v.Order;
    TWDLink& w = addWatchdog(p, 1, v);
    p.SetWDServerID(0);

    // Numbered from 0: nothing moves.
    p.Prepare();
    EXPECT_EQ(a.ServerID, 0);
    EXPECT_EQ(b.ServerID, 1);
    EXPECT_EQ(w.GetServerID(), 1);
    EXPECT_EQ(p.GetWDServerID(), 0);

    // Numbered from 1 (one of them names index 2): all shift down.
    a.ServerID = 1;
    b.ServerID = 2;
    w.ValueLink.ServerID = w.ReqModeLink.ServerID = 2;
    p.WDProc->IsAliveLink.ServerID = p.WDProc->HeIsAliveLink.ServerID = 1;
    p.Prepare();
    EXPECT_EQ(a.ServerID, 0);
    EXPECT_EQ(b.ServerID, 1);
    EXPECT_EQ(w.GetServerID(), 1);
    EXPECT_EQ(p.GetWDServerID(), 0);
    // The cross link has no server, keeps ServerID -1 and direction ldCross, and its source Orders
    // are not renumbered.
    EXPECT_EQ(c.ServerID, -1);
    EXPECT_EQ(c.LinkDir, ldCross);
    EXPECT_EQ(c.OutProcOrder, p.Order);
    EXPECT_EQ(c.OutOrder, v.Order);
}

TEST_F(ProcTest, PrepareKeepsTheSelectedSetValidAndMarksScripts)
{
    TApp& app = AppAt(AddApp());
    TProc& p = app.AddNewProcessor();
    // With no sets, vsid -1 is left alone.
    p.vsid = -1;
    p.Prepare();
    EXPECT_EQ(p.vsid, -1);

    for (int i = 0; i < 3; ++i)
        p.AddRegisteredComponent(ctVarSet);
    auto* script = static_cast<TScript*>(p.AddRegisteredComponent(ctScript));
    script->Compiled = true;
    p.vsid = 7;
    // An out-of-range vsid of 7 is reset to 0 with the matching vsorder, and every script's
    // Compiled flag is cleared.
    p.Prepare();
    EXPECT_EQ(p.vsid, 0);
    EXPECT_EQ(p.vsorder, p.VarSetAt(0).Order);
    EXPECT_FALSE(script->Compiled);
}

// kpipr is the percentage of variables that are Active: 3 of 4 gives 75. With no variables it
// stays 0.
TEST_F(ProcTest, PerformanceIndex)
{
    TApp& app = AppAt(AddApp());
    TProc& p = app.AddNewProcessor();
    p.CalcKPI();
    EXPECT_EQ(p.kpipr, 0.0);
    for (int i = 0; i < 4; ++i)
        p.AddRegisteredComponent(ctVar);
    TVarSet& s = addSet(p, {0, 1, 2, 3});
    for (int i = 0; i < 3; ++i)
        p.VarAt(i).ForceActive();
    p.CalcKPI();
    EXPECT_DOUBLE_EQ(p.kpipr, 75.0);
    EXPECT_DOUBLE_EQ(s.kpivs, 75.0);
    p.ResetKPI();
    EXPECT_EQ(p.kpipr, 0.0);
    EXPECT_EQ(s.kpivs, 0.0);
}

// Deleting a link or watchdog on a connected server clears its groups first, then attaches them
// again after the removal. A server that is not connected sees no calls.
TEST_F(ProcTest, DeletingLinksOfAConnectedServerRebuildsItsGroupsAroundTheDelete)
{
    TApp& app = AppAt(AddApp());
    TProc& p = app.AddNewProcessor();
    TVar& v = addVar(p, "V", vrMV);
    p.AddServer(skUA);
    p.AddServer(skUA);
    ASSERT_TRUE(p.ServerAt(0).Connect());
    addLink(p, 0, ldRead, v);
    addLink(p, 1, ldRead, v);
    addWatchdog(p, 0, v);
    calls.clear();

    // Only the connected server holds items; they go before the link does.
    p.DeleteLink(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"ClearGroups", "AttachGroups"}));
    EXPECT_EQ(p.GetLinkCount(), 1);

    calls.clear();
    p.DeleteLink(0); // on the server that is not connected
    EXPECT_TRUE(calls.empty());

    calls.clear();
    p.DeleteWDLink(0);
    EXPECT_EQ(calls, (std::vector<std::string>{"ClearGroups", "AttachGroups"}));
    EXPECT_EQ(p.GetWDLinkCount(), 0);
}

} // namespace
} // namespace mivo::test
