#include "ui/mainform.h"

#include "calc/mcRules.h"
#include "calc/mcScript.h"
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcEF.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "core/uUtils.h"
#include "plant/mcServer.h"
#include "storage/classTrend.h"
#include "ui/DiagChart.h"
#include "ui/FormExportDatabaseCsv.h"
#include "ui/ModeMenu.h"
#include "ui/StringGridBox.h"
#include "ui/TrendsView.h"
#include "ui/classMivoAppLCL.h"
#include "ui/model/classTrendPlot.h"
#include "ui/pageBase.h"
#include "ui/pageComponents.h"
#include "ui/fUser.h"
#include "ui/formCompareApps.h"
#include "ui/model/ClassMivoLog.h"
#include "ui/model/uPageModel.h"
#include "ui/model/uStartup.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QAbstractItemView>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QScrollArea>
#include <QStyle>
#include <QDialog>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QVBoxLayout>

#include <charconv>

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

const QStringList kModeItems = {"Неактивно", "Наблюдение", "Активно"};
constexpr int kComponentRole = Qt::UserRole;
constexpr int kIconRole = Qt::UserRole + 1;

// Level of a tree node: 0 application, 1 processor, 2 member.
int nodeLevel(const QTreeWidgetItem* node)
{
    int level = 0;
    for (const QTreeWidgetItem* p = node ? node->parent() : nullptr; p; p = p->parent())
        ++level;
    return level;
}

// Kind of a member node by its place among its siblings: 0 variable set,
// 1 formula, 2 script, 3 rule set.
int memberKind(const QTreeWidgetItem* node, const TProc& proc)
{
    const int i = node->parent()->indexOfChild(const_cast<QTreeWidgetItem*>(node));
    const int v = proc.GetVarSetCount(), f = proc.GetEFCount(), sc = proc.GetScriptCount();
    if (i < v)
        return 0;
    if (i < v + f)
        return 1;
    if (i < v + f + sc)
        return 2;
    return 3;
}

// Icon numbers by kind (application, processor, set, formula, script, rule
// set) and actual mode (Active, Inactive, Standby); -1 keeps the icon.
constexpr int kIcons[6][3] = {{2, 0, 1}, {5, 3, 4}, {7, 6, -1}, {9, 8, -1}, {14, 13, -1}, {11, 10, -1}};

// The tree's images: the kind's letter on the mode's colour.
const QIcon& treeImage(int n)
{
    static std::vector<QIcon> images;
    if (images.empty()) {
        const char* letters = "AAAPPPVVFFRRRSS";
        for (int i = 0; i < 15; ++i) {
            QColor back(0x9e, 0x9e, 0x9e); // inactive
            for (const auto& row : kIcons) {
                if (row[0] == i)
                    back = QColor(0x2e, 0xb8, 0x2e);
                if (row[2] == i)
                    back = QColor(0xf0, 0xc8, 0x00);
            }
            QPixmap pm(32, 32);
            pm.fill(Qt::transparent);
            QPainter p(&pm);
            p.setRenderHint(QPainter::Antialiasing);
            p.setBrush(back);
            p.setPen(QPen(back.darker(150), 2));
            p.drawRoundedRect(QRectF(2, 2, 28, 28), 6, 6);
            QFont f = p.font();
            f.setBold(true);
            f.setPixelSize(18);
            p.setFont(f);
            p.setPen(Qt::white);
            p.drawText(QRect(0, 0, 32, 32), Qt::AlignCenter, QString(QChar(letters[i])));
            images.emplace_back(pm);
        }
    }
    return images[static_cast<std::size_t>(n)];
}

int modeColumn(TComponentMode mode)
{
    switch (mode) {
    case cmActive:
        return 0;
    case cmInactive:
        return 1;
    case cmStandby:
        return 2;
    default:
        return -1;
    }
}

// The requested-mode combo of the application or processor page offers the
// modes the component can take now, its requested mode selected (none when
// that mode is not offered).
void FillReqModeCombo(QComboBox* box, const TMivoComponent& c)
{
    const pages::TReqModeItems items = pages::ReqModeItems(c, true);
    QStringList list;
    for (const std::string& s : items.Items)
        list << QString::fromStdString(s);
    QSignalBlocker block(box);
    box->clear();
    box->addItems(list);
    box->setCurrentIndex(items.Index);
}

