#include "ui/mainform.h"

#include "calc/mcRules.h"
#include "calc/mcScript.h"
#include "core/mcApp.h"
#include "core/mcEF.h"
#include "core/mcVS.h"
#include "ui/dialogs/FormExportDatabaseCsv.h"
#include "ui/classMivoAppLCL.h"
#include "ui/pages/pageComponents.h"
#include "ui/dialogs/fUser.h"
#include "ui/dialogs/formCompareApps.h"
#include "ui/model/uStartup.h"
#include "ui/mainformParts.h"
#include "storage/uDatabase.h"

#include <QDateTimeEdit>
#include <QFileInfo>
#include <QLabel>
#include <QPlainTextEdit>
#include <QGuiApplication>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

namespace mivo {

using namespace mainform;

namespace {

TMivoMain*& mainWindowRef()
{
    static TMivoMain* window = nullptr;
    return window;
}

// True when the page on show is the page of this tree node's component.
bool treeNodeShown(const TMivoAppLCL& m, int page, const TMivoComponent* c)
{
    if (!c)
        return true;
    switch (m.CurrentLevel()) {
    case lvl::App:
        return page == pgApp && c == m.CurApp;
    case lvl::Proc:
        return page == pgProc && c == m.CurProc;
    case lvl::VarSet:
        return page == pgVarSet && c == m.CurVS;
    case lvl::Formula:
        return page == pgEF && c == m.CurEF;
    case lvl::RuleSet:
        return page == pgRS && c == m.CurRS;
    case lvl::Script:
        return page == pgScript && c == m.CurScript;
    default:
        return false;
    }
}

} // namespace

TMivoMain* MainWindow() { return mainWindowRef(); }

TMivoMain::TMivoMain(const std::string& dataFolder, const std::string& settingsFolder)
{
    setWindowTitle("Mivo VQT Control");
    setObjectName("MivoMain");
    mainWindowRef() = this;
    // The runtime, then the manager with its database and stopped timer; the
    // pages read the manager from their start.
    const std::string tablesNotice = StartRuntime(settingsFolder);
    manager_ = std::make_unique<TMivoAppLCL>(this, 0, dataFolder);
    buildPages();
    buildMenus();
    buildAppPopup();
    TreeViewApps->setEditTriggers(QAbstractItemView::NoEditTriggers);
    MemoHome->clear();
    for (const std::string& line : HomeBannerLines())
        MemoHome->appendPlainText(q(line));
    MemoHome->moveCursor(QTextCursor::Start);
    // Today's log so far, as an earlier run of the day left it.
    logFolder_ = dataFolder + "logs/";
    if (QFileInfo::exists(q(DayLogFile())))
        LoadDayLog();
    LoadAccounts();
    formUser_ = new TFormUser(manager_->Users, this);
    formCompare_ = new TFormCompareApp(this);
    OnExportArchive = [this](TProc& proc) { ShowExportArchiveDialog(*this, proc); };
    manager_->OnCompareApp = [this](TMivoApp&, TApp& loaded, TApp& stored, bool& cont) {
        cont = formCompare_->Ask(loaded, stored);
    };
    connect(UserLabel, &QLabel::linkActivated, this, [this] { UserLabelClick(); });
    PageControlMain->setCurrentIndex(pgHome);
    PageControlProc->setCurrentIndex(0);
    setupAppsGrid();
    // The whole screen: every column of the pages has room.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        setGeometry(screen->availableGeometry());
        setWindowState(windowState() | Qt::WindowMaximized);
    } else {
        resize(1100, 700);
    }
    ToggleProcSidePanel(2);
    UpdateBreadcrumbs();
    // The keyboard starts in the tree, not on the emergency stop.
    TreeViewApps->setFocus();
    // The tables were looked for before any box could be shown: said now,
    // before any file is loaded, and kept in the log.
    if (!tablesNotice.empty()) {
        AddLog(tablesNotice);
        manager_->Show(TDeskDialog::Warning, tablesNotice);
    }
}

void TMivoMain::LoadAccounts()
{
    try {
        manager_->Users.LoadOrDefault(UsersFileName, TMivoUserBase::InstalledEditorPassword());
    } catch (const std::exception& e) {
        // Viewing works without the file; the reason goes to the log.
        AddLog(e.what());
    }
}

