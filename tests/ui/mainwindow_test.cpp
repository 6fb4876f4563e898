// The main window offscreen over the example application file: the tree with
// its nodes and mode icons, mode requests from its menus, the pages opened by
// the tree, the grids and the breadcrumbs, back and forward, the editing
// account's gate, closing the application on show, and the diagram canvas.
#include "desk_fixture.h"
#include "gui_app.h"

#include "core/mcEF.h"
#include "core/mcMnemo.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "storage/classTrend.h"
#include "ui/trends/DiagChart.h"
#include "ui/widgets/MnemoImage.h"
#include "ui/widgets/ModeMenu.h"
#include "ui/widgets/StringGridBox.h"
#include "ui/trends/TrendsView.h"
#include "ui/classMivoAppLCL.h"
#include "ui/mainform.h"
#include "ui/pages/pageComponents.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QScreen>
#include <QTimer>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QStackedWidget>
#include <QTableWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QtTest/QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

namespace mivo::test {
namespace {

// Checks the main window against the example application file: the tree's nodes and mode icons,
// mode requests from the tree menus and the page headers, navigation with its history, breadcrumbs
// and back and forward, what a viewing account may not change, trend scale edits, closing an
// application that is on show, column fitting, and the diagram canvas. The fixture records every
// dialog and answers yes. It builds and shows the window, switches to the editing account, loads
// the fixture file through LoadCommand and keeps a pointer to the one application it must produce.
// It then stops the manager's timer, so the cycle advances only through explicit TimerTick calls.
// The helpers read the tree by position: the application is the first top-level node and the
// processors are its children.
class MainWindow : public ::testing::Test {
protected:
    void SetUp() override
    {
        guiApp();
        resetRuntime();
        folder = makeTempFolder();
        TMivoAppLCL::DialogHook() = [this](const TDeskShown& s) {
            shown.push_back(s);
            return true;
        };
        window = std::make_unique<TMivoMain>(folder);
        window->show();
        m().Users.CurrentUserIndex = 1; // the editing account
        ASSERT_TRUE(m().LoadCommand(std::string(MIVO_FIXTURES_DIR) + "/appfile/golden.json"));
        ASSERT_EQ(AppCount(), 1);
        app = &AppAt(0);
        m().Timer()->stop(); // the test ticks by hand
    }
    void TearDown() override
    {
        // The window goes first, so anything it shows while closing still reaches the recording
        // hook.
        window.reset();
        TMivoAppLCL::DialogHook() = nullptr;
        resetRuntime();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    TMivoAppLCL& m() { return window->Manager(); }
    QTreeWidgetItem* appNode() { return window->TreeViewApps->topLevelItem(0); }
    QTreeWidgetItem* procNode(int i) { return appNode()->child(i); }
    int page() { return window->PageControlMain->currentIndex(); }
    QAction* item(QMenu* menu, const char* name) { return menu->findChild<QAction*>(name); }

    // The icon indices of a processor node's children, in tree order.
    std::vector<int> memberIcons(int proc)
    {
        std::vector<int> out;
        for (int i = 0; i < procNode(proc)->childCount(); ++i)
            out.push_back(TMivoMain::TreeIcon(procNode(proc)->child(i)));
        return out;
    }

    std::string folder;
    std::unique_ptr<TMivoMain> window;
    std::vector<TDeskShown> shown;
    TApp* app = nullptr;
};

TEST_F(MainWindow, TheTreeShowsEveryKindWithTheIconOfItsMode)
{
    ASSERT_EQ(window->TreeViewApps->topLevelItemCount(), 1);
    EXPECT_EQ(appNode()->text(0).toStdString(), app->Name);
    ASSERT_EQ(appNode()->childCount(), 2);
    EXPECT_EQ(procNode(0)->text(0), "Колонна К-1");
    // Processor nodes start expanded.
    EXPECT_TRUE(procNode(0)->isExpanded());
    // Sets, formulas, scripts, rule sets, in that order.
    std::vector<int> kinds;
    for (int i = 0; i < procNode(0)->childCount(); ++i)
        kinds.push_back(TMivoMain::NodeComponent(procNode(0)->child(i))->ComponentType);
    EXPECT_EQ(kinds, (std::vector<int>{ctVarSet, ctEF, ctEF, ctScript, ctRuleSet}));
    EXPECT_EQ(procNode(0)->child(0)->text(0), "Набор 1");
    EXPECT_EQ(procNode(0)->child(4)->text(0), "Правила");

    // Inactive indices: application 0, processor 3, set 6, formula 8, rule set 10. The script
    // shows 14.
    EXPECT_EQ(TMivoMain::TreeIcon(appNode()), 0);
    EXPECT_EQ(TMivoMain::TreeIcon(procNode(0)), 3);
    EXPECT_EQ(memberIcons(0), (std::vector<int>{6, 8, 8, 14, 10})) << "the file's script runs";
    EXPECT_EQ(memberIcons(1), (std::vector<int>{14}));
    TMivoMain::NodeComponent(procNode(1)->child(0))->ForceInactive();
    // Icons change only when UpdateTreeIcons runs. Forcing the second processor's script inactive
    // turns its 14 into 13.
    window->UpdateTreeIcons();
    EXPECT_EQ(memberIcons(1), (std::vector<int>{13}));

    app->ForceActive();
    // The inner loop always walks the first processor's members, so every pass forces the same
    // members active again.
    for (auto& p : app->Procs) {
        p->ForceActive();
        for (int i = 0; i < procNode(0)->childCount(); ++i)
            TMivoMain::NodeComponent(procNode(0)->child(i))->ForceActive();
    }
    window->UpdateTreeIcons();
    // In Active each index moves up: application 0 to 2, processor 3 to 5, set 6 to 7, formula 8
    // to 9, rule set 10 to 11. The script stays at 14.
    EXPECT_EQ(TMivoMain::TreeIcon(appNode()), 2);
    EXPECT_EQ(TMivoMain::TreeIcon(procNode(0)), 5);
    EXPECT_EQ(memberIcons(0), (std::vector<int>{7, 9, 9, 14, 11}));

    // Standby: the processor's own icon, a set keeps the one it had.
    app->ProcAt(0).ActMode = cmStandby;
    TMivoMain::NodeComponent(procNode(0)->child(0))->ActMode = cmStandby;
    window->UpdateTreeIcons();
    // A processor in Standby shows 4, between its inactive 3 and active 5, while the set keeps the
    // 7 it had.
    EXPECT_EQ(TMivoMain::TreeIcon(procNode(0)), 4);
    EXPECT_EQ(memberIcons(0)[0], 7);
}

TEST_F(MainWindow, AModeRequestFromTheTreeMenuChangesTheIconAfterTheTick)
{
    QMenu* menu = window->PrepareAppPopup(0);
    ASSERT_EQ(menu, window->PopupMenuApp);
    EXPECT_EQ(menu->actions()[0]->text().toStdString(), app->Name);
    // The application menu also holds the mode items, whose Look reports the current mode and the
    // greyed ones.
    auto* modes = window->PopupMenuApp;
    EXPECT_FALSE(item(menu, "PUMModeActive")->isEnabled()) << "no Active for an inactive application";
    EXPECT_TRUE(modes->Look(cmInactive).Current);
    EXPECT_TRUE(modes->Look(cmActive).Grey);

    // The request is stored at once, but the active mode and the icon wait for the tick.
    item(menu, "PUMModeStandby")->trigger();
    EXPECT_EQ(app->ReqMode, cmStandby);
    EXPECT_EQ(TMivoMain::TreeIcon(appNode()), 0) << "the cycle applies the request";
    EXPECT_TRUE(modes->Look(cmStandby).Current);
    EXPECT_FALSE(modes->Look(cmInactive).Current);
    m().TimerTick();
    EXPECT_EQ(app->ActMode, cmStandby);
    // After the tick the application is in Standby, its icon becomes 1, and Active is no longer
    // greyed.
    EXPECT_EQ(TMivoMain::TreeIcon(appNode()), 1);
    EXPECT_FALSE(modes->Look(cmActive).Grey);

    // A processor's Active waits for an active application.
    window->PopupNode = procNode(0);
    // PrepareTreePopup chooses the menu by the kind of the node in PopupNode.
    ASSERT_TRUE(window->PrepareTreePopup());
    EXPECT_EQ(window->TreePopupMenu, window->PopupMenuProc);
    EXPECT_EQ(window->PopupMenuProc->actions()[0]->text(), "Колонна К-1");
    EXPECT_FALSE(item(window->PopupMenuProc, "PUMModeActive")->isEnabled());
    // A member's menu: its name and no Standby.
    window->PopupNode = procNode(0)->child(4);
    ASSERT_TRUE(window->PrepareTreePopup());
    EXPECT_EQ(window->TreePopupMenu, window->PopupMenuRS);
    EXPECT_EQ(window->PopupMenuRS->actions()[0]->text(), "Правила");
    EXPECT_EQ(item(window->PopupMenuRS, "PUMModeStandby"), nullptr);
}

TEST_F(MainWindow, TheTreeAndADoubleClickOpenPagesThatBackAndForwardRetrace)
{
    window->TreeViewApps->setCurrentItem(appNode());
    EXPECT_EQ(page(), pgApp);
    EXPECT_EQ(window->PageAppLabelName->text().toStdString(), app->Name);
    EXPECT_EQ(window->PageAppLabelActMode->text(), "Неактивно");
    EXPECT_EQ(window->PageAppComboboxReqMode->currentText(), "Неактивно");
    TStringGridComponents* g = window->PageAppGridProc;
    // The heading row plus the two processors.
    ASSERT_EQ(g->RowCount(), 3);
    QStringList heads;
    for (int c = 0; c < g->ColCount(); ++c)
        heads << g->Cell(c, 0);
    EXPECT_EQ(heads, (QStringList{"Имя", "Описание", "Статус", "Активный режим", "Запрашиваемый режим", "KPI"}));
    EXPECT_EQ(g->Cell(0, 1), "Колонна К-1");
    EXPECT_EQ(g->Cell(1, 1), "Основной");
    EXPECT_EQ(g->Cell(3, 2), "Неактивно");
    EXPECT_FALSE(window->ToolButtonBack->isEnabled()) << "the first step";

    // Qt's row 0 is the first data row, the one Cell calls row 1.
    emit g->cellDoubleClicked(0, 0); // the first data row
    EXPECT_EQ(page(), pgProc);
    EXPECT_EQ(m().CurProc, &app->ProcAt(0));
    EXPECT_EQ(window->PageProcLabelName->text(), "Колонна К-1");
    // left(9) takes "Осталось" and its trailing space: eight letters plus one.
    EXPECT_EQ(window->PageProcLabelCalcTime->text().left(9), "Осталось ");
    EXPECT_TRUE(window->ToolButtonBack->isEnabled());
    EXPECT_FALSE(window->ToolButtonForward->isEnabled());
    EXPECT_EQ(window->TreeViewApps->currentItem(), procNode(0)) << "the tree follows the page";

    // The processor's tabs: the trend list and the timing chart of this processor.
    window->PageProcSB[ptTrends]->click();
    EXPECT_EQ(window->PageControlProc->currentIndex(), ptTrends);
    EXPECT_GE(window->TrendsView->PageProcTrendGrid->RowCount(), 2);
    window->PageProcSB[ptDiagnostics]->click();
    EXPECT_EQ(window->PageControlProc->currentIndex(), ptDiagnostics);
    EXPECT_EQ(window->DiagChart->Proc(), &app->ProcAt(0));
    window->PageProcSB[ptVarSets]->click();
    EXPECT_EQ(window->PageControlProc->currentIndex(), ptVarSets);

    window->ToolButtonBack->click();
    EXPECT_EQ(page(), pgApp);
    EXPECT_EQ(window->TreeViewApps->currentItem(), appNode());
    EXPECT_TRUE(window->ToolButtonForward->isEnabled());
    window->ToolButtonForward->click();
    EXPECT_EQ(page(), pgProc);
    EXPECT_EQ(window->TreeViewApps->currentItem(), procNode(0));

    // The keyboard's back and forward.
    window->activateWindow();
    // Key clicks reach the window only while it is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // A button's shortcut clicks it a moment later.
    QTest::keyClick(window->windowHandle(), Qt::Key_Left, Qt::AltModifier);
    // Polls for up to 2000 ms, because the shortcut's click arrives after a delay.
    EXPECT_TRUE(QTest::qWaitFor([&] { return page() == pgApp; }, 2000));
    QTest::keyClick(window->windowHandle(), Qt::Key_Right, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([&] { return page() == pgProc; }, 2000));
}

TEST_F(MainWindow, TheTreeTakingTheFocusOpensNothingAndAClickOnTheShownNodeAddsNoStep)
{
    ASSERT_EQ(page(), pgHome);
    EXPECT_EQ(window->TreeViewApps->currentItem(), nullptr);
    // The window's first activation hands the focus to the tree.
    QFocusEvent in(QEvent::FocusIn, Qt::ActiveWindowFocusReason);
    // A FocusIn like the one the window's first activation sends. It must neither select a node
    // nor change the page.
    QApplication::sendEvent(window->TreeViewApps, &in);
    EXPECT_EQ(page(), pgHome);
    EXPECT_EQ(window->TreeViewApps->currentItem(), nullptr);

    auto click = [&](QTreeWidgetItem* node) {
        // Clicks at the centre of the node's row through the viewport, as a mouse does; an invalid
        // rectangle means the node is not laid out.
        const QRect r = window->TreeViewApps->visualItemRect(node);
        ASSERT_TRUE(r.isValid());
        QTest::mouseClick(window->TreeViewApps->viewport(), Qt::LeftButton, {}, r.center());
    };
    const std::size_t steps = m().History.size();
    click(procNode(0));
    EXPECT_EQ(page(), pgProc);
    // Each newly opened page adds one step to the history.
    EXPECT_EQ(m().History.size(), steps + 1);
    click(procNode(0));
    EXPECT_EQ(m().History.size(), steps + 1) << "the page on show is not opened again";

    // From the log page a click on the selected node shows its page again.
    window->PageControlMain->setCurrentIndex(pgLog);
    // The page is opened even though the clicked node is already selected.
    click(procNode(0));
    EXPECT_EQ(page(), pgProc);
    EXPECT_EQ(m().CurProc, &app->ProcAt(0));
    click(appNode());
    EXPECT_EQ(page(), pgApp);
}

TEST_F(MainWindow, ElevenSelectionsKeepTenStepsAndANewOneAfterBackDropsTheForwardSteps)
{
    std::vector<QTreeWidgetItem*> nodes = {appNode(), procNode(0), procNode(1)};
    for (int i = 0; i < procNode(0)->childCount(); ++i)
        nodes.push_back(procNode(0)->child(i));
    nodes.push_back(procNode(1)->child(0));
    nodes.push_back(appNode());
    nodes.push_back(procNode(0)); // eleven in all
    ASSERT_EQ(nodes.size(), 11u);
    for (QTreeWidgetItem* n : nodes)
        window->TreeViewApps->setCurrentItem(n);
    // The history keeps the newest step first and holds at most ten. Of the eleven selections the
    // first, the application node, is dropped, so the oldest step kept (back()) is the second
    // selection, the first processor.
    ASSERT_EQ(m().History.size(), 10u);
    EXPECT_EQ(m().History.back().Component, &app->ProcAt(0)) << "the first step is gone";
    EXPECT_EQ(page(), pgProc);

    window->ToolButtonBack->click();
    window->ToolButtonBack->click();
    // HistoryIndex counts from the newest step: 0 is the eleventh selection, 1 the application
    // node, and 2 the second processor's script, hence the Script level.
    EXPECT_EQ(m().HistoryIndex, 2);
    EXPECT_EQ(m().CurrentLevel(), lvl::Script);
    EXPECT_EQ(page(), pgScript);
    EXPECT_TRUE(window->ToolButtonForward->isEnabled());
    window->TreeViewApps->setCurrentItem(procNode(0)->child(0));
    EXPECT_FALSE(window->ToolButtonForward->isEnabled());
    // The new step replaces entries 0 and 1: 10 − 2 + 1 = 9, and the script moves to index 1.
    EXPECT_EQ(m().History.size(), 9u) << "the two steps gone back from are dropped";
    EXPECT_EQ(m().History[1].Level, lvl::Script);
    EXPECT_EQ(page(), pgVarSet);
}

TEST_F(MainWindow, TheBreadcrumbsNameThePathByLevel)
{
    auto visible = [&] {
        std::vector<bool> v;
        for (QToolButton* b : window->SBLVL)
            v.push_back(b->isVisibleTo(window.get()));
        return v;
    };
    EXPECT_EQ(visible(), (std::vector<bool>{true, false, false, false, false}));
    EXPECT_EQ(window->SBLVL[0]->text(), "Приложения");
    // A breadcrumb's width is its text's advance plus 15 pixels.
    EXPECT_EQ(window->SBLVL[0]->width(), window->SBLVL[0]->fontMetrics().horizontalAdvance("Приложения") + 15);

    TProc& p = app->ProcAt(0);
    TEF* formula = &p.EFAt(0);
    TVar* var = &p.VarAt(0);
    // A formula fills levels 0 to 3: the applications, the application, the processor and the
    // formula.
    window->ShowFormula(formula);
    EXPECT_EQ(visible(), (std::vector<bool>{true, true, true, true, false}));
    EXPECT_EQ(window->SBLVL[1]->text().toStdString(), app->Name);
    EXPECT_EQ(window->SBLVL[2]->text(), "Колонна К-1");
    EXPECT_EQ(window->SBLVL[3]->text(), "Оценка");
    // Separators are disabled buttons showing "/".
    EXPECT_FALSE(window->SBSEP[0]->isEnabled());
    EXPECT_EQ(window->SBSEP[0]->text(), "/");

    window->ShowFormulaVar(var, formula);
    EXPECT_EQ(page(), pgPV);
    EXPECT_EQ(visible(), (std::vector<bool>{true, true, true, true, true}));
    EXPECT_EQ(window->SBLVL[3]->text(), "Оценка");
    EXPECT_EQ(window->SBLVL[4]->text().toStdString(), var->Name);
    // Clicking a breadcrumb opens that level's page.
    window->SBLVL[3]->click();
    EXPECT_EQ(page(), pgEF);
    EXPECT_EQ(m().CurrentLevel(), lvl::Formula);

    // The third crumb names whatever holds the variable: here the set, where before it named the
    // formula.
    window->ShowVarSetVar(var, &p.VarSetAt(0));
    EXPECT_EQ(window->SBLVL[3]->text(), "Набор 1");
    window->SBLVL[2]->click();
    EXPECT_EQ(page(), pgProc);
    // Going up to a level hides the crumbs below it.
    EXPECT_EQ(visible(), (std::vector<bool>{true, true, true, false, false}));
    window->SBLVL[1]->click();
    EXPECT_EQ(page(), pgApp);
    window->SBLVL[0]->click();
    EXPECT_EQ(page(), pgApps);
    // The top crumb opens the applications page and clears the current application.
    EXPECT_EQ(m().CurApp, nullptr);
    EXPECT_EQ(visible(), (std::vector<bool>{true, false, false, false, false}));
    // Breadcrumb clicks add history steps, so Back is enabled.
    EXPECT_TRUE(window->ToolButtonBack->isEnabled());
}

TEST_F(MainWindow, AViewingAccountCannotChangeAnythingButTheEmergencyStopWorks)
{
    // Index 0 is the viewing account.
    m().Users.CurrentUserIndex = 0;
    QMenu* menu = window->PrepareAppPopup(0);
    ASSERT_NE(menu, nullptr);
    for (const char* name : {"PUMModeInactive", "PUMModeStandby", "PUMModeActive", "PUMAppSave", "PUMAppSaveAs",
                             "PUMAppClose"})
        EXPECT_FALSE(item(menu, name)->isEnabled()) << name;
    // Triggering the disabled items anyway changes nothing: the mode stays Inactive and the
    // application stays loaded.
    item(menu, "PUMModeStandby")->trigger();
    item(menu, "PUMAppClose")->trigger();
    EXPECT_EQ(app->ReqMode, cmInactive);
    EXPECT_EQ(AppCount(), 1);

    // Refreshes the file menu's enabled state for the current account.
    window->MMBtnFileClick();
    EXPECT_FALSE(window->MMBtnFile->findChild<QAction*>("MMbtnLoadApp")->isEnabled());
    EXPECT_FALSE(window->MMbtnCloseAll->isEnabled());
    window->MMbtnCloseAll->trigger();
    EXPECT_EQ(AppCount(), 1);

    window->ShowApp(app);
    EXPECT_FALSE(window->PageAppComboboxReqMode->isEnabled());
    window->PageAppComboboxReqMode->setCurrentIndex(1);
    // Even an emitted choice from the disabled box leaves the request, and the box's text,
    // unchanged.
    emit window->PageAppComboboxReqMode->activated(1);
    EXPECT_EQ(app->ReqMode, cmInactive);
    EXPECT_EQ(window->PageAppComboboxReqMode->currentText(), "Неактивно");

    window->ShowProc(&app->ProcAt(0));
    window->PageProcSB[ptTune]->click();
    window->PageProcSB[ptWatchdogs]->click();
    // The tune and watchdog tabs refuse to open, leaving the sets tab on show.
    EXPECT_EQ(window->PageControlProc->currentIndex(), ptVarSets);
    // Fails the test if the export is ever reached.
    window->OnExportArchive = [](TProc&) { FAIL() << "no export for a viewing account"; };
    window->RefreshAfterTick();
    EXPECT_FALSE(window->PageProcSBSaveArchive->isEnabled());
    window->PageProcSBSaveArchive->click();

    window->PageProcSB[ptTrends]->click();
    TStringGridComponents* trends = window->TrendsView->PageProcTrendGrid;
    bool showing = true;
    // The flag goes in true and comes back false: the trend editor is refused.
    trends->OnShowEdit(trends, 4, 1, trends->Edit(), showing);
    EXPECT_FALSE(showing);

    app->ForceActive();
    // The emergency stop works for any account and brings both the active and the requested mode
    // to Inactive.
    window->SpeedButtonAlertOff->click();
    EXPECT_EQ(app->ActMode, cmInactive);
    EXPECT_EQ(app->ReqMode, cmInactive);
}

TEST_F(MainWindow, HeaderModeListsOfferOnlyTheModesTheComponentCanTake)
{
    const auto items = [](QComboBox* box) {
        QStringList out;
        for (int i = 0; i < box->count(); ++i)
            out << box->itemText(i);
        return out;
    };
    TProc& proc = app->ProcAt(0);
    window->ShowApp(app);
    // An Inactive application offers only Inactive and Standby.
    EXPECT_EQ(items(window->PageAppComboboxReqMode), (QStringList{"Неактивно", "Наблюдение"})) << "an Inactive application";
    window->ShowProc(&proc);
    QComboBox* box = window->PageProcComboboxReqMode;
    EXPECT_EQ(items(box), (QStringList{"Неактивно", "Наблюдение"})) << "its application is not Active";
    EXPECT_EQ(box->currentText(), "Неактивно");

    // A request through the list is stored and shown.
    box->setCurrentIndex(1);
    emit box->activated(1);
    EXPECT_EQ(proc.ReqMode, cmStandby);
    EXPECT_EQ(box->currentText(), "Наблюдение");

    // A processor requesting Active under an application that is not Active: no item selected.
    proc.ReqMode = cmActive;
    proc.ActMode = cmStandby;
    window->RefreshAfterTick();
    EXPECT_EQ(items(box), (QStringList{"Неактивно", "Наблюдение"}));
    // The requested mode is not among the offered items, so no item is selected.
    EXPECT_EQ(box->currentIndex(), -1);

    // With the application Active, Active is offered.
    app->ForceActive();
    window->RefreshAfterTick();
    EXPECT_EQ(items(box), (QStringList{"Неактивно", "Наблюдение", "Активно"}));
    EXPECT_EQ(box->currentText(), "Активно");
    window->ShowApp(app);
    EXPECT_EQ(items(window->PageAppComboboxReqMode), (QStringList{"Неактивно", "Наблюдение", "Активно"}));
    EXPECT_EQ(window->PageAppComboboxReqMode->currentText(), "Активно");
}

TEST_F(MainWindow, ProcessorAndApplicationRowsShowTheirStatusIconAndHint)
{
    window->ShowApp(app);
    TStringGridComponents* g = window->PageAppGridProc;
    struct Case {
        std::uint8_t status;
        bool icon;
    } cases[] = {{0, false}, {1, false}, {2, true}, {3, true}, {4, true}, {5, true}, {6, true}};
    for (const Case& c : cases) {
        app->ProcAt(0).Status = c.status;
        window->RefreshAfterTick();
        QTableWidgetItem* it = g->item(0, 0);
        ASSERT_NE(it, nullptr);
        EXPECT_EQ(!it->icon().isNull(), c.icon) << int(c.status);
        EXPECT_EQ(it->toolTip().toStdString(), c.icon ? ProcStatusText(c.status) : std::string()) << int(c.status);
    }
    // The applications grid: an icon only for the statuses of the application's sets.
    window->ShowMainPage(pgApps);
    QTableWidgetItem* it = window->PageAppsGridApps->item(0, 0);
    ASSERT_NE(it, nullptr);
    EXPECT_TRUE(it->icon().isNull());
    EXPECT_TRUE(it->toolTip().isEmpty());
    // 255 gives the application row an icon, with StatusText as its hint.
    app->Status = 255;
    window->RefreshAfterTick();
    EXPECT_FALSE(window->PageAppsGridApps->item(0, 0)->icon().isNull());
    EXPECT_EQ(window->PageAppsGridApps->item(0, 0)->toolTip().toStdString(), app->StatusText());
}

TEST_F(MainWindow, TrendPageEditorAndTimeRangeOpenOnlyForTheEditingAccount)
{
    QCoreApplication::processEvents(); // the load's pending events, before any dialog's loop runs them
    window->ShowProc(&app->ProcAt(0));
    window->PageProcSB[ptTrends]->click();
    TTrendsView* view = window->TrendsView;
    // Whatever dialog opens is noted and dismissed.
    const auto opens = [](const std::function<void()>& open) {
        bool opened = false;
        // Every 20 ms during open()'s modal loop, any modal dialog found is noted and rejected. If
        // no dialog opens, open() returns before the timer fires and the result is false.
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&opened] {
            if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
                opened = true;
                d->reject();
            }
        });
        poll.start(20);
        open();
        return opened;
    };
    EXPECT_TRUE(view->PageProcTrendSBAddTrend->isEnabled());
    EXPECT_TRUE(opens([view] { view->EditTrendTimeRange(); }));
    EXPECT_TRUE(opens([view] { view->EditCurrentTrendPage(); }));

