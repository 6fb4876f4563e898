// The component pages offscreen on a loaded application: grid headings and
// rows by view and role, the edit rules and what an edit stores, the
// configuration grid with apply and cancel, server and link grids, the
// laboratory entry, the rules grid and the script memo.
#include "ui/desk_fixture.h"
#include "ui/gui_app.h"
#include "limitWrites.h"

#include "calc/mcRules.h"
#include "calc/mcScript.h"
#include "calc/mcTune.h"
#include "calc/uTuneEdit.h"
#include "core/mcApp.h"
#include "core/mcEF.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "plant/mcLink.h"
#include "plant/mcServer.h"
#include "storage/classTrends.h"
#include "storage/uFileC.h"
#include "ui/trends/FormEditChartTimeRange.h"
#include "ui/dialogs/FormEditDynamicTunPV.h"
#include "ui/dialogs/FormEditServerLink.h"
#include "ui/dialogs/FormEditServerProp.h"
#include "ui/dialogs/FormEditTF.h"
#include "ui/dialogs/FormEditWDProc.h"
#include "ui/dialogs/FormToEditWDMV.h"
#include "ui/widgets/NumberEdit.h"
#include "ui/widgets/StringGridBox.h"
#include "ui/classMivoAppLCL.h"
#include "ui/mainform.h"
#include "ui/pages/pageComponents.h"

#include <QDateTimeEdit>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QCheckBox>
#include <QComboBox>
#include <QRadioButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QHeaderView>
#include <QApplication>
#include <QToolButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <set>

namespace mivo::test {
namespace {

using pages::TVSGrid;

std::string S(const QString& q) { return q.toStdString(); }

class PagesTest : public ::testing::Test {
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
        ASSERT_TRUE(window->Manager().LoadApp(appFile()));
        app = &AppAt(0);
        proc = &app->ProcAt(0);
        vs = &proc->VarSetAt(0);
        // A process variable in the set, a hidden CV, and a laboratory CV as
        // the output of the linear formula.
        pov = static_cast<TVar*>(proc->AddRegisteredComponent(ctVar));
        pov->SetName("Прогноз");
        pov->role = vrPOV;
        vs->AddMember(proc->ChildIndex(*pov));
        vs->AddMember(proc->IndexOfVarByName("Расчёт"));
        vs->Prepare();
        lab = static_cast<TVar*>(proc->AddRegisteredComponent(ctVar));
        lab->SetName("Анализ");
        lab->role = vrCV;
        lab->io = vioLab;
        lab->lablolimit = 0;
        lab->labhilimit = 100;
        ef = &proc->EFAt(0);
        ef->outputorder = lab->Order;
        manager().CurApp = app;
        manager().CurProc = proc;
        manager().Users.CurrentUserIndex = 1;
    }
    void TearDown() override
    {
        // A probe still waiting for a dialog goes with its case.
        caseScope.reset();
        pagesMade.clear();
        window.reset();
        TMivoAppLCL::DialogHook() = nullptr;
        resetRuntime();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    // The application file the fixture loads (the temporary folder exists).
    virtual std::string appFile() { return std::string(MIVO_SOURCE_DIR) + "/tests/fixtures/appfile/golden.json"; }

    TMivoAppLCL& manager() { return window->Manager(); }
    TVar& var(const std::string& name) { return proc->VarAt(proc->IndexOfVarByName(name)); }

    template <typename Page>
    Page* mainPage(int index)
    {
        auto* p = dynamic_cast<Page*>(CreateMainPage(*window, index, nullptr));
        pagesMade.emplace_back(p);
        p->resize(1400, 800);
        p->show();
        return p;
    }
    template <typename Page>
    Page* procTab(int index)
    {
        auto* p = dynamic_cast<Page*>(CreateProcTab(*window, index, nullptr));
        pagesMade.emplace_back(p);
        p->resize(1400, 800);
        p->show();
        return p;
    }

    // Opens the editor of a cell as a click does; null when none opens.
    static QWidget* select(TStringGridComponents* g, int col, int row)
    {
        g->setCurrentCell(-1, -1);
        QCoreApplication::processEvents();
        g->setCurrentCell(row - 1, col);
        QCoreApplication::processEvents();
        return g->indexWidget(g->model()->index(row - 1, col));
    }

    // Types the text into the cell's edit and presses Enter; false when no edit opened.
    static bool type(TStringGridComponents* g, int col, int row, const QString& text)
    {
        auto* edit = dynamic_cast<TStringEdit*>(select(g, col, row));
        if (!edit)
            return false;
        edit->setText(text);
        g->WriteEdit(edit);
        return true;
    }

    // A double-click on a cell of a table (row counted as the view counts).
    static void doubleClick(QTableView* g, int viewRow, int col)
    {
        const QRect r = g->visualRect(g->model()->index(viewRow, col));
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, r.center());
        QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, r.center());
    }

    // Runs on the next modal dialog once it is up; the dialog must be closed by it.
    void onModal(std::function<void(QWidget*)> act)
    {
        modalSeen = nullptr;
        auto tries = std::make_shared<int>(0);
        // The probe holds itself only through the timer that runs it next,
        // so it goes once it has run for the last time or its case ends.
        auto probe = std::make_shared<std::function<void()>>();
        std::weak_ptr<std::function<void()>> self = probe;
        *probe = [this, act, tries, self] {
            if (QWidget* w = QApplication::activeModalWidget()) {
                modalSeen = w;
                act(w);
                return;
            }
            if (++*tries < 200)
                if (auto next = self.lock())
                    QTimer::singleShot(10, caseScope.get(), [next] { (*next)(); });
        };
        QTimer::singleShot(0, caseScope.get(), [probe] { (*probe)(); });
    }

    // The window on show, as a person sees it.
    void showWindow()
    {
        window->resize(1600, 1000);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    // A person's hands on the grids: a click or a double-click on a cell, and
    // keys typed into whatever has the focus.
    static void clickCell(TStringGridComponents* g, int col, int row)
    {
        QCoreApplication::processEvents(); // a person's pause after the last key
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(g->model()->index(row - 1, col)).center());
        QCoreApplication::processEvents();
    }
    static void doubleClickCell(TStringGridComponents* g, int col, int row)
    {
        const QPoint at = g->visualRect(g->model()->index(row - 1, col)).center();
        QCoreApplication::processEvents();
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, at);
        QCoreApplication::processEvents();
    }
    // A second click on the selected cell opens its edit once no double-click can follow.
    static void clickSelectedCell(TStringGridComponents* g, int col, int row)
    {
        clickCell(g, col, row);
        ASSERT_TRUE(QTest::qWaitFor([g] { return g->Edit()->isVisible(); }, 10000));
    }
    static void typeKeys(const QString& keys)
    {
        for (QChar c : keys) {
            QWidget* focus = QApplication::focusWidget();
            ASSERT_NE(focus, nullptr);
            QTest::keyClick(focus, c.toLatin1());
        }
    }
    static void pressEnter()
    {
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }
    static QString sepText(QString text) { return text.replace('.', QChar(runtime().decimalSep)); }

    static int rowOf(TStringGridComponents* g, const std::string& first)
    {
        for (int r = 1; r < g->RowCount(); ++r)
            if (S(g->Cell(0, r)) == first)
                return r;
        return -1;
    }

    static std::vector<std::string> column(TStringGridComponents* g, int col)
    {
        std::vector<std::string> out;
        for (int r = 1; r < g->RowCount(); ++r)
            out.push_back(S(g->Cell(col, r)));
        return out;
    }

    // The application saved into the case's folder and loaded back beside
    // itself (under another "ID"); the loaded one's index, -1 when either failed.
    std::int32_t saveAndLoadBeside(const std::string& name)
    {
        const std::string saved = folder + name;
        EXPECT_TRUE(manager().SaveAppAs(*app, saved)) << manager().LastSaveError;
        app->appid += 1000;
        TMivoAppFileC file(besideTrends);
        const std::int32_t loaded = file.LoadFromFile(saved);
        EXPECT_GE(loaded, 0) << file.LastError;
        return loaded;
    }
    void dropBeside(std::int32_t loaded)
    {
        besideTrends.RemoveTrendsOf(AppAt(loaded));
        DeleteApp(loaded);
    }

    TTrendsList besideTrends;
    // The context of every timer a case sets; it dies with the case.
    std::unique_ptr<QObject> caseScope = std::make_unique<QObject>();
    std::string folder;
    std::unique_ptr<TMivoMain> window;
    std::vector<std::unique_ptr<TMivoPage>> pagesMade;
    std::vector<TDeskShown> shown;
    QWidget* modalSeen = nullptr;
    TApp* app = nullptr;
    TProc* proc = nullptr;
    TVarSet* vs = nullptr;
    TVar* pov = nullptr;
    TVar* lab = nullptr;
    TEF* ef = nullptr;
};

TEST_F(PagesTest, VariableSetViewsShowTheirHeadingsColumnsAndRowsByRole)
{
    var("Давление").hidden = true;
    manager().CurVS = vs;
    auto* page = mainPage<TVarSetPage>(pgVarSet);
    page->FillPage();
    struct Case {
        int view;
        TVSGrid grid;
        bool tuning;
        int cols;
        std::vector<std::string> names;
    } cases[] = {
        {0, TVSGrid::ControlMV, false, 13, {"Расход_1", "Расход_2"}},
        {0, TVSGrid::ControlCV, false, 13, {"Т_верха"}}, // the hidden CV is left out
        {1, TVSGrid::CalcMV, false, 13, {"Расход_1", "Расход_2"}},
        {1, TVSGrid::CalcCV, false, 13, {"Т_верха", "Давление"}},
        {1, TVSGrid::CalcDV, false, 9, {"Сырьё"}},
        {1, TVSGrid::CalcNone, false, 11, {"Прогноз"}},
        {2, TVSGrid::UVIn, false, 8, {"-"}},
        {2, TVSGrid::UVOut, false, 8, {"Расчёт"}},
        {0, TVSGrid::ControlMV, true, 7, {"Расход_1", "Расход_2"}},
        {0, TVSGrid::ControlCV, true, 5, {"Т_верха"}},
        {1, TVSGrid::CalcDV, true, 3, {"Сырьё"}},
        {1, TVSGrid::CalcNone, true, 3, {"Прогноз"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.view) + "/" + std::to_string(static_cast<int>(c.grid)) +
                     (c.tuning ? " tuning" : " control"));
        page->SetTuning(c.tuning);
        page->ShowVarSetView(c.view);
        TStringGridComponents* g = page->Grid(c.grid);
        EXPECT_EQ(page->PageControlVS->currentIndex(), c.view);
        EXPECT_EQ(g->ColCount(), c.cols);
        EXPECT_EQ(S(g->Cell(0, 0)), "Имя");
        EXPECT_EQ(S(g->Cell(1, 0)), "Описание");
        EXPECT_EQ(column(g, 0), c.names);
        EXPECT_EQ(g->CellsComponentMode, c.names[0] != "-");
    }
    // The POV members under a heading a person reads; a set without any
    // shows no table for them.
    const auto headings = [page] {
        std::set<std::string> out;
        for (QLabel* l : page->PageControlVS->widget(1)->findChildren<QLabel*>())
            if (l->isVisibleTo(page))
                out.insert(S(l->text()));
        return out;
    };
    page->SetTuning(false);
    page->ShowVarSetView(1);
    EXPECT_EQ(headings(), (std::set<std::string>{"Регулируемые переменные (MV)", "Управляемые переменные (CV)",
                                                 "Переменные возмущения (DV)", "Прогнозируемые переменные (POV)"}));
    pov->role = vrDV;
    vs->Prepare();
    page->ShowVarSetView(1);
    EXPECT_EQ(headings(), (std::set<std::string>{"Регулируемые переменные (MV)", "Управляемые переменные (CV)",
                                                 "Переменные возмущения (DV)"}));
    pov->role = vrPOV;
    vs->Prepare();
    page->SetTuning(true);
    page->ShowVarSetView(0);
    EXPECT_EQ(S(page->Grid(TVSGrid::ControlCV)->Cell(3, 0)), "Скорость изменения");
    EXPECT_EQ(S(page->Grid(TVSGrid::ControlMV)->Cell(4, 0)), "Ограничить по мин. шагу (MoveControl)");
    EXPECT_TRUE(page->ButtonReqModeAllCV->isHidden()) << "the set-all buttons belong to the control group";
    page->SetTuning(false);
    page->ShowVarSetView(0);
    EXPECT_EQ(S(page->Grid(TVSGrid::ControlCV)->Cell(5, 0)), "Уставка (SV)");
    EXPECT_FALSE(page->ButtonReqModeAllMV->isHidden());

    // A refresh that finds no set current (its application closed) keeps no
    // row of the set it showed.
    manager().CurVS = nullptr;
    page->RefreshPage();
    EXPECT_EQ(column(page->Grid(TVSGrid::ControlMV), 0), (std::vector<std::string>{"-"}));
    EXPECT_FALSE(page->ButtonReqModeAllMV->isVisibleTo(page));
    manager().CurVS = vs;
    page->RefreshPage();
    EXPECT_EQ(column(page->Grid(TVSGrid::ControlMV), 0), (std::vector<std::string>{"Расход_1", "Расход_2"}));

    // "Установить" for CVs leaves the hidden CV alone.
    page->SetAllCVActive();
    EXPECT_EQ(var("Т_верха").ReqMode, cmActive);
    EXPECT_EQ(var("Давление").ReqMode, cmInactive);
}

TEST_F(PagesTest, SidePanelsOpenWideCloseToIconsAndCloseOnEveryWindowResize)
{
    struct Case {
        int page;
        int openWidth;
    };
    for (const Case c : {Case{pgVarSet, 288}, Case{pgEF, 216}}) {
        SCOPED_TRACE(c.page);
        auto* page = dynamic_cast<TComponentPage*>(mainPage<TComponentPage>(c.page));
        TSidePanel* panel = c.page == pgVarSet ? static_cast<TVarSetPage*>(page)->PanelSB
                                               : static_cast<TEFPage*>(page)->PanelSB;
        ASSERT_NE(panel, nullptr);
        EXPECT_TRUE(panel->IsOpen());
        EXPECT_EQ(panel->width(), c.openWidth);
        const auto buttons = panel->findChildren<QToolButton*>();
        panel->SBClosePanel->click();
        EXPECT_FALSE(panel->IsOpen());
        EXPECT_EQ(panel->width(), 48);
        for (QToolButton* b : buttons) {
            if (b != panel->SBClosePanel) {
                EXPECT_EQ(b->toolButtonStyle(), Qt::ToolButtonIconOnly) << b->text().toStdString();
            }
        }
        panel->Toggle(0);
        EXPECT_TRUE(panel->IsOpen());
        panel->Toggle(1);
        EXPECT_TRUE(panel->IsOpen());
        panel->Toggle(2);
        EXPECT_FALSE(panel->IsOpen());
    }

    // The window's own pages: opened, then a resize closes them.
    window->show();
    auto* vs = dynamic_cast<TVarSetPage*>(window->MainPageObject(pgVarSet));
    auto* ef = dynamic_cast<TEFPage*>(window->MainPageObject(pgEF));
    ASSERT_NE(vs, nullptr);
    ASSERT_NE(ef, nullptr);
    vs->PanelSB->Toggle(1);
    ef->PanelSB->Toggle(1);
    window->resize(window->width() + 40, window->height());
    QCoreApplication::processEvents();
    EXPECT_FALSE(vs->PanelSB->IsOpen());
    EXPECT_FALSE(ef->PanelSB->IsOpen());
}