void TMivoMain::UserLabelClick()
{
    if (formUser_->Run())
        UserLabel->setText("<a href=\"#\">" + QString::fromStdString(manager_->Users.CurrentUserName()).toHtmlEscaped() +
                           "</a>");
}

TMivoMain::~TMivoMain()
{
    // The held history first, while the log still takes what it says of it.
    manager_->Database->WriteHeldOnClose();
    // The grids, the manager (its timer stops first), the applications, then
    // the attribute tables and the pending edits.
    delete PageAppsGridApps;
    PageAppsGridApps = nullptr;
    delete PageAppGridProc;
    PageAppGridProc = nullptr;
    // The pages read the manager and the applications: they go first.
    delete PageControlMain;
    PageControlMain = nullptr;
    TreeViewApps->clear();
    PopupNode = nullptr;
    manager_.reset();
    DestroyAppRegistry();
    StopRuntime();
    if (mainWindowRef() == this)
        mainWindowRef() = nullptr;
}

void TMivoMain::buildPages()
{
    auto* toolbar = addToolBar("Навигация");
    toolbar->setObjectName("ToolBarMain");
    toolbar->setMovable(false);
    SpeedButtonAlertOff = new QToolButton(toolbar);
    SpeedButtonAlertOff->setObjectName("SpeedButtonAlertOff");
    SpeedButtonAlertOff->setText("Аварийная остановка");
    SpeedButtonAlertOff->setStyleSheet("QToolButton { color: white; background: #b00020; padding: 3px 8px; }");
    // Open to every account.
    connect(SpeedButtonAlertOff, &QToolButton::clicked, this, [this] { manager_->EmergencyStopCommand(); });
    toolbar->addWidget(SpeedButtonAlertOff);
    auto* spacer = new QWidget(toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    UserLabel = new QLabel("<a href=\"#\">Вход не выполнен</a>", toolbar);
    UserLabel->setObjectName("UserLabel");
    toolbar->addWidget(UserLabel);

    auto* split = new QSplitter(this);
    auto* left = new QWidget(split);
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(4, 4, 0, 4);
    auto* treeLabel = new QLabel("Структура приложений", left);
    treeLabel->setObjectName("LabelTreeViewApps");
    leftLayout->addWidget(treeLabel);
    TreeViewApps = new QTreeWidget(left);
    TreeViewApps->setObjectName("TreeViewApps");
    TreeViewApps->setHeaderHidden(true);
    TreeViewApps->setMinimumWidth(200);
    TreeViewApps->setIconSize(QSize(20, 20));
    treeLabel->setBuddy(TreeViewApps);
    leftLayout->addWidget(TreeViewApps);
    connect(TreeViewApps, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* node) {
        if (!TreeSyncGuard)
            OpenTreeNode(node);
    });
    // A click on the node that is already current opens it again when another
    // page is on show (the log page, say); a click that changed the current
    // node has opened it above.
    connect(TreeViewApps, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* node) {
        if (!TreeSyncGuard && !treeNodeShown(*manager_, CurrentPage(), NodeComponent(node)))
            OpenTreeNode(node);
    });

    auto* right = new QWidget(split);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->setSpacing(0);
    buildNavigationBar(right);
    rightLayout->addWidget(PanelBarNavigation);

    PageControlMain = new QStackedWidget(right);
    PageControlMain->setObjectName("PageControlMain");
    rightLayout->addWidget(PageControlMain, 1);
    const char* names[pgCount] = {"PageHomeTab", "PageAppsTab",  "PageAppTab", "PageProcTab",   "PageVarsetTab",
                                  "PageEFTab",   "PagePVTab",    "PageRSTab",  "PageScriptTab", "PageLogTab"};
    for (int i = 0; i < pgCount; ++i) {
        auto* page = new QWidget(PageControlMain);
        page->setObjectName(names[i]);
        new QVBoxLayout(page);
        PageControlMain->addWidget(page);
    }
    MemoHome = new QPlainTextEdit(PageControlMain->widget(pgHome));
    MemoHome->setObjectName("MemoHome");
    MemoHome->setReadOnly(true);
    MemoHome->setFrameShape(QFrame::NoFrame);
    QFont big = MemoHome->font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    MemoHome->setFont(big);
    PageControlMain->widget(pgHome)->layout()->addWidget(MemoHome);

    auto* appsPanel = new QWidget(PageControlMain->widget(pgApps));
    appsPanel->setObjectName("PageAppsGridAppsPanel");
    auto* appsLayout = new QVBoxLayout(appsPanel);
    appsLayout->setContentsMargins(0, 0, 0, 0);
    PageAppsGridApps = new TStringGridComponents(appsPanel);
    PageAppsGridApps->setObjectName("PageAppsGridApps");
    appsLayout->addWidget(PageAppsGridApps);
    PageControlMain->widget(pgApps)->layout()->addWidget(appsPanel);
    connect(PageAppsGridApps, &QTableWidget::cellDoubleClicked, this, [this](int row) {
        if (TApp* app = rowApp(PageAppsGridApps, row + 1)) {
            ShowApp(app);
            SyncTreeSelection();
        }
    });

    buildAppPage();
    buildProcPage();

    // The component pages: a placeholder stays where no page exists.
    for (int i = pgVarSet; i <= pgScript; ++i) {
        QWidget* holder = PageControlMain->widget(i);
        if (TMivoPage* page = CreateMainPage(*this, i, holder)) {
            mainPages_[static_cast<std::size_t>(i)] = page;
            holder->layout()->addWidget(page);
        }
    }

    MemoLog = new QPlainTextEdit(PageControlMain->widget(pgLog));
    MemoLog->setObjectName("MemoLog");
    MemoLog->setReadOnly(true);
    PageControlMain->widget(pgLog)->layout()->addWidget(MemoLog);

    split->setStretchFactor(1, 1);
    split->setSizes({240, 860});
    setCentralWidget(split);
}