// Up to 15 significant digits with the local decimal separator.
std::string Kpi15Text(double x)
{
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 15);
    std::string t(buf, r.ptr);
    for (char& c : t)
        if (c == '.')
            c = LocalFormat.DecimalSeparator;
    return t;
}

// An empty list: one row of "-" and no editors.
void FillGridDash(TStringGridComponents* g)
{
    g->SetRowCount(2);
    g->CellsComponentMode = false;
    for (int c = 0; c < g->ColCount(); ++c)
        g->SetCell(c, 1, "-");
}

QToolButton* speedButton(QWidget* parent, const char* name, const QString& caption, const QIcon& icon)
{
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setText(caption);
    b->setToolTip(caption);
    b->setIcon(icon);
    b->setAutoRaise(true);
    return b;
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
    StartRuntime(settingsFolder);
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

void TMivoMain::buildNavigationBar(QWidget* parent)
{
    PanelBarNavigation = new QFrame(parent);
    PanelBarNavigation->setObjectName("PanelBarNavigation");
    auto* bar = new QHBoxLayout(PanelBarNavigation);
    bar->setContentsMargins(4, 2, 4, 2);
    bar->setSpacing(0);
    ToolButtonBack = speedButton(PanelBarNavigation, "ToolButtonBack", "Назад", style()->standardIcon(QStyle::SP_ArrowBack));
    ToolButtonBack->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    ToolButtonForward =
        speedButton(PanelBarNavigation, "ToolButtonForward", "Вперёд", style()->standardIcon(QStyle::SP_ArrowForward));
    ToolButtonForward->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Right));
    connect(ToolButtonBack, &QToolButton::clicked, this, [this] { NavigateBack(); });
    connect(ToolButtonForward, &QToolButton::clicked, this, [this] { NavigateForward(); });
    bar->addWidget(ToolButtonBack);
    bar->addWidget(ToolButtonForward);
    bar->addSpacing(8);
    const char* captions[5] = {"Приложения", "Приложение", "Процессор", "Набор переменных", "Переменная"};
    for (int i = 0; i < 5; ++i) {
        if (i > 0) {
            auto* sep = new QToolButton(PanelBarNavigation);
            sep->setObjectName(QString("SBSEP%1").arg(i - 1));
            sep->setText("/");
            sep->setAutoRaise(true);
            sep->setEnabled(false);
            sep->setFocusPolicy(Qt::NoFocus);
            SBSEP[static_cast<std::size_t>(i - 1)] = sep;
            bar->addWidget(sep);
        }
        auto* crumb = new QToolButton(PanelBarNavigation);
        crumb->setObjectName(QString("SBLVL%1").arg(i));
        crumb->setText(captions[i]);
        crumb->setAutoRaise(true);
        // The home crumb is as wide as its caption plus 15 pixels.
        if (i == 0)
            crumb->setFixedWidth(crumb->fontMetrics().horizontalAdvance(crumb->text()) + 15);
        connect(crumb, &QToolButton::clicked, this, [this, i] { CrumbClick(i); });
        SBLVL[static_cast<std::size_t>(i)] = crumb;
        bar->addWidget(crumb);
    }
    bar->addStretch(1);
}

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
        g->setColumnWidth(c, c == 0 ? 150 : c == 1 ? 250 : 100);
    }
    FitColumnsToView(g, 1);
    g->verticalHeader()->setDefaultSectionSize(24);
    g->AddColumnsCombobox({4}, kModeItems);
    g->SetDefaultBoxDropItemsHeight(24);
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
    g->OnChangeCloseCombobox = [this](TStringGridComponents* grid, int, int row, TStringBox* box, bool& close) {
        auto* proc = static_cast<TProc*>(grid->RowObject(row));
        const std::uint8_t mode = ParseMode(box->currentText().toStdString());
        close = mode <= cmStandby;
        if (proc && close && CanEdit() && mode != proc->ReqMode)
            proc->SetReqMode(mode);
    };
    connect(g, &QTableWidget::cellDoubleClicked, this, [this](int row) {
        if (auto* proc = static_cast<TProc*>(PageAppGridProc->RowObject(row + 1))) {
            ShowProc(proc);
            SyncTreeSelection();
        }
    });
    FillGridDash(g);
}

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
    PageProcSBClosePanel = speedButton(PageProcPanelPageSB, "PageProcSBClosePanel", "", QIcon());
    connect(PageProcSBClosePanel, &QToolButton::clicked, this, [this] { ToggleProcSidePanel(0); });
    col->addWidget(PageProcSBClosePanel);
    struct Btn {
        const char* name;
        const char* caption;
        QStyle::StandardPixmap icon;
    };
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
        b->setAutoExclusive(true);
        PageProcSB[static_cast<std::size_t>(t)] = b;
        connect(b, &QToolButton::clicked, this, [this, t] {
            // The configurations and watchdogs are the editing account's.
            if ((t == ptTune || t == ptWatchdogs) && !CanEdit()) {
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
        if (t <= ptServers) {
            if (TMivoPage* p = CreateProcTab(*this, t, tab)) {
                procTabs_[static_cast<std::size_t>(t)] = p;
                l->addWidget(p);
            }
        }
    }
    bodyLayout->addWidget(PageControlProc, 1);
    PageProcSB[0]->setChecked(true);

    QWidget* trendTab = PageControlProc->widget(ptTrends);
    TrendsView = new mivo::TTrendsView(*manager_, trendTab);
    trendTab->layout()->addWidget(TrendsView);
    QWidget* diagTab = PageControlProc->widget(ptDiagnostics);
    DiagChart = new mivo::TDiagChart(diagTab);
    diagTab->layout()->addWidget(DiagChart);
}
void TMivoMain::buildMenus()
{
    MMBtnFile = menuBar()->addMenu("&Файл");
    MMBtnFile->setObjectName("MMBtnFile");
    QAction* load = MMBtnFile->addAction("Загрузить приложение...");
    load->setObjectName("MMbtnLoadApp");
    load->setShortcut(QKeySequence::Open);
    connect(load, &QAction::triggered, this, [this] {
        if (CanEdit())
            manager_->LoadAppDialog();
    });
    MMbtnSaveApp = MMBtnFile->addMenu("Сохранить");
    MMbtnSaveApp->setObjectName("MMbtnSaveApp");
    MMbtnSaveAppAs = MMBtnFile->addMenu("Сохранить как");
    MMbtnSaveAppAs->setObjectName("MMbtnSaveAppAs");
    MMbtnSaveAll = MMBtnFile->addAction("Сохранить все");
    MMbtnSaveAll->setObjectName("MMbtnSaveAll");
    connect(MMbtnSaveAll, &QAction::triggered, this, [this] {
        if (CanEdit())
            manager_->SaveAllCommand();
    });
    MMBtnFile->addSeparator();
    MMBtnCloseApp = MMBtnFile->addMenu("Закрыть");
    MMBtnCloseApp->setObjectName("MMBtnCloseApp");
    MMbtnCloseAll = MMBtnFile->addAction("Закрыть все");
    MMbtnCloseAll->setObjectName("MMbtnCloseAll");
    connect(MMbtnCloseAll, &QAction::triggered, this, [this] {
        if (CanEdit())
            manager_->CloseAllCommand();
    });
    connect(MMBtnFile, &QMenu::aboutToShow, this, &TMivoMain::MMBtnFileClick);

    QAction* report = menuBar()->addAction("&Отчёт");
    report->setObjectName("MMbtnReport");
    connect(report, &QAction::triggered, this, [this] { PageControlMain->setCurrentIndex(pgLog); });

    QAction* about = menuBar()->addAction("О &программе");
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

TModeMenu* TMivoMain::buildModeMenu(const char* name, const char* header, bool standby)
{
    auto* menu = new TModeMenu(this);
    menu->setObjectName(name);
    menu->ItemFont = font();
    QAction* head = menu->addAction(header);
    head->setEnabled(false);
    menu->addSeparator();
    menu->addAction("Запросить режим")->setEnabled(false);
    struct Item {
        const char* caption;
        int mode;
        const char* name;
    };
    const Item items[] = {{"    Неактивно", cmInactive, "PUMModeInactive"},
                          {"    Наблюдение", cmStandby, "PUMModeStandby"},
                          {"    Активно", cmActive, "PUMModeActive"}};
    for (const Item& it : items) {
        if (it.mode == cmStandby && !standby)
            continue;
        QAction* a = menu->AddModeItem(it.caption, it.mode);
        a->setObjectName(it.name);
        const int mode = it.mode;
        connect(a, &QAction::triggered, this, [this, mode] { RequestModeFromPopup(mode); });
    }
    // The item of the current mode, as the node's component has it now.
    menu->Look = [this](int mode) {
        TModeMenu::TItemLook look;
        TMivoComponent* c = NodeComponent(PopupNode);
        if (!c)
            return look;
        const int level = nodeLevel(PopupNode);
        if (level <= 1) {
            look.Current = mode == c->ReqMode;
            look.Grey = c->ActMode == cmInactive && mode == cmActive;
        } else if (level == 2) {
            const bool script = c->ComponentType == ctScript;
            look.Current = mode == (script ? c->ActMode : c->ReqMode);
        } else if (level == 3) {
            look.Current = mode == c->ReqMode;
        }
        return look;
    };
    return menu;
}

void TMivoMain::buildAppPopup()
{
    PopupMenuApp = buildModeMenu("PopupMenuApp", "Приложение", true);
    PopupMenuApp->actions()[0]->setObjectName("PUMAppHeader");
    PopupMenuApp->actions()[5]->setEnabled(false);
    PopupMenuApp->addSeparator();
    QAction* save = PopupMenuApp->addAction("Сохранить");
    save->setObjectName("PUMAppSave");
    connect(save, &QAction::triggered, this, [this] {
        if (CanEdit())
            manager_->SaveCommand(popupApp());
    });
    QAction* saveAs = PopupMenuApp->addAction("Сохранить как...");
    saveAs->setObjectName("PUMAppSaveAs");
    connect(saveAs, &QAction::triggered, this, [this] {
        if (CanEdit())
            manager_->SaveAppAsDialog(popupApp());
    });
    PopupMenuApp->addSeparator();
    QAction* close = PopupMenuApp->addAction("Закрыть");
    close->setObjectName("PUMAppClose");
    connect(close, &QAction::triggered, this, [this] {
        if (TApp* app = popupApp(); app && CanEdit())
            manager_->CloseCommand(*app);
    });

    PopupMenuProc = buildModeMenu("PopupMenuProc", "Процессор", true);
    PopupMenuProc->actions()[5]->setEnabled(false);
    PopupMenuVS = buildModeMenu("PopupMenuVS", "Переменная PV", false);
    // Kept hidden, without actions.
    for (const char* group : {"Запросить режим всех MV", "Запросить режим всех CV"}) {
        PopupMenuVS->addSeparator()->setVisible(false);
        QAction* h = PopupMenuVS->addAction(group);
        h->setEnabled(false);
        h->setVisible(false);
        PopupMenuVS->addAction("    Неактивно")->setVisible(false);
        PopupMenuVS->addAction("    Активно")->setVisible(false);
    }
    PopupMenuEF = buildModeMenu("PopupMenuEF", "Переменная PV", false);
    PopupMenuScript = buildModeMenu("PopupMenuScript", "Переменная PV", false);
    PopupMenuRS = buildModeMenu("PopupMenuRS", "Переменная PV", false);
    PopupMenuPV = buildModeMenu("PopupMenuPV", "Переменная PV", false);

    TreeViewApps->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(TreeViewApps, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PopupNode = TreeViewApps->itemAt(pos);
        if (PopupNode && PrepareTreePopup())
            TreePopupMenu->popup(TreeViewApps->viewport()->mapToGlobal(pos));
    });
}

TApp* TMivoMain::popupApp() const
{
    TMivoComponent* c = NodeComponent(PopupNode);
    if (!c || nodeLevel(PopupNode) != 0)
        return nullptr;
    // Only an application still in the list.
    for (std::int32_t i = 0; i < AppCount(); ++i)
        if (&AppAt(i) == c)
            return &AppAt(i);
    return nullptr;
}

bool TMivoMain::PrepareTreePopup()
{
    TMivoComponent* c = NodeComponent(PopupNode);
    if (!c)
        return false;
    const int level = nodeLevel(PopupNode);
    TModeMenu* menu = nullptr;
    bool activeOk = true;
    switch (level) {
    case 0:
        menu = PopupMenuApp;
        activeOk = c->ActMode != cmInactive;
        break;
    case 1: {
        menu = PopupMenuProc;
        TApp* app = static_cast<TProc*>(c)->GetApp();
        activeOk = app && app->ActMode == cmActive && c->ActMode != cmInactive;
        break;
    }
    case 2: {
        const int kind = memberKind(PopupNode, *static_cast<TProc*>(NodeComponent(PopupNode->parent())));
        TModeMenu* menus[] = {PopupMenuVS, PopupMenuEF, PopupMenuScript, PopupMenuRS};
        menu = menus[kind];
        break;
    }
    case 3:
        menu = PopupMenuPV;
        break;
    default:
        return false;
    }
    menu->actions()[0]->setText(q(c->Name));
    // A viewing account sees the menu; nothing in it that changes anything is enabled.
    const bool edit = CanEdit();
    for (QAction* a : menu->actions()) {
        const int mode = menu->ModeOf(a);
        if (mode >= 0)
            a->setEnabled(edit && (mode != cmActive || activeOk));
        else if (a->objectName() == "PUMAppSave" || a->objectName() == "PUMAppSaveAs" ||
                 a->objectName() == "PUMAppClose")
            a->setEnabled(edit);
    }
    TreePopupMenu = menu;
    return true;
}
QMenu* TMivoMain::PrepareAppPopup(int appIndex)
{
    if (appIndex < 0 || appIndex >= AppCount())
        return nullptr;
    if (TreeViewApps->topLevelItemCount() != AppCount())
        RebuildTree(true);
    PopupNode = TreeViewApps->topLevelItem(appIndex);
    return PrepareTreePopup() ? TreePopupMenu : nullptr;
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
            if (pos >= 0 && pos < AppCount() && CanEdit())
                (this->*handler)(AppAt(pos));
        });
    }
}

