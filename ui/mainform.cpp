#include "ui/mainform.h"

#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "ui/StringGridBox.h"
#include "ui/classMivoAppLCL.h"
#include "ui/model/ClassMivoLog.h"
#include "ui/model/uStartup.h"

#include <QCloseEvent>
#include <QDialog>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace mivo {

namespace {

TMivoMain*& mainWindowRef()
{
    static TMivoMain* window = nullptr;
    return window;
}

const char* const kModeColumn = "Запрашиваемый режим";

QString q(const std::string& s) { return QString::fromStdString(s); }

TApp* rowApp(TStringGridComponents* grid, int row) { return static_cast<TApp*>(grid->RowObject(row)); }

} // namespace

TMivoMain* MainWindow() { return mainWindowRef(); }

TMivoMain::TMivoMain(const std::string& dataFolder, const std::string& settingsFolder)
{
    setWindowTitle("Mivo VQT Control");
    setObjectName("MivoMain");
    mainWindowRef() = this;
    buildPages();
    buildMenus();
    buildAppPopup();

    // The runtime, then the manager with its database and stopped timer.
    StartRuntime(settingsFolder);
    manager_ = std::make_unique<TMivoAppLCL>(this, 0, dataFolder);
    TreeViewApps->setEditTriggers(QAbstractItemView::NoEditTriggers);
    MemoHome->clear();
    for (const std::string& line : HomeBannerLines())
        MemoHome->appendPlainText(q(line));
    MemoHome->moveCursor(QTextCursor::Start);
    PageControlMain->setCurrentIndex(pgHome);
    PageControlProc->setCurrentIndex(0);
    setupAppsGrid();
    resize(1100, 700);
}