TEST_F(PagesTest, ViewingAccountKeepsTheControlGroupAndOpensNoEditor)
{
    manager().Users.CurrentUserIndex = 0;
    manager().CurVS = vs;
    TVar& cv = var("Т_верха");
    cv.optimizationdirect = 4;
    auto* page = mainPage<TVarSetPage>(pgVarSet);
    page->FillPage();
    // A click on "Тюнинг" is refused, and a message says why while the
    // check is back on "Управление".
    shown.clear();
    bool backWhenTold = false;
    TMivoAppLCL::DialogHook() = [&](const TDeskShown& s) {
        shown.push_back(s);
        backWhenTold = page->RBControl->isChecked() && !page->RBTunning->isChecked();
        return true;
    };
    QTest::mouseClick(page->RBTunning, Qt::LeftButton);
    EXPECT_TRUE(page->RBControl->isChecked());
    EXPECT_FALSE(manager().TuningView);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, TVarSetPage::TuningRefusalText);
    EXPECT_TRUE(backWhenTold);
    TMivoAppLCL::DialogHook() = [this](const TDeskShown& s) {
        shown.push_back(s);
        return true;
    };
    TStringGridComponents* g = page->Grid(TVSGrid::ControlCV);
    EXPECT_EQ(select(g, 5, rowOf(g, "Т_верха")), nullptr);
    EXPECT_EQ(select(g, 10, rowOf(g, "Т_верха")), nullptr);
    EXPECT_FALSE(page->Header->ComboReqMode->isEnabled());
    EXPECT_FALSE(page->ButtonReqModeAllMV->isEnabled());
    EXPECT_FALSE(page->ButtonReqModeAllCV->isEnabled());
    // The editing account logged in: the next refresh opens them.
    manager().Users.CurrentUserIndex = 1;
    page->RefreshPage();
    EXPECT_TRUE(page->ButtonReqModeAllMV->isEnabled());
    EXPECT_TRUE(page->ButtonReqModeAllCV->isEnabled());
}

TEST_F(PagesTest, CvLimitCellsOpenByOptimisationDirection)
{
    manager().CurVS = vs;
    TVar& cv = var("Т_верха");
    auto* page = mainPage<TVarSetPage>(pgVarSet);
    struct Case {
        std::uint8_t dir;
        bool ll, sv, hl;
    } cases[] = {{3, true, false, true}, {4, false, true, false}, {0, false, false, false}, {1, false, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.dir));
        cv.optimizationdirect = c.dir;
        page->FillPage();
        TStringGridComponents* g = page->Grid(TVSGrid::ControlCV);
        const int row = rowOf(g, "Т_верха");
        ASSERT_GT(row, 0);
        EXPECT_EQ(select(g, 4, row) != nullptr, c.ll);
        EXPECT_EQ(select(g, 5, row) != nullptr, c.sv);
        EXPECT_EQ(select(g, 6, row) != nullptr, c.hl);
        // Grey: the limits the direction does not use.
        for (int col : {4, 5, 6}) {
            const bool open = col == 4 ? c.ll : col == 5 ? c.sv : c.hl;
            EXPECT_EQ(g->item(row - 1, col)->foreground().color() == QColor(Qt::gray), !open) << col;
        }
        EXPECT_EQ(pages::VSEditAllowed(TVSGrid::CalcCV, false, 5, cv), c.sv);
    }
}

TEST_F(PagesTest, NumberCellsRefuseTextAndTakeEitherSeparator)
{
    manager().CurVS = vs;
    TVar& cv = var("Т_верха");
    cv.optimizationdirect = 4;
    cv.sv = 1.0;
    auto* page = mainPage<TVarSetPage>(pgVarSet);
    page->FillPage();
    TStringGridComponents* g = page->Grid(TVSGrid::ControlCV);
    const int row = rowOf(g, "Т_верха");
    ASSERT_TRUE(type(g, 5, row, "abc"));
    EXPECT_EQ(cv.sv, 1.0) << "nothing stored";
    EXPECT_EQ(S(g->Cell(5, row)), "1");
    EXPECT_NE(g->indexWidget(g->model()->index(row - 1, 5)), nullptr) << "the edit stays open";
    for (const char* text : {"5,5", "5.5"}) {
        cv.sv = 1.0;
        ASSERT_TRUE(type(g, 5, row, text)) << text;
        EXPECT_DOUBLE_EQ(cv.sv, 5.5) << text;
        EXPECT_EQ(S(g->Cell(5, row)), "5.5") << text;
    }

    // The same rules through the model, for the other edit cells.
    TVar& mv = var("Расход_1");
    std::string shown;
    EXPECT_FALSE(pages::VSWriteEdit(TVSGrid::ControlMV, true, 6, mv, "abc", shown));
    // A priority is a whole number: a fraction is refused, not cut.
    std::string why;
    EXPECT_FALSE(pages::VSWriteEdit(TVSGrid::ControlMV, true, 6, mv, "7,9", shown, &why));
    EXPECT_EQ(mv.priority, 1);
    EXPECT_NE(why.find("целое число"), std::string::npos) << why;
    EXPECT_TRUE(pages::VSWriteEdit(TVSGrid::ControlMV, true, 6, mv, "7", shown));
    EXPECT_EQ(mv.priority, 7);
    EXPECT_EQ(shown, "7");
    EXPECT_FALSE(pages::VSWriteEdit(TVSGrid::ControlMV, false, 2, mv, "1", shown)) << "ProcValue is not edited";
    TVar& uv = var("Расчёт");
    EXPECT_TRUE(pages::VSWriteEdit(TVSGrid::UVIn, false, 2, uv, "-2,25", shown));
    EXPECT_DOUBLE_EQ(uv.procvalue, -2.25);

    // A minimum move above a move limit would raise the limit: the grid
    // refuses it as the dynamics dialog does, and stores nothing.
    mv.SetMaxMoveUp(0.2);
    mv.SetMaxMoveDown(0.2);
    mv.SetMinMove(0);
    why.clear();
    EXPECT_FALSE(pages::VSWriteEdit(TVSGrid::ControlMV, true, 5, mv, "5", shown, &why));
    EXPECT_NE(why.find("MinMove = 5 больше MaxMoveUp = 0"), std::string::npos) << why;
    EXPECT_DOUBLE_EQ(mv.minmove, 0);
    EXPECT_DOUBLE_EQ(mv.maxmoveup, 0.2);
    EXPECT_DOUBLE_EQ(mv.maxmovedown, 0.2);
    EXPECT_TRUE(pages::VSWriteEdit(TVSGrid::ControlMV, true, 5, mv, "0,1", shown));
    EXPECT_DOUBLE_EQ(mv.minmove, 0.1);
    // An empty cell says that a value is needed.
    for (const char* text : {"", "  "}) {
        why.clear();
        EXPECT_FALSE(pages::VSWriteEdit(TVSGrid::ControlMV, true, 2, mv, text, shown, &why));
        EXPECT_EQ(why, EmptyEntryText) << "\"" << text << "\"";
    }
    EXPECT_DOUBLE_EQ(mv.maxmoveup, 0.2);
}

TEST_F(PagesTest, SetMemberDropDownsStoreModeAndSignificance)
{
    manager().CurVS = vs;
    TVar& mv = var("Расход_1");
    auto* page = mainPage<TVarSetPage>(pgVarSet);
    page->FillPage();
    TStringGridComponents* g = page->Grid(TVSGrid::ControlMV);
    const int row = rowOf(g, "Расход_1");
    auto* box = dynamic_cast<TStringBox*>(select(g, 10, row));
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->count(), 2) << "members offer Неактивно and Активно only";
    EXPECT_EQ(S(box->itemText(1)), "Активно");
    box->setCurrentIndex(1);
    g->ChooseItem(box, 1);
    EXPECT_EQ(mv.ReqMode, cmActive);
    box = dynamic_cast<TStringBox*>(select(g, 12, row));
    ASSERT_NE(box, nullptr);
    const bool was = vs->IsEssential(proc->ChildIndex(mv));
    box->setCurrentIndex(was ? 1 : 0);
    g->ChooseItem(box, was ? 1 : 0);
    EXPECT_NE(vs->IsEssential(proc->ChildIndex(mv)), was);
    EXPECT_EQ(select(g, 4, row), nullptr) << "MoveControl opens in the tuning group only";
}

TEST_F(PagesTest, ConfigurationGridHasPriorityRowAndColumnAndAppliesOrCancelsEdits)
{
    // The window's own tab: apply and cancel refresh the page on show.
    window->ShowProc(proc);
    window->ShowProcTab(ptTune);
    auto* page = dynamic_cast<TTunePage*>(window->ProcTabObject(ptTune));
    ASSERT_NE(page, nullptr);
    TTune& tune = proc->TuneAt(0);
    ASSERT_EQ(manager().CurTune, &tune);
    QTableWidget* g = page->GridTun;
    ASSERT_EQ(g->rowCount(), 5);
    ASSERT_EQ(g->columnCount(), 4);
    EXPECT_EQ(S(g->item(0, 3)->text()), "Приоритет");
    EXPECT_EQ(S(g->item(4, 0)->text()), "Приоритет");
    EXPECT_EQ(S(g->item(0, 1)->text()), "Т_верха");
    EXPECT_EQ(S(g->item(1, 0)->text()), "Расход_1");
    EXPECT_EQ(S(g->item(1, 1)->text()), "[Расход_1 -> Т_верха];Gain;K = 0.625;a = 0;");
    EXPECT_EQ(S(g->item(1, 2)->text()),
              "[Расход_1 -> Давление];W(s);K = 0.75;tau = 2;c = 0;NUM = 1;DENUM = 10 1;");
    EXPECT_EQ(S(g->item(3, 1)->text()), "[Сырьё -> Т_верха];=;");
    EXPECT_EQ(S(g->item(2, 2)->text()), "") << "no model";
    EXPECT_EQ(S(g->item(1, 3)->text()), IntToText(var("Расход_1").priority));
    EXPECT_EQ(S(g->item(0, 0)->text()), "");
    EXPECT_EQ(S(page->LabelCaptionTun->text()), "Модель");
    // Visible colours: no black cell; states 1 and 2 differ.
    for (const auto& row : manager().TuneCellColors)
        for (std::uint32_t c : row)
            EXPECT_NE(c, 0u);
    EXPECT_NE(manager().TuneCellColors[1][1], manager().TuneCellColors[3][2]);
    EXPECT_FALSE(page->BtnApply->isEnabled());

    const auto editK = [&](double k) {
        GetTuneEditCopy(tune).Cells[1][1]->k = k;
        runtime().TuneEdits[static_cast<std::size_t>(IndexOfTuneEdit(tune))]->Changed = true;
        page->RefreshPage();
    };
    editK(2.0);
    EXPECT_TRUE(page->BtnApply->isEnabled());
    EXPECT_TRUE(page->BtnCancel->isEnabled());
    EXPECT_EQ(S(g->item(0, 0)->text()), "Изменено");
    EXPECT_EQ(S(g->item(1, 1)->text()), "[Расход_1 -> Т_верха];Gain;K = 2;a = 0;");
    page->BtnCancel->click();
    EXPECT_EQ(S(g->item(0, 0)->text()), "");
    EXPECT_EQ(S(g->item(1, 1)->text()), "[Расход_1 -> Т_верха];Gain;K = 0.625;a = 0;");
    EXPECT_DOUBLE_EQ(GetTuneEditCopy(tune).Cells[1][1]->k, 0.625) << "the copy is the live one again";
    EXPECT_FALSE(page->BtnApply->isEnabled());

    // Applied, the edited cell alone starts again: neither the configuration
    // from the plant nor every configuration of the processor.
    // The processor's header follows at once, not with the next tick.
    editK(3.0);
    proc->RePrepare = false;
    tune.RecalcRequested = false;
    proc->kpipr = 42;
    page->BtnApply->click();
    EXPECT_DOUBLE_EQ(tune.Cells[1][1]->k, 3.0);
    EXPECT_FALSE(tune.RecalcRequested);
    EXPECT_FALSE(proc->RePrepare);
    EXPECT_EQ(S(g->item(0, 0)->text()), "");
    EXPECT_FALSE(page->BtnApply->isEnabled());
    EXPECT_EQ(S(window->PageProcLabelKPI->text()), "42");

    // Choosing the same item again keeps the grid; a processor without
    // configurations shows none.
    g->item(2, 2)->setText("kept");
    page->SelectTuneFromList();
    EXPECT_EQ(S(g->item(2, 2)->text()), "kept");
    proc->DeleteTune(0);
    page->FillPage();
    EXPECT_EQ(manager().CurTune, nullptr);
    EXPECT_EQ(g->rowCount(), 0);
    page->RefreshPage();
}

// A processor in estimation mode (the second one has no configuration):
// "Матрицы управлений" fills the configuration tab, but the page stays on
// the tab it showed.
TEST_F(PagesTest, InEstimationModeTheConfigurationButtonFillsButDoesNotSwitch)
{
    TProc& estimating = app->ProcAt(1);
    ASSERT_FALSE(proc->EstimationMode);
    ASSERT_TRUE(estimating.EstimationMode) << "set by the loader";
    auto* tunes = dynamic_cast<TTunePage*>(window->ProcTabObject(ptTune));
    ASSERT_NE(tunes, nullptr);
    window->PageProcSB[ptTune]->click();
    EXPECT_EQ(window->PageControlProc->currentIndex(), ptTune);
    EXPECT_EQ(manager().CurTune, &proc->TuneAt(0));
    window->PageProcSB[ptServers]->click();
    ASSERT_EQ(window->PageControlProc->currentIndex(), ptServers);

    manager().CurProc = &estimating;
    window->PageProcSB[ptTune]->click();
    EXPECT_EQ(window->PageControlProc->currentIndex(), ptServers);
    EXPECT_TRUE(window->PageProcSB[ptServers]->isChecked());
    EXPECT_FALSE(window->PageProcSB[ptTune]->isChecked());
    EXPECT_EQ(tunes->ListBoxTUNs->count(), 0) << "the tab was filled for the estimating processor";
    EXPECT_EQ(manager().CurTune, nullptr);
}

