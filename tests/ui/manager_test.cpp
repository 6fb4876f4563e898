// The manager and the cycle driver without a display: the close rules, the
// tick's pass with its history rows, a failing application stopped while the
// next one runs, messages shown after the pass while the timer goes on.
#include "attrTables.h"
#include "desk_fixture.h"

#include "calc/mcTune.h"
#include "calc/uTuneEdit.h"
#include "core/mcVS.h"

#include <algorithm>
#include <vector>

namespace mivo::test {
namespace {

// Each test starts from reset runtime state with the attribute tables loaded before the desk
// starts; if the desk start fails fatally, the failure ends SetUp and the test body does not run.
class Manager : public ::testing::Test, public DeskFixture {
protected:
    void SetUp() override
    {
        resetRuntime();
        LoadTables();
        ASSERT_NO_FATAL_FAILURE(startDesk());
    }
    void TearDown() override { stopDesk(); }
};

// One row of the close table: the mode given to each loaded application, what the stubbed dialog
// answers, the CloseQuery result expected, and the single dialog expected.
struct CloseCase {
    const char* name;
    std::vector<TComponentMode> modes; // of the loaded applications
    bool answer;                       // OK in the dialog
    bool mayClose;
    TDeskShown shown;
};

TEST_F(Manager, TheWindowClosesOnlyWhenEveryApplicationIsInactiveAndTheOperatorSaysSo)
{
    const std::string refusal = "Необходимо перевести все приложения в режим \"Неактивно\"";
    // An empty list passes like an all-inactive one, so the first two rows differ only by the
    // answer; one application that is active or in standby turns the question into the refusal
    // warning, and CloseQuery returns false even though the answer is OK.
    const std::vector<CloseCase> cases = {
        {"none loaded, OK", {}, true, true, {TDeskDialog::WarningOkCancel, "Закрыть программу?"}},
        {"none loaded, Cancel", {}, false, false, {TDeskDialog::WarningOkCancel, "Закрыть программу?"}},
        {"all inactive", {cmInactive, cmInactive}, true, true, {TDeskDialog::WarningOkCancel, "Закрыть программу?"}},
        {"one active", {cmInactive, cmActive}, true, false, {TDeskDialog::Warning, refusal}},
        {"one standby", {cmStandby}, true, false, {TDeskDialog::Warning, refusal}},
    };
    for (const CloseCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Applications left by the previous row are deleted so that each row sees only its own
        // modes.
        while (AppCount() > 0)
            DeleteApp(0);
        for (TComponentMode m : c.modes) {
            TApp& app = AppAt(AddApp());
            // Both the requested and the actual mode are set, so the application is in that mode
            // without a tick.
            app.SetReqMode(m);
            app.SetActMode(m);
        }
        // Shown is cleared and Answer replaced for each row, so the size check counts only this
        // row's dialog.
        manager->Shown.clear();
        manager->Answer = [&c](const TDeskShown&) { return c.answer; };
        EXPECT_EQ(manager->CloseQuery(), c.mayClose);
        ASSERT_EQ(manager->Shown.size(), 1u);
        EXPECT_EQ(manager->Shown[0].Kind, c.shown.Kind);
        EXPECT_EQ(manager->Shown[0].Text, c.shown.Text);
    }
}

TEST_F(Manager, AModeChangeWritesOneApplicationRowOnThatTick)
{
    TApp& app = addApp("A1");
    ASSERT_GE(app.DBOrder, 0);
    // With no requested change the tick writes no row; the change to standby writes one on the
    // tick that applies it, and the next unchanged tick adds none.
    tick();
    EXPECT_EQ(rows("App", app.DBOrder), 0) << "no change, no row";
    app.SetReqMode(cmStandby);
    tick();
    EXPECT_EQ(app.ActMode, cmStandby);
    EXPECT_EQ(rows("App", app.DBOrder), 1);
    tick();
    EXPECT_EQ(rows("App", app.DBOrder), 1);
    EXPECT_TRUE(manager->Shown.empty());
}

TEST_F(Manager, AFailingApplicationIsStoppedWithItsMessageAndTheNextOneStillRuns)
{
    TApp& bad = addApp("Печь-1");
    TApp& good = addApp("Печь-2");
    // The returned cause is the text the stop message must end with; an empty one would leave
    // nothing to match, so the test stops.
    const std::string cause = breakPreparation(bad);
    ASSERT_FALSE(cause.empty());
    bad.SetReqMode(cmActive);
    good.SetReqMode(cmStandby);

    // The dialog opens after the pass: by then the next application has run.
    double goodTimeAtDialog = -1.0;
    // Answer runs while the dialog is shown, so the time read here shows whether the second
    // application already stepped in that pass; one TimeStep means it did.
    manager->Answer = [&](const TDeskShown&) {
        goodTimeAtDialog = good.CurTime;
        return true;
    };
    tick();

    ASSERT_EQ(manager->Shown.size(), 1u);
    EXPECT_EQ(manager->Shown[0].Kind, TDeskDialog::Warning);
    // The dialog joins the prefix and the cause with "\n\r", while the log entry checked below
    // keeps them on one line with a single space.
    EXPECT_EQ(manager->Shown[0].Text,
              "Ошибка при при выполнении приложения Печь-1.Приложение остановлено. \n\r" + cause);
    EXPECT_EQ(bad.ActMode, cmInactive);
    EXPECT_EQ(bad.ReqMode, cmInactive);
    EXPECT_EQ(good.ActMode, cmStandby);
    EXPECT_EQ(goodTimeAtDialog, good.TimeStep) << "the second application ran before the message";
    // The log keeps why it stopped, on one line, after the box is closed.
    EXPECT_EQ(std::count(manager->Log.begin(), manager->Log.end(),
                         "Ошибка при при выполнении приложения Печь-1.Приложение остановлено. " + cause),
              1);
    EXPECT_FALSE(manager->TickRunning());

    // The stopped application stays stopped; the next tick runs normally.
    tick();
    EXPECT_EQ(manager->Shown.size(), 1u);
    // Each tick advances the healthy application by one step, so two ticks give 2 * TimeStep, and
    // the stopped one adds no second message.
    EXPECT_EQ(good.CurTime, 2 * good.TimeStep);
}

TEST_F(Manager, AWarningHeldOpenHoldsNoApplicationAndLaterMessagesWaitTheirTurn)
{
    TApp& bad = addApp("Печь-1");
    TApp& good = addApp("Печь-2");
    TApp& later = addApp("Печь-3");
    const std::string cause = breakPreparation(bad);
    ASSERT_FALSE(cause.empty());
    bad.SetReqMode(cmActive);
    good.SetReqMode(cmStandby);
    good.ProcAt(0).SetReqMode(cmStandby);
    // The variable gives the processor something to run, so it writes one Proc row per tick and
    // the row count tracks the ticks.
    addVars(good.ProcAt(0), {"F-1"}); // a processor with nothing to run writes no history
    later.SetReqMode(cmStandby);

    // The operator leaves each box open for four ticks of the timer; during
    // the first, the third application fails too.
    const int held = 4;
    // open counts the boxes currently inside Answer and mostOpen its peak; a peak of 1 shows that
    // the second failure did not open a box inside the first.
    int open = 0, mostOpen = 0;
    bool passUnderBox = false;
    std::vector<double> goodTimes;
    std::vector<int> goodRows; // its processor's history rows
    std::string laterCause;
    // Answer stands in for a box held open: it runs four timer ticks before returning, so ticks
    // arrive while a message is on show.
    manager->Answer = [&](const TDeskShown&) {
        mostOpen = std::max(mostOpen, ++open);
        passUnderBox = passUnderBox || manager->TickRunning();
        for (int i = 0; i < held; ++i) {
            // At the second held tick of the first box the third application is broken, so its
            // message arises while the first box is still open and must wait until it closes.
            if (i == 1 && laterCause.empty())
                laterCause = breakPreparation(later);
            tick();
            goodTimes.push_back(good.CurTime);
            goodRows.push_back(rows("Proc", good.ProcAt(0).DBOrder));
        }
        --open;
        return true;
    };
    // This outer tick is tick 1; the first box runs ticks 2 to 5 and the second ticks 6 to 9, so
    // entry i belongs to tick i + 2, e.g. entry 0 expects 2 * TimeStep and 2 history rows.
    tick();

    ASSERT_EQ(manager->Shown.size(), 2u) << "each message once";
    EXPECT_EQ(manager->Shown[0].Text,
              "Ошибка при при выполнении приложения Печь-1.Приложение остановлено. \n\r" + cause);
    EXPECT_EQ(manager->Shown[1].Text,
              "Ошибка при при выполнении приложения Печь-3.Приложение остановлено. \n\r" + laterCause);
    EXPECT_EQ(mostOpen, 1) << "one box at a time";
    EXPECT_FALSE(passUnderBox) << "no box is shown inside a pass";
    EXPECT_EQ(manager->SkippedTicks(), 0) << "no tick was skipped or nested";
    // The healthy application stepped on every tick, under both boxes.
    ASSERT_EQ(goodTimes.size(), 2u * held);
    for (std::size_t i = 0; i < goodTimes.size(); ++i) {
        EXPECT_EQ(goodTimes[i], (i + 2) * good.TimeStep) << "tick " << i + 2;
        EXPECT_EQ(goodRows[i], static_cast<int>(i) + 2) << "tick " << i + 2;
    }
    EXPECT_EQ(bad.ActMode, cmInactive);
    EXPECT_EQ(later.ActMode, cmInactive);
    EXPECT_EQ(good.ActMode, cmStandby);
}

TEST_F(Manager, ClosingAnActiveApplicationIsRefusedAndAnInactiveOneLeavesNothingBehind)
{
    TApp& app = addApp("A1");
    app.SetReqMode(cmStandby);
    tick();
    // A standby application first gets the close question, then the refusal, and stays loaded.
    manager->CloseCommand(app);
    ASSERT_EQ(manager->Shown.size(), 2u);
    EXPECT_EQ(manager->Shown[0].Text, "Закрыть приложение A1?");
    EXPECT_EQ(manager->Shown[1].Text, "Необходимо перевести приложение A1 в режим \"Неактивно\"");
    EXPECT_EQ(AppCount(), 1);

    app.SetReqMode(cmInactive);
    tick();
    // Tune editors, a trend page and the current selections are set up against the application, so
    // the close must be seen removing all of them.
    for (auto& t : app.ProcAt(0).Tunes)
        AddTuneEdit(*t);
    manager->CurApp = &app;
    manager->CurProc = &app.ProcAt(0);
    manager->AddTrends(&app.ProcAt(0));
    manager->Shown.clear();
    manager->CloseCommand(app);
    EXPECT_EQ(AppCount(), 0);
    EXPECT_EQ(TuneEditCount(), 0);
    EXPECT_EQ(manager->TrendsList.Count(), 0u);
    EXPECT_EQ(manager->CurApp, nullptr);
    EXPECT_EQ(manager->CurProc, nullptr);
    ASSERT_EQ(manager->Shown.size(), 2u);
    EXPECT_EQ(manager->Shown[1].Text, "Приложение A1 закрыто!");
    EXPECT_EQ(manager->Log.back(), "Выгружено приложение A1");
    // Run after the list is empty to show that the tick copes with no applications.
    tick(); // a tick over an empty list does nothing
}

TEST_F(Manager, CloseAllKeepsTheActiveApplicationAndSaysSo)
{
    TApp& active = addApp("A1");
    addApp("A2");
    active.SetReqMode(cmStandby);
    tick();
    // An application not inactive is kept and logged; after the emergency stop sets it inactive,
    // the second CloseAll unloads everything.
    manager->CloseAllCommand();
    ASSERT_EQ(AppCount(), 1);
    EXPECT_EQ(&AppAt(0), &active);
    EXPECT_EQ(manager->Log.back(),
              "Предупреждение: приложение A1 не закрыто. Требуется перевести его в режим \"Неактивно\"");
    EXPECT_EQ(manager->Shown.back().Text, "Не все приложения закрыты!");

    manager->EmergencyStopCommand();
    EXPECT_EQ(active.ActMode, cmInactive);
    EXPECT_EQ(manager->Log.back(), "Аварийная остановка все приложений!");
    manager->CloseAllCommand();
    EXPECT_EQ(AppCount(), 0);
    EXPECT_EQ(manager->Log.back(), "Все приложения выгружены");
    EXPECT_EQ(manager->Shown.back().Text, "Все приложения закрыты!");
}

TEST_F(Manager, ALoadCommandChecksTheNameFirst)
{
    // A name without the exact extension asks; declining stops there.
    manager->Answer = [](const TDeskShown&) { return false; };
    // "app.JSON" differs from the expected extension only by case and still counts as unknown;
    // declining ends the load before the file is looked up.
    EXPECT_FALSE(manager->LoadCommand(folder + "app.JSON"));
    ASSERT_EQ(manager->Shown.size(), 1u);
    EXPECT_EQ(manager->Shown[0].Text, "Файл имеет неизвестное разрешение. Продолжить загрузку?");

    manager->Shown.clear();
    // With the exact extension the file is looked up, and a missing one gives an error dialog
    // while the timer stays disabled.
    EXPECT_FALSE(manager->LoadCommand(folder + "missing.json"));
    ASSERT_EQ(manager->Shown.size(), 1u);
    EXPECT_EQ(manager->Shown[0].Kind, TDeskDialog::Error);
    EXPECT_EQ(manager->Shown[0].Text, "Не найден загружаемый файл!");
    EXPECT_FALSE(manager->TimerEnabled());
}

TEST_F(Manager, TrendPagesAreFoundByOrderAndProcessorIdAndNamesByLatinCase)
{
    TApp& app = addApp("Unit-A");
    TProc& p = app.ProcAt(0);
    p.procid = 7;
    manager->AddTrends(&p);
    // The first processor of the second application has the same Order as p, so only the differing
    // procid keeps FindTrends and RemoveTrends from matching it.
    TApp& other = AppAt(AddAppWithProcessor());
    TProc& twin = other.ProcAt(0); // same Order in another application
    twin.procid = 8;
    EXPECT_EQ(manager->FindTrends(&p)->Proc, &p);
    EXPECT_EQ(manager->FindTrends(&twin), nullptr) << "the Order matches, the id does not";
    EXPECT_EQ(manager->FindTrends(nullptr), nullptr);
    EXPECT_FALSE(manager->RemoveTrends(&twin));
    EXPECT_TRUE(manager->RemoveTrends(&p));
    EXPECT_EQ(manager->TrendsList.Count(), 0u);

    // The lookup ignores the case of Latin letters, so "unit-a" finds "Unit-A".
    EXPECT_TRUE(manager->IsAppLoaded("unit-a"));
    EXPECT_FALSE(manager->IsAppLoaded("unit-b"));
}

} // namespace
} // namespace mivo::test
