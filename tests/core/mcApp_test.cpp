// Applications, their registry of Orders, their processors and their step.
#include "model_fixture.h"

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

using AppTest = ModelTest;

// Default names use the count before adding, so the first application is number 0. After index 0
// is deleted the former second application, the same object, sits at 0, and the next one added is
// again named with 1. An index one past the end is ignored by DeleteApp but throws from AppAt.
TEST_F(AppTest, RegistryNamesByCountBeforeAddingAndShiftsOnDelete)
{
    EXPECT_EQ(AddApp(), 0);
    EXPECT_EQ(AddApp(), 1);
    EXPECT_EQ(AppAt(0).Name, "Приложение 0");
    EXPECT_EQ(AppAt(1).Name, "Приложение 1");

    TApp* second = &AppAt(1);
    DeleteApp(AppCount()); // one past the end: nothing
    DeleteApp(0);
    ASSERT_EQ(AppCount(), 1);
    EXPECT_EQ(&AppAt(0), second);

    EXPECT_EQ(AddApp(), 1);
    EXPECT_EQ(AppAt(1).Name, "Приложение 1"); // two applications may share a default name
    EXPECT_THROW(AppAt(2), EListIndexError);
    EXPECT_THROW(AppAt(-1), EListIndexError);
}

TEST_F(AppTest, RegistryStartsOnceAndFreesEverything)
{
    // An empty registry reports every id as free. A new application holds −1 until its appid is
    // changed to 4, which frees −1 again.
    EXPECT_TRUE(IsAppIDFree(-1));
    InitAppRegistry();
    AddApp();
    InitAppRegistry(); // a second start keeps the list
    EXPECT_EQ(AppCount(), 1);
    EXPECT_FALSE(IsAppIDFree(-1));
    AppAt(0).appid = 4;
    EXPECT_TRUE(IsAppIDFree(-1));
    EXPECT_FALSE(IsAppIDFree(4));

    AddAppWithProcessor();
    // Destroying the registry empties it even when an application still owns a processor.
    DestroyAppRegistry();
    EXPECT_EQ(AppCount(), 0);
}

TEST_F(AppTest, ComponentWritesThroughTheRegistryIgnoreBadIndices)
{
    TApp& app = AppAt(AddApp());
    TProc& p = app.AddNewProcessor();
    p.AddRegisteredComponent(ctScript);
    // The arguments are application index, processor index (−1 for the application itself),
    // component type, index and the attribute to set. The calls with application 1, processor 1 or
    // application −1 name nothing that exists and change nothing, so the processor keeps its
    // default name.
    SetAppComponentAttr(0, -1, ctApp, 0, "comment", "пуск");
    SetAppComponentAttr(0, 0, ctScript, 0, "name", "S");
    SetAppComponentAttr(1, 0, ctProc, 0, "name", "none");
    SetAppComponentAttr(0, 1, ctProc, 0, "name", "none");
    SetAppComponentAttr(-1, 0, ctApp, 0, "comment", "none");
    EXPECT_EQ(app.Comment, "пуск");
    EXPECT_EQ(p.GetChildAttrText(ctScript, 0, "name"), "S");
    EXPECT_EQ(p.Name, "Процессор 1");
}

TEST_F(AppTest, OrdersAreIssuedRaisedAndNeverShared)
{
    TApp& app = AppAt(AddApp());
    // The application is registered under Order 0 itself. AssignOrder hands out the next number
    // after OrderN, and RaiseOrderN only ever increases OrderN.
    EXPECT_EQ(app.Order, 0);
    EXPECT_EQ(app.ComponentByOrder(0), &app);
    EXPECT_EQ(app.OrderN, 0);

    TProc& p = app.AddProcessor();
    app.AssignOrder(p);
    TVar& v = static_cast<TVar&>(*p.AddComponent(ctVar));
    app.AssignOrder(v);
    EXPECT_EQ(p.Order, 1);
    EXPECT_EQ(v.Order, 2);
    EXPECT_EQ(app.OrderN, 2);
    app.RaiseOrderN(1);
    EXPECT_EQ(app.OrderN, 2);
    app.RaiseOrderN(7);
    EXPECT_EQ(app.OrderN, 7);

    // A newcomer with a taken Order loses it; the registered one stays.
    TVar& dup = static_cast<TVar&>(*p.AddComponent(ctVar));
    dup.SetOrder(2);
    app.RegisterComponent(dup);
    // A duplicate is not registered: it is given Order −1 and the registry keeps v.
    EXPECT_EQ(dup.Order, -1);
    EXPECT_EQ(app.ComponentByOrder(2), &v);
    app.UnregisterComponent(dup); // unregistered Order: ignored

    // Unregistering under somebody else's Order fails and removes nothing.
    dup.SetOrder(2);
    // The error names both components, and the registration for Order 2 survives.
    try {
        app.UnregisterComponent(dup);
        FAIL() << "no error";
    } catch (const EMivoError& e) {
        EXPECT_EQ(std::string(e.what()), "Неудачная попытка удалить компонент PV2 c Order 2. С указанным Order "
                                         "зарегистрирован компонент PV1(тип - Переменная)");
    }
    EXPECT_EQ(app.ComponentByOrder(2), &v);
}