// The example file with a tiny gain and offset in the linear cell and a
// large gain in the transfer function.
class PagesTinyGains : public PagesTest {
protected:
    std::string appFile() override
    {
        std::ifstream in(PagesTest::appFile(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const auto swap = [&](const std::string& from, const std::string& to) {
            const std::size_t at = text.find(from);
            EXPECT_NE(at, std::string::npos) << from;
            if (at != std::string::npos)
                text.replace(at, from.size(), to);
        };
        swap(R"("k":"0.625","c":"0")", R"("k":"-1E-6","c":"0.00005")");
        swap(R"("k":"0.75","c":"0")", R"("k":"12345678901","c":"0")");
        const std::string path = folder + "tiny-gains.json";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

// The configuration grid writes its numbers with ten digits and a
// three-digit exponent, with the decimal separator of every other number in
// the window.
TEST_F(PagesTinyGains, TheConfigurationGridShowsSmallAndLargeNumbersInItsOwnFormat)
{
    for (const char sep : {'.', ','}) {
        SCOPED_TRACE(sep);
        runtime().decimalSep = sep;
        auto* page = procTab<TTunePage>(2);
        page->FillPage();
        QTableWidget* g = page->GridTun;
        ASSERT_EQ(g->rowCount(), 5);
        EXPECT_EQ(S(g->item(1, 1)->text()), std::string("[Расход_1 -> Т_верха];Gain;K = -1E-006;a = 0") + sep + "00005;");
        EXPECT_EQ(S(g->item(1, 2)->text()), std::string("[Расход_1 -> Давление];W(s);K = 1") + sep +
                                                "23456789E010;tau = 2;c = 0;NUM = 1;DENUM = 10 1;");
    }
    runtime().decimalSep = '.';
}

TEST_F(PagesTest, ALostServerShowsOnTheProcessorAndTheServerTab)
{
    // The fixture's OPC UA server does not answer: the first cycle of the
    // activated application finds it lost. Its links last worked.
    for (auto& l : proc->Links)
        if (l->ServerID == 0) {
            l->SetStatus(lsWorking);
            l->Value = "12.5";
        }
    app->SetReqMode(cmActive);
    app->SetActMode(cmActive);
    proc->PeriodCountdown = 0;
    proc->Cycle();
    window->RefreshProcPage();
    EXPECT_EQ(S(window->PageProcLabelStatus->text()), "Нет соединения");
    auto* page = procTab<TServersPage>(4);
    page->FillPage();
    page->ListBoxServers->setCurrentRow(1);
    page->SelectServerFromList();
    ASSERT_EQ(manager().CurServer, &proc->ServerAt(0));
    EXPECT_EQ(S(page->GridServerParam->Cell(3, 1)), "Нет соединения");
    // Its links say they no longer work; none shows its last value as live.
    ASSERT_GT(page->GridLinks->RowCount(), 1);
    for (int row = 1; row < page->GridLinks->RowCount(); ++row) {
        EXPECT_EQ(S(page->GridLinks->Cell(6, row)), "Не работает") << row;
        const std::string shown = S(page->GridLinks->Cell(5, row));
        if (S(page->GridLinks->Cell(4, row)) == LinkDirectionText(ldRead))
            EXPECT_EQ(shown, "-") << row;
        else
            EXPECT_EQ(shown.front(), '(') << row << ": a value not sent";
    }
}

// A server renamed in its settings dialog (opened by a double-click on its
// parameters) shows its new name at once in the server list, the heading and
// the parameters, an OPC UA server as an OPC DA one.
TEST_F(PagesTest, ARenamedServerShowsItsNewNameAtOnce)
{
    auto* page = procTab<TServersPage>(4);
    page->FillPage();
    for (const int item : {1, 2}) {
        SCOPED_TRACE(item);
        const std::string name = "Новое имя " + std::to_string(item);
        page->ListBoxServers->setCurrentRow(item);
        page->SelectServerFromList();
        onModal([name](QWidget* w) {
            auto* d = dynamic_cast<TFormEditServer*>(w);
            ASSERT_NE(d, nullptr);
            d->EditServerAlias->setText(QString::fromStdString(name));
            d->Apply();
        });
        doubleClickCell(page->GridServerParam, 0, 1);
        ASSERT_NE(modalSeen, nullptr);
        EXPECT_EQ(proc->ServerAt(item - 1).Name, name);
        EXPECT_EQ(S(page->ListBoxServers->item(item)->text()), name);
        EXPECT_EQ(page->ListBoxServers->currentRow(), item);
        EXPECT_EQ(S(page->CaptionServer->text()), name);
        EXPECT_EQ(S(page->GridServerParam->Cell(0, 1)), name);
    }
}

TEST_F(PagesTest, ServerTabShowsParameterAndLinkColumnsByProtocol)
{
    auto* page = procTab<TServersPage>(4);
    page->FillPage();
    EXPECT_EQ(page->ListBoxServers->count(), 3);
    EXPECT_EQ(S(page->CaptionServer->text()), "Внутренние связи");
    EXPECT_EQ(page->GridLinks->ColCount(), 6);
    EXPECT_EQ(S(page->LabelLinkCount->text()), "Всего связей: 0");

    struct Case {
        int item;
        int paramCols, linkCols, links;
        const char* address;
    } cases[] = {{1, 4, 7, 3, "opc.tcp://127.0.0.1:48400"}, {2, 4, 7, 1, "Matrikon.OPC.Simulation.1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.item);
        page->ListBoxServers->setCurrentRow(c.item);
        page->SelectServerFromList();
        EXPECT_EQ(manager().CurServer, &proc->ServerAt(c.item - 1));
        EXPECT_EQ(page->GridServerParam->ColCount(), c.paramCols);
        EXPECT_EQ(page->GridLinks->ColCount(), c.linkCols);
        EXPECT_EQ(S(page->GridLinks->Cell(6, 0)), "Статус связи");
        EXPECT_EQ(S(page->GridServerParam->Cell(1, 1)), c.address);
        EXPECT_EQ(S(page->GridServerParam->Cell(2, 1)), "Соединение не установлено");
        // Every kind of server shows its state.
        EXPECT_EQ(S(page->GridServerParam->Cell(3, 0)), "Статус сервера");
        EXPECT_EQ(S(page->GridServerParam->Cell(3, 1)), "Нет соединения");
        EXPECT_EQ(S(page->LabelLinkCount->text()), "Всего связей: " + std::to_string(c.links));
        EXPECT_TRUE(page->LabelLinkCheck->isHidden());
    }
    EXPECT_EQ(S(page->GridLinks->Cell(1, 1)), "Давление.ProcValue");
    EXPECT_EQ(S(page->GridLinks->Cell(3, 1)), "Random.Real8");

    // Two more DA reads of the same attribute: "Проверьте связи"; a link
    // whose component is gone takes no part and shows no error.
    for (int k = 0; k < 2; ++k) {
        TMivoLink& l = proc->AddLink();
        l.SetServerID(1);
        l.SetLinkDir(ldRead);
        l.ComponentOrder = var("Давление").Order;
        l.SetComponentType(ctVar);
        l.SetAttr("ProcValue");
        l.SetTag(k == 0 ? "A" : "B");
    }
    TMivoLink& gone = proc->AddLink();
    gone.SetServerID(1);
    gone.SetLinkDir(ldRead);
    gone.ComponentOrder = 9999;
    gone.SetAttr("ProcValue");
    page->FillPage();
    EXPECT_EQ(S(page->LabelLinkCount->text()), "Всего связей: 4");
    EXPECT_FALSE(page->LabelLinkCheck->isHidden());
    EXPECT_EQ(S(page->GridLinks->Cell(1, 4)), "?.ProcValue");
    page->RefreshPage();
    EXPECT_EQ(page->GridLinks->RowCount(), 5) << "the refresh did not empty the grid";

    // The same reads over OPC UA are not marked.
    std::vector<TMivoLink*> ua;
    for (int i = 0; i < proc->GetLinkCount(); ++i)
        if (proc->LinkAt(i).ServerID == 1)
            ua.push_back(&proc->LinkAt(i));
    for (TMivoLink* l : ua)
        l->Protocol = lpUA;
    EXPECT_FALSE(pages::LinkDuplicates(ua, app).Any);

    // A server of another processor is not shown: the internal links are.
    TProc& other = app->ProcAt(1);
    other.AddServer(lpUA);
    manager().CurServer = &other.ServerAt(other.GetServerCount() - 1);
    page->FillPage();
    EXPECT_EQ(manager().CurServer, nullptr);
    EXPECT_EQ(page->ListBoxServers->currentRow(), 0);
}

// The example file with cross links of the first processor into each kind
// of component the link editor offers, each fed from the other processor's
// variable; one more reads a component that is not in its source processor.
class PagesCrossLinks : public PagesTest {
protected:
    std::string appFile() override
    {
        std::ifstream in(PagesTest::appFile(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string links = R"("CrossLinks":[)"
                                  R"({"ComponentOrder":"9","ComponentType":"2","Attr":"c","LinkDir":"2","OutProcOrder":"14","OutOrder":"15","OutAttr":"ProcValue"},)"
                                  R"({"ComponentOrder":"8","ComponentType":"1","Attr":"ReqMode","LinkDir":"2","OutProcOrder":"14","OutOrder":"15","OutAttr":"ReqMode"},)"
                                  R"({"ComponentOrder":"12","ComponentType":"3","Attr":"ReqMode","LinkDir":"2","OutProcOrder":"14","OutOrder":"15","OutAttr":"ReqMode"},)"
                                  R"({"ComponentOrder":"13","ComponentType":"6","Attr":"ReqMode","LinkDir":"2","OutProcOrder":"14","OutOrder":"15","OutAttr":"ReqMode"},)"
                                  R"({"ComponentOrder":"1","ComponentType":"0","Attr":"ReqMode","LinkDir":"2","OutProcOrder":"14","OutOrder":"15","OutAttr":"ReqMode"},)"
                                  R"({"ComponentOrder":"5","ComponentType":"4","Attr":"SV","LinkDir":"2","OutProcOrder":"14","OutOrder":"15","OutAttr":"ProcValue"},)"
                                  R"({"ComponentOrder":"3","ComponentType":"4","Attr":"SV","LinkDir":"2","OutProcOrder":"14","OutOrder":"4","OutAttr":"ProcValue"}],)";
        const std::string at = R"("Procs":[{)";
        const std::size_t pos = text.find(at);
        EXPECT_NE(pos, std::string::npos);
        if (pos != std::string::npos)
            text.insert(pos + at.size(), links);
        const std::string path = folder + "cross-links.json";
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
};

// Each internal link names the component it writes and the one it reads,
// found by Order, whatever list the component sits in.
TEST_F(PagesCrossLinks, InternalLinksNameTheComponentsTheyReallyWriteAndRead)
{
    auto* page = procTab<TServersPage>(4);
    page->FillPage();
    ASSERT_EQ(manager().CurServer, nullptr);
    EXPECT_EQ(S(page->LabelLinkCount->text()), "Всего связей: 7");
    const std::vector<std::vector<std::string>> rows = {
        {"-", "Колонна К-1.Оценка.c", "Печь П-1", "Т_печи.ProcValue"},
        {"-", "Колонна К-1.Набор 1.ReqMode", "Печь П-1", "Т_печи.ReqMode"},
        {"-", "Колонна К-1.Правила.ReqMode", "Печь П-1", "Т_печи.ReqMode"},
        {"-", "Колонна К-1.Скрипт.ReqMode", "Печь П-1", "Т_печи.ReqMode"},
        {"-", "Колонна К-1.ReqMode", "Печь П-1", "Т_печи.ReqMode"},
        {"-", "Колонна К-1.Расход_2.SV", "Печь П-1", "Т_печи.ProcValue"},
        // Расход_1 is a variable of the first processor: the cycle copies nothing from it.
        {"-", "Колонна К-1.Давление.SV", "Печь П-1", "?.ProcValue"},
    };
    ASSERT_EQ(page->GridLinks->RowCount(), static_cast<int>(rows.size()) + 1);
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c)
            EXPECT_EQ(S(page->GridLinks->Cell(static_cast<int>(c), static_cast<int>(r) + 1)), rows[r][c])
                << "row " << r + 1 << ", column " << c;
}

// A write link of a laboratory time that has not worked yet shows the time
// in its server's format, in brackets, and keeps that text as its value.
TEST_F(PagesTest, APendingLaboratoryTimeWriteShowsAndKeepsTheServersFormat)
{
    TOPCServer& server = proc->ServerAt(0);
    server.SetFormats("HH:mm:ss", ':', "MM/dd/yy", '/', '.', ',');
    lab->SetAttr("LabTime", "09.12.2025 10:00:00");
    lab->SetAttr("LabUpdateTime", "10.12.2025 11:30:15");
    struct Case {
        const char* attr;
        const char* sent;
    } cases[] = {{"LabTime", "12/09/25 10:00:00"}, {"labupdatetime", "12/10/25 11:30:15"}};
    std::vector<TMivoLink*> made;
    for (const Case& c : cases) {
        TMivoLink& l = proc->AddLink();
        l.SetServerID(0);
        l.SetLinkDir(ldWrite);
        l.ComponentOrder = lab->Order;
        l.SetComponentType(ctVar);
        l.SetAttr(c.attr);
        l.SetTag("ns=2;s=Лаборатория");
        made.push_back(&l);
    }
    auto* page = procTab<TServersPage>(4);
    page->FillPage();
    page->ListBoxServers->setCurrentRow(1);
    page->SelectServerFromList();
    ASSERT_EQ(manager().CurServer, &server);
    for (std::size_t k = 0; k < made.size(); ++k) {
        SCOPED_TRACE(cases[k].attr);
        int found = -1;
        for (int r = 1; r < page->GridLinks->RowCount(); ++r)
            if (S(page->GridLinks->Cell(1, r)) == "Анализ." + std::string(cases[k].attr))
                found = r;
        ASSERT_GT(found, 0);
        EXPECT_EQ(S(page->GridLinks->Cell(5, found)), "(" + std::string(cases[k].sent) + ")");
        EXPECT_EQ(made[k]->Value, cases[k].sent);
    }
}

// A link or watchdog whose component is not in the application shows
// "Проверьте связи" on its server, over OPC UA as well; a cross link whose
// source is gone shows it on the internal links.
TEST_F(PagesTest, ALinkOrWatchdogWithoutItsComponentShowsTheLinksCheck)
{
    auto* page = procTab<TServersPage>(4);
    auto showServer = [&](int item) {
        page->FillPage();
        page->ListBoxServers->setCurrentRow(item);
        page->SelectServerFromList();
    };
    showServer(1);
    ASSERT_EQ(manager().CurServer->Protocol, lpUA);
    EXPECT_TRUE(page->LabelLinkCheck->isHidden());

    TMivoLink& gone = proc->AddLink();
    gone.SetServerID(0);
    gone.SetLinkDir(ldRead);
    gone.ComponentOrder = 9999;
    gone.SetAttr("ProcValue");
    showServer(1);
    EXPECT_FALSE(page->LabelLinkCheck->isHidden());
    proc->DeleteLink(proc->GetLinkCount() - 1);
    showServer(1);
    EXPECT_TRUE(page->LabelLinkCheck->isHidden());

    TWDLink& wd = proc->AddWDLink();
    wd.SetServerID(0);
    wd.SetVarOrder(9999);
    showServer(1);
    EXPECT_FALSE(page->LabelLinkCheck->isHidden());
    showServer(2); // the watchdog is not on this server
    EXPECT_TRUE(page->LabelLinkCheck->isHidden());
    proc->DeleteWDLink(proc->GetWDLinkCount() - 1);

    TMivoLink& cross = proc->AddLink();
    cross.SetLinkDir(ldCross);
    cross.ComponentOrder = var("Давление").Order;
    cross.SetAttr("SV");
    cross.SetOutProcOrder(proc->Order);
    cross.OutOrder = 9998;
    cross.OutAttr = "SV";
    showServer(0);
    EXPECT_FALSE(page->LabelLinkCheck->isHidden());
}

// A refused laboratory entry says the same on the panel as in the log: an
// analysis from the future is a bad time, and an acceptance that finds no
// history says that nothing was found, not that the value is no number.
TEST_F(PagesTest, ALaboratoryRefusalSaysTheSameOnThePanelAsInTheLog)
{
    ef->ForceActive();
    const QDateTime t0(QDate(2025, 12, 9), QTime(10, 0));
    runtime().now = [t0] { return FromQDateTime(t0); };
    proc->OnHistoryQuery = [](std::int32_t, const std::string&, std::uint8_t, TDateTime, TDateTime) {
        return std::make_unique<TTimeValueList>();
    };
    manager().CurEF = ef;
    auto* page = mainPage<TEFPage>(pgEF);
    page->FillPage();
    const auto check = [&](const QDateTime& time) {
        window->MemoLog->clear();
        page->DateTimePickerTime->setDateTime(time);
        page->EditValue->setText("5");
        page->BtnEnter->click();
    };
    const auto logHas = [&](const char* text) { return window->MemoLog->toPlainText().contains(QString(text)); };

    for (int minutes : {4, 24 * 60}) {
        SCOPED_TRACE(minutes);
        check(t0.addSecs(minutes * 60));
        EXPECT_TRUE(page->BtnAccept->isHidden());
        EXPECT_EQ(S(page->LabUpdateStatus->text()), "Ошибка валидации: Некорректное время анализа");
        EXPECT_TRUE(logHas("Введено время больше текущего.")) << S(window->MemoLog->toPlainText());
    }

    check(t0);
    ASSERT_FALSE(page->BtnAccept->isHidden());
    window->MemoLog->clear();
    page->BtnAccept->click();
    EXPECT_EQ(S(page->LabUpdateStatus->text()), "Ошибка валидации: Нет данных в базе за время наблюдения");
    EXPECT_TRUE(logHas("Не найдены архивное значение переменной в базе данных")) << S(window->MemoLog->toPlainText());
    EXPECT_FALSE(logHas("не является числом"));
}

TEST_F(PagesTest, LaboratoryEntryChecksAcceptsAndRejects)
{
    ef->ForceActive();
    // The history at the analysis time and the bias stored then.
    proc->OnHistoryQuery = [](std::int32_t, const std::string&, std::uint8_t, TDateTime, TDateTime to) {
        auto list = std::make_unique<TTimeValueList>();
        list->push_back(std::make_unique<TTimeValueRecord>("5", to));
        return list;
    };
    runtime().getEFBias = [](std::int32_t, std::int32_t, TDateTime) { return 0.0; };
    manager().CurEF = ef;
    auto* page = mainPage<TEFPage>(pgEF);
    page->FillPage();
    ASSERT_FALSE(page->PanelLab->isHidden());
    EXPECT_TRUE(page->SBArchive->isEnabled());
    EXPECT_TRUE(page->BtnEnter->isEnabled());
    EXPECT_TRUE(page->BtnAccept->isHidden());
    EXPECT_EQ(S(page->GridLabParam->Cell(2, 1)), "-") << "no analysis yet";

    const auto check = [&](const QString& value, const QDateTime& time) {
        page->DateTimePickerTime->setDateTime(time);
        page->EditValue->setText(value);
        page->BtnEnter->click();
    };
    const QDateTime t0(QDate(2025, 12, 9), QTime(10, 0));
    for (const char* bad : {"abc", ""}) {
        shown.clear();
        check(bad, t0);
        ASSERT_EQ(shown.size(), 1u) << bad;
        EXPECT_EQ(shown[0].Text, "Введите корректное значение!");
        EXPECT_EQ(lab->labupdaterequest, 0) << "nothing stored";
    }
    shown.clear();
    check("5,5", t0);
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(lab->labupdaterequest, 1);
    EXPECT_DOUBLE_EQ(lab->labvalue, 5.5);
    EXPECT_EQ(lab->labtime, "09.12.2025 10:00:00");
    EXPECT_FALSE(page->BtnAccept->isHidden());
    EXPECT_FALSE(page->BtnReject->isHidden());
    // A value edited after the check hides "Применить" and "Отклонить" until
    // it is checked again: only the value shown and checked can be accepted.
    QTest::keyClick(page->EditValue, Qt::Key_7);
    EXPECT_TRUE(page->BtnAccept->isHidden());
    EXPECT_TRUE(page->BtnReject->isHidden());
    EXPECT_EQ(lab->labupdaterequest, 1) << "nothing accepted";
    page->RefreshPage();
    EXPECT_TRUE(page->BtnAccept->isHidden()) << "a tick does not bring them back";
    check("5,5", t0);
    EXPECT_FALSE(page->BtnAccept->isHidden());
    page->BtnAccept->click();
    EXPECT_EQ(lab->labupdaterequest, 0) << "accepted (request 2) and taken";
    EXPECT_EQ(lab->labupdatetime, "09.12.2025 10:00:00");
    EXPECT_EQ(S(page->GridLabParam->Cell(2, 1)), "09.12.2025 10:00:00");
    EXPECT_TRUE(page->BtnAccept->isHidden());

    check("6.5", t0.addSecs(3600));
    EXPECT_EQ(lab->labupdaterequest, 1);
    page->BtnReject->click();
    EXPECT_EQ(lab->labupdaterequest, 3);
    EXPECT_TRUE(page->BtnReject->isHidden());

    // Beyond the limits: refused, the buttons stay hidden and the status names why.
    check("500", t0.addSecs(7200));
    EXPECT_TRUE(page->BtnAccept->isHidden());
    EXPECT_NE(S(page->LabUpdateStatus->text()).find(": "), std::string::npos) << S(page->LabUpdateStatus->text());

    std::string message;
    EXPECT_EQ(pages::CheckLabEntry(*ef, "32.13.2025 10:00:00", "1", message), pages::TLabCheck::BadTime);
    EXPECT_EQ(message, "Укажите корректное время в формате dd.MM.yyyy HH:mm:ss!");

    // The archive tab falls back to the parameters when the output is no longer a lab variable.
    page->ShowFormulaTab(2);
    page->ShowLabArchive();
    lab->io = vioBasic;
    page->RefreshPage();
    EXPECT_EQ(page->PageControlEF->currentIndex(), 0);
    EXPECT_FALSE(page->SBArchive->isEnabled());
}

TEST_F(PagesTest, FormulaModelEditsCoefficientsAndShowsExpressions)
{
    manager().CurEF = ef;
    auto* page = mainPage<TEFPage>(pgEF);
    page->FillPage();
    page->ShowFormulaTab(1);
    TStringGridComponents* g = page->GridModel;
    ASSERT_EQ(g->RowCount(), 5);
    EXPECT_EQ(S(g->Cell(0, 1)), "Т_верха.Value");
    EXPECT_EQ(S(g->Cell(0, 4)), "bias");
    ASSERT_TRUE(type(g, 1, 4, "abc"));
    EXPECT_DOUBLE_EQ(ef->c, 1234.5678);
    ASSERT_TRUE(type(g, 1, 4, "2,5"));
    EXPECT_DOUBLE_EQ(ef->c, 2.5);
    ASSERT_TRUE(type(g, 1, 2, "0.5"));
    EXPECT_DOUBLE_EQ(ef->k[2], 0.5);

    manager().CurEF = &proc->EFAt(1);
    page->FillPage();
    EXPECT_EQ(g->ColCount(), 1);
    EXPECT_EQ(S(g->Cell(0, 0)), "Выражение");
    EXPECT_EQ(S(g->Cell(0, 1)), "Расчёт = Т_верха * 2 + Давление");
    EXPECT_EQ(select(g, 0, 1), nullptr);
}

// A coefficient typed while the formula's bias cannot follow it (an input
// reading no number, as a plant link gives it; a sum beyond the double) is
// taken, the bias stays as it was and the page says so; the save loads back.
TEST_F(PagesTest, ACoefficientWhoseBiasGivesNoNumberKeepsTheBiasAndSaysSo)
{
    TVar& top = var("Т_верха");
    ef->outputorder = var("Расчёт").Order;
    ef->Prepare();
    ef->ForceActive();
    proc->opcmode = true; // the processor reads the plant: an input's "Value" is its reading
    ASSERT_EQ(top.SetReadingByTable("ProcValue", "100"), TAttrWrite::Written);
    ef->Calculate();
    const double bias = ef->c;
    showWindow();
    window->ShowFormula(ef);
    auto* page = dynamic_cast<TEFPage*>(window->MainPageObject(pgEF));
    ASSERT_NE(page, nullptr);
    page->ShowFormulaTab(1);
    TStringGridComponents* g = page->GridModel;
    // The free term as the grid heads and shows it, in the message too.
    const int last = g->RowCount() - 1;
    EXPECT_EQ(S(g->Cell(0, last)), "Свободный член");
    EXPECT_EQ(S(g->Cell(1, last)), FloatToValueText(bias));
    const std::string said = "Коэффициент записан, но «Свободный член» не пересчитан: "
                             "при нынешних входах и выходе формулы он не был бы числом. "
                             "«Свободный член» оставлен прежним: " + FloatToValueText(bias) + ".";
    const struct {
        const char* reading; // of the first input, through its read link
        int row;
        const char* typed;
        double k;
    } cases[] = {{"Nan", 2, "2", 2}, {"100", 1, "1e308", 1e308}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        top.SetReadingByTable("ProcValue", c.reading);
        shown.clear();
        clickCell(g, 1, c.row);
        if (!g->Edit()->isVisible())
            clickSelectedCell(g, 1, c.row);
        typeKeys(c.typed);
        pressEnter();
        QTest::qWait(20);
        EXPECT_EQ(ef->k[static_cast<std::size_t>(c.row)], c.k);
        EXPECT_EQ(ef->c, bias);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].Kind, TDeskDialog::Warning);
        EXPECT_EQ(shown[0].Text, said);
        EXPECT_EQ(S(g->Cell(1, last)), FloatToValueText(bias));
    }
    // A bias that follows says nothing.
    shown.clear();
    ASSERT_TRUE(type(g, 1, 1, "0.5"));
    QTest::qWait(20);
    EXPECT_TRUE(shown.empty());
    EXPECT_TRUE(std::isfinite(ef->c));
    EXPECT_NE(ef->c, bias);

    const std::int32_t loaded = saveAndLoadBeside("bias.json");
    ASSERT_GE(loaded, 0);
    EXPECT_EQ(AppAt(loaded).ProcAt(0).EFAt(0).c, ef->c);
    dropBeside(loaded);
}

TEST_F(PagesTest, VariablePageShowsCategoryRowsByRole)
{
    auto* page = mainPage<TPVPage>(pgPV);
    const auto keys = [&](int k) { return column(page->Grids[static_cast<std::size_t>(k)], 0); };

    manager().CurPV = pov;
    page->FillPage();
    EXPECT_EQ(keys(0), (std::vector<std::string>{"name", "role", "ProcValue", "varStatus", "HealthStatus"}));
    EXPECT_EQ(keys(1), (std::vector<std::string>{"EventType"}));
    EXPECT_EQ(keys(2), (std::vector<std::string>{"averageTime", "Kalman"}));
    EXPECT_TRUE(page->Panels[4]->isHidden()) << "calibration is for CVs";
    EXPECT_TRUE(page->Panels[3]->isHidden()) << "no laboratory source";

    TVar& mv = var("Расход_1");
    manager().CurPV = &mv;
    page->FillPage();
    TStringGridComponents* review = page->Grids[0];
    const int row = rowOf(review, "ServiceMode");
    ASSERT_GT(row, 0);
    const TBoxCordinate* b = review->BindingAt(1, row);
    ASSERT_TRUE(b && b->Box);
    ASSERT_EQ(b->Box->count(), 2);
    EXPECT_EQ(S(b->Box->itemText(0)), "Удаленная");
    EXPECT_EQ(S(b->Box->itemText(1)), "Локальная");

    // Lists store what they show.
    struct Choice {
        int grid;
        const char* key;
        int item;
        std::function<bool()> stored;
    } choices[] = {{0, "ServiceMode", 1, [&] { return mv.servicemode; }},
                   {0, "ServiceMode", 0, [&] { return !mv.servicemode; }},
                   {2, "MoveControl", 0, [&] { return mv.movecontrol; }},
                   {2, "MoveControl", 1, [&] { return !mv.movecontrol; }},
                   {1, "OutputErrorAction", 2, [&] { return mv.outputerroraction == 2; }}};
    for (const Choice& c : choices) {
        SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.item));
        page->RefreshPage(); // as the tick after the last choice does
        TStringGridComponents* g = page->Grids[static_cast<std::size_t>(c.grid)];
        const int r = rowOf(g, c.key);
        ASSERT_GT(r, 0);
        auto* box = dynamic_cast<TStringBox*>(select(g, 1, r));
        ASSERT_NE(box, nullptr);
        box->setCurrentIndex(c.item);
        g->ChooseItem(box, c.item);
        EXPECT_TRUE(c.stored());
    }

    // An edit row takes either separator and refuses text.
    TStringGridComponents* tun = page->Grids[2];
    const int up = rowOf(tun, "MaxMoveUp");
    ASSERT_GT(up, 0);
    mv.maxmoveup = 1.0;
    page->RefreshPage();
    ASSERT_TRUE(type(tun, 1, up, "abc"));
    EXPECT_EQ(mv.maxmoveup, 1.0);
    EXPECT_EQ(S(tun->Cell(1, up)), "1");
    ASSERT_TRUE(type(tun, 1, up, "7,5"));
    EXPECT_DOUBLE_EQ(mv.maxmoveup, 7.5);
    EXPECT_EQ(S(tun->Cell(1, up)), "7.5");

    // A DV with a laboratory source: the panel with its single "-" row.
    TVar& dv = var("Сырьё");
    dv.io = vioLab;
    manager().CurPV = &dv;
    page->FillPage();
    EXPECT_FALSE(page->Panels[3]->isHidden());
    EXPECT_EQ(keys(3), (std::vector<std::string>{"-"}));
    EXPECT_FALSE(page->Grids[3]->CellsComponentMode);

    manager().CurPV = lab;
    page->FillPage();
    EXPECT_FALSE(page->Panels[4]->isHidden());
    EXPECT_EQ(keys(3).front(), "LabMode");
    EXPECT_EQ(S(page->Grids[0]->Cell(1, rowOf(page->Grids[0], "name"))), "Анализ");
}

TEST_F(PagesTest, CategoryPanelsShareTheirColumnAtLeast300High)
{
    manager().CurPV = &var("Т_верха");
    // Filled before it was ever shown: no share is computed from hidden panels.
    auto* unshown = dynamic_cast<TPVPage*>(CreateMainPage(*window, pgPV, nullptr));
    pagesMade.emplace_back(unshown);
    unshown->FillPage();
    auto* page = mainPage<TPVPage>(pgPV);
    page->FillPage();
    EXPECT_GE(page->Panels[0]->minimumHeight(), 300);
    EXPECT_EQ(page->Panels[0]->minimumHeight(), page->Panels[1]->minimumHeight());
    EXPECT_EQ(pages::CategoryPanelHeight(590, 2), 300);
    EXPECT_EQ(pages::CategoryPanelHeight(1010, 2), 500);
    EXPECT_EQ(pages::CategoryPanelHeight(1010, 0), 0);
}

TEST_F(PagesTest, CategoryPanelsRollUpUnderTheirButtonAndStayAsLeft)
{
    manager().CurPV = &var("Т_верха");
    auto* page = mainPage<TPVPage>(pgPV);
    page->FillPage();
    QCoreApplication::processEvents();
    TRollOutPanel* review = page->Panels[0];
    TRollOutPanel* check = page->Panels[1];
    EXPECT_EQ(review->Button->height(), 27);
    EXPECT_EQ(S(review->Button->text()), "Обзор");
    EXPECT_FALSE(review->Collapsed());
    EXPECT_NE(S(review->Button->styleSheet()).find("#C0C0C0"), std::string::npos) << "silver while rolled out";

    review->Button->click();
    QCoreApplication::processEvents();
    EXPECT_TRUE(review->Collapsed());
    EXPECT_TRUE(review->Body->isHidden());
    EXPECT_EQ(review->height(), 27);
    EXPECT_NE(S(review->Button->styleSheet()).find("#A6CAF0"), std::string::npos) << "sky blue while rolled up";
    EXPECT_GE(check->height(), 300) << "the other panel keeps the column";

    // Another variable, a tick and a new layout leave the panel as the user left it.
    manager().CurPV = lab;
    page->FillPage();
    page->RefreshPage();
    QCoreApplication::processEvents();
    EXPECT_TRUE(review->Collapsed());
    EXPECT_EQ(review->height(), 27);
    EXPECT_FALSE(page->Panels[4]->Collapsed());
    EXPECT_EQ(S(page->Grids[0]->Cell(1, rowOf(page->Grids[0], "name"))), "Анализ") << "filled while rolled up";
    review->Button->click();
    EXPECT_FALSE(review->Collapsed());
    EXPECT_GE(review->minimumHeight(), 300);
}

TEST_F(PagesTest, NumericKeysFollowTheSeparatorAndSignRules)
{
    manager().CurVS = vs;
    TVar& uv = var("Расчёт");
    uv.io = 4;
    auto* page = mainPage<TVarSetPage>(pgVarSet);
    page->ShowVarSetView(2);
    page->FillPage();
    TStringGridComponents* g = page->Grid(TVSGrid::UVIn);
    ASSERT_NE(select(g, 2, 1), nullptr);
    TStringEdit* edit = g->Edit();
    const QChar sep(runtime().decimalSep);
    // The key typed at the caret: entered (either separator as the process
    // one) or refused, the text unchanged and the reason at the field.
    struct Case {
        const char* text;
        int caret;
        char key;
        const char* after;
    } cases[] = {{"12", 2, ',', "12."},  {"12", 2, '.', "12."},   {"1.2", 3, '.', "1.2"}, {"12", 2, 'a', "12"},
                 {"12", 2, '-', "12"},   {"12", 0, '-', "-12"},   {"-12", 0, '-', "-12"}, {"12", 1, '7', "172"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.key);
        edit->setText(QString(c.text).replace('.', sep));
        edit->setCursorPosition(c.caret);
        QTest::keyClick(edit, c.key);
        EXPECT_EQ(edit->text(), QString(c.after).replace('.', sep));
        EXPECT_EQ(edit->Refusal().isEmpty(), std::string(c.text) != c.after);
    }

    // The laboratory value edit types the same way.
    ef->ForceActive();
    manager().CurEF = ef;
    auto* efPage = mainPage<TEFPage>(pgEF);
    efPage->FillPage();
    efPage->EditValue->clear();
    QTest::keyClicks(efPage->EditValue, "-1a,5.2-");
    EXPECT_EQ(efPage->EditValue->text(), QString("-1") + sep + "52");
}

TEST_F(PagesTest, GridEditorsOpenOnTheWholeValueAndKeepTheEditingKeys)
{
    // Opens the cell's edit by a double-click, as the operator does.
    auto doubleClick = [](TStringGridComponents* g, int col, int row) -> QLineEdit* {
        g->setCurrentCell(-1, -1);
        QCoreApplication::processEvents();
        const QRect r = g->visualRect(g->model()->index(row - 1, col));
        QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, r.center());
        QCoreApplication::processEvents();
        auto* edit = qobject_cast<QLineEdit*>(g->indexWidget(g->model()->index(row - 1, col)));
        if (edit)
            QTest::mouseDClick(edit, Qt::LeftButton, {}, edit->rect().center());
        return edit;
    };
    auto sep = [](QString text) { return text.replace('.', QChar(runtime().decimalSep)); };

    manager().CurVS = vs;
    TVar& cv = var("Т_верха");
    cv.optimizationdirect = 4;
    cv.sv = 0.05;
    auto* page = mainPage<TVarSetPage>(pgVarSet);
    page->FillPage();
    TStringGridComponents* limits = page->Grid(TVSGrid::ControlCV);
    const int row = rowOf(limits, "Т_верха");
    QLineEdit* edit = doubleClick(limits, 5, row);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->selectedText(), edit->text()) << "the whole value, not the digits after the point";
    QTest::keyClicks(edit, "0.07");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(cv.sv, 0.07);

    // Ctrl+A selects all, and the typed value replaces it, sign included.
    edit = doubleClick(limits, 5, row);
    ASSERT_NE(edit, nullptr);
    edit->deselect();
    edit->setCursorPosition(1);
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(edit->selectedText(), edit->text());
    QTest::keyClicks(edit, "-1.5");
    EXPECT_EQ(edit->text(), sep("-1.5"));
    // Undo, copy and paste are the edit's own.
    QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_NE(edit->text(), sep("-1.5"));
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, "2.25");
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_C, Qt::ControlModifier);
    QTest::keyClick(edit, Qt::Key_End);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(edit->text(), sep("2.252.25"));
    QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(edit, "-12");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(cv.sv, -12.0);

    // The formula model grid: a coefficient.
    manager().CurEF = ef;
    auto* efPage = mainPage<TEFPage>(pgEF);
    efPage->FillPage();
    efPage->ShowFormulaTab(1);
    TStringGridComponents* model = efPage->GridModel;
    edit = doubleClick(model, 1, 2);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(edit->selectedText(), edit->text());
    QTest::keyClicks(edit, "0.15");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(ef->k[2], 0.15);
}

