// The main window's application and processor pages: the applications
// grid, an application's header and processor list, a processor's header
// and tabs.

#include "ui/mainform.h"

#include "core/mcApp.h"
#include "core/uUtils.h"
#include "plant/mcServer.h"
#include "ui/trends/DiagChart.h"
#include "ui/trends/TrendsView.h"
#include "ui/classMivoAppLCL.h"
#include "ui/pages/pageComponents.h"
#include "ui/mainformParts.h"

#include <QProgressBar>
#include <QScrollArea>
#include <QHeaderView>
#include <QLabel>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>


namespace mivo {

using namespace mainform;

namespace {

// The heading of column 4, the requested-mode column, in both grids.
const char* const kModeColumn = "Запрашиваемый режим";

// The processor grid's initial combo list. OnShowCombobox replaces it for each row as the editor
// opens.
const QStringList kModeItems = {"Неактивно", "Наблюдение", "Активно"};

// The requested-mode combo of the application or processor page offers the
// modes the component can take now, its requested mode selected (none when
// that mode is not offered).
void FillReqModeCombo(QComboBox* box, const TMivoComponent& c)
{
    const pages::TReqModeItems items = pages::ReqModeItems(c, true);
    QStringList list;
    for (const std::string& s : items.Items)
        list << QString::fromStdString(s);
    // The blocker holds back the signals from clearing and refilling while it lives.
    QSignalBlocker block(box);
    box->clear();
    box->addItems(list);
    // An Index of -1 leaves the combo with nothing selected.
    box->setCurrentIndex(items.Index);
}

// An empty list: one row of "-" and no editors.
void FillGridDash(TStringGridComponents* g)
{
    g->SetRowCount(2);
    g->CellsComponentMode = false;
    for (int c = 0; c < g->ColCount(); ++c)
        g->SetCell(c, 1, "-");
}

} // namespace

// The header grid holds the name across four columns, then status, actual mode and the
// requested-mode combo. Column 3 stretches. Below it is the six-column processor grid, with
// editors on column 4.
void TMivoMain::buildAppPage()
{
    QWidget* page = PageControlMain->widget(pgApp);
    auto* header = new QWidget(page);
    header->setObjectName("PageAppPanelHeader");
    auto* grid = new QGridLayout(header);
    PageAppLabelName = new QLabel(header);
    PageAppLabelName->setObjectName("PageAppLabelName");
    QFont f = PageAppLabelName->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.3);
    PageAppLabelName->setFont(f);
    grid->addWidget(PageAppLabelName, 0, 0, 1, 4);
    grid->addWidget(new QLabel("Статус:", header), 1, 0);
    PageAppLabelStatus = new QLabel(header);
    PageAppLabelStatus->setObjectName("PageAppLabelStatus");
    grid->addWidget(PageAppLabelStatus, 1, 1);
    grid->addWidget(new QLabel("Активный режим:", header), 2, 0);
    PageAppLabelActMode = new QLabel(header);
    PageAppLabelActMode->setObjectName("PageAppLabelActMode");
    grid->addWidget(PageAppLabelActMode, 2, 1);
    auto* reqLabel = new QLabel("Запрашиваемый режим:", header);
    grid->addWidget(reqLabel, 3, 0);
    PageAppComboboxReqMode = new QComboBox(header);
    PageAppComboboxReqMode->setObjectName("PageAppComboboxReqMode");
    reqLabel->setBuddy(PageAppComboboxReqMode);
    // activated fires only on a user's choice, so the refills in FillReqModeCombo never call back
    // here.
    connect(PageAppComboboxReqMode, &QComboBox::activated, this, [this] { reqModeComboChosen(PageAppComboboxReqMode); });
    grid->addWidget(PageAppComboboxReqMode, 3, 1);
    grid->setColumnStretch(3, 1);
    page->layout()->addWidget(header);