TEST_F(AppTest, FindByOrderGivesProcessorAndListPositions)
{
    AddApp();
    // An empty application is added first, so this one sits at index 1, which is what Order 0
    // reports.
    TApp& app = AppAt(AddApp());
    TProc& p1 = app.AddNewProcessor();
    TProc& p2 = app.AddNewProcessor();
    p2.AddRegisteredComponent(ctVar);
    auto* v = p2.AddRegisteredComponent(ctVar);
    auto* ef = p2.AddRegisteredComponent(ctEF);

    struct Case {
        std::int32_t order;
        std::int32_t procIndex;
        std::int32_t index;
    } cases[] = {
        {0, -1, 1}, // the application: its place in the application list
        {-5, -1, -1},
        {999, -1, -1},
        {p1.Order, 0, 0},
        {p2.Order, 1, 1},
        {v->Order, 1, 1},
        {ef->Order, 1, 0},
    };
    for (const auto& c : cases) {
        std::int32_t procIndex = 42;
        std::int32_t index = 42;
        app.FindByOrder(c.order, procIndex, index);
        EXPECT_EQ(procIndex, c.procIndex) << c.order;
        EXPECT_EQ(index, c.index) << c.order;
        EXPECT_EQ(app.IndexByOrder(c.order), c.index) << c.order;
    }
    EXPECT_EQ(p2.GetAppIndex(), 1);
    EXPECT_EQ(p2.GetProcIndex(), 1);
}

TEST_F(AppTest, NewProcessorsAreNamedRegisteredAndWatched)
{
    TApp& app = AppAt(AddApp());
    TProc& p1 = app.AddNewProcessor();
    TProc& p2 = app.AddNewProcessorWithSet();
    EXPECT_EQ(p1.Name, "Процессор 1");
    EXPECT_EQ(p2.Name, "Процессор 2");
    // Both watchdog links of a new processor point at the processor's own Order.
    EXPECT_EQ(p1.WDProc->IsAliveLink.ComponentOrder, p1.Order);
    EXPECT_EQ(p1.WDProc->HeIsAliveLink.ComponentOrder, p1.Order);

    // The "WithSet" variant also creates one var set and one tune bound to it by id 0 and by its
    // Order, all registered.
    ASSERT_EQ(p2.GetVarSetCount(), 1);
    ASSERT_EQ(p2.GetTuneCount(), 1);
    EXPECT_EQ(p2.TuneAt(0).AssociatedVSID, 0);
    EXPECT_EQ(p2.TuneAt(0).AssociatedVSOrder, p2.VarSetAt(0).Order);
    EXPECT_EQ(app.ComponentByOrder(p2.TuneAt(0).Order), &p2.TuneAt(0));
    EXPECT_TRUE(app.StructureChanged);

    const std::int32_t i = AddAppWithProcessor();
    EXPECT_EQ(AppAt(i).ProcCount(), 1);
    EXPECT_TRUE(AppAt(i).StructureChanged);
}

