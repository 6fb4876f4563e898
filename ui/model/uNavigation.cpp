// The window's current selections and the history of navigation steps.
#include "calc/mcRules.h"
#include "calc/mcScript.h"
#include "calc/mcTune.h"
#include "core/mcApp.h"
#include "core/mcEF.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "plant/mcServer.h"
#include "ui/model/classMivoApp.h"

#include <algorithm>

namespace mivo {

namespace {

// Takes the component's parent as its processor; a null component gives no processor, and so,
// through appOfProc, no application.
TProc* procOf(const TMivoComponent* c) { return c ? static_cast<TProc*>(c->Parent) : nullptr; }

TApp* appOfProc(TProc* proc) { return proc ? proc->GetApp() : nullptr; }

// The component is the one given or lies below it.
bool within(const TMivoComponent* c, const TMivoComponent& root)
{
    // Walks up the Parent chain from c, so a null c, or a chain that never meets root, gives
    // false.
    for (; c; c = c->Parent)
        if (c == &root)
            return true;
    return false;
}

} // namespace

// Every Select method starts here: it sets the application and processor and clears every narrower
// selection, which the caller then sets again. The tune and server selections survive only while
// the processor stays the same.
void TMivoApp::setSelections(TApp* app, TProc* proc)
{
    if (proc != CurProc) {
        CurTune = nullptr;
        CurServer = nullptr;
    }
    CurApp = app;
    CurProc = proc;
    CurVS = nullptr;
    CurEF = nullptr;
    CurRS = nullptr;
    CurScript = nullptr;
    CurPV = nullptr;
}

TMivoLVL TMivoApp::MakeLevelEntry(std::uint8_t code, TMivoComponent* component, TMivoComponent* via)
{
    return TMivoLVL{code, component, via};
}

// Clears tune and server as well, because setSelections keeps them whenever the processor was
// already null. Resetting HistoryIndex to 0 first makes PushLevel drop no steps, so the Home entry
// goes on top of the whole history.
void TMivoApp::SelectHome(bool noPush)
{
    setSelections(nullptr, nullptr);
    CurTune = nullptr;
    CurServer = nullptr;
    if (!noPush) {
        HistoryIndex = 0;
        PushLevel(MakeLevelEntry(lvl::Home, nullptr));
    }
}

void TMivoApp::SelectApp(TApp* app, bool noPush)
{
    setSelections(app, nullptr);
    if (!noPush)
        PushLevel(MakeLevelEntry(lvl::App, app));
}

void TMivoApp::SelectProc(TProc* proc, bool noPush)
{
    setSelections(appOfProc(proc), proc);
    if (!noPush)
        PushLevel(MakeLevelEntry(lvl::Proc, proc));
}

void TMivoApp::SelectVarSet(TVarSet* vs, bool noPush)
{
    TProc* proc = procOf(vs);
    setSelections(appOfProc(proc), proc);
    CurVS = vs;
    if (!noPush)
        PushLevel(MakeLevelEntry(lvl::VarSet, vs));
}

void TMivoApp::SelectFormula(TEF* ef, bool noPush)
{
    TProc* proc = procOf(ef);
    setSelections(appOfProc(proc), proc);
    CurEF = ef;
    if (!noPush)
        PushLevel(MakeLevelEntry(lvl::Formula, ef));
}

void TMivoApp::SelectRuleSet(TRuleSet* rs, bool noPush)
{
    TProc* proc = procOf(rs);
    setSelections(appOfProc(proc), proc);
    CurRS = rs;
    if (!noPush)
        PushLevel(MakeLevelEntry(lvl::RuleSet, rs));
}

void TMivoApp::SelectScript(TScript* script, bool noPush)
{
    TProc* proc = procOf(script);
    setSelections(appOfProc(proc), proc);
    CurScript = script;
    if (!noPush)
        PushLevel(MakeLevelEntry(lvl::Script, script));
}

void TMivoApp::SelectVar(TVar* var, bool noPush)
{
    TProc* proc = procOf(var);
    setSelections(appOfProc(proc), proc);
    CurPV = var;
    if (!noPush)
        PushLevel(MakeLevelEntry(lvl::Var, var));
}

void TMivoApp::SelectFormulaVar(TVar* var, TEF* ef, bool noPush)
{
    TProc* proc = procOf(var);
    setSelections(appOfProc(proc), proc);
    CurEF = ef;
    CurPV = var;
    if (!noPush)
        PushLevel(MakeLevelEntry(lvl::FormulaVar, var, ef));
}

void TMivoApp::SelectVarSetVar(TVar* var, TVarSet* vs, bool noPush)
{
    TProc* proc = procOf(var);
    setSelections(appOfProc(proc), proc);
    CurVS = vs;
    CurPV = var;
    if (!noPush)
        PushLevel(MakeLevelEntry(lvl::VarSetVar, var, vs));
}

// History is newest first, and HistoryIndex counts steps back from entry 0. Example: History [C,
// B, A] showing B (index 1); pushing D erases C, giving [B, A], then inserts D, giving [D, B, A]
// with index 0. Past MaxHistory the oldest entries fall off the end.
void TMivoApp::PushLevel(const TMivoLVL& entry)
{
    const auto count = static_cast<std::int32_t>(History.size());
    // A fresh step after going back drops the steps gone back from.
    if (HistoryIndex != 0 && HistoryIndex <= count - 1)
        History.erase(History.begin(), History.begin() + HistoryIndex);
    HistoryIndex = 0;
    History.insert(History.begin(), entry);
    if (History.size() > MaxHistory)
        History.resize(MaxHistory);
}

// Going back moves to an older entry, so there must be one beyond the current index.
bool TMivoApp::CanGoBack() const
{
    return !History.empty() && HistoryIndex < static_cast<std::int32_t>(History.size()) - 1;
}

// Going forward moves toward entry 0, so the current index must be above 0 and inside the history.
bool TMivoApp::CanGoForward() const
{
    return !History.empty() && HistoryIndex <= static_cast<std::int32_t>(History.size()) - 1 && HistoryIndex != 0;
}

// Level 0 stands for a history index outside the list, an empty history included.
std::uint8_t TMivoApp::CurrentLevel() const
{
    if (HistoryIndex < 0 || HistoryIndex >= static_cast<std::int32_t>(History.size()))
        return 0;
    return History[static_cast<std::size_t>(HistoryIndex)].Level;
}

// The index moves first, then ReselectCurrent selects that entry with noPush set, so stepping
// through the history does not add to it.
std::uint8_t TMivoApp::GoBack()
{
    if (!CanGoBack())
        return CurrentLevel();
    ++HistoryIndex;
    ReselectCurrent();
    return CurrentLevel();
}

std::uint8_t TMivoApp::GoForward()
{
    if (!CanGoForward())
        return CurrentLevel();
    --HistoryIndex;
    ReselectCurrent();
    return CurrentLevel();
}

void TMivoApp::ReselectCurrent()
{
    // An index outside the history falls back to Home.
    if (HistoryIndex < 0 || HistoryIndex >= static_cast<std::int32_t>(History.size())) {
        SelectHome(false);
        return;
    }
    const TMivoLVL e = History[static_cast<std::size_t>(HistoryIndex)];
    switch (e.Level) {
    case lvl::App:
        SelectApp(static_cast<TApp*>(e.Component), true);
        break;
    case lvl::Proc:
        SelectProc(static_cast<TProc*>(e.Component), true);
        break;
    case lvl::VarSet:
        SelectVarSet(static_cast<TVarSet*>(e.Component), true);
        break;
    case lvl::Formula:
        SelectFormula(static_cast<TEF*>(e.Component), true);
        break;
    case lvl::RuleSet:
        SelectRuleSet(static_cast<TRuleSet*>(e.Component), true);
        break;
    case lvl::Script:
        SelectScript(static_cast<TScript*>(e.Component), true);
        break;
    case lvl::Var:
        SelectVar(static_cast<TVar*>(e.Component), true);
        break;
    case lvl::FormulaVar:
        // A variable reached through a formula or a set brings that formula or set back too, from
        // the entry's Via.
        SelectFormulaVar(static_cast<TVar*>(e.Component), static_cast<TEF*>(e.Via), true);
        break;
    case lvl::VarSetVar:
        SelectVarSetVar(static_cast<TVar*>(e.Component), static_cast<TVarSet*>(e.Via), true);
        break;
    default:
        SelectHome(false);
        break;
    }
}

// Example: History [E0, E1, E2, E3] showing E2 (index 2), with E1 below the freed component. E1 is
// dropped and the index becomes 1, still on E2. If the shown entry itself goes, the index lands on
// the next older kept entry, or on the last kept one if none is older. An emptied history gives
// index 0.
void TMivoApp::dropHistoryOf(const TMivoComponent& component)
{
    // Entries of a freed component go; the one on show keeps its place.
    std::int32_t index = HistoryIndex;
    std::vector<TMivoLVL> kept;
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(History.size()); ++i) {
        const TMivoLVL& e = History[static_cast<std::size_t>(i)];
        // An entry goes when either its component or its Via lies inside the freed one.
        if (within(e.Component, component) || within(e.Via, component)) {
            if (i < HistoryIndex)
                --index;
            continue;
        }
        kept.push_back(e);
    }
    History = std::move(kept);
    HistoryIndex = std::clamp(index, 0, std::max<std::int32_t>(0, static_cast<std::int32_t>(History.size()) - 1));
}

// Any selection inside the freed component sends the window Home before the history is cleaned;
// the server counts as inside through its processor.
void TMivoApp::ForgetComponent(const TMivoComponent& component)
{
    const TMivoComponent* selections[] = {CurRS, CurVS, CurPV, CurEF, CurProc, CurApp, CurScript, CurTune};
    bool inside = CurServer && within(CurServer->Proc, component);
    for (const TMivoComponent* c : selections)
        inside = inside || within(c, component);
    if (inside)
        SelectHome();
    dropHistoryOf(component);
}

} // namespace mivo