// The variable page's tuning grid: typing on the selected ControlH edits
// ControlH (the view's search by the typed "8" would have jumped to ControlL
// "80"), and a double-click on it opens its editor on the whole value.
TEST_F(PagesTest, TypingOnASelectedCellEditsThatCellAndNeverMovesToAnother)
{
    TVar& mv = var("Расход_1");
    mv.limitmin = 60;
    mv.limitmax = 110;
    mv.controll = 80;
    mv.controlh = 82;
    showWindow();
    window->ShowVar(&mv);
    auto* page = dynamic_cast<TPVPage*>(window->MainPageObject(pgPV));
    ASSERT_NE(page, nullptr);
    TStringGridComponents* tun = page->Grids[2];
    const int h = rowOf(tun, "ControlH");
    ASSERT_GT(h, 0);
    TStringEdit* edit = tun->Edit();

    clickCell(tun, 1, h);
    ASSERT_TRUE(edit->isVisible()) << "a click opens the cell's editor";
    EXPECT_EQ(edit->text(), "82");
    EXPECT_EQ(edit->selectedText(), edit->text());
    pressEnter();
    EXPECT_FALSE(edit->isVisible()) << "Enter on the unchanged value ends the editing";
    EXPECT_EQ(tun->currentRow(), h - 1);

    typeKeys("81");
    EXPECT_EQ(tun->currentRow(), h - 1) << "the selection stays on ControlH";
    ASSERT_TRUE(edit->isVisible());
    EXPECT_EQ(tun->CurRow, h);
    EXPECT_EQ(edit->text(), "81");
    pressEnter();
    EXPECT_DOUBLE_EQ(mv.controlh, 81);
    EXPECT_DOUBLE_EQ(mv.controll, 80) << "ControlL untouched";

    doubleClickCell(tun, 1, h);
    ASSERT_TRUE(edit->isVisible()) << "a double-click on the selected cell opens its editor";
    EXPECT_EQ(tun->CurRow, h);
    EXPECT_EQ(edit->selectedText(), edit->text());
    typeKeys("83");
    pressEnter();
    EXPECT_DOUBLE_EQ(mv.controlh, 83);
    EXPECT_DOUBLE_EQ(mv.controll, 80);

    // A typed letter on a cell without an editor moves nothing either.
    const int name = rowOf(page->Grids[0], "name");
    ASSERT_GT(name, 0);
    clickCell(page->Grids[0], 2, name);
    typeKeys("p");
    EXPECT_EQ(page->Grids[0]->currentRow(), name - 1);
}