TEST_F(AppTest, DeletingAProcessorUnregistersItsChildrenAndDropsCrossLinksToIt)
{
    TApp& app = AppAt(AddApp());
    TProc& src = app.AddNewProcessor();
    TProc& dst = app.AddNewProcessor();
    auto* srcVar = src.AddRegisteredComponent(ctVar);
    auto* srcSet = src.AddRegisteredComponent(ctVarSet);
    auto* dstVar = dst.AddRegisteredComponent(ctVar);
    // The Orders are copied now because they must be looked up after the components are gone.
    const std::int32_t srcOrders[] = {src.Order, srcVar->Order, srcSet->Order};

    TMivoLink& cross = dst.AddLink();
    cross.ComponentOrder = dstVar->Order;
    cross.ComponentType = ctVar;
    cross.OutProcOrder = src.Order;
    cross.OutOrder = srcVar->Order;
    TMivoLink& own = dst.AddLink();
    own.ComponentOrder = dst.Order;
    own.ComponentType = ctProc;

    app.DeleteProcessor(app.ProcCount()); // out of range: nothing
    EXPECT_EQ(app.ProcCount(), 2);

    // Deleting src unregisters it and its children and drops dst's link that reads from src, while
    // the link to dst itself stays. dst moves to index 0.
    app.DeleteProcessor(0);
    ASSERT_EQ(app.ProcCount(), 1);
    EXPECT_EQ(&app.ProcAt(0), &dst);
    for (std::int32_t order : srcOrders)
        EXPECT_EQ(app.ComponentByOrder(order), nullptr) << order;
    ASSERT_EQ(dst.GetLinkCount(), 1);
    EXPECT_EQ(dst.LinkAt(0).ComponentType, ctProc);
    EXPECT_EQ(app.ComponentByOrder(dstVar->Order), dstVar);
    EXPECT_EQ(dst.GetProcIndex(), 0);
}

TEST_F(AppTest, StepAppliesModeAdvancesTimeAndUsesItsOwnTimeStep)
{
    TApp& a = AppAt(AddApp());
    TApp& b = AppAt(AddApp());
    a.AddNewProcessor();
    b.AddNewProcessor();
    a.TimeStep = 0.5;
    b.TimeStep = 2.0;
    a.StructureChanged = b.StructureChanged = true;

    // Requested Inactive: the step ends at once.
    a.Step();
    EXPECT_EQ(a.CurTime, 0.0);
    EXPECT_FALSE(a.goapp);

    a.SetReqMode(cmActive);
    b.SetReqMode(cmActive);
    // Each Step sets runtime dt to its own application's TimeStep, so ten steps give 10 × 0.5 = 5
    // and 10 × 2 = 20.
    for (int i = 0; i < 10; ++i) {
        a.Step();
        EXPECT_EQ(runtime().dt, 0.5);
        b.Step();
        EXPECT_EQ(runtime().dt, 2.0);
    }
    EXPECT_EQ(a.ActMode, cmActive);
    EXPECT_DOUBLE_EQ(a.CurTime, 5.0);
    EXPECT_EQ(a.TimeCounter, 0.0);
    EXPECT_TRUE(a.goapp);
    // An active step clears StructureChanged.
    EXPECT_FALSE(a.StructureChanged);
    EXPECT_DOUBLE_EQ(b.CurTime, 20.0);

    // No processor: no time passes.
    TApp& empty = AppAt(AddApp());
    empty.SetReqMode(cmActive);
    empty.Step();
    EXPECT_EQ(empty.ActMode, cmActive);
    EXPECT_EQ(empty.CurTime, 0.0);
}

// Keys are matched without regard to case. Text is formatted (four decimals with the comma
// separator, booleans as words), while Value is the full stored form. Unknown and empty keys give
// "null" and 0. The read-only "filestr" ignores its SetAttr and reads empty.
TEST_F(AppTest, AttributeKeys)
{
    TApp& app = AppAt(AddApp());
    app.AddNewProcessor();
    app.TimeStep = 1.0 / 3.0;
    app.SetAttr("AppID", "12");
    app.SetAttr("GoApp", "t");
    app.SetAttr("packetgo", "0");
    app.SetAttr("filestr", "x.json"); // read-only
    app.SetAttr("Name", "Установка");

    struct Case {
        const char* key;
        const char* text;
        const char* value;
        double number;
    } cases[] = {
        {"name", "Установка", "Установка", 0},
        {"APPID", "12", "12", 12},
        {"procn", "1", "1", 1},
        {"filestr", "", "", 0},
        {"TimeStep", "0,3333", "0,3333333333333333", 1.0 / 3.0},
        {"TIMEUNIT", "мин", "мин", 0},
        {"goapp", "true", "1", 1},
        {"packetgo", "false", "0", 0},
        {"actmode", "1", "1", 1},
        {"status", "0", "0", 0},
        {"unknown", "null", "null", 0},
        {"", "null", "null", 0},
    };
    runtime().decimalSep = ',';
    for (const auto& c : cases) {
        EXPECT_EQ(app.GetAttrText(c.key), c.text) << c.key;
        EXPECT_EQ(app.GetAttrValue(c.key), c.value) << c.key;
        EXPECT_DOUBLE_EQ(app.GetAttrFloat(c.key), c.number) << c.key;
    }
    // A value that is not a number throws and leaves appid at 12.
    EXPECT_THROW(app.SetAttr("appid", "x"), EMivoError);
    EXPECT_EQ(app.appid, 12);
}