    auto* panel = new QWidget(page);
    panel->setObjectName("PageAppGridProcPanel");
    auto* l = new QVBoxLayout(panel);
    l->setContentsMargins(0, 0, 0, 0);
    PageAppGridProc = new TStringGridComponents(panel);
    PageAppGridProc->setObjectName("PageAppGridProc");
    l->addWidget(PageAppGridProc);
    page->layout()->addWidget(panel);

    TStringGridComponents* g = PageAppGridProc;
    g->SetColCount(6);
    g->SetRowCount(2);
    const char* headings[] = {"Имя", "Описание", "Статус", "Активный режим", kModeColumn, "KPI"};
    for (int c = 0; c < 6; ++c) {
        g->SetCell(c, 0, headings[c]);
        // Widths are 150 for the name, 250 for the description and 100 for the rest.
        g->setColumnWidth(c, c == 0 ? 150 : c == 1 ? 250 : 100);
    }
    FitColumnsToView(g, 1);
    g->verticalHeader()->setDefaultSectionSize(24);
    g->AddColumnsCombobox({4}, kModeItems);
    g->SetDefaultBoxDropItemsHeight(24);
    // The editor opens only on a processor row for the editing account. Active is offered only
    // when the processor's application is actually Active and the processor is not actually
    // Inactive, the same rule as the tree menu's activeOk.
    g->OnShowCombobox = [this](TStringGridComponents* grid, int, int row, TStringBox* box, bool& showing) {
        auto* proc = static_cast<TProc*>(grid->RowObject(row));
        showing = proc != nullptr && CanEdit();
        if (!showing)
            return;
        box->clear();
        box->addItems({"Неактивно", "Наблюдение"});
        if (proc->GetApp() && proc->GetApp()->ActMode == cmActive && proc->ActMode != cmInactive)
            box->addItem("Активно");
    };
    // The box closes, and the request is set, only when the parsed mode is at most cmStandby. A
    // mode equal to the current request is not sent again.
    g->OnChangeCloseCombobox = [this](TStringGridComponents* grid, int, int row, TStringBox* box, bool& close) {
        auto* proc = static_cast<TProc*>(grid->RowObject(row));
        const std::uint8_t mode = ParseMode(box->currentText().toStdString());
        close = mode <= cmStandby;
        if (proc && close && CanEdit() && mode != proc->ReqMode)
            proc->SetReqMode(mode);
    };
    // A double-click opens that row's processor and then moves the tree selection to it.
    connect(g, &QTableWidget::cellDoubleClicked, this, [this](int row) {
        if (auto* proc = static_cast<TProc*>(PageAppGridProc->RowObject(row + 1))) {
            ShowProc(proc);
            SyncTreeSelection();
        }
    });
    // The grid starts with the dash row until FillProcGrid has a processor list.
    FillGridDash(g);
}