    m().Users.CurrentUserIndex = 0;
    // The refresh applies the viewing account and disables the trend buttons.
    window->RefreshAfterTick();
    ASSERT_EQ(page(), pgProc);
    EXPECT_FALSE(view->PageProcTrendSBAddTrend->isEnabled());
    EXPECT_FALSE(view->PageProcTrendSBSetTime->isEnabled());
    EXPECT_FALSE(opens([view] { view->EditTrendTimeRange(); }));
    EXPECT_FALSE(opens([view] { view->EditCurrentTrendPage(); }));
    ASSERT_NE(m().FindTrends(&app->ProcAt(0))->GetCurPage(), nullptr) << "the page is left as it was";
}

TEST_F(MainWindow, ATrendScaleEditTakesEffect)
{
    window->ShowProc(&app->ProcAt(0));
    window->PageProcSB[ptTrends]->click();
    TStringGridComponents* g = window->TrendsView->PageProcTrendGrid;
    auto* trend = static_cast<TTrend*>(g->RowObject(1));
    ASSERT_NE(trend, nullptr);
    bool showing = false;
    // Column 4 of the first trend row is the minimum scale, so its editor opens on the current
    // value.
    g->OnShowEdit(g, 4, 1, g->Edit(), showing);
    EXPECT_TRUE(showing);
    EXPECT_EQ(g->Edit()->text(), "-12.5");
    struct Case {
        int col;
        QString text;
        bool close;
        double min, max;
    };
    // Column 4 is the minimum and column 6 the maximum. The cases: −20 taken; "abc" refused; 500
    // taken as the maximum; an empty text refused; 500 as the minimum refused because it equals
    // the maximum.
    const Case cases[] = {{4, "-20", true, -20, 1234.5678},
                          {6, "abc", false, -20, 1234.5678},
                          {6, "500", true, -20, 500},
                          {4, "", false, -20, 500},
                          {4, "500", false, -20, 500}};
    for (const Case& c : cases) {
        // As the grid calls it: the cell's text, and the typed text that becomes the cell's.
        QString written = c.text;
        // close starts opposite to the expected value, so the check proves the handler set it.
        bool close = !c.close;
        g->OnWriteEdit(g, c.col, 1, g->Edit(), g->Cell(c.col, 1), written, close);
        EXPECT_EQ(close, c.close) << c.text.toStdString();
        EXPECT_DOUBLE_EQ(trend->minScale, c.min);
        EXPECT_DOUBLE_EQ(trend->maxScale, c.max);
    }
    EXPECT_EQ(g->Edit()->Refusal().toStdString(),
              "Ошибка ввода значения! Минимум шкалы = 500 совпадает с другой границей шкалы. Значение не изменено.")
        << "the field says why";
    // Column 5 lies between the two scale columns and opens no editor.
    g->OnShowEdit(g, 5, 1, g->Edit(), showing);
    EXPECT_FALSE(showing) << "only the scale columns";
}