// The set's tuning grid: click, Enter on the unchanged value, a second
// click, then typing replaces the whole value ("0.05007" was stored); a sign
// in the unsigned MaxMoveUp is refused at the field with its reason.
TEST_F(PagesTest, ALaterClickStartsFromTheWholeValueAndARefusedKeySaysWhy)
{
    TVar& mv = var("Расход_2");
    mv.maxmoveup = 0.05;
    showWindow();
    window->ShowVarSet(vs);
    auto* page = dynamic_cast<TVarSetPage*>(window->MainPageObject(pgVarSet));
    ASSERT_NE(page, nullptr);
    page->SetTuning(true);
    TStringGridComponents* g = page->Grid(TVSGrid::ControlMV);
    const int row = rowOf(g, "Расход_2");
    ASSERT_GT(row, 0);
    TStringEdit* edit = g->Edit();

    clickCell(g, 2, row);
    ASSERT_TRUE(edit->isVisible());
    EXPECT_EQ(edit->text(), sepText("0.05"));
    EXPECT_EQ(edit->selectedText(), edit->text());
    pressEnter();
    EXPECT_FALSE(edit->isVisible());
    clickSelectedCell(g, 2, row);
    ASSERT_TRUE(edit->isVisible()) << "a second click opens the editor again";
    EXPECT_EQ(edit->selectedText(), edit->text()) << "on the whole value";
    typeKeys("0.07");
    pressEnter();
    EXPECT_DOUBLE_EQ(mv.maxmoveup, 0.07);

    clickSelectedCell(g, 2, row);
    ASSERT_TRUE(edit->isVisible());
    QSignalSpy refused(edit, &TNumberEdit::KeyRefused);
    typeKeys("-");
    ASSERT_EQ(refused.count(), 1);
    EXPECT_EQ(S(edit->Refusal()), "Значение здесь не может быть отрицательным: знак «-» не вводится.");
    EXPECT_EQ(edit->text(), sepText("0.07")) << "nothing changed";
    typeKeys("0.05");
    EXPECT_EQ(edit->text(), sepText("0.05")) << "the selection was kept: the next keys replace the value";
    EXPECT_TRUE(edit->Refusal().isEmpty());
    // A second separator is refused too, never silently dropped.
    typeKeys(".");
    EXPECT_EQ(refused.count(), 2);
    EXPECT_EQ(edit->text(), sepText("0.05"));
    pressEnter();
    EXPECT_DOUBLE_EQ(mv.maxmoveup, 0.05);
}

// Values the variable would clamp, round or take the magnitude of are
// refused before anything is stored, with a message naming the bound.
TEST_F(PagesTest, AClampedEntryIsRefusedNamingTheBoundAndStoresNothing)
{
    TVar& mv = var("Расход_1");
    mv.limitmin = 60;
    mv.limitmax = 110;
    mv.controll = 80;
    mv.controlh = 84;
    mv.maxmoveup = 0.2;
    const double averagetime = mv.averagetime;
    const std::int32_t priority = mv.priority;
    manager().CurPV = &mv;
    auto* pv = mainPage<TPVPage>(pgPV);
    pv->FillPage();
    TStringGridComponents* tun = pv->Grids[2];
    manager().CurVS = vs;
    auto* set = mainPage<TVarSetPage>(pgVarSet);
    set->SetTuning(true);
    set->FillPage();
    TStringGridComponents* mvGrid = set->Grid(TVSGrid::ControlMV);
    const int mvRow = rowOf(mvGrid, "Расход_1");
    const std::string e = "Ошибка ввода значения! ", kept = ". Значение не изменено.";
    struct Case {
        TStringGridComponents* grid;
        int col, row;
        const char* text;
        std::string message;
    } cases[] = {
        {tun, 1, rowOf(tun, "ControlL"), "2", e + "LL (ControlL) = 2 меньше LimitMin = 60" + kept},
        {tun, 1, rowOf(tun, "ControlH"), "200", e + "HL (ControlH) = 200 больше LimitMax = 110" + kept},
        {tun, 1, rowOf(tun, "MaxMoveUp"), "-1", e + "MaxMoveUp = -1 меньше 0" + kept},
        {tun, 1, rowOf(tun, "averageTime"), "2.5", e + "averageTime = 2.5 — здесь вводится целое число" + kept},
        {mvGrid, 2, mvRow, "-1", e + "MaxMoveUp = -1 меньше 0" + kept},
        {mvGrid, 6, mvRow, "99999999999999999999", e + "priority = 1E20 больше 2147483647" + kept},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_GT(c.row, 0);
        shown.clear();
        ASSERT_TRUE(type(c.grid, c.col, c.row, c.text));
        QTest::qWait(20);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].Kind, TDeskDialog::Error);
        EXPECT_EQ(shown[0].Text, c.message);
        EXPECT_TRUE(c.grid->Edit()->isVisible()) << "the edit stays open";
        QTest::keyClick(c.grid->Edit(), Qt::Key_Escape);
    }
    EXPECT_DOUBLE_EQ(mv.controll, 80);
    EXPECT_DOUBLE_EQ(mv.controlh, 84);
    EXPECT_DOUBLE_EQ(mv.maxmoveup, 0.2);
    EXPECT_DOUBLE_EQ(mv.averagetime, averagetime);
    EXPECT_EQ(mv.priority, priority);

    // A CV's largest innovation is a magnitude.
    TVar& cv = var("Т_верха");
    cv.maxinnovationsize = 5;
    manager().CurPV = &cv;
    pv->FillPage();
    TStringGridComponents* calibration = pv->Grids[4];
    shown.clear();
    ASSERT_TRUE(type(calibration, 1, rowOf(calibration, "maxInnovationSize"), "-3"));
    QTest::qWait(20);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, e + "maxInnovationSize = -3 меньше 0" + kept);
    EXPECT_DOUBLE_EQ(cv.maxinnovationsize, 5);
}

TEST_F(PagesTest, RulesGridShowsCounterOverDelay)
{
    TRuleSet& rs = proc->RuleSetAt(0);
    manager().CurRS = &rs;
    auto* page = mainPage<TRuleSetPage>(pgRS);
    page->FillPage();
    TStringGridComponents* g = page->GridRules;
    ASSERT_EQ(g->ColCount(), 9);
    EXPECT_EQ(S(g->Cell(7, 0)), "Тактов до активации");
    EXPECT_EQ(column(g, 1), (std::vector<std::string>{"Если горячо", "Пустое"}));
    EXPECT_EQ(S(g->Cell(7, 1)), "0 / 3");
    EXPECT_EQ(S(g->Cell(7, 2)), "-");
    EXPECT_EQ(S(g->Cell(6, 1)), "5");
    EXPECT_EQ(S(g->Cell(6, 2)), "-");
    rs.RuleAt(0).DelayCounter = 2;
    page->RefreshPage();
    EXPECT_EQ(S(g->Cell(7, 1)), "2 / 3");

    rs.Rules.clear();
    page->FillPage();
    EXPECT_EQ(g->RowCount(), 2);
    EXPECT_EQ(S(g->Cell(0, 1)), "-");
}