// The header adds the KPI value, its bar, the time to the next cycle and the estimation flag.
// Under it the body places the column of tab buttons on the left and the tab stack on the right.
// Button t and stack page t stand for the same TProcTab.
void TMivoMain::buildProcPage()
{
    QWidget* page = PageControlMain->widget(pgProc);
    auto* header = new QWidget(page);
    header->setObjectName("PageProcPanelHeader");
    auto* grid = new QGridLayout(header);
    PageProcLabelName = new QLabel(header);
    PageProcLabelName->setObjectName("PageProcLabelName");
    QFont f = PageProcLabelName->font();
    f.setBold(true);
    f.setPointSizeF(f.pointSizeF() * 1.3);
    PageProcLabelName->setFont(f);
    grid->addWidget(PageProcLabelName, 0, 0, 1, 4);
    grid->addWidget(new QLabel("Статус:", header), 1, 0);
    PageProcLabelStatus = new QLabel(header);
    PageProcLabelStatus->setObjectName("PageProcLabelStatus");
    grid->addWidget(PageProcLabelStatus, 1, 1);
    grid->addWidget(new QLabel("Активный режим:", header), 2, 0);
    PageProcLabelActMode = new QLabel(header);
    PageProcLabelActMode->setObjectName("PageProcLabelActMode");
    grid->addWidget(PageProcLabelActMode, 2, 1);
    auto* reqLabel = new QLabel("Запрашиваемый режим:", header);
    grid->addWidget(reqLabel, 3, 0);
    PageProcComboboxReqMode = new QComboBox(header);
    PageProcComboboxReqMode->setObjectName("PageProcComboboxReqMode");
    reqLabel->setBuddy(PageProcComboboxReqMode);
    connect(PageProcComboboxReqMode, &QComboBox::activated, this,
            [this] { reqModeComboChosen(PageProcComboboxReqMode); });
    grid->addWidget(PageProcComboboxReqMode, 3, 1);
    // The status text may be long: the KPI stands clear of it.
    grid->setHorizontalSpacing(24);
    grid->addWidget(new QLabel("KPI:", header), 1, 2);
    PageProcLabelKPI = new QLabel(header);
    PageProcLabelKPI->setObjectName("PageProcLabelKPI");
    grid->addWidget(PageProcLabelKPI, 1, 3);
    PageProcProgressBarKPI = new QProgressBar(header);
    PageProcProgressBarKPI->setObjectName("PageProcProgressBarKPI");
    PageProcProgressBarKPI->setRange(0, 100);
    PageProcProgressBarKPI->setTextVisible(false);
    grid->addWidget(PageProcProgressBarKPI, 2, 2, 1, 2);
    PageProcLabelCalcTime = new QLabel(header);
    PageProcLabelCalcTime->setObjectName("PageProcLabelCalcTime");
    grid->addWidget(PageProcLabelCalcTime, 3, 2, 1, 2);
    PageProcLabelEstimation = new QLabel(header);
    PageProcLabelEstimation->setObjectName("PageProcLabelEstimation");
    PageProcLabelEstimation->setStyleSheet("color: #b00020; font-weight: bold;");
    grid->addWidget(PageProcLabelEstimation, 0, 4);
    grid->setColumnStretch(4, 1);
    page->layout()->addWidget(header);

    auto* body = new QWidget(page);
    auto* bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    page->layout()->addWidget(body);
    // The body gets the stretch, so it takes all the height under the header.
    qobject_cast<QVBoxLayout*>(page->layout())->setStretchFactor(body, 1);

    // The column of speed buttons, wide with captions or narrow with icons.
    PageProcScrollBoxSB = new QScrollArea(body);
    PageProcScrollBoxSB->setObjectName("PageProcScrollBoxSB");
    PageProcScrollBoxSB->setWidgetResizable(true);
    PageProcScrollBoxSB->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    PageProcScrollBoxSB->setFrameShape(QFrame::NoFrame);
    PageProcPanelPageSB = new QWidget;
    PageProcPanelPageSB->setObjectName("PageProcPanelPageSB");
    auto* col = new QVBoxLayout(PageProcPanelPageSB);
    col->setContentsMargins(4, 4, 4, 4);
    // Its icon is set by ToggleProcSidePanel. A click toggles the panel.
    PageProcSBClosePanel = speedButton(PageProcPanelPageSB, "PageProcSBClosePanel", "", QIcon());
    connect(PageProcSBClosePanel, &QToolButton::clicked, this, [this] { ToggleProcSidePanel(0); });
    col->addWidget(PageProcSBClosePanel);
    struct Btn {
        const char* name;
        const char* caption;
        QStyle::StandardPixmap icon;
    };
    // The order follows TProcTab, so button t opens tab t.
    const Btn buttons[ptCount] = {{"PageProcSBVS", "Наборы переменных", QStyle::SP_FileDialogListView},
                                  {"PageProcSBEF", "Косвенные измерения", QStyle::SP_FileDialogDetailedView},
                                  {"PageProcSBTun", "Матрицы управлений", QStyle::SP_FileDialogContentsView},
                                  {"PageProcSBWD", "Сторожевые таймеры", QStyle::SP_BrowserReload},
                                  {"PageProcSBServer", "Интеграция", QStyle::SP_DriveNetIcon},
                                  {"PageProcSBTrend", "Тренды", QStyle::SP_ArrowUp},
                                  {"PageProcSBDiagnostic", "Диагностика", QStyle::SP_MessageBoxInformation}};
    for (int t = 0; t < ptCount; ++t) {
        QToolButton* b = speedButton(PageProcPanelPageSB, buttons[t].name, buttons[t].caption,
                                     style()->standardIcon(buttons[t].icon));
        b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        b->setCheckable(true);
        // Checkable and auto-exclusive, so only one tab button is checked at a time.
        b->setAutoExclusive(true);
        PageProcSB[static_cast<std::size_t>(t)] = b;
        connect(b, &QToolButton::clicked, this, [this, t] {
            // The configurations and watchdogs are the editing account's.
            if ((t == ptTune || t == ptWatchdogs) && !CanEdit()) {
                // Auto-exclusive has already moved the check to the clicked button, so a refused
                // click puts it back on the button of the tab on show.
                PageProcSB[static_cast<std::size_t>(PageControlProc->currentIndex())]->setChecked(true);
                return;
            }
            ShowProcTab(t);
        });
        col->addWidget(b);
    }
    PageProcSBSaveArchive = speedButton(PageProcPanelPageSB, "PageProcSBSaveArchive", "Выгрузка архива",
                                        style()->standardIcon(QStyle::SP_DialogSaveButton));
    PageProcSBSaveArchive->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(PageProcSBSaveArchive, &QToolButton::clicked, this, [this] {
        // Needs the editing account, a set callback and a selected processor.
        if (CanEdit() && OnExportArchive && manager_->CurProc)
            OnExportArchive(*manager_->CurProc);
    });
    col->addWidget(PageProcSBSaveArchive);
    col->addStretch(1);
    PageProcScrollBoxSB->setWidget(PageProcPanelPageSB);
    bodyLayout->addWidget(PageProcScrollBoxSB);

    PageControlProc = new QStackedWidget(body);
    PageControlProc->setObjectName("PageControlProc");
    const char* names[ptCount] = {"PageProcVS",    "PageProcEFPanel", "PageProcTun",       "PageProcWD",
                                  "PageProcServer", "PageProcTrend",  "PageProcDiagnostic"};
    for (int t = 0; t < ptCount; ++t) {
        auto* tab = new QWidget(PageControlProc);
        tab->setObjectName(names[t]);
        auto* l = new QVBoxLayout(tab);
        l->setContentsMargins(0, 0, 0, 0);
        PageControlProc->addWidget(tab);
        // Only the tabs up to ptServers get page objects from CreateProcTab. A null result leaves
        // the tab empty. Trends and diagnostics get their own widgets below.
        if (t <= ptServers) {
            if (TMivoPage* p = CreateProcTab(*this, t, tab)) {
                procTabs_[static_cast<std::size_t>(t)] = p;
                l->addWidget(p);
            }
        }
    }
    bodyLayout->addWidget(PageControlProc, 1);
    // Checked to match the stack's first page, index 0.
    PageProcSB[0]->setChecked(true);

    QWidget* trendTab = PageControlProc->widget(ptTrends);
    TrendsView = new mivo::TTrendsView(*manager_, trendTab);
    trendTab->layout()->addWidget(TrendsView);
    QWidget* diagTab = PageControlProc->widget(ptDiagnostics);
    DiagChart = new mivo::TDiagChart(diagTab);
    diagTab->layout()->addWidget(DiagChart);
}