void TMivoMain::MMBtnFileClick()
{
    rebuildAppMenu(MMbtnSaveApp, &TMivoMain::saveItem);
    rebuildAppMenu(MMbtnSaveAppAs, &TMivoMain::saveAsItem);
    rebuildAppMenu(MMBtnCloseApp, &TMivoMain::closeItem);
    const bool any = AppCount() > 0 && CanEdit();
    for (QMenu* m : {MMbtnSaveApp, MMbtnSaveAppAs, MMBtnCloseApp})
        m->menuAction()->setEnabled(any);
    MMbtnSaveAll->setEnabled(any);
    MMbtnCloseAll->setEnabled(any);
    MMBtnFile->findChild<QAction*>("MMbtnLoadApp")->setEnabled(CanEdit());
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
    g->OnChangeCloseCombobox = [this](TStringGridComponents* grid, int, int row, TStringBox* box, bool& close) {
        TApp* app = rowApp(grid, row);
        const std::uint8_t mode = ParseMode(box->currentText().toStdString());
        close = mode <= cmStandby;
        if (app && close && CanEdit() && mode != app->ReqMode)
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
        FillGridDash(g);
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
        ShowRowStatus(g, row, IsAppStatusError(app->Status), IsAppStatusWarning(app->Status),
                      IsAppStatusInfo(app->Status), q(app->StatusText()));
    }
}