TEST_F(PagesTest, ScriptPageShowsTheSourceAndKeepsTheLastStatus)
{
    TScript& s = proc->ScriptAt(0);
    manager().CurScript = &s;
    auto* page = mainPage<TScriptPage>(pgScript);
    s.ForceActive();
    s.Compiled = true;
    s.CompileOk = true;
    page->FillPage();
    EXPECT_EQ(S(page->MemoScript->toPlainText()), "% \"комментарий\": счётчик циклов\n\nn=n+1");
    EXPECT_EQ(S(page->Header->LabelStatus->text()), "Проверено. Ошибок нет.");
    s.ForceInactive();
    s.CompileOk = false;
    page->RefreshPage();
    EXPECT_EQ(S(page->Header->LabelStatus->text()), "Проверено. Ошибок нет.");
    s.Source.push_back("later");
    page->RefreshPage();
    EXPECT_EQ(page->MemoScript->toPlainText().count('\n'), 2) << "the memo is written only on opening";
}

TEST_F(PagesTest, WatchdogTabShowsTheProcessorRow)
{
    auto* page = procTab<TWatchdogPage>(3);
    page->FillPage();
    EXPECT_EQ(S(page->GridWDProc->Cell(0, 1)), "Колонна К-1.Сторож");
    EXPECT_EQ(page->GridWDProc->ColCount(), 8);
    EXPECT_EQ(page->GridWDMV->ColCount(), 8);
    EXPECT_EQ(page->GridWDMV->RowCount(), proc->GetWDLinkCount() > 0 ? proc->GetWDLinkCount() + 1 : 2);
}

TEST_F(PagesTest, ProcessorListsShowSetsAndFormulasWithLaboratoryOnesApart)
{
    auto* sets = procTab<TProcVSTab>(0);
    sets->FillPage();
    TStringGridComponents* g = sets->GridVS;
    ASSERT_EQ(g->ColCount(), 7);
    EXPECT_EQ(column(g, 0), (std::vector<std::string>{"Набор 1"}));
    EXPECT_EQ(S(g->Cell(6, 1)), "Да");
    auto* box = dynamic_cast<TStringBox*>(select(g, 6, 1));
    ASSERT_NE(box, nullptr);
    box->setCurrentIndex(1);
    g->ChooseItem(box, 1);
    EXPECT_EQ(vs->vsessential, 0);
    box = dynamic_cast<TStringBox*>(select(g, 4, 1));
    ASSERT_NE(box, nullptr);
    ASSERT_EQ(box->count(), 2);
    box->setCurrentIndex(1);
    g->ChooseItem(box, 1);
    EXPECT_EQ(vs->ReqMode, cmActive);

    auto* formulas = procTab<TProcEFTab>(1);
    formulas->FillPage();
    EXPECT_EQ(column(formulas->GridLab, 0), (std::vector<std::string>{"Оценка"}));
    EXPECT_EQ(S(formulas->GridLab->Cell(2, 1)), "Lab");
    EXPECT_EQ(column(formulas->GridEF, 0), (std::vector<std::string>{"Выражение"}));
    EXPECT_EQ(S(formulas->GridEF->Cell(3, 0)), "Направление оптимизации");

    // A double-click opens the row's page through the window's navigation.
    emit sets->GridVS->cellDoubleClicked(0, 0);
    EXPECT_EQ(window->CurrentPage(), pgVarSet);
    EXPECT_EQ(manager().CurVS, vs);
    emit formulas->GridLab->cellDoubleClicked(0, 0);
    EXPECT_EQ(window->CurrentPage(), pgEF);
    EXPECT_EQ(manager().CurEF, ef);
    // "Закрыть" of a variable opened from the set goes back to the set.
    window->ShowVarSetVar(&var("Расход_1"), vs);
    EXPECT_EQ(window->CurrentPage(), pgPV);
    auto* pv = mainPage<TPVPage>(pgPV);
    pv->ButtonClose->click();
    EXPECT_EQ(window->CurrentPage(), pgVarSet);

    // A processor without sets or formulas: one "-" row each, no editor.
    TProc& empty = app->AddProcessor();
    manager().CurProc = &empty;
    sets->FillPage();
    formulas->FillPage();
    EXPECT_EQ(column(sets->GridVS, 0), (std::vector<std::string>{"-"}));
    EXPECT_EQ(column(formulas->GridEF, 0), (std::vector<std::string>{"-"}));
    EXPECT_EQ(select(sets->GridVS, 4, 1), nullptr);
}

// A member's row in the set's grids and an input's row in the formula's grids
// open the variable page (double-click or Enter), as levels 42 and 41; the
// third crumb leads back to where the variable was opened from.
TEST_F(PagesTest, VariableRowsOpenTheVariablePageAndTheThirdCrumbReturns)
{
    showWindow();
    window->ShowVarSet(vs);
    auto* page = dynamic_cast<TVarSetPage*>(window->MainPageObject(pgVarSet));
    ASSERT_NE(page, nullptr);
    TStringGridComponents* g = page->Grid(TVSGrid::ControlMV);
    const int row = rowOf(g, "Расход_2");
    ASSERT_GT(row, 0);
    QCoreApplication::processEvents();
    doubleClick(g, row - 1, 0);
    EXPECT_EQ(window->CurrentPage(), pgPV);
    EXPECT_EQ(manager().CurrentLevel(), lvl::VarSetVar);
    EXPECT_EQ(manager().CurPV, &var("Расход_2"));
    EXPECT_EQ(window->SBLVL[4]->text(), "Расход_2");
    EXPECT_TRUE(window->SBLVL[4]->isVisible());
    window->SBLVL[3]->click();
    EXPECT_EQ(window->CurrentPage(), pgVarSet);
    EXPECT_EQ(manager().CurVS, vs);

    // The keyboard: Enter on the name of a CV.
    TStringGridComponents* cvGrid = page->Grid(TVSGrid::ControlCV);
    const int cvRow = rowOf(cvGrid, "Т_верха");
    ASSERT_GT(cvRow, 0);
    cvGrid->setFocus();
    cvGrid->setCurrentCell(cvRow - 1, 0);
    QTest::keyClick(cvGrid, Qt::Key_Return);
    EXPECT_EQ(window->CurrentPage(), pgPV);
    EXPECT_EQ(manager().CurPV, &var("Т_верха"));

    // A formula's input: level 41, and back to the formula.
    window->ShowFormula(ef);
    auto* efPage = dynamic_cast<TEFPage*>(window->MainPageObject(pgEF));
    ASSERT_NE(efPage, nullptr);
    auto* input = static_cast<TVar*>(efPage->GridVars->RowObject(1));
    ASSERT_NE(input, nullptr);
    QCoreApplication::processEvents();
    doubleClick(efPage->GridVars, 0, 0);
    EXPECT_EQ(window->CurrentPage(), pgPV);
    EXPECT_EQ(manager().CurrentLevel(), lvl::FormulaVar);
    EXPECT_EQ(manager().CurPV, input);
    EXPECT_EQ(window->SBLVL[3]->text().toStdString(), ef->Name);
    window->SBLVL[3]->click();
    EXPECT_EQ(window->CurrentPage(), pgEF);
    EXPECT_EQ(manager().CurEF, ef);
    // The output's row as well.
    doubleClick(efPage->GridCalc, 0, 0);
    EXPECT_EQ(window->CurrentPage(), pgPV);
    EXPECT_EQ(manager().CurPV, lab);
}

// A configuration cell opens the tune cell editor on the edit buffer: the
// live configuration changes only with "Применить изменения", and
// "Отменить изменения" throws the edit away. A priority cell opens the
// priority dialog. The viewing account opens nothing.
TEST_F(PagesTest, ConfigurationCellsOpenTheirEditorsIntoTheEditBuffer)
{
    showWindow();
    window->ShowProc(proc);
    window->ShowProcTab(ptTune);
    auto* page = dynamic_cast<TTunePage*>(window->ProcTabObject(ptTune));
    ASSERT_NE(page, nullptr);
    TTune& tune = proc->TuneAt(0);
    ASSERT_EQ(manager().CurTune, &tune);
    QCoreApplication::processEvents();

    // "Применить" with nothing touched, in a gain cell and in a transfer
    // function cell: nothing to apply, the corner stays empty.
    for (const int column : {1, 2}) {
        SCOPED_TRACE(column);
        onModal([](QWidget* w) {
            auto* d = dynamic_cast<TFormEditTunTF*>(w);
            ASSERT_NE(d, nullptr);
            EXPECT_TRUE(d->Apply());
        });
        doubleClick(page->GridTun, 1, column);
        ASSERT_NE(modalSeen, nullptr);
        EXPECT_FALSE(pages::TuneEditChanged(tune));
        EXPECT_EQ(S(page->GridTun->item(0, 0)->text()), "");
        EXPECT_FALSE(page->BtnApply->isEnabled());
    }

    // Typed and typed back, in a cell and in an input's dynamics: the corner
    // says what differs from the live configuration, so it is empty again.
    const auto typeInto = [](QLineEdit* e, const char* keys) {
        e->setFocus();
        e->selectAll();
        QTest::keyClicks(e, keys);
    };
    struct Edit {
        int column;
        const char* keys;
        bool differs;
    };
    for (const Edit& e : {Edit{1, "9", true}, Edit{1, "0.625", false}, Edit{0, "12", true}, Edit{1, "7", true},
                          Edit{0, "", true}, Edit{1, "0.625", false}}) {
        SCOPED_TRACE(std::to_string(e.column) + " " + e.keys);
        const std::string before = FloatToValueText(tune.T[1]);
        onModal([&](QWidget* w) {
            if (auto* d = dynamic_cast<TFormEditTunTF*>(w)) {
                typeInto(d->EditK1, e.keys);
                EXPECT_TRUE(d->Apply());
            } else if (auto* d = dynamic_cast<TFormEditPVDynamic*>(w)) {
                typeInto(d->EditT, *e.keys ? e.keys : before.c_str());
                d->Save();
            }
        });
        doubleClick(page->GridTun, 1, e.column);
        ASSERT_NE(modalSeen, nullptr);
        EXPECT_EQ(pages::TuneEditChanged(tune), e.differs);
        EXPECT_EQ(S(page->GridTun->item(0, 0)->text()), e.differs ? "Изменено" : "");
        EXPECT_EQ(page->BtnApply->isEnabled(), e.differs);
    }

    onModal([](QWidget* w) {
        auto* d = dynamic_cast<TFormEditTunTF*>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->EditK1->text().replace(',', '.'), "0.625");
        d->EditK1->setText(QString("2") + QChar(runtime().decimalSep) + "5");
        d->CheckBoxUse->setChecked(false);
        d->Apply();
    });
    doubleClick(page->GridTun, 1, 1);
    ASSERT_NE(modalSeen, nullptr);
    EXPECT_DOUBLE_EQ(GetTuneEditCopy(tune).Cells[1][1]->k, 2.5);
    EXPECT_EQ(GetTuneEditCopy(tune).Ctrl[1][1], 2) << "the switch off: present only";
    EXPECT_DOUBLE_EQ(tune.Cells[1][1]->k, 0.625) << "the live configuration runs on unchanged";
    EXPECT_TRUE(page->BtnApply->isEnabled());
    EXPECT_EQ(S(page->GridTun->item(0, 0)->text()), "Изменено");
    EXPECT_EQ(S(page->GridTun->item(1, 1)->text()), "[Расход_1 -> Т_верха];Gain;K = 2.5;a = 0;");
    page->BtnApply->click();
    EXPECT_DOUBLE_EQ(tune.Cells[1][1]->k, 2.5);
    EXPECT_EQ(tune.Ctrl[1][1], 2);
    EXPECT_FALSE(page->BtnApply->isEnabled());

    // Cancelled in the dialog: nothing changes; a changed buffer cancelled on the page.
    onModal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
    doubleClick(page->GridTun, 1, 1);
    EXPECT_FALSE(page->BtnApply->isEnabled());
    onModal([](QWidget* w) {
        auto* d = dynamic_cast<TFormEditTunTF*>(w);
        ASSERT_NE(d, nullptr);
        d->EditK1->setText("9");
        d->Apply();
    });
    doubleClick(page->GridTun, 1, 1);
    EXPECT_TRUE(page->BtnCancel->isEnabled());
    page->BtnCancel->click();
    EXPECT_DOUBLE_EQ(GetTuneEditCopy(tune).Cells[1][1]->k, 2.5);
    EXPECT_DOUBLE_EQ(tune.Cells[1][1]->k, 2.5);

    // The first input's heading: its dynamics into the buffer, marked changed when they differ.
    onModal([](QWidget* w) {
        auto* d = dynamic_cast<TFormEditPVDynamic*>(w);
        ASSERT_NE(d, nullptr);
        d->EditT->setText("12");
        d->Save();
    });
    doubleClick(page->GridTun, 1, 0);
    ASSERT_NE(modalSeen, nullptr);
    EXPECT_DOUBLE_EQ(GetTuneEditCopy(tune).T[1], 12);
    EXPECT_NE(tune.T[1], 12);
    EXPECT_TRUE(page->BtnApply->isEnabled());
    page->BtnCancel->click();

    // The priority column of the first input.
    const int last = page->GridTun->columnCount() - 1;
    onModal([](QWidget* w) {
        auto* d = dynamic_cast<TFormEditPriorityTUN*>(w);
        ASSERT_NE(d, nullptr);
        d->Edit->setText("7");
        d->Apply();
    });
    doubleClick(page->GridTun, 1, last);
    EXPECT_EQ(var("Расход_1").priority, 7);
    EXPECT_EQ(S(page->GridTun->item(1, last)->text()), "7");

    // The viewing account: no dialog opens.
    manager().Users.CurrentUserIndex = 0;
    onModal([](QWidget* w) { static_cast<QDialog*>(w)->reject(); });
    doubleClick(page->GridTun, 1, 1);
    QTest::qWait(50);
    EXPECT_EQ(modalSeen, nullptr);
}