TEST_F(MainWindow, ClosingTheApplicationOnShowGoesHomeWithNothingStale)
{
    window->TreeViewApps->setCurrentItem(appNode());
    window->TreeViewApps->setCurrentItem(procNode(0)->child(1));
    window->ShowProc(&app->ProcAt(0));
    window->PageProcSB[ptDiagnostics]->click();
    ASSERT_EQ(page(), pgProc);
    ASSERT_NE(window->PrepareAppPopup(0), nullptr);
    // The fixture application is Inactive, so closing it is allowed.
    item(window->PopupMenuApp, "PUMAppClose")->trigger();
    ASSERT_EQ(AppCount(), 0);

    EXPECT_EQ(page(), pgHome);
    EXPECT_EQ(window->PopupNode, nullptr);
    EXPECT_EQ(window->TreeViewApps->topLevelItemCount(), 0);
    // The diagram chart lets go of the processor it showed.
    EXPECT_EQ(window->DiagChart->Proc(), nullptr);
    TMivoAppLCL& mm = m();
    for (const void* c : {static_cast<const void*>(mm.CurApp), static_cast<const void*>(mm.CurProc),
                          static_cast<const void*>(mm.CurEF), static_cast<const void*>(mm.CurVS),
                          static_cast<const void*>(mm.CurTune), static_cast<const void*>(mm.CurServer)})
        EXPECT_EQ(c, nullptr);
    // History entries are kept, but each is reset to Home with no component, and Back is disabled.
    for (const TMivoLVL& e : mm.History) {
        EXPECT_EQ(e.Component, nullptr);
        EXPECT_EQ(e.Level, lvl::Home);
    }
    EXPECT_FALSE(window->ToolButtonBack->isEnabled());
    EXPECT_FALSE(window->SBLVL[1]->isVisibleTo(window.get()));
    window->RefreshAfterTick();
    window->ShowMainPage(pgApps);
    EXPECT_EQ(window->PageAppsGridApps->Cell(0, 1), "-");
}