TMivoMain::~TMivoMain()
{
    // The grids, the manager (its timer stops first), the applications, then
    // the attribute tables and the pending edits.
    delete PageAppsGridApps;
    PageAppsGridApps = nullptr;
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
    auto* apps = new QToolButton(toolbar);
    apps->setObjectName("SBLVL0");
    apps->setText("Приложения");
    connect(apps, &QToolButton::clicked, this, [this] { ShowMainPage(pgApps); });
    toolbar->addWidget(apps);
    toolbar->addSeparator();
    SpeedButtonAlertOff = new QToolButton(toolbar);
    SpeedButtonAlertOff->setObjectName("SpeedButtonAlertOff");
    SpeedButtonAlertOff->setText("Аварийная остановка");
    SpeedButtonAlertOff->setStyleSheet("QToolButton { color: white; background: #b00020; padding: 3px 8px; }");
    connect(SpeedButtonAlertOff, &QToolButton::clicked, this, [this] { manager_->EmergencyStopCommand(); });
    toolbar->addWidget(SpeedButtonAlertOff);
    auto* spacer = new QWidget(toolbar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    UserLabel = new QLabel("<a href=\"#\">Вход не выполнен</a>", toolbar);
    UserLabel->setObjectName("UserLabel");
    toolbar->addWidget(UserLabel);

    auto* split = new QSplitter(this);
    TreeViewApps = new QTreeWidget(split);
    TreeViewApps->setObjectName("TreeViewApps");
    TreeViewApps->setHeaderHidden(true);
    TreeViewApps->setMinimumWidth(180);

    PageControlMain = new QStackedWidget(split);
    PageControlMain->setObjectName("PageControlMain");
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

    PageControlProc = new QStackedWidget(PageControlMain->widget(pgProc));
    PageControlProc->setObjectName("PageControlProc");
    for (const char* n : {"PageProcVS", "PageProcEFPanel", "PageProcTun", "PageProcWD", "PageProcServer",
                          "PageProcTrend", "PageProcDiagnostic"}) {
        auto* tab = new QWidget(PageControlProc);
        tab->setObjectName(n);
        PageControlProc->addWidget(tab);
    }
    PageControlMain->widget(pgProc)->layout()->addWidget(PageControlProc);

    MemoLog = new QPlainTextEdit(PageControlMain->widget(pgLog));
    MemoLog->setObjectName("MemoLog");
    MemoLog->setReadOnly(true);
    PageControlMain->widget(pgLog)->layout()->addWidget(MemoLog);

    split->setStretchFactor(1, 1);
    split->setSizes({220, 880});
    setCentralWidget(split);
}

void TMivoMain::buildMenus()
{
    MMBtnFile = menuBar()->addMenu("Файл");
    MMBtnFile->setObjectName("MMBtnFile");
    QAction* load = MMBtnFile->addAction("Загрузить приложение...");
    load->setObjectName("MMbtnLoadApp");
    connect(load, &QAction::triggered, this, [this] { manager_->LoadAppDialog(); });
    MMbtnSaveApp = MMBtnFile->addMenu("Сохранить");
    MMbtnSaveApp->setObjectName("MMbtnSaveApp");
    MMbtnSaveAppAs = MMBtnFile->addMenu("Сохранить как");
    MMbtnSaveAppAs->setObjectName("MMbtnSaveAppAs");
    MMbtnSaveAll = MMBtnFile->addAction("Сохранить все");
    MMbtnSaveAll->setObjectName("MMbtnSaveAll");
    connect(MMbtnSaveAll, &QAction::triggered, this, [this] { manager_->SaveAllCommand(); });
    MMBtnFile->addSeparator();
    MMBtnCloseApp = MMBtnFile->addMenu("Закрыть");
    MMBtnCloseApp->setObjectName("MMBtnCloseApp");
    MMbtnCloseAll = MMBtnFile->addAction("Закрыть все");
    MMbtnCloseAll->setObjectName("MMbtnCloseAll");
    connect(MMbtnCloseAll, &QAction::triggered, this, [this] { manager_->CloseAllCommand(); });
    connect(MMBtnFile, &QMenu::aboutToShow, this, &TMivoMain::MMBtnFileClick);

    QAction* report = menuBar()->addAction("Отчёт");
    report->setObjectName("MMbtnReport");
    connect(report, &QAction::triggered, this, [this] { PageControlMain->setCurrentIndex(pgLog); });

    QAction* about = menuBar()->addAction("О программе");
    about->setObjectName("MMbtnAbout");
    connect(about, &QAction::triggered, this, [this] {
        auto* box = findChild<QDialog*>("FormAbout");
        if (!box) {
            box = new QDialog(this);
            box->setObjectName("FormAbout");
            box->setWindowTitle("О программе");
            auto* l = new QVBoxLayout(box);
            l->addWidget(new QLabel(q("<b>Mivo VQT Control</b><br>" + HomeBannerLines()[0] + "<br>версия: " +
                                      VersionText()),
                                    box));
            auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, box);
            connect(ok, &QDialogButtonBox::accepted, box, &QDialog::hide);
            l->addWidget(ok);
        }
        box->show();
    });
}

void TMivoMain::buildAppPopup()
{
    PopupMenuApp = new QMenu(this);
    PopupMenuApp->setObjectName("PopupMenuApp");
    QAction* header = PopupMenuApp->addAction("Приложение");
    header->setObjectName("PUMAppHeader");
    header->setEnabled(false);
    PopupMenuApp->addSeparator();
    PopupMenuApp->addAction("Запросить режим")->setEnabled(false);
    const std::pair<const char*, TComponentMode> modes[] = {
        {"    Неактивно", cmInactive}, {"    Наблюдение", cmStandby}, {"    Активно", cmActive}};
    const char* names[] = {"PUMModeInactive", "PUMModeStandby", "PUMModeActive"};
    for (int i = 0; i < 3; ++i) {
        QAction* a = PopupMenuApp->addAction(modes[i].first);
        a->setObjectName(names[i]);
        const TComponentMode mode = modes[i].second;
        connect(a, &QAction::triggered, this, [this, mode] {
            if (popupApp_)
                popupApp_->SetReqMode(mode);
        });
    }
    PopupMenuApp->addSeparator();
    connect(PopupMenuApp->addAction("Сохранить"), &QAction::triggered, this, [this] {
        manager_->SaveCommand(popupApp_);
    });
    connect(PopupMenuApp->addAction("Сохранить как..."), &QAction::triggered, this, [this] {
        manager_->SaveAppAsDialog(popupApp_);
    });
    PopupMenuApp->addSeparator();
    connect(PopupMenuApp->addAction("Закрыть"), &QAction::triggered, this, [this] {
        if (popupApp_)
            manager_->CloseCommand(*popupApp_);
        popupApp_ = nullptr;
    });
    // A closed application leaves the menu with nothing to act on.
    connect(PopupMenuApp, &QMenu::aboutToHide, this, [this] {
        QTimer::singleShot(0, this, [this] {
            if (!PopupMenuApp->isVisible())
                popupApp_ = nullptr;
        });
    });

    TreeViewApps->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(TreeViewApps, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QTreeWidgetItem* node = TreeViewApps->itemAt(pos);
        if (!node || node->parent())
            return;
        if (QMenu* menu = PrepareAppPopup(TreeViewApps->indexOfTopLevelItem(node)))
            menu->popup(TreeViewApps->viewport()->mapToGlobal(pos));
    });
}

