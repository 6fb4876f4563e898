// The navigation history of the window without a display: its limit, the
// steps dropped by a fresh selection after going back, the ends of the
// list, home entries, the crumb levels and what a closed application leaves.
#include "desk_fixture.h"

#include "calc/mcRules.h"
#include "calc/mcScript.h"
#include "core/mcEF.h"
#include "core/mcVS.h"
#include "core/mcVar.h"

#include <vector>

namespace mivo::test {
namespace {

// One application "А" whose first processor gets one var set, formula, rule set, script and
// variable, so that every selection level can be reached.
class History : public ::testing::Test, public DeskFixture {
protected:
    void SetUp() override
    {
        resetRuntime();
        ASSERT_NO_FATAL_FAILURE(startDesk());
        app = &addApp("А");
        proc = &app->ProcAt(0);
        vs = static_cast<TVarSet*>(proc->AddComponent(ctVarSet));
        ef = static_cast<TEF*>(proc->AddComponent(ctEF));
        rs = static_cast<TRuleSet*>(proc->AddComponent(ctRuleSet));
        script = static_cast<TScript*>(proc->AddComponent(ctScript));
        var = static_cast<TVar*>(proc->AddComponent(ctVar));
    }
    void TearDown() override { stopDesk(); }

    // Lists the level of each entry from the front of History, which holds the newest entry;
    // HistoryIndex 0 points at it.
    std::vector<std::uint8_t> levels() const
    {
        std::vector<std::uint8_t> out;
        for (const TMivoLVL& e : manager->History)
            out.push_back(e.Level);
        return out;
    }