void TMivoMain::AddLog(const std::string& text)
{
    if (!MemoLog)
        return;
    const QString line = q(LogLineText(text, runtime().now()));
    MemoLog->appendPlainText(line);
    if (logFolder_.empty())
        return;
    // Each line goes to the day's file as it is written, so that a restart or
    // a crash keeps it.
    const QString name = q(DayLogFile());
    QDir().mkpath(QFileInfo(name).absolutePath());
    QFile f(name);
    const bool written = f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text) &&
                         f.write((line + '\n').toUtf8()) >= 0 && f.flush();
    if (!written && !dayLogFailed_)
        AddLogRaw("Ошибка доступа к файлу лога " + name.toStdString());
    dayLogFailed_ = !written;
}

void TMivoMain::AddLogRaw(const std::string& text) { MemoLog->appendPlainText(q(text)); }

std::string TMivoMain::DayLogFile() const { return logFolder_ + DayLogName(runtime().now()); }

void TMivoMain::LoadDayLog()
{
    const QString name = q(DayLogFile());
    QDir().mkpath(QFileInfo(name).absolutePath());
    QFile f(name);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        AddLogRaw("Ошибка доступа к файлу лога " + name.toStdString());
        return;
    }
    QString text = QString::fromUtf8(f.readAll());
    if (text.endsWith('\n'))
        text.chop(1);
    MemoLog->setPlainText(text);
    MemoLog->moveCursor(QTextCursor::End);
}