QMenu* TMivoMain::PrepareAppPopup(int appIndex)
{
    if (appIndex < 0 || appIndex >= AppCount())
        return nullptr;
    popupApp_ = &AppAt(appIndex);
    const QList<QAction*> items = PopupMenuApp->actions();
    items[0]->setText(q(popupApp_->Name));
    items[5]->setEnabled(popupApp_->ActMode != cmInactive);
    return PopupMenuApp;
}

void TMivoMain::rebuildAppMenu(QMenu* menu, void (TMivoMain::*handler)(TApp&))
{
    menu->clear();
    menu->setEnabled(AppCount() > 0);
    for (std::int32_t i = 0; i < AppCount(); ++i) {
        QAction* a = menu->addAction(q(AppAt(i).Name));
        a->setObjectName(QString("Btn%1").arg(i));
        // The item finds its application by its position when chosen.
        connect(a, &QAction::triggered, this, [this, menu, a, handler] {
            const int pos = static_cast<int>(menu->actions().indexOf(a));
            if (pos >= 0 && pos < AppCount())
                (this->*handler)(AppAt(pos));
        });
    }
}

void TMivoMain::MMBtnFileClick()
{
    rebuildAppMenu(MMbtnSaveApp, &TMivoMain::saveItem);
    rebuildAppMenu(MMbtnSaveAppAs, &TMivoMain::saveAsItem);
    rebuildAppMenu(MMBtnCloseApp, &TMivoMain::closeItem);
    const bool any = AppCount() > 0;
    for (QMenu* m : {MMbtnSaveApp, MMbtnSaveAppAs, MMBtnCloseApp})
        m->menuAction()->setEnabled(any);
    MMbtnSaveAll->setEnabled(any);
    MMbtnCloseAll->setEnabled(any);
}

void TMivoMain::saveItem(TApp& app) { manager_->SaveCommand(&app); }

void TMivoMain::saveAsItem(TApp& app)
{
    const std::string name = app.Name;
    if (manager_->SaveAppAsDialog(&app))
        AddLog("Приложение " + name + " сохранено!");
}

void TMivoMain::closeItem(TApp& app) { manager_->CloseCommand(app); }

void TMivoMain::setupAppsGrid()
{
    TStringGridComponents* g = PageAppsGridApps;
    g->SetColCount(5);
    g->SetRowCount(2);
    const char* headings[] = {"Имя", "Описание", "Статус", "Активный режим", kModeColumn};
    // Wide enough for the headings in a window of the usual size.
    const int widths[] = {150, 220, 130, 130, 170};
    for (int c = 0; c < 5; ++c) {
        g->SetCell(c, 0, headings[c]);
        g->setColumnWidth(c, widths[c]);
    }
    g->horizontalHeader()->setStretchLastSection(true);
    g->verticalHeader()->setDefaultSectionSize(24);
    g->setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked);
    g->AddColumnsCombobox({4}, {"Неактивно", "Наблюдение", "Активно"});
    g->SetDefaultBoxDropItemsHeight(24);
    g->OnShowCombobox = [](TStringGridComponents* grid, int, int row, TStringBox* box, bool& showing) {
        TApp* app = rowApp(grid, row);
        showing = app != nullptr;
        if (!app)
            return;
        box->clear();
        box->addItems({"Неактивно", "Наблюдение"});
        if (app->ActMode != cmInactive)
            box->addItem("Активно");
    };
    g->OnChangeCloseCombobox = [](TStringGridComponents* grid, int, int row, TStringBox* box, bool& close) {
        TApp* app = rowApp(grid, row);
        const std::uint8_t mode = ParseMode(box->currentText().toStdString());
        close = mode <= cmStandby;
        if (app && close && mode != app->ReqMode)
            app->SetReqMode(mode);
    };
    FillAppsGrid();
}