// The applications grid has five columns. Its combo rule differs from the processor grid's: Active
// is offered whenever the application's actual mode is not Inactive. The list is refilled for any
// application row, and only the editing account sees the editor.
void TMivoMain::setupAppsGrid()
{
    TStringGridComponents* g = PageAppsGridApps;
    g->SetColCount(5);
    g->SetRowCount(2);
    const char* headings[] = {"Имя", "Описание", "Статус", "Активный режим", kModeColumn};
    const int widths[] = {150, 250, 100, 100, 100};
    for (int c = 0; c < 5; ++c) {
        g->SetCell(c, 0, headings[c]);
        g->setColumnWidth(c, widths[c]);
    }
    FitColumnsToView(g, 1);
    g->verticalHeader()->setDefaultSectionSize(24);
    g->AddColumnsCombobox({4}, {"Неактивно", "Наблюдение", "Активно"});
    g->SetDefaultBoxDropItemsHeight(24);
    g->OnShowCombobox = [this](TStringGridComponents* grid, int, int row, TStringBox* box, bool& showing) {
        TApp* app = rowApp(grid, row);
        showing = app != nullptr && CanEdit();
        if (!app)
            return;
        box->clear();
        box->addItems({"Неактивно", "Наблюдение"});
        if (app->ActMode != cmInactive)
            box->addItem("Активно");
    };
    // Sets the request the same way as the processor grid: only for a parsed mode up to cmStandby,
    // only when it differs, and only for the editing account.
    g->OnChangeCloseCombobox = [this](TStringGridComponents* grid, int, int row, TStringBox* box, bool& close) {
        TApp* app = rowApp(grid, row);
        const std::uint8_t mode = ParseMode(box->currentText().toStdString());
        close = mode <= cmStandby;
        if (app && close && CanEdit() && mode != app->ReqMode)
            app->SetReqMode(mode);
    };
    FillAppsGrid();
}