// A link row opens the link editor on a copy: OK applies the copy, Cancel
// leaves the link; a link gone meanwhile is named. Watchdog rows open their
// editors; a processor without servers says so.
TEST_F(PagesTest, LinkAndWatchdogRowsOpenTheirEditorsAndApplyOnOK)
{
    showWindow();
    window->ShowProc(proc);
    window->ShowProcTab(ptServers);
    auto* servers = dynamic_cast<TServersPage*>(window->ProcTabObject(ptServers));
    ASSERT_NE(servers, nullptr);
    servers->ListBoxServers->setCurrentRow(1);
    servers->SelectServerFromList();
    ASSERT_EQ(manager().CurServer->Protocol, lpUA);
    auto* link = static_cast<TMivoLink*>(servers->GridLinks->RowObject(1));
    ASSERT_NE(link, nullptr);
    const std::string before = link->NodeIdToText();
    QCoreApplication::processEvents();

    onModal([](QWidget* w) {
        auto* d = dynamic_cast<TFormEditLink*>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->windowTitle(), "Связь OPCUA");
        d->EditNs->setText("3");
        d->ComboIdType->setCurrentIndex(1);
        d->EditId->setText("Unit.Changed");
        d->reject(); // Cancel: the link keeps its node
    });
    doubleClick(servers->GridLinks, 0, 0);
    ASSERT_NE(modalSeen, nullptr);
    EXPECT_EQ(link->NodeIdToText(), before);

    onModal([](QWidget* w) {
        auto* d = dynamic_cast<TFormEditLink*>(w);
        ASSERT_NE(d, nullptr);
        d->EditNs->setText("3");
        d->ComboIdType->setCurrentIndex(1);
        d->EditId->setText("Unit.Changed");
        d->Apply();
    });
    doubleClick(servers->GridLinks, 0, 0);
    EXPECT_EQ(link->NodeIdToText(), "ns=3;s=Unit.Changed");
    EXPECT_EQ(S(servers->GridLinks->Cell(3, 1)), "ns=3;s=Unit.Changed");

    // The link deleted while its dialog was open.
    onModal([this, link](QWidget* w) {
        for (int i = 0; i < proc->GetLinkCount(); ++i)
            if (&proc->LinkAt(i) == link)
                proc->DeleteLink(i);
        static_cast<QDialog*>(w)->accept();
    });
    shown.clear();
    doubleClick(servers->GridLinks, 0, 0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, "Не найдена связь для изменения!");

    // Watchdogs: a variable's watchdog on the OPC UA server.
    // Its action reads the same in the grid and in its dialog.
    TWDLink& wd = proc->AddWDLink();
    wd.SetVarOrder(var("Расход_1").Order);
    wd.SetServerID(0);
    wd.Action = 1;
    window->ShowProcTab(ptWatchdogs);
    auto* wdPage = dynamic_cast<TWatchdogPage*>(window->ProcTabObject(ptWatchdogs));
    ASSERT_NE(wdPage, nullptr);
    QCoreApplication::processEvents();
    const int wdRow = wdPage->GridWDMV->RowCount() - 1;
    EXPECT_EQ(S(wdPage->GridWDMV->Cell(5, wdRow)), "Отключить переменную");
    onModal([](QWidget* w) {
        auto* d = dynamic_cast<TFormEditWDMV*>(w);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->LabelVariable->text(), "Расход_1");
        EXPECT_EQ(S(d->ComboAction->currentText()), "Отключить переменную");
        d->ComboAction->setCurrentIndex(2);
        EXPECT_EQ(S(d->ComboAction->currentText()), "Отключить процессор");
        d->ReqMode->EditNs->setText("1");
        d->ReqMode->EditId->setText("4001");
        d->WD->EditNs->setText("1");
        d->WD->EditId->setText("4000");
        d->Apply();
    });
    doubleClick(wdPage->GridWDMV, wdRow - 1, 0);
    ASSERT_NE(modalSeen, nullptr);
    EXPECT_EQ(wd.Action, 2);
    EXPECT_EQ(wd.ValueLink.NodeIdToText(), "ns=1;i=4000");
    EXPECT_EQ(S(wdPage->GridWDMV->Cell(3, wdRow)), "ns=1;i=4000");
    EXPECT_EQ(S(wdPage->GridWDMV->Cell(5, wdRow)), "Отключить процессор");

    // The processor's watchdog row opens its editor.
    onModal([](QWidget* w) {
        EXPECT_NE(dynamic_cast<TFormEditWDProcessor*>(w), nullptr);
        static_cast<QDialog*>(w)->reject();
    });
    doubleClick(wdPage->GridWDProc, 0, 0);
    EXPECT_NE(modalSeen, nullptr);
    // A processor without servers: the message, no dialog.
    TProc& bare = app->AddProcessor();
    window->ShowProc(&bare);
    window->ShowProcTab(ptWatchdogs);
    shown.clear();
    wdPage->EditProcWatchdog();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, "В процессоре отсутствуют источники для установки сторожа!");
}

// A high limit below the low one, typed into the set's grid or the variable
// page, is refused with the reason in a message; nothing is stored.
TEST_F(PagesTest, ARefusedLimitSaysWhyAndStoresNothing)
{
    TVar& mv = var("Расход_1");
    mv.limitmin = 0;
    mv.limitmax = 1000;
    mv.controll = 80;
    mv.controlh = 84;
    manager().CurVS = vs;
    auto* page = mainPage<TVarSetPage>(pgVarSet);
    page->FillPage();
    TStringGridComponents* g = page->Grid(TVSGrid::ControlMV);
    const int row = rowOf(g, "Расход_1");
    ASSERT_GT(row, 0);
    shown.clear();
    ASSERT_TRUE(type(g, 6, row, "70"));
    QTest::qWait(20);
    EXPECT_DOUBLE_EQ(mv.controlh, 84);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Kind, TDeskDialog::Error);
    EXPECT_EQ(shown[0].Text,
              "Ошибка ввода значения! HL (ControlH) = 70 меньше LL (ControlL) = 80. Значение не изменено.");
    EXPECT_NE(g->Edit()->isHidden(), true) << "the edit stays open with the typed text";
    // A taken value says nothing.
    shown.clear();
    ASSERT_TRUE(type(g, 6, row, "90"));
    QTest::qWait(20);
    EXPECT_DOUBLE_EQ(mv.controlh, 90);
    EXPECT_TRUE(shown.empty());
    // No number at all.
    ASSERT_TRUE(type(g, 5, row, "-"));
    QTest::qWait(20);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text, "Ошибка ввода значения!");
    EXPECT_DOUBLE_EQ(mv.controll, 80);

    // The variable page's ControlH row.
    manager().CurPV = &mv;
    auto* pv = mainPage<TPVPage>(pgPV);
    pv->FillPage();
    TStringGridComponents* tun = pv->Grids[2];
    const int h = rowOf(tun, "ControlH");
    ASSERT_GT(h, 0);
    shown.clear();
    ASSERT_TRUE(type(tun, 1, h, "70"));
    QTest::qWait(20);
    EXPECT_DOUBLE_EQ(mv.controlh, 90);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].Text.rfind("Ошибка ввода значения! HL (ControlH) = 70 меньше LL (ControlL) = 80", 0), 0u);
}

// The link grid shows a value read with full precision as the display
// conversion gives it; the link keeps the text exchanged.
TEST_F(PagesTest, LinkValuesShowFourSignificantDigits)
{
    auto* page = procTab<TServersPage>(4);
    page->FillPage();
    page->ListBoxServers->setCurrentRow(1);
    page->SelectServerFromList();
    auto* link = static_cast<TMivoLink*>(page->GridLinks->RowObject(1));
    ASSERT_NE(link, nullptr);
    link->SetLinkDir(ldRead);
    link->Value = "56.091234567890123";
    page->RefreshPage();
    EXPECT_EQ(S(page->GridLinks->Cell(5, 1)), FloatToText(56.09));
    EXPECT_EQ(link->Value, "56.091234567890123");
}

// Grid columns fit the view: no sideways scrolling where the headings and
// contents allow, every heading word whole, and the description takes the rest.
TEST_F(PagesTest, GridColumnsFitTheViewWithWholeHeadingWords)
{
    manager().CurVS = vs;
    vs->AddMember(proc->IndexOfVarByName("Расход_1"));
    var("Расход_1").Comment = "Примесь в дистилляте, массовая доля";
    // The room the page has in a window of 1680 pixels beside the tree.
    auto* page = mainPage<TVarSetPage>(pgVarSet);
    page->resize(1420, 800);
    page->CloseSidePanel();
    page->FillPage();
    QTest::qWait(50);
    for (TVSGrid which : {TVSGrid::ControlMV, TVSGrid::ControlCV}) {
        TStringGridComponents* g = page->Grid(which);
        FitColumnsNow(g);
        int total = 0;
        const QFontMetrics hm(g->horizontalHeader()->font());
        for (int c = 0; c < g->ColCount(); ++c) {
            total += g->columnWidth(c);
            for (const QString& w : g->Cell(c, 0).split(' ', Qt::SkipEmptyParts))
                EXPECT_GE(g->columnWidth(c), hm.horizontalAdvance(w)) << S(w);
        }
        EXPECT_LE(total, g->viewport()->width());
        EXPECT_FALSE(g->horizontalScrollBar()->isVisible());
    }
    TStringGridComponents* g = page->Grid(TVSGrid::ControlMV);
    const int row = rowOf(g, "Расход_1");
    ASSERT_GT(row, 0);
    EXPECT_GE(g->columnWidth(1), QFontMetrics(g->font()).horizontalAdvance(g->Cell(1, row))) << "the description whole";
}

// A status reads whole even when the side panel takes width from the grids:
// other columns narrow first, the view scrolls before the status is cut.
TEST_F(PagesTest, StatusColumnKeepsTheWholeTextWithTheSidePanelOpen)
{
    manager().CurVS = vs;
    auto* page = mainPage<TVarSetPage>(pgVarSet);
    page->resize(1420, 800);
    page->FillPage();
    page->PanelSB->Toggle(1);
    for (TVSGrid which : {TVSGrid::ControlMV, TVSGrid::ControlCV})
        for (TVar* v : pages::VSGridRows(*vs, which))
            v->Status = 25; // the longest status text
    page->RefreshPage();
    QTest::qWait(50);
    for (TVSGrid which : {TVSGrid::ControlMV, TVSGrid::ControlCV}) {
        TStringGridComponents* g = page->Grid(which);
        FitColumnsNow(g);
        int status = -1;
        for (int c = 0; c < g->ColCount(); ++c)
            if (g->Cell(c, 0) == "Статус")
                status = c;
        ASSERT_GE(status, 0);
        ASSERT_GT(g->RowCount(), 1);
        EXPECT_EQ(S(g->Cell(status, 1)), VarStatusText(25));
        EXPECT_GE(g->columnWidth(status), QFontMetrics(g->font()).horizontalAdvance(g->Cell(status, 1)));
    }
}

// With the side panel open in a window of 1680 pixels, every text of the
// demo's set reads whole. The page is filled while the click that opened it
// is still down: the widths the page sets then are not the user's.
TEST_F(PagesTest, TextColumnsReadWholeWithTheSidePanelOpen)
{
    ASSERT_TRUE(manager().LoadApp(std::string(MIVO_SOURCE_DIR) + "/data/examples/demo-column.json"));
    TProc& demo = AppAt(1).ProcAt(0);
    manager().CurApp = &AppAt(1);
    manager().CurProc = &demo;
    manager().CurVS = &demo.VarSetAt(0);
    // Stopped, everything fits; running, the MVs' long status may make the
    // view scroll sideways, but no text is cut.
    const struct {
        const char* state;
        std::uint8_t mvStatus;
        bool fits;
    } states[] = {{"stopped", 0, true}, {"running", 27, false}};
    for (const auto& st : states) {
        SCOPED_TRACE(st.state);
        for (TVar* v : pages::VSGridRows(demo.VarSetAt(0), TVSGrid::ControlMV))
            v->Status = st.mvStatus;
        pagesMade.clear();
        auto* page = mainPage<TVarSetPage>(pgVarSet);
        page->resize(1420, 900);
        page->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(page));
        QTest::mousePress(page, Qt::LeftButton, {}, QPoint(5, 5));
        page->FillPage();
        page->PanelSB->Toggle(1);
        QCoreApplication::processEvents();
        QTest::mouseRelease(page, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::qWait(50);
        for (TVSGrid which : {TVSGrid::ControlMV, TVSGrid::ControlCV}) {
            TStringGridComponents* g = page->Grid(which);
            FitColumnsNow(g);
            const QFontMetrics fm(g->font());
            ASSERT_GT(g->RowCount(), 2);
            for (int c = 0; c < g->ColCount(); ++c)
                for (int r = 1; r < g->RowCount(); ++r)
                    EXPECT_GE(g->columnWidth(c), fm.horizontalAdvance(g->Cell(c, r)) + 6)
                        << S(g->Cell(c, 0)) << ": " << S(g->Cell(c, r));
            if (st.fits) {
                EXPECT_FALSE(g->horizontalScrollBar()->isVisible());
            }
        }
    }
}

// What the pages show of a stopped run agrees with itself: no MV shows a move
// after the emergency stop or after a load of a file saved while it moved; the
// KPI agrees on the application, processor and set pages; a server and its
// links both say they are not connected.
TEST_F(PagesTest, MovesKPIAndServerStateAgreeAfterAnEmergencyStopAndAReload)
{
    manager().CurVS = vs;
    TVar& mv1 = var("Расход_1");
    TVar& mv2 = var("Расход_2");
    // The run as an engineer left it: all Active, the MVs moving, a server
    // connected with its links working.
    for (TMivoComponent* c : std::initializer_list<TMivoComponent*>{app, proc, vs, &mv1, &mv2})
        c->ForceActive();
    mv1.SetMove(-7.532e-12);
    mv2.SetMove(0.001815);
    proc->kpipr = 200.0 / 3;
    vs->kpivs = 200.0 / 3;
    TOPCServer& server = proc->ServerAt(0);
    server.Connected = true;
    server.Status = ssRunning;
    for (auto& l : proc->Links)
        if (l->ServerID == 0)
            l->SetStatus(lsWorking);
    const std::string saved = folder + "/running.json";
    ASSERT_TRUE(manager().SaveAppAs(*app, saved)) << manager().LastSaveError;

    auto* setPage = mainPage<TVarSetPage>(pgVarSet);
    auto* servers = procTab<TServersPage>(4);
    const auto moves = [&] {
        setPage->FillPage();
        std::vector<std::string> out;
        for (TVSGrid which : {TVSGrid::ControlMV, TVSGrid::CalcMV}) {
            setPage->ShowVarSetView(which == TVSGrid::ControlMV ? 0 : 1);
            TStringGridComponents* g = setPage->Grid(which);
            int col = -1;
            for (int c = 0; c < g->ColCount(); ++c)
                if (g->Cell(c, 0) == "Шаг (Move)")
                    col = c;
            EXPECT_GE(col, 0);
            for (int r = 1; col >= 0 && r < g->RowCount(); ++r)
                out.push_back(S(g->Cell(col, r)));
        }
        setPage->ShowVarSetView(0);
        return out;
    };
    const auto kpis = [&] {
        window->ShowAppPage();
        window->ShowProcPage();
        setPage->FillPage();
        return std::vector<std::string>{S(window->PageAppGridProc->Cell(5, 1)), S(window->PageProcLabelKPI->text()),
                                        S(setPage->LabelKPI->text())};
    };
    const std::string twoThirds = FloatToText(200.0 / 3);
    const std::string moving = FloatToText(0.001815);
    EXPECT_EQ(twoThirds, std::string("66") + runtime().decimalSep + "67");
    EXPECT_EQ(moves(), (std::vector<std::string>{FloatToText(-7.532e-12), moving, FloatToText(-7.532e-12), moving}));
    // The processor list gives the KPI whole; the headers keep four digits.
    EXPECT_EQ(kpis(), (std::vector<std::string>{std::string("66") + runtime().decimalSep + "6666666666667", twoThirds,
                                                twoThirds}));

    manager().EmergencyStopCommand();
    const std::vector<std::string> still = {"0", "0", "0", "0"};
    EXPECT_EQ(moves(), still);
    EXPECT_EQ(kpis(), (std::vector<std::string>{"0", "0", "0"}));
    servers->FillPage();
    servers->ListBoxServers->setCurrentRow(1);
    servers->SelectServerFromList();
    ASSERT_EQ(manager().CurServer, &server);
    EXPECT_EQ(S(servers->GridServerParam->Cell(2, 1)), "Соединение не установлено");
    EXPECT_EQ(S(servers->GridServerParam->Cell(3, 1)), ServerStatusText(ssNoConnection));
    ASSERT_GT(servers->GridLinks->RowCount(), 1);
    for (int row = 1; row < servers->GridLinks->RowCount(); ++row)
        EXPECT_EQ(S(servers->GridLinks->Cell(6, row)), LinkQualityText(lsUnused)) << row;

    // A file saved while the MVs moved loads with no move in progress.
    std::ifstream in(saved);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_NE(text.find("0.001815"), std::string::npos) << "the file holds the move";
    pagesMade.clear();
    manager().CurVS = nullptr;
    manager().CurServer = nullptr;
    ASSERT_TRUE(manager().CloseApp(0));
    // The operator continues the load of the application the database knows.
    manager().OnCompareApp = [](TMivoApp&, TApp&, TApp&, bool& cont) { cont = true; };
    ASSERT_TRUE(manager().LoadApp(saved)) << manager().LoadError;
    app = &AppAt(static_cast<std::int32_t>(runtime().Apps.size()) - 1);
    proc = &app->ProcAt(0);
    vs = &proc->VarSetAt(0);
    manager().CurApp = app;
    manager().CurProc = proc;
    manager().CurVS = vs;
    setPage = mainPage<TVarSetPage>(pgVarSet);
    EXPECT_EQ(moves(), still);
    EXPECT_EQ(kpis(), (std::vector<std::string>{"0", "0", "0"}));
}