void SetupTimePicker(QDateTimeEdit* picker)
{
    picker->setDisplayFormat("dd.MM.yyyy HH:mm:ss");
}

int TMivoMain::CurrentPage() const { return PageControlMain->currentIndex(); }

bool TMivoMain::CanEdit() const { return manager_ && manager_->CanEdit(); }

TMivoPage* TMivoMain::MainPageObject(int page) const
{
    return page >= 0 && page < pgCount ? mainPages_[static_cast<std::size_t>(page)] : nullptr;
}

TMivoPage* TMivoMain::ProcTabObject(int tab) const
{
    return tab >= 0 && tab < ptCount ? procTabs_[static_cast<std::size_t>(tab)] : nullptr;
}

void TMivoMain::ShowMainPage(int page)
{
    if (page < 0 || page >= pgCount)
        page = pgHome;
    UpdateBreadcrumbs();
    switch (page) {
    case pgApps:
        FillAppsGrid();
        break;
    case pgApp:
        ShowAppPage();
        break;
    case pgProc:
        ShowProcPage();
        break;
    default:
        if (TMivoPage* p = MainPageObject(page))
            p->FillPage();
        break;
    }
    PageControlMain->setCurrentIndex(page);
}

void TMivoMain::RefreshMainPage()
{
    const int page = CurrentPage();
    switch (page) {
    case pgHome:
        ShowMainPage(pgHome);
        break;
    case pgApps:
        RefreshAppsGrid();
        break;
    case pgApp:
        RefreshAppPage();
        break;
    case pgProc:
        RefreshProcPage();
        break;
    case pgLog:
        break;
    default:
        if (TMivoPage* p = MainPageObject(page))
            p->RefreshPage();
        break;
    }
}

void TMivoMain::RefreshAfterTick()
{
    UpdateTreeIcons();
    RefreshMainPage();
}

void TMivoMain::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    ToggleProcSidePanel(2);
    for (TMivoPage* page : mainPages_)
        if (page)
            page->CloseSidePanel();
}

void TMivoMain::closeEvent(QCloseEvent* event)
{
    if (!manager_->CloseQuery()) {
        event->ignore();
        return;
    }
    // A file still being read for a load is given up with the window.
    manager_->AbandonLoad();
    event->accept();
}

} // namespace mivo