// Row 0 holds the headings and application i sits on row i+1, tied to it by SetRowObject so rowApp
// finds it. For example, 3 applications give 4 rows. With none, the grid gets the heading row plus
// one dash row and no editors.
void TMivoMain::FillAppsGrid()
{
    TStringGridComponents* g = PageAppsGridApps;
    g->clearContents();
    const int n = AppCount();
    g->SetRowCount(n > 0 ? n + 1 : 2);
    g->CellsComponentMode = n > 0;
    if (n == 0) {
        FillGridDash(g);
        return;
    }
    for (int i = 0; i < n; ++i) {
        TApp& app = AppAt(i);
        g->SetCell(0, i + 1, q(app.Name));
        g->SetCell(1, i + 1, q(app.Comment));
        g->SetRowObject(i + 1, &app);
    }
    // Name and comment are set once here. RefreshAppsGrid fills status, modes and row colouring.
    RefreshAppsGrid();
}

// Updates the changing columns of every row that has an application. Column 4 is skipped on the
// grid's current row, so its requested-mode cell keeps what it shows there.
void TMivoMain::RefreshAppsGrid()
{
    TStringGridComponents* g = PageAppsGridApps;
    for (int row = 1; row < g->RowCount(); ++row) {
        TApp* app = rowApp(g, row);
        if (!app)
            continue;
        g->SetCell(2, row, q(AppStatusText(app->Status)));
        g->SetCell(3, row, q(app->ActModeText()));
        if (g->CurRow != row)
            g->SetCell(4, row, q(app->ReqModeText()));
        ShowRowStatus(g, row, IsAppStatusError(app->Status), IsAppStatusWarning(app->Status),
                      IsAppStatusInfo(app->Status), q(app->StatusText()));
    }
}

// Sets the name, the header and a full refill of the processor list. RefreshAppPage keeps the rows
// and only updates the changing columns, so a changed processor list needs ShowAppPage.
void TMivoMain::ShowAppPage()
{
    PageAppLabelName->setText(manager_->CurApp ? q(manager_->CurApp->Name) : QString());
    UpdateAppHeader();
    FillProcGrid();
}

void TMivoMain::RefreshAppPage()
{
    UpdateAppHeader();
    RefreshProcGrid();
}