// Pictures of every page for a person to look at: set MIVO_PAGE_SHOTS to a folder.
// A limit typed on the variable page is refused, saying why, where the next
// load would not give it back, or taken as the load takes it; the
// variable set's grid and the dynamics dialog refuse a move limit the MV's
// preparation would switch the move control off for. After each write a
// save loads back the same settings.
TEST_F(PagesTest, ALimitTypedOnAPageOrInADialogIsOneTheNextLoadGivesBack)
{
    auto* page = mainPage<TPVPage>(pgPV);
    // The variables written and what each holds after its write.
    std::vector<std::pair<TVar*, std::vector<std::string>>> written;
    const auto expectRefusal = [this](const char* part) {
        QTest::qWait(20);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].Kind, TDeskDialog::Error);
        EXPECT_NE(shown[0].Text.find(part), std::string::npos) << shown[0].Text;
        EXPECT_NE(shown[0].Text.find("Значение не изменено."), std::string::npos) << shown[0].Text;
    };
    for (const TLimitWrite& c : LimitWrites()) {
        SCOPED_TRACE(c.what);
        auto& v = static_cast<TVar&>(*proc->AddRegisteredComponent(ctVar));
        v.SetName("L" + std::to_string(&c - LimitWrites().data()));
        for (const auto& [key, value] : c.given)
            v.SetAttr(key, value);
        const std::vector<std::string> expected = ExpectedLimitSettings(v, c);
        manager().CurPV = &v;
        page->FillPage();
        TStringGridComponents* grid = nullptr;
        int row = -1;
        for (TStringGridComponents* g : page->Grids)
            if (g && row < 0 && (row = rowOf(g, c.attr)) > 0)
                grid = g;
        // The soft deltas have no row on the page.
        if (c.refusal && !c.typedRefusal) {
            EXPECT_EQ(grid, nullptr) << c.attr;
            continue;
        }
        ASSERT_NE(grid, nullptr) << c.attr;
        shown.clear();
        ASSERT_TRUE(type(grid, 1, row, QString::fromStdString(FloatToValueText(c.value))));
        EXPECT_EQ(LimitSettings(v), expected);
        if (c.refusal) {
            expectRefusal(c.typedRefusal);
        } else {
            QTest::qWait(20);
            EXPECT_TRUE(shown.empty()) << shown.front().Text;
        }
        written.emplace_back(&v, expected);
    }

    // The move control of an MV with a move limit of nothing: the set's
    // grid and the page's list refuse it.
    TVar& mv = var("Расход_1");
    mv.SetAttr("MoveControl", "true");
    const double up = mv.maxmoveup;
    manager().CurVS = vs;
    auto* set = mainPage<TVarSetPage>(pgVarSet);
    set->SetTuning(true);
    set->ShowVarSetView(0);
    set->FillPage();
    TStringGridComponents* g = set->Grid(TVSGrid::ControlMV);
    shown.clear();
    ASSERT_TRUE(type(g, 2, rowOf(g, "Расход_1"), "0.0000001"));
    expectRefusal("MaxMoveUp = 1E-7 меньше 1E-6, а при таком шаге подготовка MV выключает \"MoveControl\"");
    EXPECT_EQ(mv.maxmoveup, up);
    TVar& other = var("Расход_2");
    other.maxmoveup = 1e-7;
    manager().CurPV = &other;
    page->FillPage();
    TStringGridComponents* tun = page->Grids[2];
    const int moveControl = rowOf(tun, "MoveControl");
    ASSERT_GT(moveControl, 0);
    auto* box = dynamic_cast<TStringBox*>(select(tun, 1, moveControl));
    ASSERT_NE(box, nullptr);
    shown.clear();
    box->setCurrentIndex(0);
    tun->ChooseItem(box, 0);
    expectRefusal("оставило бы \"MoveControl\" включённым при \"MaxMoveUp\" меньше 1E-6");
    EXPECT_FALSE(other.movecontrol);

    // The dynamics dialog: refused whole, saying why; a move limit above it is taken.
    TFormEditPVDynamic form;
    ASSERT_TRUE(form.Prepare(&proc->TuneAt(0), &mv, 1));
    const auto save = [&](const char* up) {
        form.EditMaxMoveUp->setText(up);
        form.CheckBoxMoveControl->setChecked(true);
        std::string message;
        onModal([&message](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            ASSERT_NE(box, nullptr);
            message = S(box->text());
            box->accept();
        });
        const bool saved = form.Save();
        return std::pair{saved, message};
    };
    mv.SetAttr("MoveControl", "false");
    const auto [refused, why] = save("0,0000001");
    EXPECT_FALSE(refused);
    EXPECT_EQ(why, "Ошибка ввода значения! MaxMoveUp = 1E-7 меньше 1E-6, а при таком шаге подготовка MV выключает "
                   "«Использовать настройку». Значение не изменено.");
    EXPECT_EQ(mv.maxmoveup, up);
    EXPECT_FALSE(mv.movecontrol);
    EXPECT_TRUE(save("0,5").first);
    EXPECT_EQ(mv.maxmoveup, 0.5);
    EXPECT_TRUE(mv.movecontrol);
    written.emplace_back(&mv, LimitSettings(mv));
    written.emplace_back(&other, LimitSettings(other));

    // What each write left is what a save and a load give back.
    const std::int32_t loaded = saveAndLoadBeside("limits.json");
    ASSERT_GE(loaded, 0);
    TProc& back = AppAt(loaded).ProcAt(0);
    for (const auto& [v, settings] : written) {
        SCOPED_TRACE(v->Name);
        const std::int32_t index = back.IndexOfVarByName(v->Name);
        ASSERT_GE(index, 0);
        EXPECT_EQ(LimitSettings(back.VarAt(index)), settings);
    }
    dropBeside(loaded);
}

// An application named like a loaded one, or of its "ID", is refused at
// load before the store's data of that name is shown, each refusal naming
// the file, the cause and what to change in it. The history keeps a name's
// first 100 bytes cut at a whole letter, and the refusal says that is what
// agrees. A copy with a name and an "ID" of its own loads beside.
TEST_F(PagesTest, ACopyOfALoadedApplicationNeedsANameAndAnIDOfItsOwn)
{
    std::ifstream in(appFile(), std::ios::binary);
    const std::string golden{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::string name = R"("Name":"Установка \"АВТ-6\"")";
    const std::string id = R"("ID":"17")";
    ASSERT_EQ(golden.find(name), golden.find('"'));
    ASSERT_NE(golden.find(id), std::string::npos);
    const std::string t99(99, 'T');
    int asked = 0;
    manager().OnCompareApp = [&asked](TMivoApp&, TApp&, TApp&, bool& cont) {
        ++asked;
        cont = true;
    };
    const struct {
        const char* what;
        std::string name; // the copy's, as the file writes it
        std::string id;
        std::string loadedName; // the application on show renamed first; empty: as loaded
        std::string refusal; // after the file's name; empty where the copy loads
    } cases[] = {
        {"the name", name, R"("ID":"18")", "",
         ": приложение «Установка \"АВТ-6\"» и загруженное приложение «Установка \"АВТ-6\"» получили бы одну "
         "историю: их имена совпадают; дайте загружаемому приложению в файле другое имя (ключ \"Name\")"},
        {"the ID", R"("Name":"Копия")", id, "",
         " не загружен: Приложение с идентификатором 17 уже загружено: это «Установка \"АВТ-6\"», а в файле тот же "
         "\"ID\"; дайте загружаемому приложению в файле другой \"ID\" (например, 1)"},
        {"a name whose first 100 bytes end inside a letter", R"("Name":")" + t99 + R"(Я")", R"("ID":"18")", t99,
         ": приложение «" + t99 + "Я» и загруженное приложение «" + t99 + "» получили бы одну историю: история "
         "ведётся по имени, обрезанному до 100 байт по целой букве, а так обрезанные их имена совпадают; дайте "
         "загружаемому приложению в файле другое имя (ключ \"Name\")"},
        {"a name and an ID of its own", R"("Name":"Копия")", R"("ID":"18")", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string loadedName = app->Name;
        if (!c.loadedName.empty())
            app->SetName(c.loadedName);
        std::string text = golden;
        text.replace(text.find(id), id.size(), c.id);
        text.replace(text.find(name), name.size(), c.name);
        const std::string copy = folder + "copy.json";
        std::ofstream(copy, std::ios::binary | std::ios::trunc) << text;
        shown.clear();
        asked = 0;
        const bool loaded = manager().LoadCommand(copy);
        EXPECT_EQ(asked, 0) << "no question before the refusal, nor for a name the store does not know";
        if (c.refusal.empty()) {
            EXPECT_TRUE(loaded);
            EXPECT_EQ(AppCount(), 2);
            EXPECT_TRUE(shown.empty());
            continue;
        }
        EXPECT_FALSE(loaded);
        EXPECT_EQ(AppCount(), 1);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].Kind, TDeskDialog::Error);
        const std::string head = c.refusal.front() == ':' ? "Ошибка загрузки файла " : "Файл ";
        EXPECT_EQ(shown[0].Text, head + copy + c.refusal);
        app->SetName(loadedName);
    }
}

// A program started where data/settings/ is not: once the window is built
// it says where the attribute tables were looked for and what to do, and the
// log keeps it; a load then names the missing table's file.
TEST(PagesWithoutTables, TheWindowSaysWhereTheTablesWereLookedForAndWhatToDo)
{
    guiApp();
    resetRuntime();
    const std::string folder = makeTempFolder();
    ASSERT_FALSE(folder.empty());
    std::vector<TDeskShown> shown;
    TMivoAppLCL::DialogHook() = [&shown](const TDeskShown& s) {
        shown.push_back(s);
        return true;
    };
    const std::string settings = folder + "settings/";
    {
        TMivoMain window(folder, settings);
        const std::string notice = "Не найдены таблицы атрибутов p2var.ini, p2vs.ini, p2proc.ini, p2ef.ini, p2rs.ini "
                                   "в папке " + settings + "; " + AttrTablesRemedy() +
                                   ". Без таблицы атрибутов переменных приложения не загружаются.";
        EXPECT_NE(AttrTablesRemedy().find("data/settings/"), std::string::npos);
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].Kind, TDeskDialog::Warning);
        EXPECT_EQ(shown[0].Text, notice);
        EXPECT_NE(S(window.MemoLog->toPlainText()).find(notice), std::string::npos);
        shown.clear();
        const std::string demo = std::string(MIVO_SOURCE_DIR) + "/data/examples/demo-column.json";
        EXPECT_FALSE(window.Manager().LoadCommand(demo));
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].Text, "Файл " + demo + " не загружен: не загружена таблица атрибутов переменных: файла " +
                                     settings + "p2var.ini нет; " + AttrTablesRemedy());
    }
    TMivoAppLCL::DialogHook() = nullptr;
    resetRuntime();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

TEST_F(PagesTest, Screenshots)
{
    const char* dir = std::getenv("MIVO_PAGE_SHOTS");
    if (!dir)
        GTEST_SKIP() << "MIVO_PAGE_SHOTS not set";
    const auto shot = [dir](QWidget* w, const char* name) {
        w->resize(1500, 850);
        QCoreApplication::processEvents();
        w->grab().save(QString(dir) + "/" + name + ".png");
    };
    var("Т_верха").optimizationdirect = 3;
    manager().CurVS = vs;
    manager().CurEF = ef;
    manager().CurPV = &var("Т_верха");
    manager().CurRS = &proc->RuleSetAt(0);
    manager().CurScript = &proc->ScriptAt(0);
    auto* vsPage = mainPage<TVarSetPage>(pgVarSet);
    vsPage->FillPage();
    shot(vsPage, "vs_control");
    vsPage->ShowVarSetView(1);
    shot(vsPage, "vs_calc");
    vsPage->SetTuning(true);
    shot(vsPage, "vs_calc_tuning");
    vsPage->SetTuning(false);
    vsPage->ShowVarSetView(2);
    shot(vsPage, "vs_uv");
    ef->ForceActive();
    auto* efPage = mainPage<TEFPage>(pgEF);
    efPage->FillPage();
    shot(efPage, "ef_params");
    efPage->ShowFormulaTab(1);
    shot(efPage, "ef_model");
    auto* pvPage = mainPage<TPVPage>(pgPV);
    pvPage->FillPage();
    shot(pvPage, "pv");
    pvPage->Panels[0]->Button->click();
    shot(pvPage, "pv_review_rolled_up");
    pvPage->Panels[0]->Button->click();
    auto* rsPage = mainPage<TRuleSetPage>(pgRS);
    rsPage->FillPage();
    shot(rsPage, "rules");
    auto* scPage = mainPage<TScriptPage>(pgScript);
    scPage->FillPage();
    shot(scPage, "script");
    auto* tunePage = procTab<TTunePage>(2);
    tunePage->FillPage();
    shot(tunePage, "tune");
    auto* wdPage = procTab<TWatchdogPage>(3);
    wdPage->FillPage();
    shot(wdPage, "watchdogs");
    auto* setsTab = procTab<TProcVSTab>(0);
    setsTab->FillPage();
    shot(setsTab, "proc_sets");
    auto* efTab = procTab<TProcEFTab>(1);
    efTab->FillPage();
    shot(efTab, "proc_formulas");
    auto* srvPage = procTab<TServersPage>(4);
    srvPage->FillPage();
    srvPage->ListBoxServers->setCurrentRow(1);
    srvPage->SelectServerFromList();
    shot(srvPage, "servers_ua");
    srvPage->ListBoxServers->setCurrentRow(2);
    srvPage->SelectServerFromList();
    shot(srvPage, "servers_da");
}

} // namespace
} // namespace mivo::test