// The window takes the whole screen; the applications grid gives the room to
// the description, not to its last column.
TEST_F(MainWindow, TheWindowOpensOnTheWholeScreenAndTheListGivesRoomToTheDescription)
{
    EXPECT_TRUE(window->windowState() & Qt::WindowMaximized);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // Within 20 pixels of the available screen width.
    EXPECT_GE(window->width(), screen.width() - 20);
    window->ShowMainPage(pgApps);
    TStringGridComponents* g = window->PageAppsGridApps;
    // Lets the layout settle before FitColumnsNow forces a fit.
    QTest::qWait(50);
    FitColumnsNow(g);
    const int last = g->ColCount() - 1;
    const QFontMetrics hm(g->horizontalHeader()->font());
    // The last column as wide as its heading's longest word needs, or its given 100.
    EXPECT_LE(g->columnWidth(last), std::max(100, hm.horizontalAdvance("Запрашиваемый") + 12));
    for (int c = 0; c < g->ColCount(); ++c) {
        if (c != 1) {
            // Column 1, the description, is the widest.
            EXPECT_GE(g->columnWidth(1), g->columnWidth(c)) << c;
        }
    }
    int total = 0;
    for (int c = 0; c < g->ColCount(); ++c)
        total += g->columnWidth(c);
    // The columns together fit within the viewport.
    EXPECT_LE(total, g->viewport()->width());
}