void TMivoMain::UpdateAppHeader()
{
    TApp* app = manager_->CurApp;
    if (!app)
        return;
    PageAppLabelStatus->setText(q(app->StatusText()));
    PageAppLabelStatus->setToolTip(PageAppLabelStatus->text());
    PageAppLabelActMode->setText(q(app->ActModeText()));
    // Not refilled while its drop-down list is open, so a refresh does not reset the list under
    // the user's choice.
    if (!PageAppComboboxReqMode->view()->isVisible())
        FillReqModeCombo(PageAppComboboxReqMode, *app);
    PageAppComboboxReqMode->setEnabled(CanEdit());
}

// Same layout as the applications grid. No current application, or one with no processors, gives
// the dash row.
void TMivoMain::FillProcGrid()
{
    TStringGridComponents* g = PageAppGridProc;
    g->clearContents();
    TApp* app = manager_->CurApp;
    const int n = app ? app->ProcCount() : 0;
    if (n == 0) {
        FillGridDash(g);
        return;
    }
    g->SetRowCount(n + 1);
    g->CellsComponentMode = true;
    for (int i = 0; i < n; ++i) {
        TProc& proc = app->ProcAt(i);
        g->SetCell(0, i + 1, q(proc.Name));
        g->SetCell(1, i + 1, q(proc.Comment));
        g->SetRowObject(i + 1, &proc);
    }
    RefreshProcGrid();
}

void TMivoMain::RefreshProcGrid()
{
    TStringGridComponents* g = PageAppGridProc;
    for (int row = 1; row < g->RowCount(); ++row) {
        auto* proc = static_cast<TProc*>(g->RowObject(row));
        if (!proc)
            continue;
        g->SetCell(2, row, q(proc->StatusText()));
        g->SetCell(3, row, q(proc->ActModeText()));
        if (g->CurRow != row)
            g->SetCell(4, row, q(proc->ReqModeText()));
        // The list gives the KPI whole; the headers keep four digits.
        g->SetCell(5, row, q(pages::KpiListText(proc->kpipr)));
        ShowRowStatus(g, row, IsProcStatusError(proc->Status), IsProcStatusWarning(proc->Status),
                      IsProcStatusInfo(proc->Status), q(proc->StatusText()));
    }
}

// The requested-mode combo of the application or processor page.
void TMivoMain::reqModeComboChosen(QComboBox* box)
{
    TMivoComponent* c = nullptr;
    if (CurrentPage() == pgApp)
        c = manager_->CurApp;
    else if (CurrentPage() == pgProc)
        c = manager_->CurProc;
    if (!c)
        return;
    const int index = box->currentIndex();
    if (CanEdit() && index >= 0 && index <= 2) {
        pages::ApplyReqModeItem(*c, true, index);
        // The list offers only what the component can take; a request it
        // still refuses is said in the log rather than undone in silence.
        const std::uint8_t mode = index == 0 ? cmInactive : index == 1 ? cmStandby : cmActive;
        if (c->ReqMode != mode)
            AddLog("Запрошенный режим \"" + ModeText(mode) + "\" не принят: " + c->Name);
    }
    // Refilled in every case, so the combo shows the component's requested mode again, including
    // after a refused or non-editing choice.
    FillReqModeCombo(box, *c);
}

void TMivoMain::ShowProcPage()
{
    UpdateProcHeader();
    // -1 makes ShowProcTab fill the tab already on show.
    ShowProcTab(-1);
}

void TMivoMain::RefreshProcPage()
{
    UpdateProcHeader();
    RefreshProcTab();
}

