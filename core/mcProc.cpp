/*
 * Holds one processor's child components in owning lists and keeps them consistent with each other
 * and with the application's registry as children, servers and links are added, deleted or
 * changed. Variables are referred to elsewhere by Order, so deleting one strips it from formulas,
 * sets, tunes and links before the erase, then rebuilds their index lists. Servers are referred to
 * by list position through ServerID, so deleting or replacing one renumbers or rebinds every link,
 * watchdog link and processor watchdog link. Mode changes and stops cascade through the lists and
 * end with control and watchdog writes to the plant.
 */
#include "core/mcProc.h"

#include <algorithm>

#include "calc/mcRules.h"
#include "calc/mcScript.h"
#include "calc/mcTune.h"
#include "calc/uTuneEdit.h"
#include "core/mcApp.h"
#include "core/mcEF.h"
#include "core/mcError.h"
#include "core/uAttrTable.h"
#include "core/mcMnemo.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "core/uUtils.h"
#include "plant/mcLink.h"
#include "plant/mcServer.h"
#include "core/sortgrid.h"

#include <cmath>
#include <cstdlib>
#include <set>
#include <utility>

namespace mivo {

namespace {

constexpr std::size_t kTextMax = 255;

template <class T>
T& itemAt(const std::vector<std::unique_ptr<T>>& list, std::int32_t i, const char* what)
{
    // A negative or past-the-end index throws rather than reading outside the vector; e.g. index 3
    // in a list of 3 throws with the list's name and 3.
    if (i < 0 || static_cast<std::size_t>(i) >= list.size())
        throw EListIndexError(std::string("Индекс вне списка (") + what + "): " + IntToText(i));
    return *list[static_cast<std::size_t>(i)];
}

template <class T>
void reserveList(std::vector<std::unique_ptr<T>>& list, std::int32_t n)
{
    // This only grows capacity: a count of zero or less, or one the list already holds or has room
    // for, leaves it unchanged, and no element is created.
    if (n > 0 && list.size() < static_cast<std::size_t>(n) && list.capacity() < static_cast<std::size_t>(n))
        list.reserve(static_cast<std::size_t>(n));
}

template <class T>
std::int32_t indexIn(const std::vector<std::unique_ptr<T>>& list, const TMivoComponent& c)
{
    // The match is by address, so a component from another list or another processor yields -1.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].get() == &c)
            return static_cast<std::int32_t>(i);
    return -1;
}

// Last component of the list whose lower-cased name equals the key.
template <class T>
std::int32_t lastByName(const std::vector<std::unique_ptr<T>>& list, const std::string& key)
{
    // The key must already be lower-cased, since only the list names go through asciiLower here.
    std::int32_t found = -1;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (asciiLower(list[i]->Name) == key)
            found = static_cast<std::int32_t>(i);
    return found;
}


} // namespace

// ---- Life ----

TProc::TProc(TApp* parent) : TMivoComponent(ctProc, parent)
{
    // The processor watchdog is made first, because the watchdog getters and setters below
    // dereference WDProc without a check.
    RecreateWDProc();
    // Five timing series, one per stage of a cycle: reading links, verification, calculation,
    // writing links and writing to the database.
    TimeDiag.AddSeries("Чтение связей", "Read");
    TimeDiag.AddSeries("Проверка", "Verification");
    TimeDiag.AddSeries("Расчет", "Calc");
    TimeDiag.AddSeries("Запись связей", "Write");
    TimeDiag.AddSeries("Запись в БД", "WriteDB");
}

TProc::~TProc()
{
    // Tune editors are removed before the children they show are destroyed.
    RemoveTuneEditsOfProc(*this);
    // No registry entry may outlive the component it names: neither a child
    // left behind by an error nor the processor itself.
    std::set<const TMivoComponent*> owned = {this};
    // The addresses are collected before DeleteAllChildren frees the objects; afterwards they are
    // only compared with registry values and never dereferenced.
    auto collect = [&owned](const auto& list) {
        for (const auto& c : list)
            owned.insert(c.get());
    };
    collect(Vars);
    collect(VarSets);
    collect(EFs);
    collect(RuleSets);
    collect(Scripts);
    collect(Tunes);
    collect(Mnemos);
    try {
        DeleteAllChildren();
    } catch (...) {
        // A destructor cannot pass the error on.
    }
    // Every registry entry for this processor or one of its former children is erased, whether or
    // not deletion already unregistered it.
    if (TApp* app = GetApp())
        for (auto it = app->Registry.begin(); it != app->Registry.end();)
            it = owned.count(it->second) != 0 ? app->Registry.erase(it) : std::next(it);
}

TApp* TProc::GetApp() const { return static_cast<TApp*>(Parent); }

// ---- Attributes ----

namespace {

std::string countText(std::int32_t n) { return IntToText(n); }

// The table is built once on first use. Count entries read a list size and, on write, only reserve
// capacity, so loading a count never creates children.
const TAttrKeys<TProc>& procKeys()
{
    using namespace attrkeys;
    static const TAttrKeys<TProc> keys{
        {
            Name<TProc>(),
            Comment<TProc>(),
            Order<TProc>(),
            Status<TProc>(true, ProcStatusText),
            Int<TProc>("procid", &TProc::procid),
            Bool<TProc>("goproc", &TProc::goproc),
            Float<TProc>("procperiod", &TProc::procperiod),
            Int<TProc>("procperiodsteps", &TProc::procperiodsteps),
            Count<TProc>("efn", &TProc::GetEFCount, &TProc::ReserveEFs),
            Count<TProc>("vsn", &TProc::GetVarSetCount, &TProc::ReserveVarSets),
            Count<TProc>("tunn", &TProc::GetTuneCount, &TProc::ReserveTunes),
            Count<TProc>("rsn", &TProc::GetRuleSetCount, &TProc::ReserveRuleSets),
            Count<TProc>("mnemon", &TProc::GetMnemoCount, &TProc::ReserveMnemos),
            Count<TProc>("scriptn", &TProc::GetScriptCount, &TProc::ReserveScripts),
            Count<TProc>("pvn", &TProc::GetVarCount, &TProc::ReserveVars),
            Bool<TProc>("initinnotozero", &TProc::initinnotozero),
            Float<TProc>("vescv", &TProc::vescv),
            Float<TProc>("penalty", &TProc::penalty),
            Float<TProc>("kpipr", &TProc::kpipr),
            Bool<TProc>("recalcon", &TProc::recalcon),
            Count<TProc>("servern", &TProc::GetServerCount, &TProc::ReserveServers),
            Count<TProc>("linkn", &TProc::GetLinkCount, &TProc::ReserveLinks),
            Count<TProc>("wdnum", &TProc::GetWDLinkCount, &TProc::ReserveWDLinks),
            Bool<TProc>("opcmode", &TProc::opcmode),
            Bool<TProc>("opcrefresh", &TProc::opcrefresh),
            {"isalivetag", [](TProc& p) { return p.GetIsAliveTag(); }, {}, {},
             [](TProc& p, const std::string& v) { p.SetIsAliveTag(CutUtf8(v, kTextMax)); }},
            {"itisalivetag", [](TProc& p) { return p.GetItIsAliveTag(); }, {}, {},
             [](TProc& p, const std::string& v) { p.SetItIsAliveTag(CutUtf8(v, kTextMax)); }},
            Int<TProc>("isalive", &TProc::isalive),
            Int<TProc>("heisalive", &TProc::heisalive),
            Int<TProc>("alivetime", &TProc::alivetime),
            {"wdserverid", [](TProc& p) { return countText(p.GetWDServerID()); }, {},
             [](TProc& p) { return double(p.GetWDServerID()); },
             [](TProc& p, const std::string& v) {
                 // This accepts -1 up to IntMax. Text that is out of range or not a whole number
                 // leaves the server unchanged.
                 std::int32_t n = 0;
                 if (TextToIntIn(v, -1, IntMax, n))
                     p.SetWDServerID(n);
             },
             {TAttrForm::Whole}},
            {"controlmode", [](TProc& p) { return ControlModeText(p.controlmode); },
             [](TProc& p) { return IntToText(p.controlmode); }, [](TProc& p) { return double(p.controlmode); },
             [](TProc& p, const std::string& v) {
                 std::int32_t n = 0;
                 // Only 0 to 255 fits the one-byte field; anything else is ignored rather than
                 // truncated.
                 if (TextToIntIn(v, 0, 255, n))
                     p.controlmode = static_cast<std::uint8_t>(n);
             },
             {TAttrForm::Choice, {}, {}, ControlModeText, ParseControlMode}},
            Int<TProc>("vsid", &TProc::vsid),
            Int<TProc>("vsorder", &TProc::vsorder),
        },
        ModeWords<TProc>(ParseMode),
    };
    return keys;
}

} // namespace

const TAttrKeysBase* TProc::AttrKeys() const { return &procKeys(); }

void TProc::FillAttrTable()
{
    // runtime().ProcAttrTable must be set, because it is dereferenced without a check;
    // ApplyAttrTable has the same precondition.
    FillAttrRows(*runtime().ProcAttrTable);
}

void TProc::ApplyAttrTable()
{
    ApplyAttrRows(*runtime().ProcAttrTable);
}

void TProc::ControlModeCaption(std::string& text, std::uint8_t mode)
{
    // Only modes 0 and 1 have captions; for any other mode the text is left as it was passed in.
    if (mode == 0)
        text = "MAN (ручной)";
    else if (mode == 1)
        text = "AUT (по уставке)";
}

// ---- Counts, capacity and access ----

void TProc::ReserveVars(std::int32_t n) { reserveList(Vars, n); }
void TProc::ReserveVarSets(std::int32_t n) { reserveList(VarSets, n); }
void TProc::ReserveEFs(std::int32_t n) { reserveList(EFs, n); }
void TProc::ReserveRuleSets(std::int32_t n) { reserveList(RuleSets, n); }
void TProc::ReserveScripts(std::int32_t n) { reserveList(Scripts, n); }
void TProc::ReserveTunes(std::int32_t n) { reserveList(Tunes, n); }
void TProc::ReserveMnemos(std::int32_t n) { reserveList(Mnemos, n); }
void TProc::ReserveServers(std::int32_t n) { reserveList(Servers, n); }
void TProc::ReserveLinks(std::int32_t n) { reserveList(Links, n); }
void TProc::ReserveWDLinks(std::int32_t n) { reserveList(WDLinks, n); }

// Each accessor throws EListIndexError, with the list's name and the index, when the index is bad;
// it never returns null.
TVar& TProc::VarAt(std::int32_t i) const { return itemAt(Vars, i, "переменные"); }
TVarSet& TProc::VarSetAt(std::int32_t i) const { return itemAt(VarSets, i, "наборы переменных"); }
TEF& TProc::EFAt(std::int32_t i) const { return itemAt(EFs, i, "формулы"); }
TRuleSet& TProc::RuleSetAt(std::int32_t i) const { return itemAt(RuleSets, i, "наборы правил"); }
TScript& TProc::ScriptAt(std::int32_t i) const { return itemAt(Scripts, i, "скрипты"); }
TTune& TProc::TuneAt(std::int32_t i) const { return itemAt(Tunes, i, "конфигурации"); }
TMnemo& TProc::MnemoAt(std::int32_t i) const { return itemAt(Mnemos, i, "мнемосхемы"); }
TOPCServer& TProc::ServerAt(std::int32_t i) const { return itemAt(Servers, i, "серверы"); }
TMivoLink& TProc::LinkAt(std::int32_t i) const { return itemAt(Links, i, "связи"); }
TWDLink& TProc::WDLinkAt(std::int32_t i) const { return itemAt(WDLinks, i, "сторожа"); }

// ---- Processor watchdog ----

std::int32_t TProc::GetWDServerID() const
{
    // The two watchdog links may point at different servers. Only when both agree is that server
    // reported; otherwise the result is -1.
    const std::int32_t a = WDProc->IsAliveLink.ServerID;
    return a == WDProc->HeIsAliveLink.ServerID ? a : -1;
}

void TProc::SetWDServerID(std::int32_t index)
{
    // Both links are set together, so GetWDServerID reports this index afterwards.
    WDProc->IsAliveLink.SetServerID(index);
    WDProc->HeIsAliveLink.SetServerID(index);
}

namespace {

std::string wdTag(const TProc& proc, const TMivoLink& link)
{
    // Without a valid watchdog server there is no protocol to read the tag by, so the text is
    // empty.
    const std::int32_t s = proc.GetWDServerID();
    if (s < 0 || s >= proc.GetServerCount())
        return "";
    // Protocol 1 shows the tag and protocol 2 shows the node id as text. Protocol 3 returns a
    // fixed message, and any other protocol returns empty text.
    switch (proc.ServerAt(s).Protocol) {
    case 1:
        return link.GetTag();
    case 2:
        return link.NodeIdToText();
    case 3:
        return "Не реализовано";
    default:
        return "";
    }
}

void setWdTag(const TProc& proc, TMivoLink& link, const std::string& tag)
{
    const std::int32_t s = proc.GetWDServerID();
    if (s < 0 || s >= proc.GetServerCount())
        return;
    const std::uint8_t protocol = proc.ServerAt(s).Protocol;
    // A tag is stored only under protocols 1 and 2. Under any other protocol, or without a valid
    // server, the call does nothing.
    if (protocol == 1 || protocol == 2)
        link.SetTag(tag);
}

} // namespace

std::string TProc::GetIsAliveTag() const { return wdTag(*this, WDProc->IsAliveLink); }
void TProc::SetIsAliveTag(const std::string& tag) { setWdTag(*this, WDProc->IsAliveLink, tag); }
std::string TProc::GetItIsAliveTag() const { return wdTag(*this, WDProc->HeIsAliveLink); }
void TProc::SetItIsAliveTag(const std::string& tag) { setWdTag(*this, WDProc->HeIsAliveLink, tag); }

std::int32_t TProc::AliveDifference() const
{
    // The code treats 10000 as a wrap point. When heisalive is ahead of isalive and alivetime
    // exceeds 10000 - heisalive, 10000 is added back; e.g. isalive 5, heisalive 9990 and alivetime
    // 20 give |5 + 10000 - 9990| = 15 instead of 9985.
    if (alivetime > 10000 - heisalive && heisalive > isalive)
        return std::abs(isalive + 10000 - heisalive);
    return std::abs(isalive - heisalive);
}

// ---- Position ----

std::int32_t TProc::GetAppIndex() const { return IndexOfOrder(0); }
// The processor's position is its own Order looked up through the application.
std::int32_t TProc::GetProcIndex() const { return IndexOfOrder(Order); }

void TProc::FireCycleDone()
{
    // The handler is optional; with none set, a finished cycle fires nothing.
    if (OnCycleDone)
        OnCycleDone(*this);
}

// ---- Children ----

std::int32_t TProc::ChildIndex(const TMivoComponent& child) const
{
    // Servers, links and watchdog links are not children here. They, unknown types and a child
    // missing from its list all give -1.
    switch (child.ComponentType) {
    case ctVarSet:
        return indexIn(VarSets, child);
    case ctEF:
        return indexIn(EFs, child);
    case ctRuleSet:
        return indexIn(RuleSets, child);
    case ctVar:
        return indexIn(Vars, child);
    case ctScript:
        return indexIn(Scripts, child);
    case ctMnemo:
        return indexIn(Mnemos, child);
    case ctTune:
        return indexIn(Tunes, child);
    default:
        return -1;
    }
}

TMivoComponent* TProc::AddComponent(TComponentType type)
{
    TMivoComponent* c = nullptr;
    switch (type) {
    case ctVarSet:
        c = VarSets.emplace_back(std::make_unique<TVarSet>(this)).get();
        break;
    case ctEF:
        c = EFs.emplace_back(std::make_unique<TEF>(this)).get();
        break;
    case ctRuleSet:
        c = RuleSets.emplace_back(std::make_unique<TRuleSet>(this)).get();
        break;
    case ctVar:
        // Variables are named PV plus the count after the add, e.g. the third becomes PV3, and
        // they return before the generic naming below.
        c = Vars.emplace_back(std::make_unique<TVar>(this)).get();
        c->SetName("PV" + IntToText(GetVarCount()));
        return c;
    case ctScript:
        c = Scripts.emplace_back(std::make_unique<TScript>(this)).get();
        break;
    case ctMnemo:
        c = Mnemos.emplace_back(std::make_unique<TMnemo>(this)).get();
        break;
    case ctTune:
        c = Tunes.emplace_back(std::make_unique<TTune>(this)).get();
        break;
    default:
        return nullptr;
    }
    // Other children are named by their type text and the count after the add; e.g. the second
    // formula gets its type text followed by " 2".
    c->SetName(ComponentTypeText(type) + " " + IntToText(GetChildCount(type)));
    return c;
}

TMivoComponent* TProc::AddRegisteredComponent(TComponentType type)
{
    // Only this wrapper asks the application for an Order; a null result for an unknown type is
    // skipped.
    TMivoComponent* c = AddComponent(type);
    if (c)
        AssignOrder(*c);
    return c;
}

std::int32_t TProc::AddComponentIndex(TComponentType type)
{
    AddRegisteredComponent(type);
    // The new child is always appended, so its index is the count minus one. For an unknown type
    // the count is -1, so this returns -2.
    return GetChildCount(type) - 1;
}

std::int32_t TProc::GetChildCount(TComponentType type) const
{
    switch (type) {
    case ctVarSet:
        return GetVarSetCount();
    case ctEF:
        return GetEFCount();
    case ctRuleSet:
        return GetRuleSetCount();
    case ctVar:
        return GetVarCount();
    case ctScript:
        return GetScriptCount();
    case ctMnemo:
        return GetMnemoCount();
    case ctTune:
        return GetTuneCount();
    default:
        return -1;
    }
}

namespace {

template <class T>
void deleteChildAt(TProc& proc, std::vector<std::unique_ptr<T>>& list, std::int32_t index)
{
    // Out-of-range indices are ignored silently, unlike the At accessors, which throw.
    if (index < 0 || static_cast<std::size_t>(index) >= list.size())
        return;
    // The child is unregistered while the reference is still valid; the erase that follows
    // destroys it.
    proc.UnregisterComponent(*list[static_cast<std::size_t>(index)]);
    list.erase(list.begin() + index);
}

} // namespace

void TProc::DeleteVarSet(std::int32_t index) { deleteChildAt(*this, VarSets, index); }
void TProc::DeleteEF(std::int32_t index) { deleteChildAt(*this, EFs, index); }
void TProc::DeleteRuleSet(std::int32_t index) { deleteChildAt(*this, RuleSets, index); }
void TProc::DeleteMnemo(std::int32_t index) { deleteChildAt(*this, Mnemos, index); }
void TProc::DeleteTune(std::int32_t index)
{
    // The tune's editor is removed while the tune still exists.
    if (index >= 0 && index < GetTuneCount())
        RemoveTuneEdit(TuneAt(index));
    deleteChildAt(*this, Tunes, index);
}
void TProc::DeleteScript(std::int32_t index) { deleteChildAt(*this, Scripts, index); }

void TProc::DeleteVariable(std::int32_t index)
{
    if (index < 0 || index >= GetVarCount())
        return;
    TVar& v = VarAt(index);
    // The child is unregistered first. Every reference by Order is then removed while the variable
    // is still in the list, because DeleteLinksOfVar and DeleteWDLinksOfVar look it up by index.
    UnregisterComponent(v);
    const std::int32_t order = v.Order;
    for (auto& ef : EFs)
        ef->DeletePVByOrder(order);
    for (auto& vs : VarSets)
        vs->RemoveVariable(order);
    for (auto& t : Tunes)
        t->DeleteVariable(order);
    DeleteLinksOfVar(index);
    DeleteWDLinksOfVar(index);
    // Erasing shifts every later variable down by one, so the index-based data of formulas, sets
    // and tunes is rebuilt after this.
    Vars.erase(Vars.begin() + index);
    for (auto& ef : EFs)
        ef->Reindex();
    // Role lists hold variable indices too, so the sets are prepared again.
    for (auto& vs : VarSets)
        vs->Prepare();
    for (auto& t : Tunes) {
        t->ResolveIndices();
        t->BindToVarSet(t->AssociatedVSID);
    }
}

void TProc::DeleteChild(std::int32_t index, TComponentType type)
{
    // Only the upper bound is checked here; a negative index reaches the per-type delete, which
    // ignores it. An unknown type counts -1, so any index of 0 or more returns at this point.
    if (index >= GetChildCount(type))
        return;
    switch (type) {
    case ctVarSet:
        DeleteVarSet(index);
        break;
    case ctEF:
        DeleteEF(index);
        break;
    case ctRuleSet:
        DeleteRuleSet(index);
        break;
    case ctVar:
        DeleteVariable(index);
        break;
    case ctScript:
        DeleteScript(index);
        break;
    case ctMnemo:
        DeleteMnemo(index);
        break;
    case ctTune:
        DeleteTune(index);
        break;
    default:
        break;
    }
}

void TProc::DeleteAllChildren()
{
    TApp* app = GetApp();
    // Each list is deleted back to front so the indices of members not yet deleted stay valid. The
    // final clear empties the list even when a delete skipped an entry.
    auto run = [app](auto& list, auto&& deleteAt) {
        try {
            for (std::int32_t i = static_cast<std::int32_t>(list.size()) - 1; i >= 0; --i)
                deleteAt(i);
            list.clear();
        } catch (...) {
            // The list goes anyway; the registry must not keep its members.
            if (app)
                for (auto it = app->Registry.begin(); it != app->Registry.end();) {
                    bool listed = false;
                    for (const auto& c : list)
                        listed = listed || static_cast<const void*>(c.get()) == it->second;
                    it = listed ? app->Registry.erase(it) : std::next(it);
                }
            list.clear();
            throw;
        }
    };
    // Variables go last: by then the formula, set, tune, link and watchdog lists are empty, so no
    // DeleteVariable has references left to strip.
    run(Scripts, [this](std::int32_t i) { DeleteScript(i); });
    run(Mnemos, [this](std::int32_t i) { DeleteMnemo(i); });
    run(RuleSets, [this](std::int32_t i) { DeleteRuleSet(i); });
    run(Tunes, [this](std::int32_t i) { DeleteTune(i); });
    run(EFs, [this](std::int32_t i) { DeleteEF(i); });
    run(VarSets, [this](std::int32_t i) { DeleteVarSet(i); });
    run(Servers, [this](std::int32_t i) { DeleteServer(i); });
    run(Links, [this](std::int32_t i) { DeleteLink(i); });
    run(WDLinks, [this](std::int32_t i) { DeleteWDLink(i); });
    run(Vars, [this](std::int32_t i) { DeleteVariable(i); });
}

// ---- Servers, links and watchdogs ----

std::int32_t TProc::AddServer(std::uint8_t kind)
{
    // Only kinds 1 and 2 can be made. A creation that fails or returns null gives -1 and leaves
    // the list unchanged.
    if (kind != 1 && kind != 2)
        return -1;
    std::unique_ptr<TOPCServer> server;
    try {
        server = CreateServer(kind, *this);
    } catch (const std::exception&) {
        return -1;
    }
    if (!server)
        return -1;
    // ServerID equals the position in the list; DeleteServer renumbers the servers to keep this
    // true.
    server->ServerID = GetServerCount();
    server->Proc = this;
    Servers.push_back(std::move(server));
    return GetServerCount() - 1;
}

void TProc::DeleteServer(std::int32_t index)
{
    if (index < 0 || index >= GetServerCount())
        return;
    // Example: deleting server 1 of 3 makes the former server 2 number 1. Links on server 1 are
    // erased, links on 2 move to 1, and links on 0 stay.
    Servers.erase(Servers.begin() + index);
    for (std::int32_t i = index; i < GetServerCount(); ++i)
        Servers[static_cast<std::size_t>(i)]->ServerID = i;
    // Nothing may keep pointing at the deleted server or at a shifted one.
    for (std::int32_t i = GetLinkCount() - 1; i >= 0; --i) {
        TMivoLink& l = LinkAt(i);
        if (l.ServerID == index)
            Links.erase(Links.begin() + i);
        else if (l.ServerID > index)
            l.SetServerID(l.ServerID - 1);
    }
    // A watchdog goes with the server when either of its links is on it.
    for (std::int32_t i = GetWDLinkCount() - 1; i >= 0; --i) {
        TWDLink& w = WDLinkAt(i);
        if (w.ValueLink.ServerID == index || w.ReqModeLink.ServerID == index) {
            WDLinks.erase(WDLinks.begin() + i);
            continue;
        }
        for (TMivoLink* l : {&w.ValueLink, &w.ReqModeLink})
            if (l->ServerID > index)
                l->SetServerID(l->ServerID - 1);
    }
    // The processor watchdog links are kept, but they are detached (-1) instead of erased.
    for (TMivoLink* l : {&WDProc->IsAliveLink, &WDProc->HeIsAliveLink}) {
        if (l->ServerID == index)
            l->SetServerID(-1);
        else if (l->ServerID > index)
            l->SetServerID(l->ServerID - 1);
    }
}

void TProc::ChangeServerKind(std::int32_t index, std::uint8_t kind)
{
    // The same kind, an unknown kind or a bad index makes this a no-op.
    if (index < 0 || index >= GetServerCount() || (kind != 1 && kind != 2) || kind == ServerAt(index).Protocol)
        return;
    // The new server is made first: when it cannot be made, the old one stays as it was.
    std::unique_ptr<TOPCServer> fresh;
    try {
        fresh = CreateServer(kind, *this);
    } catch (const std::exception&) {
        return;
    }
    if (!fresh)
        return;
    TOPCServer& old = ServerAt(index);
    // The connection state is read before Disconnect, so the new server connects only if the old
    // one was connected.
    const bool wasConnected = old.Connected;
    old.Disconnect();
    fresh->ServerID = index;
    fresh->Proc = this;
    Servers[static_cast<std::size_t>(index)] = std::move(fresh);
    // The tag text is taken before the link takes the new protocol, under
    // which it would read differently, and carried over.
    auto reattach = [](TMivoLink& l, std::int32_t s) {
        const std::string tag = l.GetTag();
        l.SetServerID(s);
        l.SetTag(tag);
        l.ParseNodeId(tag);
    };
    // The links keep their ServerID; reattach passes the same index so they take up the new server
    // and its protocol.
    for (std::int32_t i = GetLinkCount() - 1; i >= 0; --i)
        if (LinkAt(i).ServerID == index)
            reattach(LinkAt(i), index);
    for (auto& w : WDLinks)
        if (w->GetServerID() == index) {
            reattach(w->ValueLink, index);
            reattach(w->ReqModeLink, index);
        }
    // The processor watchdog links are reattached only when both point at this server, which is
    // what GetWDServerID reports.
    if (GetWDServerID() == index) {
        reattach(WDProc->IsAliveLink, index);
        reattach(WDProc->HeIsAliveLink, index);
    }
    if (wasConnected)
        ServerAt(index).Connect();
}

TMivoLink& TProc::AddLink()
{
    // Nothing beyond the constructor is set here; the caller fills in the link through the
    // returned reference.
    Links.push_back(std::make_unique<TMivoLink>(this));
    return *Links.back();
}

TOPCServer* TProc::connectedServer(std::int32_t serverIndex)
{
    // This gives null for a bad index or a disconnected server, so regroupAround touches only
    // connected servers.
    if (serverIndex < 0 || serverIndex >= GetServerCount())
        return nullptr;
    TOPCServer& s = ServerAt(serverIndex);
    return s.Connected ? &s : nullptr;
}

// A connected server's group items point at its links: its groups are
// emptied before a link goes and built again afterwards.
template <typename Erase>
void TProc::regroupAround(std::initializer_list<std::int32_t> serverIndices, Erase erase)
{
    // Duplicates are dropped, so a watchdog with both links on one server clears and rebuilds that
    // server's groups only once.
    std::vector<TOPCServer*> touched;
    for (std::int32_t n : serverIndices)
        if (TOPCServer* s = connectedServer(n); s && std::find(touched.begin(), touched.end(), s) == touched.end())
            touched.push_back(s);
    for (TOPCServer* s : touched)
        s->ClearGroups();
    erase();
    for (TOPCServer* s : touched)
        s->AttachGroups();
}

void TProc::DeleteLink(std::int32_t index)
{
    if (index < 0 || index >= GetLinkCount())
        return;
    // The server index is read before the erase, while the link still exists.
    regroupAround({LinkAt(index).ServerID}, [&] { Links.erase(Links.begin() + index); });
}

void TProc::DeleteLinksOfVar(std::int32_t varIndex)
{
    if (varIndex < 0 || varIndex >= GetVarCount())
        return;
    // By Order: the variable may already be unregistered.
    const std::int32_t order = VarAt(varIndex).Order;
    // The loop runs back to front because each DeleteLink shifts the later links down.
    for (std::int32_t i = GetLinkCount() - 1; i >= 0; --i) {
        const TMivoLink& l = LinkAt(i);
        if (l.ComponentType == ctVar && l.ComponentOrder == order)
            DeleteLink(i);
    }
}

TWDLink& TProc::AddWDLink()
{
    WDLinks.push_back(std::make_unique<TWDLink>(this));
    return *WDLinks.back();
}

void TProc::DeleteWDLink(std::int32_t index)
{
    if (index < 0 || index >= GetWDLinkCount())
        return;
    const TWDLink& w = WDLinkAt(index);
    // The servers of both links are regrouped; e.g. a value link on server 0 and a mode link on
    // server 2 rebuild both servers' groups if they are connected.
    regroupAround({w.ValueLink.ServerID, w.ReqModeLink.ServerID}, [&] { WDLinks.erase(WDLinks.begin() + index); });
}

void TProc::DeleteWDLinksOfVar(std::int32_t varIndex)
{
    if (varIndex < 0 || varIndex >= GetVarCount())
        return;
    const std::int32_t order = VarAt(varIndex).Order;
    // Only the value link's ComponentOrder is compared, so a watchdog goes when its value link
    // refers to this variable's Order.
    for (std::int32_t i = GetWDLinkCount() - 1; i >= 0; --i)
        if (WDLinkAt(i).ValueLink.ComponentOrder == order)
            DeleteWDLink(i);
}

void TProc::RecreateWDProc()
{
    // The old watchdog is destroyed before the new one is built, so the two never exist together.
    WDProc.reset();
    WDProc = std::make_unique<TWDProc>(this);
}

// ---- Orders and lookups ----

std::int32_t TProc::IndexOfOrder(std::int32_t order) const
{
    const TApp* app = GetApp();
    // A negative order or a missing application gives -1 without asking the application.
    if (order < 0 || !app)
        return -1;
    return app->IndexByOrder(order);
}

TMivoComponent* TProc::ComponentByOrder(std::int32_t order) const
{
    const TApp* app = GetApp();
    return app ? app->ComponentByOrder(order) : nullptr;
}

// Unlike the lookups, NextOrder and AssignOrder dereference the application without a check, so
// they need one to exist.
std::int32_t TProc::NextOrder() { return GetApp()->NextOrder(); }

void TProc::AssignOrder(TMivoComponent& component) { GetApp()->AssignOrder(component); }

void TProc::UnregisterComponent(TMivoComponent& component)
{
    if (TApp* app = GetApp())
        app->UnregisterComponent(component);
}

std::int32_t TProc::IndexOfVarByName(const std::string& name) const
{
    // Names are compared lower-cased and cut to ShortStrMax, so the lookup ignores case only for
    // ASCII letters. An empty name matches nothing, and the first match wins, unlike lastByName.
    const std::string key = asciiLower(CutUtf8(name, ShortStrMax));
    if (key.empty())
        return -1;
    for (std::size_t i = 0; i < Vars.size(); ++i)
        if (asciiLower(Vars[i]->Name) == key)
            return static_cast<std::int32_t>(i);
    return -1;
}

std::int32_t TProc::OrderOfVarByName(const std::string& name) const
{
    const std::int32_t i = IndexOfVarByName(name);
    return i < 0 ? -1 : VarAt(i).Order;
}

void TProc::ResolveOperand(const std::string& operand, TComponentType& type, std::int32_t& index,
                           std::string& attr) const
{
    index = -1;
    attr.clear();
    if (operand.empty())
        return;
    std::string head;
    std::string tail;
    // The operand is split at '.' into a component name and an attribute; e.g. "Flow.value" gives
    // the name Flow and the attribute value.
    SplitAtChar(CutUtf8(operand, kTextMax), '.', head, tail);
    const std::string key = asciiLower(head);
    attr = CutUtf8(tail, ShortStrMax);
    // Variables come first: a variable named like a formula or set resolves to the variable.
    const std::int32_t v = IndexOfVarByName(key);
    if (v >= 0) {
        type = ctVar;
        index = v;
        return;
    }
    // When nothing matches, type is left untouched, so callers must check index for -1.
    if (key.empty())
        return;
    // The remaining kinds are tried as formulas, sets, rule sets, then scripts; within a kind, the
    // last name match is taken.
    const std::pair<TComponentType, std::int32_t> candidates[] = {{ctEF, lastByName(EFs, key)},
                                                                  {ctVarSet, lastByName(VarSets, key)},
                                                                  {ctRuleSet, lastByName(RuleSets, key)},
                                                                  {ctScript, lastByName(Scripts, key)}};
    for (const auto& [t, i] : candidates)
        if (i >= 0) {
            type = t;
            index = i;
            return;
        }
}

// ---- Attribute access to a child ----

TMivoComponent* TProc::ChildAt(TComponentType type, std::int32_t index)
{
    // Diagrams and tunes are not reachable here and give null, so the attribute calls below do
    // nothing for them; bad indices of the other kinds throw.
    switch (type) {
    case ctProc:
        return this;
    case ctApp:
        return GetApp();
    case ctVarSet:
        return &VarSetAt(index);
    case ctEF:
        return &EFAt(index);
    case ctRuleSet:
        return &RuleSetAt(index);
    case ctVar:
        return &VarAt(index);
    case ctScript:
        return &ScriptAt(index);
    default:
        return nullptr;
    }
}

void TProc::SetChildAttr(TComponentType type, std::int32_t index, const std::string& name, const std::string& value)
{
    if (TMivoComponent* c = ChildAt(type, index))
        c->SetAttr(name, value);
}

void TProc::SetChildAttrByTable(TComponentType type, std::int32_t index, const std::string& name,
                                const std::string& value)
{
    if (TMivoComponent* c = ChildAt(type, index))
        c->SetAttrByTable(name, value);
}

std::string TProc::GetChildAttrText(TComponentType type, std::int32_t index, const std::string& name)
{
    TMivoComponent* c = ChildAt(type, index);
    return c ? c->GetAttrText(name) : std::string();
}

std::string TProc::GetComponentAttrText(TMivoComponent& component, const std::string& name)
{
    // The index comes from the application's order lookup and is used as a position in this
    // processor's list of the component's type.
    return GetChildAttrText(component.ComponentType, IndexOfOrder(component.Order), name);
}

double TProc::GetChildAttrFloat(TComponentType type, std::int32_t index, const std::string& name)
{
    // This mirrors ChildAt but reads a number. An unknown type, or ctApp without an application,
    // gives 0.0.
    switch (type) {
    case ctProc:
        return GetAttrFloat(name);
    case ctApp:
        return GetApp() ? GetApp()->GetAttrFloat(name) : 0.0;
    case ctVarSet:
        return VarSetAt(index).GetAttrFloat(name);
    case ctEF:
        return EFAt(index).GetAttrFloat(name);
    case ctRuleSet:
        return RuleSetAt(index).GetAttrFloat(name);
    case ctVar:
        return VarAt(index).GetAttrFloat(name);
    case ctScript:
        return ScriptAt(index).GetAttrFloat(name);
    default:
        return 0.0;
    }
}

void TProc::SetVarValue(std::int32_t index, double x)
{
    // A bad index is ignored on write, and GetVarValue reads it as 0.0.
    if (index >= 0 && index < GetVarCount())
        VarAt(index).SetAttrFloatByTable("value", x);
}

double TProc::GetVarValue(std::int32_t index)
{
    if (index < 0 || index >= GetVarCount())
        return 0.0;
    return VarAt(index).GetAttrFloat("value");
}

void TProc::CompactVarSets()
{
    for (auto& vs : VarSets)
        vs->Compact();
}

// ---- Modes ----

void TProc::CanSetActMode(TComponentMode mode, bool& allowed)
{
    // The request is allowed unless a rule below forbids it. An inactive application allows only
    // inactive, a standby application forbids active, and an inactive processor cannot go straight
    // to active; with no application, everything is allowed.
    allowed = true;
    const TApp* app = GetApp();
    if (!app)
        return;
    if (app->ActMode == cmInactive && mode != cmInactive)
        allowed = false;
    else if (app->ActMode == cmStandby && mode == cmActive)
        allowed = false;
    else if (ActMode == cmInactive && mode == cmActive)
        allowed = false;
}

void TProc::OnActModeChanged(TComponentMode mode)
{
    if (mode == cmInactive) {
        // A status that IsProcStatusKept accepts stays as it is; any other drops to 0. Sets and
        // formulas follow the same rule with their own checks.
        if (!IsProcStatusKept(Status))
            SetStatus(0);
        // Both watchdog links get status 255, whatever server they are on.
        WDProc->IsAliveLink.SetStatus(255);
        WDProc->HeIsAliveLink.SetStatus(255);
        for (auto& vs : VarSets) {
            vs->SetActMode(cmInactive);
            if (!IsVarSetStatusKept(vs->Status))
                vs->SetStatus(0);
        }
        for (auto& ef : EFs) {
            ef->SetActMode(cmInactive);
            if (!IsEFStatusKept(ef->Status))
                ef->SetStatus(0);
        }
        // A processor that no longer runs runs no script: none shows Active.
        for (auto& sc : Scripts)
            sc->SetActMode(cmInactive);
        kpipr = 0.0;
        // Nothing of this run goes on in the next: it takes up the plant
        // where it then stands.
        TakeUpPlant = true;
        // Control and watchdog links are written only after the modes and statuses above are set,
        // so the writes carry the inactive state.
        WriteLinks(gmControl);
        WriteLinks(gmWD);
        return;
    }
    // Standby deactivates every variable in each set's MV list, positions 1 to mvn; entries
    // outside the variable list are skipped.
    if (mode == cmStandby)
        for (auto& vs : VarSets)
            for (std::int32_t k = 1; k <= vs->mvn; ++k)
                if (vs->MVList[k] >= 0 && vs->MVList[k] < GetVarCount())
                    VarAt(vs->MVList[k]).SetActMode(cmInactive);
    // Standby and active both need status 1, and SetStatus is called only when the status differs
    // from it.
    if (mode == cmStandby || mode == cmActive)
        if (Status != 1)
            SetStatus(1);
}

void TProc::OnReqModeChanged(TComponentMode mode)
{
    // Only a request to go inactive acts here: the processor goes inactive, then each variable set
    // is requested inactive.
    if (mode != cmInactive)
        return;
    SetActMode(cmInactive);
    for (auto& vs : VarSets)
        vs->SetReqMode(cmInactive);
}

// ---- Preparation and run state ----

void TProc::Prepare()
{
    // A selected set that is out of range falls back to set 0 and its Order, but only when there
    // is at least one set; with no sets, vsid stays as it was.
    if ((vsid < 0 || vsid > GetVarSetCount() - 1) && GetVarSetCount() > 0) {
        vsid = 0;
        vsorder = VarSetAt(0).Order;
    }
    for (auto& v : Vars)
        v->Prepare();
    for (auto& vs : VarSets)
        vs->Prepare();
    for (auto& rs : RuleSets)
        rs->Prepare();
    for (auto& ef : EFs)
        ef->Prepare();
    // Scripts are not compiled here; clearing Compiled leaves them to be compiled again.
    for (auto& s : Scripts)
        s->Compiled = false;
    for (auto& t : Tunes)
        t->Prepare();
    if (vsid >= 0 && vsid < GetVarSetCount())
        VarSetAt(vsid).PrepareSelected();

    // Server indices stored counted from 1 are shifted to count from 0.
    // Cross links (no server) keep their -1.
    const std::int32_t n = GetServerCount();
    // The test: a server index equal to the server count can only be counted from 1. E.g. with 2
    // servers, one link on server 2 shifts every link. Cross links (LinkDir 2) are left out of
    // both the test and the shift.
    bool oneBased = GetWDServerID() == n;
    for (const auto& l : Links)
        oneBased = oneBased || (l->LinkDir != 2 && l->ServerID == n);
    for (const auto& w : WDLinks)
        oneBased = oneBased || w->ValueLink.ServerID == n || w->ReqModeLink.ServerID == n;
    if (!oneBased)
        return;
    // The shift clamps at 0, so 2 becomes 1, and 0 or -1 become 0.
    auto shifted = [](std::int32_t s) { return s - 1 < 0 ? 0 : s - 1; };
    SetWDServerID(shifted(GetWDServerID()));
    for (auto& l : Links)
        if (l->LinkDir != 2)
            l->SetServerID(shifted(l->ServerID));
    for (auto& w : WDLinks)
        w->SetServerID(shifted(w->GetServerID()));
}

bool TProc::InModel(const TVar& v, bool* output) const
{
    // A variable is an input when any tune lists its Order among HV positions 1..HVN. It is an
    // output when any tune lists it among VV positions 1..VVN. The output flag is reported only
    // when a pointer is given.
    bool input = false;
    bool out = false;
    for (const auto& t : Tunes) {
        for (std::int32_t k = 1; k <= t->HVN; ++k)
            input = input || t->HVOrder[k] == v.Order;
        for (std::int32_t k = 1; k <= t->VVN; ++k)
            out = out || t->VVOrder[k] == v.Order;
    }
    if (output)
        *output = out;
    return input || out;
}

bool TProc::ModelIntegrates(const TVar& v) const
{
    return std::any_of(Tunes.begin(), Tunes.end(), [&v](const auto& t) { return t->IntegratesOutput(v.Order); });
}

void TProc::ResetRunState()
{
    // Only the members of the selected set go back to their initial values. Positions 1..varn are
    // used, and indices outside the variable list are skipped.
    goproc = false;
    if (vsid >= 0 && vsid < GetVarSetCount()) {
        TVarSet& vs = VarSetAt(vsid);
        for (std::int32_t m = 1; m <= vs.varn; ++m)
            if (vs.MemberIndex[m] >= 0 && vs.MemberIndex[m] < GetVarCount())
                VarAt(vs.MemberIndex[m]).ResetToInitial();
    }
    for (auto& t : Tunes)
        t->ResetOutputs();
    for (auto& ef : EFs)
        ef->ClearOptimization();
    ResetKPI();
}

void TProc::ActivateAll()
{
    // The processor is forced first, then every child list, with variables last.
    ForceActive();
    for (auto& c : EFs)
        c->ForceActive();
    for (auto& c : VarSets)
        c->ForceActive();
    for (auto& c : Tunes)
        c->ForceActive();
    for (auto& c : RuleSets)
        c->ForceActive();
    for (auto& c : Mnemos)
        c->ForceActive();
    for (auto& c : Scripts)
        c->ForceActive();
    for (auto& c : Vars)
        c->ForceActive();
}

// DeactivateAll and StopAll differ only in showStopped. A stop also resets the statuses and the
// indicators and sets TakeUpPlant.
void TProc::DeactivateAll() { deactivateAll(false); }

void TProc::StopAll() { deactivateAll(true); }

void TProc::showStopped()
{
    if (!IsProcStatusKept(Status))
        SetStatus(0);
    WDProc->IsAliveLink.SetStatus(255);
    WDProc->HeIsAliveLink.SetStatus(255);
    for (auto& vs : VarSets)
        if (!IsVarSetStatusKept(vs->Status))
            vs->SetStatus(0);
    for (auto& ef : EFs)
        if (!IsEFStatusKept(ef->Status))
            ef->SetStatus(0);
    for (auto& v : Vars)
        if (!IsVarStatusKept(v->Status))
            v->SetStatus(0);
    ResetKPI();
    // Nothing of this run goes on in the next.
    TakeUpPlant = true;
}

void TProc::deactivateAll(bool stopped)
{
    ForceInactive();
    for (auto& c : EFs)
        c->ForceInactive();
    for (auto& c : VarSets)
        c->ForceInactive();
    for (auto& c : Tunes)
        c->ForceInactive();
    for (auto& c : RuleSets)
        c->ForceInactive();
    for (auto& c : Mnemos)
        c->ForceInactive();
    for (auto& c : Scripts)
        c->ForceInactive();
    // A stop or a load leaves no move of the last run behind.
    for (auto& c : Vars) {
        // Each variable's move is zeroed along with its mode.
        c->ForceInactive();
        c->SetMove(0);
    }
    if (stopped)
        showStopped();
    // Each server's passes below mark its own links alone (LinksOfServers).
    std::vector<std::vector<TMivoLink*>> byServer(Servers.size());
    // Links are grouped by ServerID, one list per server. Links with -1 or an index past the
    // server list are left out, so no server's pass writes them.
    auto add = [&byServer](TMivoLink& l) {
        if (l.ServerID >= 0 && static_cast<std::size_t>(l.ServerID) < byServer.size())
            byServer[static_cast<std::size_t>(l.ServerID)].push_back(&l);
    };
    for (auto& l : Links)
        add(*l);
    for (auto& w : WDLinks) {
        add(w->ValueLink);
        add(w->ReqModeLink);
    }
    if (WDProc) {
        add(WDProc->IsAliveLink);
        add(WDProc->HeIsAliveLink);
    }
    // byServer is local, so LinksOfServers is restored on return, and also in the catch before
    // rethrowing. This leaves no dangling pointer, and a caller that nests sees its own grouping
    // again.
    const auto* outer = std::exchange(LinksOfServers, &byServer);
    try {
        // The last writes tell the plant the modes it now has to take over.
        WriteLinks(gmControl);
        WriteLinks(gmWD);
        // Servers are disconnected only after the final writes.
        DisconnectServers();
    } catch (...) {
        LinksOfServers = outer;
        throw;
    }
    LinksOfServers = outer;
}

// ---- Servers ----

bool TProc::ConnectServer(std::int32_t i)
{
    if (i < 0 || i >= GetServerCount())
        return false;
    TOPCServer& s = ServerAt(i);
    // The status is updated whether or not the connect succeeded.
    const bool ok = s.Connect();
    s.UpdateStatus();
    return ok;
}

bool TProc::DisconnectServer(std::int32_t i)
{
    if (i < 0 || i >= GetServerCount())
        return false;
    return ServerAt(i).Disconnect();
}

bool TProc::TryConnectServer(std::int32_t i)
{
    if (i < 0 || i >= GetServerCount())
        return false;
    return ServerAt(i).TryConnect();
}

bool TProc::CanReconnectServer(std::int32_t i)
{
    if (i < 0 || i >= GetServerCount())
        return false;
    return ServerAt(i).CanReconnect();
}

bool TProc::ConnectServers()
{
    // opcmode turns true once any server connects. RePrepare is set in every case, even with no
    // servers, which returns false.
    opcmode = false;
    RePrepare = true;
    if (Servers.empty())
        return false;
    bool all = true;
    for (std::int32_t i = 0; i < GetServerCount(); ++i) {
        // Only a server found again after it was lost (or never connected)
        // brings a plant that may have moved meanwhile: the model takes it
        // up where it stands. One that kept answering changes nothing.
        const TOPCServer& s = ServerAt(i);
        // These fields are read before ConnectServer, which changes them.
        const bool answering = s.Connected && s.Status == ssRunning;
        if (ConnectServer(i)) {
            opcmode = true;
            if (!answering)
                TakeUpPlant = true;
        } else {
            all = false;
        }
    }
    return all;
}

bool TProc::DisconnectServers()
{
    opcmode = false;
    RePrepare = true;
    if (Servers.empty())
        return false;
    bool all = true;
    // Every server is tried even after one fails; the result is true only if all of them
    // disconnect.
    for (std::int32_t i = 0; i < GetServerCount(); ++i)
        if (!DisconnectServer(i))
            all = false;
    return all;
}

// ---- Indicators ----

void TProc::ResetKPI()
{
    for (auto& vs : VarSets)
        vs->kpivs = 0.0;
    kpipr = 0.0;
}

void TProc::CalcKPI()
{
    for (auto& vs : VarSets)
        vs->CalcKPI();
    if (Vars.empty()) {
        kpipr = 0.0;
        return;
    }
    std::int32_t active = 0;
    for (const auto& v : Vars)
        if (v->ActMode == cmActive)
            ++active;
    // kpipr is the percentage of variables in active mode; e.g. 3 active of 4 gives 75.0. With no
    // variables it is 0 instead of a division by zero.
    kpipr = 100.0 * active / static_cast<double>(Vars.size());
}

// ---- Link passes ----

void TProc::RefreshServerStatus()
{
    // Once StatusRefreshed is set, later read and write passes skip the refresh and reuse the
    // statuses.
    if (StatusRefreshed)
        return;
    StatusRefreshed = true;
    for (auto& s : Servers)
        s->UpdateStatus();
}

bool TProc::ReadLinks(std::uint8_t mode)
{
    RefreshServerStatus();
    bool any = false;
    for (auto& s : Servers)
        any = s->ReadGroups(mode) || any;
    return any;
}

bool TProc::WriteLinks(std::uint8_t mode)
{
    RefreshServerStatus();
    bool any = false;
    for (auto& s : Servers)
        any = s->WriteGroups(mode) || any;
    return any;
}

void TProc::CopyCrossLinks()
{
    const TApp* app = GetApp();
    if (!app)
        return;
    for (auto& l : Links) {
        // Only cross links (LinkDir 2) are copied here: a value is read by Order from a source
        // component and written into the target.
        if (l->LinkDir != 2)
            continue;
        TMivoComponent* source = app->ComponentByOrder(l->OutOrder);
        TMivoComponent* target = app->ComponentByOrder(l->ComponentOrder);
        TMivoComponent* sourceProc = app->ComponentByOrder(l->OutProcOrder);
        // A link is skipped when any of its orders fails to resolve, or when OutProcOrder names
        // something other than a processor.
        if (!source || !target || !sourceProc || sourceProc->ComponentType != ctProc)
            continue;
        // The source is read by its index in the named processor: a source
        // of another processor would read whatever sits at that index there.
        if (source != sourceProc && source != app && source->Parent != sourceProc)
            continue;
        l->Value = CutUtf8(static_cast<TProc*>(sourceProc)->GetComponentAttrText(*source, l->OutAttr), kTextMax);
        // As from the plant: a number of the target's run state takes a
        // value that is no number as no number, a setting keeps its value,
        // an attribute rules may not write takes nothing, and the log says
        // it once.
        const TAttrWrite written = target->SetAttrTextByTable(l->Attr, l->Value);
        if (written != TAttrWrite::Written) {
            // The log line is written only on the change into bad quality, so a failing link logs
            // once until a successful write returns it to unused.
            if (l->Status != lsBadQuality && runtime().addLog)
                runtime().addLog("Процессор " + Name + ": " + target->OutsideRefusal() + " (атрибут \"" + l->OutAttr +
                                 "\" компонента «" + source->Name + "»); атрибут \"" + l->Attr + "\" компонента «" +
                                 target->Name + "» " +
                                 (written == TAttrWrite::NoNumber ? "получает не число" : "сохраняет значение"));
            l->SetStatus(lsBadQuality);
        } else if (l->Status == lsBadQuality) {
            l->SetStatus(lsUnused);
        }
    }
}

} // namespace mivo