void TMivoMain::SaveDayLog()
{
    const QString name = q(DayLogFile());
    QDir().mkpath(QFileInfo(name).absolutePath());
    QFile f(name);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        f.write((MemoLog->toPlainText() + '\n').toUtf8()); // the next line is appended after it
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

// ---- Application page ----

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
    if (!PageAppComboboxReqMode->view()->isVisible())
        FillReqModeCombo(PageAppComboboxReqMode, *app);
    PageAppComboboxReqMode->setEnabled(CanEdit());
}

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
        g->SetCell(5, row, q(Kpi15Text(proc->kpipr)));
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
    FillReqModeCombo(box, *c);
}

// ---- Processor page ----

void TMivoMain::ShowProcPage()
{
    UpdateProcHeader();
    ShowProcTab(-1);
}

void TMivoMain::RefreshProcPage()
{
    UpdateProcHeader();
    RefreshProcTab();
}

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
    PageProcProgressBarKPI->setValue(static_cast<int>(std::clamp(proc->kpipr, -1e9, 1e9)));
    PageProcLabelCalcTime->setText(
        QString("Осталось %1 с.").arg(SecondsToNextCycle(proc, static_cast<std::uint32_t>(manager_->Timer()->interval()))));
    if (!PageProcComboboxReqMode->view()->isVisible())
        FillReqModeCombo(PageProcComboboxReqMode, *proc);
    PageProcLabelEstimation->setText(proc->EstimationMode ? "Режим оценки" : "");
}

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