// The editing state of the buttons and combo is set before the null check, so it holds even with
// no processor selected.
void TMivoMain::UpdateProcHeader()
{
    TProc* proc = manager_->CurProc;
    const bool edit = CanEdit();
    PageProcSB[ptTune]->setEnabled(edit);
    PageProcSB[ptWatchdogs]->setEnabled(edit);
    PageProcSBSaveArchive->setEnabled(edit && static_cast<bool>(OnExportArchive));
    PageProcComboboxReqMode->setEnabled(edit);
    // The trend page editor and the time range change the application.
    TrendsView->PageProcTrendSBAddTrend->setEnabled(edit);
    TrendsView->PageProcTrendSBSetTime->setEnabled(edit);
    if (!proc)
        return;
    PageProcLabelStatus->setText(q(proc->StatusText()));
    PageProcLabelStatus->setToolTip(PageProcLabelStatus->text());
    PageProcLabelActMode->setText(q(proc->ActModeText()));
    PageProcLabelKPI->setText(q(FloatToText(proc->kpipr)));
    // The clamp keeps the value within int range before the cast. The bar's range is 0 to 100.
    PageProcProgressBarKPI->setValue(static_cast<int>(std::clamp(proc->kpipr, -1e9, 1e9)));
    PageProcLabelCalcTime->setText(
        QString("Осталось %1 с.").arg(SecondsToNextCycle(proc, static_cast<std::uint32_t>(manager_->Timer()->interval()))));
    if (!PageProcComboboxReqMode->view()->isVisible())
        FillReqModeCombo(PageProcComboboxReqMode, *proc);
    PageProcLabelEstimation->setText(proc->EstimationMode ? "Режим оценки" : "");
}

// A negative or out-of-range tab means the current one. The chosen tab's content is filled first.
// Then the stack switches, except to ptTune while the processor estimates. The button for the tab
// actually shown is checked. For example, asking for ptTune in estimation mode fills it but leaves
// the previous tab and its button in place.
void TMivoMain::ShowProcTab(int tab)
{
    TProc* proc = manager_->CurProc;
    PageProcLabelName->setText(proc ? q(proc->Name) : QString());
    if (tab < 0 || tab >= ptCount)
        tab = PageControlProc->currentIndex();
    switch (tab) {
    case ptTrends:
        TrendsView->ShowTrendPage();
        break;
    case ptDiagnostics:
        DiagChart->ShowDiagnostics(proc);
        break;
    default:
        if (TMivoPage* p = ProcTabObject(tab))
            p->FillPage();
        break;
    }
    // The configurations stay hidden while the processor estimates.
    if (PageControlProc->currentIndex() != tab && !(tab == ptTune && proc && proc->EstimationMode))
        PageControlProc->setCurrentIndex(tab);
    PageProcSB[static_cast<std::size_t>(PageControlProc->currentIndex())]->setChecked(true);
}

// Only the tab on show is refreshed.
void TMivoMain::RefreshProcTab()
{
    const int tab = PageControlProc->currentIndex();
    switch (tab) {
    case ptTrends:
        TrendsView->RefreshTrendTab();
        break;
    case ptDiagnostics:
        DiagChart->RefreshDiagnostics();
        break;
    default:
        if (TMivoPage* p = ProcTabObject(tab))
            p->RefreshPage();
        break;
    }
}

// State 1 opens, 2 closes and 0 flips the stored state. The width is 248 when open or 48 when
// closed, plus 15 while the vertical scroll bar shows; for example, open with a scroll bar gives
// 263. Open shows captions beside the icons, closed shows icons only.
void TMivoMain::ToggleProcSidePanel(int state)
{
    const bool open = state == 1 || (state == 0 && !procPanelOpen_);
    procPanelOpen_ = open;
    const bool scroll = PageProcScrollBoxSB->verticalScrollBar()->isVisible();
    const int width = (open ? 248 : 48) + (scroll ? 15 : 0);
    PageProcScrollBoxSB->setFixedWidth(width);
    PageProcSBClosePanel->setIcon(style()->standardIcon(open ? QStyle::SP_ArrowLeft : QStyle::SP_ArrowRight));
    const auto look = open ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly;
    for (QToolButton* b : PageProcSB)
        b->setToolButtonStyle(look);
    PageProcSBSaveArchive->setToolButtonStyle(look);
}

} // namespace mivo