void TMivoMain::FillAppsGrid()
{
    TStringGridComponents* g = PageAppsGridApps;
    g->clearContents();
    const int n = AppCount();
    g->SetRowCount(n > 0 ? n + 1 : 2);
    g->CellsComponentMode = n > 0;
    if (n == 0) {
        for (int c = 0; c < g->ColCount(); ++c)
            g->SetCell(c, 1, "-");
        return;
    }
    for (int i = 0; i < n; ++i) {
        TApp& app = AppAt(i);
        g->SetCell(0, i + 1, q(app.Name));
        g->SetCell(1, i + 1, q(app.Comment));
        g->SetRowObject(i + 1, &app);
    }
    RefreshAppsGrid();
}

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
    }
}

void TMivoMain::AddLog(const std::string& text)
{
    MemoLog->appendPlainText(q(LogLineText(text, runtime().now())));
}

void TMivoMain::AddLogRaw(const std::string& text) { MemoLog->appendPlainText(q(text)); }

std::string TMivoMain::DayLogFile() const { return DayLogFileName(ExeFolder(), runtime().now()); }

void TMivoMain::LoadDayLog()
{
    const QString name = q(DayLogFile());
    QDir().mkpath(QFileInfo(name).absolutePath());
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        AddLogRaw("Ошибка доступа к файлу лога " + name.toStdString());
        return;
    }
    MemoLog->setPlainText(QString::fromUtf8(f.readAll()));
}

void TMivoMain::SaveDayLog()
{
    const QString name = q(DayLogFile());
    QDir().mkpath(QFileInfo(name).absolutePath());
    QFile f(name);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        f.write(MemoLog->toPlainText().toUtf8());
}

void SetupTimePicker(QDateTimeEdit* picker)
{
    picker->setDisplayFormat("dd.MM.yyyy HH:mm:ss");
}

int TMivoMain::CurrentPage() const { return PageControlMain->currentIndex(); }

void TMivoMain::ShowMainPage(int page)
{
    if (page < 0 || page >= pgCount)
        page = pgHome;
    if (page == pgApps)
        FillAppsGrid();
    PageControlMain->setCurrentIndex(page);
}

void TMivoMain::RefreshMainPage()
{
    switch (CurrentPage()) {
    case pgHome:
        ShowMainPage(pgHome);
        break;
    case pgApps:
        RefreshAppsGrid();
        break;
    default:
        break;
    }
}

void TMivoMain::RebuildTree()
{
    TreeViewApps->clear();
    for (std::int32_t i = 0; i < AppCount(); ++i) {
        TApp& app = AppAt(i);
        auto* node = new QTreeWidgetItem(TreeViewApps, {q(app.Name)});
        for (auto& p : app.Procs)
            new QTreeWidgetItem(node, {q(p->Name)});
        node->setExpanded(true);
    }
    if (CurrentPage() == pgApps)
        FillAppsGrid();
}

void TMivoMain::RefreshAfterTick()
{
    // Tree nodes follow the applications' modes by their tooltips until the tree has icons.
    for (int i = 0; i < TreeViewApps->topLevelItemCount() && i < AppCount(); ++i)
        TreeViewApps->topLevelItem(i)->setToolTip(0, q(AppAt(i).ActModeText()));
    RefreshMainPage();
}

void TMivoMain::closeEvent(QCloseEvent* event)
{
    if (manager_->CloseQuery())
        event->accept();
    else
        event->ignore();
}

} // namespace mivo