void TMivoMain::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    ToggleProcSidePanel(2);
    for (TMivoPage* page : mainPages_)
        if (page)
            page->CloseSidePanel();
}

// ---- Navigation ----

void TMivoMain::ShowApp(TApp* app)
{
    manager_->SelectApp(app);
    ShowMainPage(pgApp);
}

void TMivoMain::ShowProc(TProc* proc)
{
    manager_->SelectProc(proc);
    ShowMainPage(pgProc);
}

void TMivoMain::ShowVarSet(TVarSet* vs)
{
    manager_->SelectVarSet(vs);
    ShowMainPage(pgVarSet);
}

void TMivoMain::ShowFormula(TEF* ef)
{
    manager_->SelectFormula(ef);
    ShowMainPage(pgEF);
}

void TMivoMain::ShowRuleSet(TRuleSet* rs)
{
    manager_->SelectRuleSet(rs);
    ShowMainPage(pgRS);
}

void TMivoMain::ShowScript(TScript* script)
{
    manager_->SelectScript(script);
    ShowMainPage(pgScript);
}

void TMivoMain::ShowVar(TVar* var)
{
    manager_->SelectVar(var);
    ShowMainPage(pgPV);
}

void TMivoMain::ShowFormulaVar(TVar* var, TEF* ef)
{
    manager_->SelectFormulaVar(var, ef);
    ShowMainPage(pgPV);
}

void TMivoMain::ShowVarSetVar(TVar* var, TVarSet* vs)
{
    manager_->SelectVarSetVar(var, vs);
    ShowMainPage(pgPV);
}

// The page of a history level; another code shows nothing new.
void TMivoMain::showLevelPage(std::uint8_t level)
{
    switch (level) {
    case lvl::Home:
        ShowMainPage(pgHome);
        break;
    case lvl::App:
        ShowMainPage(pgApp);
        break;
    case lvl::Proc:
        ShowMainPage(pgProc);
        break;
    case lvl::VarSet:
        ShowMainPage(pgVarSet);
        break;
    case lvl::Formula:
        ShowMainPage(pgEF);
        break;
    case lvl::RuleSet:
        ShowMainPage(pgRS);
        break;
    case lvl::Script:
        ShowMainPage(pgScript);
        break;
    case lvl::Var:
    case lvl::FormulaVar:
    case lvl::VarSetVar:
        ShowMainPage(pgPV);
        break;
    default:
        break;
    }
}

void TMivoMain::NavigateBack()
{
    if (manager_->CanGoBack())
        showLevelPage(manager_->GoBack());
    SyncTreeSelection();
}

void TMivoMain::NavigateForward()
{
    if (manager_->CanGoForward())
        showLevelPage(manager_->GoForward());
    SyncTreeSelection();
}

void TMivoMain::CrumbClick(int level)
{
    TMivoAppLCL& m = *manager_;
    const std::uint8_t current = m.CurrentLevel();
    switch (level) {
    case 0:
        m.SelectHome(false);
        ShowMainPage(pgApps);
        break;
    case 1:
        if (current == lvl::App || !m.CurApp)
            return;
        ShowApp(m.CurApp);
        break;
    case 2:
        if (current == lvl::Proc || !m.CurProc)
            return;
        ShowProc(m.CurProc);
        break;
    case 3:
        if (current == lvl::VarSetVar && m.CurVS)
            ShowVarSet(m.CurVS);
        else if (current == lvl::FormulaVar && m.CurEF)
            ShowFormula(m.CurEF);
        else if (current < lvl::VarSet || current > lvl::Var) {
            m.SelectHome(false);
            ShowMainPage(pgHome);
        }
        break;
    default:
        return;
    }
    SyncTreeSelection();
}

