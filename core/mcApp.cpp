/*
 * TApp is the root component of one application. It hands out Order numbers from OrderN, keeps a
 * map from each Order to its component, and owns its processors. A processor's Order reaches its
 * watchdog and its outgoing links. Step copies the requested mode into the actual mode, prepares
 * the processors again when StructureChanged is set, and then cycles each processor in list order.
 * Mode changes on the application are passed down to the processors through OnActModeChanged and
 * OnReqModeChanged.
 */
#include "core/mcApp.h"

#include "calc/mcTune.h"

#include "core/mcCreate.h"
#include "core/mcError.h"
#include "core/mcProc.h"
#include "core/uAttrTable.h"
#include "core/uUtils.h"
#include "plant/mcLink.h"

namespace mivo {

TApp::TApp() : TMivoComponent(ctApp, nullptr)
{
    // SetOrder accepts only 0 for an application, so the application always holds key 0 in its own
    // registry. OrderN starts at 0, so the first NextOrder call returns 1.
    SetOrder(0);
    OrderN = 0;
    RegisterComponent(*this);
}

TApp::~TApp()
{
    // The processors unregister their children while the registry still exists.
    for (auto& p : Procs)
        p.reset();
    // Each processor is reset first so it can unregister its children while the registry is still
    // there. The registry is cleared only after that.
    Procs.clear();
    Registry.clear();
}

// Pre-increment, so the counter always holds the last number handed out. Numbers are not reused
// after a component is removed.
std::int32_t TApp::NextOrder() { return ++OrderN; }

void TApp::AssignOrder(TMivoComponent& component)
{
    component.SetOrder(NextOrder());
    RegisterComponent(component);
}

// Only raises the counter and never lowers it. With OrderN at 7, n = 5 leaves it at 7, while n = 9
// makes the next NextOrder return 10.
void TApp::RaiseOrderN(std::int32_t n)
{
    if (n >= OrderN)
        OrderN = n;
}

void TApp::RegisterComponent(TMivoComponent& component)
{
    // An Order of -1 means no number yet, and such a component stays out of the map.
    if (component.Order <= -1)
        return;
    // On a duplicate, the component already in the map keeps the slot. The newcomer's Order is
    // changed to -1, so callers must read Order again after registering.
    if (Registry.count(component.Order) != 0) {
        component.SetOrder(-1);
        return;
    }
    Registry[component.Order] = &component;
}

void TApp::UnregisterComponent(TMivoComponent& component)
{
    const auto it = Registry.find(component.Order);
    // An Order that is not in the map is ignored without error.
    if (it == Registry.end())
        return;
    // The slot belongs to another component. The throw leaves the map unchanged and names both
    // components.
    if (it->second != &component) {
        const TMivoComponent& other = *it->second;
        throw EMivoError("Неудачная попытка удалить компонент " + component.Name + " c Order " +
                         IntToText(component.Order) + ". С указанным Order зарегистрирован компонент " + other.Name +
                         "(тип - " + ComponentTypeText(other.ComponentType) + ")");
    }
    Registry.erase(it);
}

TMivoComponent* TApp::ComponentByOrder(std::int32_t order) const
{
    const auto it = Registry.find(order);
    return it == Registry.end() ? nullptr : it->second;
}

// Both outputs start at -1 and keep that value for any order that is not found. For Order 0 (the
// application), procIndex stays -1 and index is this application's position in runtime().Apps. For
// a processor, both outputs are its position in Procs. For any other component, procIndex is its
// parent's position and index is its place among that parent's children.
void TApp::FindByOrder(std::int32_t order, std::int32_t& procIndex, std::int32_t& index) const
{
    procIndex = -1;
    index = -1;
    if (order < 0)
        return;
    if (order == 0) {
        const auto& apps = runtime().Apps;
        for (std::size_t i = 0; i < apps.size(); ++i)
            if (apps[i].get() == this)
                index = static_cast<std::int32_t>(i);
        return;
    }
    const TMivoComponent* c = ComponentByOrder(order);
    // The application has no parent, and unregistered or unknown orders give nullptr, so both
    // outputs stay -1.
    if (!c || !c->Parent)
        return;
    auto procPosition = [this](const TMivoComponent* p) {
        for (std::size_t i = 0; i < Procs.size(); ++i)
            if (Procs[i].get() == p)
                return static_cast<std::int32_t>(i);
        return -1;
    };
    if (c->ComponentType == ctProc) {
        procIndex = index = procPosition(c);
        return;
    }
    procIndex = procPosition(c->Parent);
    // When the parent is not one of this application's processors, index stays -1.
    if (procIndex >= 0)
        index = Procs[static_cast<std::size_t>(procIndex)]->ChildIndex(*c);
}

void TApp::FindComponent(const TMivoComponent& component, std::int32_t& procIndex, std::int32_t& index) const
{
    FindByOrder(component.Order, procIndex, index);
}

std::int32_t TApp::IndexByOrder(std::int32_t order) const
{
    std::int32_t procIndex = -1;
    std::int32_t index = -1;
    FindByOrder(order, procIndex, index);
    return index;
}

TProc& TApp::ProcAt(std::int32_t i) const
{
    if (i < 0 || i >= ProcCount())
        throw EListIndexError("Индекс процессора вне списка: " + IntToText(i));
    return *Procs[static_cast<std::size_t>(i)];
}

TProc& TApp::AddProcessor()
{
    // The new processor gets no Order and is not registered; AddNewProcessor does both.
    Procs.push_back(std::make_unique<TProc>(this));
    return *Procs.back();
}

TProc& TApp::AddNewProcessor()
{
    TProc& p = AddProcessor();
    AssignOrder(p);
    p.WDProc->SetProcOrder(p.Order);
    // The number in the name is the count after the push, so the third processor is named
    // "Процессор 3". After a deletion, a later name can repeat an existing one.
    p.SetName("Процессор " + IntToText(ProcCount()));
    return p;
}

TProc& TApp::AddNewProcessorWithSet()
{
    TProc& p = AddNewProcessor();
    p.AddRegisteredComponent(ctVarSet);
    auto* tune = static_cast<TTune*>(p.AddRegisteredComponent(ctTune));
    // The tune is bound to the last variable set, which is the one added just above.
    // StructureChanged makes the next Step prepare the processors again.
    tune->BindToVarSet(p.GetVarSetCount() - 1);
    StructureChanged = true;
    return p;
}

void TApp::DeleteProcessor(std::int32_t i)
{
    // An index out of range is ignored without error.
    if (i < 0 || i >= ProcCount())
        return;
    const std::int32_t order = Procs[static_cast<std::size_t>(i)]->Order;
    // Links in every processor, including the one being deleted, that read from the deleted
    // processor are removed first. Walking k downward keeps the indices not yet visited valid
    // while DeleteLink removes entries.
    for (auto& p : Procs)
        for (std::int32_t k = p->GetLinkCount() - 1; k >= 0; --k)
            if (p->LinkAt(k).OutProcOrder == order)
                p->DeleteLink(k);
    // The processor is unregistered before it is destroyed, while its Order and identity are still
    // valid. The Order numbers of the other processors do not change.
    UnregisterComponent(*Procs[static_cast<std::size_t>(i)]);
    Procs[static_cast<std::size_t>(i)].reset();
    Procs.erase(Procs.begin() + i);
}

void TApp::ClearProcessors()
{
    for (auto& p : Procs)
        p.reset();
    Procs.clear();
}

void TApp::Step()
{
    SetActMode(ReqMode);
    // When the application is inactive or has no processors, the step returns before goapp is
    // touched.
    if (ActMode == cmInactive || Procs.empty())
        return;
    goapp = false;
    // This application's time step holds while its processors run.
    runtime().dt = TimeStep;
    if (StructureChanged)
        PrepareProcessors();
    RunProcessors();
    goapp = true;
}

void TApp::RunProcessors()
{
    // CurTime advances by one TimeStep before the processors run, so they see the time at the end
    // of this step.
    CurTime += TimeStep;
    TimeCounter = 0.0;
    SetActMode(ReqMode);
    runtime().dt = TimeStep;
    // Each processor finishes its Cycle and then its CalcKPI before the next processor starts.
    for (auto& p : Procs) {
        p->Cycle();
        p->CalcKPI();
    }
}

void TApp::PrepareProcessors()
{
    runtime().dt = TimeStep;
    for (auto& p : Procs)
        p->Prepare();
    // The flag is cleared only after every Prepare has returned. If one throws, the flag stays set
    // and the next Step prepares all of them again.
    StructureChanged = false;
}

void TApp::CopyCrossLinks()
{
    if (ActMode == cmInactive)
        return;
    for (auto& p : Procs)
        p->CopyCrossLinks();
}

void TApp::ActivateAll()
{
    ForceActive();
    for (auto& p : Procs)
        p->ActivateAll();
}

void TApp::DeactivateAll()
{
    ForceInactive();
    for (auto& p : Procs)
        p->DeactivateAll();
}

void TApp::StopAll()
{
    // ForceInactive sets both modes directly without calling OnActModeChanged, so the processors
    // are stopped explicitly below.
    ForceInactive();
    SetStatus(0);
    for (auto& p : Procs)
        p->StopAll();
}

// Always allowed here; SetActMode still rejects any mode that IsModeAllowed refuses.
void TApp::CanSetActMode(TComponentMode, bool& allowed) { allowed = true; }

void TApp::OnActModeChanged(TComponentMode mode)
{
    switch (mode) {
    case cmActive:
        for (auto& p : Procs)
            p->ConnectServers();
        SetStatus(1);
        break;
    case cmInactive:
        for (auto& p : Procs) {
            p->SetActMode(cmInactive);
            // Processor statuses classed as kept (codes 2, 4, 5, 6, 7) survive deactivation so the
            // reason for the stop stays visible.
            if (!IsProcStatusKept(p->Status))
                p->SetStatus(0);
            p->DisconnectServers();
        }
        SetStatus(0);
        break;
    case cmStandby:
        for (auto& p : Procs)
            if (p->ActMode == cmActive && p->ReqMode != cmInactive) {
                p->SetActMode(cmStandby);
                p->SetReqMode(cmStandby);
            }
        for (auto& p : Procs)
            p->ConnectServers();
        SetStatus(2);
        break;
    default:
        break;
    }
}

void TApp::OnReqModeChanged(TComponentMode mode)
{
    switch (mode) {
    // Unlike the base handler, an inactive request also sets every processor's request to
    // inactive.
    case cmInactive:
        SetActMode(cmInactive);
        for (auto& p : Procs)
            p->SetReqMode(cmInactive);
        break;
    case cmStandby:
        // Only active requests are lowered to standby. An active request on the application
        // changes nothing here; the actual mode follows on the next Step.
        for (auto& p : Procs)
            if (p->ReqMode == cmActive)
                p->SetReqMode(cmStandby);
        break;
    default:
        break;
    }
}

namespace {

const TAttrKeys<TApp>& appKeys()
{
    using namespace attrkeys;
    // Built once on the first call as a function-local static and shared by every TApp. AttrKeys
    // returns its address.
    static const TAttrKeys<TApp> keys{
        {
            Name<TApp>(),
            Comment<TApp>(),
            Int<TApp>("appid", &TApp::appid),
            {"procn", [](TApp& a) { return IntToText(a.ProcCount()); }, {}, [](TApp& a) { return double(a.ProcCount()); }, {}},
            {"filestr", [](TApp& a) { return a.filestr; }, {}, {}, {}},
            {"timestep", [](TApp& a) { return FloatToText(a.TimeStep); }, [](TApp& a) { return FloatToValueText(a.TimeStep); },
             [](TApp& a) { return a.TimeStep; }, {}},
            {"curtime", [](TApp& a) { return FloatToText(a.CurTime); }, [](TApp& a) { return FloatToValueText(a.CurTime); },
             [](TApp& a) { return a.CurTime; }, {}},
            {"timeunit", [](TApp& a) { return a.TimeUnit; }, {}, {}, {}},
            Bool<TApp>("goapp", &TApp::goapp),
            Bool<TApp>("packetgo", &TApp::packetgo),
            Status<TApp>(false, AppStatusText),
        },
        ModeNumbers<TApp>(),
    };
    return keys;
}

} // namespace

const TAttrKeysBase* TApp::AttrKeys() const { return &appKeys(); }

} // namespace mivo