    TApp* app = nullptr;
    TProc* proc = nullptr;
    TVarSet* vs = nullptr;
    TEF* ef = nullptr;
    TRuleSet* rs = nullptr;
    TScript* script = nullptr;
    TVar* var = nullptr;
};

// With a limit of ten, the application entry from the first of the eleven selections is dropped;
// at the newest entry there is nothing to go forward to.
TEST_F(History, ElevenSelectionsKeepTheTenNewest)
{
    manager->SelectApp(app); // the oldest, dropped
    for (int i = 0; i < 10; ++i)
        manager->SelectProc(proc);
    EXPECT_EQ(manager->History.size(), 10u);
    EXPECT_EQ(levels(), std::vector<std::uint8_t>(10, lvl::Proc));
    EXPECT_TRUE(manager->CanGoBack());
    EXPECT_FALSE(manager->CanGoForward());
}

TEST_F(History, AFreshSelectionAfterGoingBackDropsTheNewerSteps)
{
    manager->SelectApp(app);      // A
    manager->SelectProc(proc);    // B
    manager->SelectVarSet(vs);    // C
    // GoBack returns the level it lands on; two steps from C put HistoryIndex at 2, on A, and
    // clear CurProc because an application entry holds no processor.
    EXPECT_EQ(manager->GoBack(), lvl::Proc);
    EXPECT_EQ(manager->GoBack(), lvl::App);
    EXPECT_EQ(manager->HistoryIndex, 2);
    EXPECT_EQ(manager->CurApp, app);
    EXPECT_EQ(manager->CurProc, nullptr);
    EXPECT_TRUE(manager->CanGoForward());
    // Selecting from index 2 drops B and C, puts D at the front and resets the index to 0; the
    // formula's processor and application become current again.
    manager->SelectFormula(ef); // D
    EXPECT_EQ(levels(), (std::vector<std::uint8_t>{lvl::Formula, lvl::App}));
    EXPECT_EQ(manager->HistoryIndex, 0);
    EXPECT_FALSE(manager->CanGoForward());
    EXPECT_EQ(manager->CurEF, ef);
    EXPECT_EQ(manager->CurProc, proc);
    EXPECT_EQ(manager->CurApp, app);
}

TEST_F(History, TheEndsOfTheListChangeNothing)
{
    // An empty history returns 0; at either end the index stays and the current entry's level is
    // returned again.
    EXPECT_EQ(manager->GoBack(), 0) << "an empty history";
    EXPECT_EQ(manager->GoForward(), 0);
    manager->SelectApp(app);
    manager->SelectProc(proc);
    EXPECT_EQ(manager->GoForward(), lvl::Proc) << "at the newest";
    EXPECT_EQ(manager->HistoryIndex, 0);
    EXPECT_EQ(manager->GoBack(), lvl::App);
    EXPECT_EQ(manager->GoBack(), lvl::App) << "at the oldest";
    EXPECT_EQ(manager->HistoryIndex, 1);
    EXPECT_EQ(manager->GoForward(), lvl::Proc);
    EXPECT_EQ(manager->CurProc, proc);
}

TEST_F(History, GoingBackOntoHomePushesAFreshHomeEntry)
{
    manager->SelectHome(false);
    manager->SelectApp(app);
    // Landing on a home entry does not keep the index there: a fresh home entry is pushed at the
    // front, so the index returns to 0 and there is no step forward.
    EXPECT_EQ(manager->GoBack(), lvl::Home);
    EXPECT_EQ(manager->HistoryIndex, 0);
    EXPECT_EQ(levels(), (std::vector<std::uint8_t>{lvl::Home, lvl::App, lvl::Home}));
    EXPECT_FALSE(manager->CanGoForward());
    EXPECT_EQ(manager->CurApp, nullptr);
}

TEST_F(History, EachSelectionSetsItsLevelCrumbAndSelections)
{
    // Crumbs run 0 for home, 1 for the application, 2 for the processor, 3 for its components and
    // 4 for variables; every level but home has an application current.
    struct Case {
        std::function<void()> select;
        std::uint8_t level;
        std::uint8_t crumb;
        const TMivoComponent* shown;
    };
    const Case cases[] = {
        {[&] { manager->SelectHome(false); }, lvl::Home, 0, nullptr},
        {[&] { manager->SelectApp(app); }, lvl::App, 1, app},
        {[&] { manager->SelectProc(proc); }, lvl::Proc, 2, proc},
        {[&] { manager->SelectVarSet(vs); }, lvl::VarSet, 3, vs},
        {[&] { manager->SelectFormula(ef); }, lvl::Formula, 3, ef},
        {[&] { manager->SelectRuleSet(rs); }, lvl::RuleSet, 3, rs},
        {[&] { manager->SelectScript(script); }, lvl::Script, 3, script},
        {[&] { manager->SelectVar(var); }, lvl::Var, 4, var},
        {[&] { manager->SelectFormulaVar(var, ef); }, lvl::FormulaVar, 4, var},
        {[&] { manager->SelectVarSetVar(var, vs); }, lvl::VarSetVar, 4, var},
    };
    for (const Case& c : cases) {
        c.select();
        EXPECT_EQ(manager->CurrentLevel(), c.level);
        EXPECT_EQ(manager->CurrentCrumb(), c.crumb);
        EXPECT_EQ(manager->History.front().Component, c.shown);
        EXPECT_EQ(manager->CurApp, c.level ? app : nullptr);
    }
    // The last case selected a variable through the var set, so CurVS is set and the formula
    // selection from earlier is cleared.
    EXPECT_EQ(manager->CurVS, vs);
    EXPECT_EQ(manager->CurEF, nullptr) << "the other selections are cleared";
    // Re-selecting keeps the way a variable was reached.
    manager->SelectApp(app);
    // One step back lands on the VarSetVar entry and restores both the variable and its var set;
    // the next lands on the FormulaVar entry, which restores the formula and clears the var set.
    manager->GoBack();
    EXPECT_EQ(manager->CurPV, var);
    EXPECT_EQ(manager->CurVS, vs);
    manager->GoBack();
    EXPECT_EQ(manager->CurEF, ef);
    EXPECT_EQ(manager->CurVS, nullptr);
}

TEST_F(History, AClosedApplicationLeavesNoEntryAndNoSelection)
{
    TApp& other = addApp("Б");
    manager->SelectApp(app);
    manager->SelectProc(&other.ProcAt(0));
    manager->SelectScript(script);
    manager->SelectApp(&other);
    manager->GoBack(); // the script of А on show
    // History before the close is, newest first, App(Б), Script(А), Proc(Б), App(А), with the
    // script on show; closing А removes its entries, and since the entry on show went too, a home
    // entry is pushed at the front.
    ASSERT_TRUE(manager->CloseApp(0));
    EXPECT_EQ(manager->CurApp, nullptr);
    EXPECT_EQ(manager->CurScript, nullptr);
    // The freed objects are compared only as addresses, never dereferenced.
    const void* freed[] = {app, proc, script};
    for (const TMivoLVL& e : manager->History)
        for (const void* f : freed)
            EXPECT_NE(static_cast<const void*>(e.Component), f);
    EXPECT_EQ(levels(), (std::vector<std::uint8_t>{lvl::Home, lvl::App, lvl::Proc}));
    EXPECT_EQ(manager->HistoryIndex, 0);
    // Back and forward reach only the other application.
    EXPECT_EQ(manager->GoBack(), lvl::App);
    EXPECT_EQ(manager->CurApp, &other);
    EXPECT_EQ(manager->GoBack(), lvl::Proc);
    EXPECT_EQ(manager->CurProc, &other.ProcAt(0));
}

TEST_F(History, AFreedComponentIsForgottenWithWhatLiesBelowIt)
{
    // History is, newest first, Proc, RuleSet, FormulaVar; forgetting the formula also drops the
    // variable entry reached through it, while the index stays on the rule set.
    manager->SelectFormulaVar(var, ef);
    manager->SelectRuleSet(rs);
    manager->SelectProc(proc);
    manager->GoBack(); // the rule set on show
    manager->ForgetComponent(*ef);
    EXPECT_EQ(levels(), (std::vector<std::uint8_t>{lvl::Proc, lvl::RuleSet}));
    EXPECT_EQ(manager->HistoryIndex, 1);
    EXPECT_EQ(manager->CurRS, rs) << "the rule set on show stays";
    // Forgetting the component on show clears it and pushes a home entry, as a close does.
    manager->ForgetComponent(*rs);
    EXPECT_EQ(manager->CurRS, nullptr);
    EXPECT_EQ(manager->CurrentLevel(), lvl::Home);
    EXPECT_EQ(levels(), (std::vector<std::uint8_t>{lvl::Home, lvl::Proc}));
}

} // namespace
} // namespace mivo::test