void TMivoMain::UpdateBreadcrumbs()
{
    const TMivoAppLCL& m = *manager_;
    const int c = m.CurrentCrumb();
    for (int i = 1; i < 5; ++i) {
        SBSEP[static_cast<std::size_t>(i - 1)]->setVisible(c >= i);
        SBLVL[static_cast<std::size_t>(i)]->setVisible(c >= i);
    }
    auto caption = [](QToolButton* b, const TMivoComponent* comp) { b->setText(comp ? q(comp->Name) : "None"); };
    if (c >= 1)
        caption(SBLVL[1], m.CurApp);
    if (c > 1)
        caption(SBLVL[2], m.CurProc);
    if (c > 2) {
        const TMivoComponent* third = nullptr;
        switch (m.CurrentLevel()) {
        case lvl::VarSet:
        case lvl::VarSetVar:
            third = m.CurVS;
            break;
        case lvl::Formula:
        case lvl::FormulaVar:
            third = m.CurEF;
            break;
        case lvl::RuleSet:
            third = m.CurRS;
            break;
        case lvl::Script:
            third = m.CurScript;
            break;
        default:
            break;
        }
        caption(SBLVL[3], third);
    }
    if (c > 3)
        caption(SBLVL[4], m.CurPV);
    ToolButtonBack->setEnabled(m.CanGoBack());
    ToolButtonForward->setEnabled(m.CanGoForward());
}

void TMivoMain::ComponentDeleted(const TMivoComponent& component)
{
    manager_->ForgetComponent(component);
    RebuildTree(true);
    ShowMainPage(CurrentPage());
}

// ---- Tree ----

TMivoComponent* TMivoMain::NodeComponent(const QTreeWidgetItem* node)
{
    return node ? reinterpret_cast<TMivoComponent*>(node->data(0, kComponentRole).value<quintptr>()) : nullptr;
}

int TMivoMain::TreeIcon(const QTreeWidgetItem* node)
{
    const QVariant v = node ? node->data(0, kIconRole) : QVariant();
    return v.isValid() ? v.toInt() : -1;
}

void TMivoMain::setTreeIcon(QTreeWidgetItem* node, int icon)
{
    if (icon < 0 || icon > 14)
        return;
    node->setData(0, kIconRole, icon);
    node->setIcon(0, treeImage(icon));
}

void TMivoMain::RebuildTree(bool expand)
{
    // The nodes go: nothing may keep one.
    PopupNode = nullptr;
    TreeSyncGuard = true;
    TreeViewApps->setUpdatesEnabled(false);
    TreeViewApps->clear();
    auto node = [](QTreeWidgetItem* parent, TMivoComponent& c) {
        auto* n = new QTreeWidgetItem(parent, {q(c.Name)});
        n->setData(0, kComponentRole, QVariant::fromValue(reinterpret_cast<quintptr>(&c)));
        return n;
    };
    for (std::int32_t i = 0; i < AppCount(); ++i) {
        TApp& app = AppAt(i);
        try {
            auto* appNode = new QTreeWidgetItem(TreeViewApps, {q(app.Name)});
            appNode->setData(0, kComponentRole, QVariant::fromValue(reinterpret_cast<quintptr>(&app)));
            for (auto& p : app.Procs) {
                try {
                    QTreeWidgetItem* procNode = node(appNode, *p);
                    auto members = [&](auto& list, const char* failure) {
                        for (auto& m : list) {
                            try {
                                node(procNode, *m);
                            } catch (const std::exception&) {
                                AddLog(failure + m->Name);
                            }
                        }
                    };
                    members(p->VarSets, "Ошибка обновления узла набора переменных ");
                    members(p->EFs, "Ошибка обновления узла косвенного измерения ");
                    members(p->Scripts, "Ошибка обновления узла скрипта ");
                    members(p->RuleSets, "Ошибка обновления узла наблора правил ");
                } catch (const std::exception&) {
                    AddLog("Ошибка обновления узла процессора " + p->Name);
                }
            }
        } catch (const std::exception&) {
            AddLog("Ошибка обновления узла приложения " + app.Name);
        }
    }
    TreeViewApps->setUpdatesEnabled(true);
    try {
        UpdateTreeIcons();
    } catch (const std::exception&) {
        AddLog("Ошибка обновления иконок на TreeViewApps");
    }
    if (expand)
        TreeViewApps->expandAll();
    TreeSyncGuard = false;
    SyncTreeSelection();
    // The timing chart lets go of a processor that is no longer loaded.
    if (DiagChart->Proc())
        DiagChart->ShowDiagnostics(DiagChart->Proc());
    if (CurrentPage() == pgApps)
        FillAppsGrid();
}