// A fitted grid destroyed on its own or with its parent, after the heading
// took a click: its fitter goes with it and calls nothing of the grid while
// the grid's destructor sends its last events (a sanitizer build checks the
// calls' object types).
TEST(ColumnFitter, AGridDestroyedWithItsFitterCallsNothingOfTheHalfDestroyedGrid)
{
    guiApp();
    for (bool withParent : {false, true}) {
        SCOPED_TRACE(withParent ? "with its parent" : "on its own");
        auto parent = std::make_unique<QWidget>();
        parent->resize(600, 300);
        auto* grid = new QTableWidget(3, 3, parent.get());
        grid->setHorizontalHeaderLabels({"Имя", "Описание длинного столбца", "Режим"});
        grid->setItem(0, 1, new QTableWidgetItem("текст"));
        grid->setGeometry(0, 0, 500, 200);
        // Column 1 stretches. The fitter is a child object named "ColumnFitter".
        FitColumnsToView(grid, 1);
        parent->show();
        QTest::qWait(20);
        // QPointer becomes null when the fitter is destroyed.
        QPointer<QObject> fitter = grid->findChild<QObject*>("ColumnFitter");
        ASSERT_TRUE(fitter);
        FitColumnsNow(grid);
        // Fitted: the stretch column takes what the view has left.
        int total = 0;
        for (int c = 0; c < grid->columnCount(); ++c)
            total += grid->columnWidth(c);
        // Once fitted, the columns exactly fill the viewport.
        EXPECT_EQ(total, grid->viewport()->width());
        QTest::mouseClick(grid->horizontalHeader()->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
        // Text wider than before leaves a fit waiting to run.
        grid->item(0, 1)->setText("новый текст, шире прежнего"); // a fit is pending
        if (withParent)
            parent.reset();
        else
            delete grid;
        // The fitter goes with the grid whichever way the grid is destroyed.
        EXPECT_FALSE(fitter);
        // Gives the event loop time to run anything left waiting, which must not touch the
        // destroyed grid.
        QTest::qWait(20); // the pending fit went with the fitter
    }
}

TEST(MnemoImage, DrawsElementsAndReadsPicturesOnlyFromItsFolder)
{
    guiApp();
    resetRuntime();
    const std::string root = makeTempFolder();
    const std::string pictures = root + "pics/";
    std::filesystem::create_directories(pictures);
    QImage red(8, 8, QImage::Format_ARGB32);
    red.fill(Qt::red);
    ASSERT_TRUE(red.save(QString::fromStdString(pictures + "back.png")));
    // One picture inside the pictures folder and one beside it, outside.
    ASSERT_TRUE(red.save(QString::fromStdString(root + "outside.png")));

    TMnemoImage image(120, 80, pictures);
    // The diagram draws through the runtime's canvas and reads pictures from its folder.
    runtime().mnemoCanvas = &image;
    runtime().mnemoPictureFolder = pictures;
    TApp& owner = AppAt(AddAppWithProcessor());
    auto& diagram = *static_cast<TMnemo*>(owner.ProcAt(0).AddComponent(ctMnemo));
    diagram.Background = "../outside.png";
    diagram.Draw();
    // Refused: the error is recorded, and the pixel at (2, 2) stays white instead of showing the
    // picture.
    EXPECT_FALSE(image.LastError.empty());
    EXPECT_EQ(image.Image.pixelColor(2, 2), QColor(Qt::white)) << "a name leaving the folder is refused";

    diagram.Background = "back.png";
    auto element = std::make_unique<TMnemoObj>();
    element->Left = 40;
    element->Top = 30;
    element->Width = 50;
    element->Height = 30;
    element->BrushColor = 0x00FF00; // green, red in the low byte
    // Works out the element's rectangle from its left, top, width and height.
    UpdateElementRect(*element);
    diagram.Elements[1] = std::move(element);
    // The element goes in slot 1, with a count of 1.
    diagram.ElementCount = 1;
    diagram.Draw();
    EXPECT_TRUE(image.LastError.empty()) << image.LastError;
    EXPECT_EQ(image.Image.pixelColor(2, 2), QColor(Qt::red));
    // The corner (40, 30) lies on the black frame, and (42, 32) just inside it shows the fill.
    EXPECT_EQ(image.Image.pixelColor(40, 30), QColor(Qt::black)) << "the frame";
    EXPECT_EQ(image.Image.pixelColor(42, 32), QColor(0, 255, 0)) << "the fill";
    // The canvas is detached and the registry destroyed before the image goes out of scope.
    runtime().mnemoCanvas = nullptr;
    DestroyAppRegistry();
    resetRuntime();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}

} // namespace
} // namespace mivo::test