TEST_F(AppTest, ModesCascadeToProcessors)
{
    TApp& app = AppAt(AddApp());
    TProc& p1 = app.AddNewProcessor();
    TProc& p2 = app.AddNewProcessor();
    TProc& p3 = app.AddNewProcessor();
    alternate = true;
    p1.AddServer(skUA); // connects
    p2.AddServer(skUA); // does not

    // Going Active sets Status 1 and switches opcmode only on the processor whose server connects.
    app.SetActMode(cmActive);
    EXPECT_EQ(app.Status, 1);
    EXPECT_TRUE(p1.opcmode);
    EXPECT_FALSE(p2.opcmode);

    // Processors never rise above the application; Standby leads to Active.
    for (TProc* p : {&p1, &p2, &p3})
        p->SetActMode(cmStandby);
    for (TProc* p : {&p1, &p2}) {
        p->SetActMode(cmActive);
        p->SetReqMode(cmActive);
    }
    p3.SetReqMode(cmInactive);
    p3.ForceActive();
    p3.ReqMode = cmInactive;
    ASSERT_EQ(p1.ActMode, cmActive);

    // "actmode" 2: Active processors not requested Inactive follow into Standby.
    app.SetAttr("actmode", "2");
    EXPECT_EQ(app.ActMode, cmStandby);
    EXPECT_EQ(app.Status, 2);
    EXPECT_EQ(p1.ActMode, cmStandby);
    EXPECT_EQ(p1.ReqMode, cmStandby);
    EXPECT_EQ(p2.ActMode, cmStandby);
    EXPECT_EQ(p3.ActMode, cmActive); // requested Inactive: left to its own request
    p1.SetActMode(cmActive);
    EXPECT_EQ(p1.ActMode, cmStandby);

    // A requested Standby passes only to processors requested Active.
    p2.ReqMode = cmActive;
    app.SetReqMode(cmStandby);
    EXPECT_EQ(p2.ReqMode, cmStandby);

    // Requested Inactive takes effect at once, everywhere; kept statuses stay.
    p1.SetStatus(4);
    p2.SetStatus(3);
    app.SetReqMode(cmInactive);
    EXPECT_EQ(app.ActMode, cmInactive);
    EXPECT_EQ(app.Status, 0);
    for (TProc* p : {&p1, &p2, &p3}) {
        EXPECT_EQ(p->ActMode, cmInactive);
        EXPECT_EQ(p->ReqMode, cmInactive);
        EXPECT_FALSE(p->opcmode);
    }
    EXPECT_EQ(p1.Status, 4);
    EXPECT_EQ(p2.Status, 0);
    EXPECT_FALSE(p1.ServerAt(0).Connected);
    p1.SetActMode(cmStandby);
    EXPECT_EQ(p1.ActMode, cmInactive);
}

TEST_F(AppTest, DirectSwitchesSetEveryModeWithoutChecks)
{
    TApp& app = AppAt(AddApp());
    TProc& p = app.AddNewProcessorWithSet();
    p.AddRegisteredComponent(ctVar);
    p.AddRegisteredComponent(ctEF);
    p.AddServer(skUA);
    p.ConnectServers();
    // The direct switches reach the processor, variable, var set, formula and tune alike, setting
    // both ActMode and ReqMode.
    const std::vector<TMivoComponent*> all = {&p, &p.VarAt(0), &p.VarSetAt(0), &p.EFAt(0), &p.TuneAt(0)};
    app.ActivateAll();
    EXPECT_EQ(app.ActMode, cmActive);
    for (TMivoComponent* c : all) {
        EXPECT_EQ(c->ActMode, cmActive) << c->Name;
        EXPECT_EQ(c->ReqMode, cmActive) << c->Name;
    }
    // The earlier calls are cleared so that only DeactivateAll's plant writes are compared.
    calls.clear();
    app.DeactivateAll();
    EXPECT_EQ(app.ActMode, cmInactive);
    for (TMivoComponent* c : all)
        EXPECT_EQ(c->ActMode, cmInactive) << c->Name;
    // The control and watchdog groups tell the plant the modes it now holds;
    // the disconnection writes the control group once more.
    EXPECT_EQ(writes(), (std::vector<std::string>{"WriteControlGroup", "WriteWDGroup", "WriteControlGroup"}));
    EXPECT_FALSE(p.ServerAt(0).Connected);
}

} // namespace
} // namespace mivo::test