void TMivoMain::UpdateTreeIcons()
{
    for (int i = 0; i < TreeViewApps->topLevelItemCount(); ++i) {
        QTreeWidgetItem* appNode = TreeViewApps->topLevelItem(i);
        auto iconOf = [](int kind, const TMivoComponent* c) {
            const int col = c ? modeColumn(c->ActMode) : -1;
            return col < 0 ? -1 : kIcons[kind][col];
        };
        setTreeIcon(appNode, iconOf(0, NodeComponent(appNode)));
        for (int j = 0; j < appNode->childCount(); ++j) {
            QTreeWidgetItem* procNode = appNode->child(j);
            auto* proc = static_cast<TProc*>(NodeComponent(procNode));
            setTreeIcon(procNode, iconOf(1, proc));
            for (int k = 0; k < procNode->childCount(); ++k) {
                QTreeWidgetItem* m = procNode->child(k);
                setTreeIcon(m, iconOf(2 + memberKind(m, *proc), NodeComponent(m)));
            }
        }
    }
}

void TMivoMain::SyncTreeSelection()
{
    const TMivoAppLCL& m = *manager_;
    const TMivoComponent* target = nullptr;
    switch (m.CurrentLevel()) {
    case lvl::App:
        target = m.CurApp;
        break;
    case lvl::Proc:
    case lvl::Var:
        target = m.CurProc;
        break;
    case lvl::VarSet:
    case lvl::VarSetVar:
        target = m.CurVS;
        break;
    case lvl::Formula:
    case lvl::FormulaVar:
        target = m.CurEF;
        break;
    case lvl::RuleSet:
        target = m.CurRS;
        break;
    case lvl::Script:
        target = m.CurScript;
        break;
    default:
        break;
    }
    TreeSyncGuard = true;
    if (!target) {
        // No node is current, and none is picked when the tree takes the focus
        // (the first click into the window would open the first application).
        TreeViewApps->setCurrentItem(nullptr);
        TreeSyncGuard = false;
        return;
    }
    for (QTreeWidgetItemIterator it(TreeViewApps); *it; ++it) {
        if (NodeComponent(*it) == target) {
            TreeViewApps->setCurrentItem(*it);
            break;
        }
    }
    TreeSyncGuard = false;
}

void TMivoMain::OpenTreeNode(QTreeWidgetItem* node)
{
    TMivoComponent* c = NodeComponent(node);
    if (!c)
        return;
    if (c->ComponentType == ctApp) {
        for (std::int32_t i = 0; i < AppCount(); ++i)
            if (&AppAt(i) == c)
                ShowApp(&AppAt(i));
        return;
    }
    switch (nodeLevel(node)) {
    case 1:
        ShowProc(static_cast<TProc*>(c));
        break;
    case 2:
        switch (memberKind(node, *static_cast<TProc*>(NodeComponent(node->parent())))) {
        case 0:
            ShowVarSet(static_cast<TVarSet*>(c));
            break;
        case 1:
            ShowFormula(static_cast<TEF*>(c));
            break;
        case 2:
            ShowScript(static_cast<TScript*>(c));
            break;
        default:
            ShowRuleSet(static_cast<TRuleSet*>(c));
            break;
        }
        break;
    default:
        break;
    }
}

void TMivoMain::RequestModeFromPopup(int mode)
{
    if (!CanEdit())
        return;
    TMivoComponent* c = NodeComponent(PopupNode);
    if (c && nodeLevel(PopupNode) <= 3)
        c->SetReqMode(static_cast<TComponentMode>(mode));
}

void TMivoMain::closeEvent(QCloseEvent* event)
{
    if (manager_->CloseQuery())
        event->accept();
    else
        event->ignore();
}

} // namespace mivo
