#pragma once
// The main window: menus, the tree of applications with their mode icons and
// menus, the breadcrumb bar with back and forward, the page stack (home,
// applications, an application, a processor with its tabs, the component
// pages, the log) and the start-up and shut-down of the runtime.
#include <QMainWindow>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QComboBox;
class QDateTimeEdit;
class QProgressBar;
class QScrollArea;
class QTreeWidgetItem;
class QWidget;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QStackedWidget;
class QToolButton;
class QTreeWidget;

namespace mivo {

class TFormCompareApp;
class TFormUser;

class TApp;
class TDiagChart;
class TEF;
class TMivoAppLCL;
class TMivoComponent;
class TMivoPage;
class TModeMenu;
class TProc;
class TRuleSet;
class TScript;
class TStringGridComponents;
class TTrendsView;
class TVar;
class TVarSet;

// Tabs of PageControlProc, by index.
enum TProcTab : int { ptVarSets = 0, ptFormulas, ptTune, ptWatchdogs, ptServers, ptTrends, ptDiagnostics, ptCount };

// Pages of PageControlMain, by index.
enum TMainPage : int {
    pgHome = 0,
    pgApps,
    pgApp,
    pgProc,
    pgVarSet,
    pgEF,
    pgPV,
    pgRS,
    pgScript,
    pgLog,
    pgCount
};

class TMivoMain : public QMainWindow {
    Q_OBJECT
public:
    // Runs the start-up: the attribute tables from settingsFolder, the
    // runtime flag, the manager with its database in dataFolder, the banner.
    explicit TMivoMain(const std::string& dataFolder, const std::string& settingsFolder = "data/settings/");
    ~TMivoMain() override;

    TMivoAppLCL& Manager() { return *manager_; }

    // Appends "date time | text" to the log page.
    void AddLog(const std::string& text);
    void ShowMainPage(int page);
    void RefreshMainPage();
    void RefreshAfterTick();
    void RebuildTree(bool expand = true);
    int CurrentPage() const;

    // Only the editing account changes anything; every changing action asks here.
    bool CanEdit() const;

    // ---- Navigation: the selection with a history entry, then its page ----
    void ShowApp(TApp* app);
    void ShowProc(TProc* proc);
    void ShowVarSet(TVarSet* vs);
    void ShowFormula(TEF* ef);
    void ShowRuleSet(TRuleSet* rs);
    void ShowScript(TScript* script);
    void ShowVar(TVar* var);
    void ShowFormulaVar(TVar* var, TEF* ef);
    void ShowVarSetVar(TVar* var, TVarSet* vs);
    void NavigateBack();
    void NavigateForward();
    // The breadcrumbs 0 to 3 (the fourth does nothing).
    void CrumbClick(int level);
    void UpdateBreadcrumbs();
    // A component about to be freed: nothing of the window keeps it.
    void ComponentDeleted(const TMivoComponent& component);

    // ---- The tree ----
    void UpdateTreeIcons();
    void SyncTreeSelection();
    void OpenTreeNode(QTreeWidgetItem* node);
    bool PrepareTreePopup();
    // The node's icon number, or -1 before it has one.
    static int TreeIcon(const QTreeWidgetItem* node);
    static TMivoComponent* NodeComponent(const QTreeWidgetItem* node);
    // The mode items of the tree menus (1 Inactive, 2 Standby, 0 Active).
    void RequestModeFromPopup(int mode);
    QTreeWidgetItem* PopupNode = nullptr;
    bool TreeSyncGuard = false;

    // ---- Application and processor pages ----
    void ShowAppPage();
    void RefreshAppPage();
    void UpdateAppHeader();
    void FillProcGrid();
    void RefreshProcGrid();
    void ShowProcPage();
    void RefreshProcPage();
    void UpdateProcHeader();
    void ShowProcTab(int tab);
    void RefreshProcTab();
    // 1 opens, 2 closes, 0 toggles the processor page's button panel.
    void ToggleProcSidePanel(int state);
    bool ProcSidePanelOpen() const { return procPanelOpen_; }
    // The page object of a main page (4..8) or processor tab (0..4); null for a placeholder.
    TMivoPage* MainPageObject(int page) const;
    TMivoPage* ProcTabObject(int tab) const;

    // The archive export of the processor on show; the button stays disabled while unset.
    std::function<void(TProc&)> OnExportArchive;

    // The day's log file in the data folder's "logs": each log line is
    // appended to it, and at start-up today's file fills the log page, so a
    // restart keeps the day's log. Also loaded into the log page, saved from
    // it (failures ignored), and a line without the date.
    std::string DayLogFile() const;
    void LoadDayLog();
    void SaveDayLog();
    void AddLogRaw(const std::string& text);

    void FillAppsGrid();
    void RefreshAppsGrid();

    // Widgets the pages and tests reach by name as well.
    QPlainTextEdit* MemoHome = nullptr;
    QPlainTextEdit* MemoLog = nullptr;
    QStackedWidget* PageControlMain = nullptr;
    QStackedWidget* PageControlProc = nullptr;
    QTreeWidget* TreeViewApps = nullptr;
    TStringGridComponents* PageAppsGridApps = nullptr;
    QLabel* UserLabel = nullptr;
    QToolButton* SpeedButtonAlertOff = nullptr;
    TModeMenu* PopupMenuApp = nullptr;
    TModeMenu* PopupMenuProc = nullptr;
    TModeMenu* PopupMenuVS = nullptr;
    TModeMenu* PopupMenuEF = nullptr;
    TModeMenu* PopupMenuScript = nullptr;
    TModeMenu* PopupMenuRS = nullptr;
    TModeMenu* PopupMenuPV = nullptr;
    // The menu PrepareTreePopup chose last.
    QMenu* TreePopupMenu = nullptr;

    QWidget* PanelBarNavigation = nullptr;
    QToolButton* ToolButtonBack = nullptr;
    QToolButton* ToolButtonForward = nullptr;
    std::array<QToolButton*, 5> SBLVL{};
    std::array<QToolButton*, 4> SBSEP{};

    QLabel* PageAppLabelName = nullptr;
    QLabel* PageAppLabelStatus = nullptr;
    QLabel* PageAppLabelActMode = nullptr;
    QComboBox* PageAppComboboxReqMode = nullptr;
    TStringGridComponents* PageAppGridProc = nullptr;

    QLabel* PageProcLabelName = nullptr;
    QLabel* PageProcLabelStatus = nullptr;
    QLabel* PageProcLabelActMode = nullptr;
    QLabel* PageProcLabelKPI = nullptr;
    QProgressBar* PageProcProgressBarKPI = nullptr;
    QLabel* PageProcLabelCalcTime = nullptr;
    QComboBox* PageProcComboboxReqMode = nullptr;
    QLabel* PageProcLabelEstimation = nullptr;
    QWidget* PageProcPanelPageSB = nullptr;
    QScrollArea* PageProcScrollBoxSB = nullptr;
    QToolButton* PageProcSBClosePanel = nullptr;
    std::array<QToolButton*, ptCount> PageProcSB{}; // by tab
    QToolButton* PageProcSBSaveArchive = nullptr;
    TTrendsView* TrendsView = nullptr;
    TDiagChart* DiagChart = nullptr;
    QMenu* MMBtnFile = nullptr;
    QMenu* MMbtnSaveApp = nullptr;
    QMenu* MMbtnSaveAppAs = nullptr;
    QMenu* MMBtnCloseApp = nullptr;
    QAction* MMbtnSaveAll = nullptr;
    QAction* MMbtnCloseAll = nullptr;

    // The user label's click: the account dialog, and the label names the
    // account after a successful login.
    void UserLabelClick();
    // Start-up: the accounts file, or the two default accounts.
    void LoadAccounts();

    // The File menu's state as it opens.
    void MMBtnFileClick();
    // The application menu of a tree node, made ready for the node's
    // application; null for a node that is not an application.
    QMenu* PrepareAppPopup(int appIndex);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildMenus();
    void buildAppPopup();
    TModeMenu* buildModeMenu(const char* name, const char* header, bool standby);
    void buildNavigationBar(QWidget* parent);
    void buildAppPage();
    void buildProcPage();
    void reqModeComboChosen(QComboBox* box);
    void showLevelPage(std::uint8_t level);
    void setTreeIcon(QTreeWidgetItem* node, int icon);
    TApp* popupApp() const;
    void buildPages();
    void setupAppsGrid();
    void rebuildAppMenu(QMenu* menu, void (TMivoMain::*handler)(TApp&));
    void saveItem(TApp& app);
    void saveAsItem(TApp& app);
    void closeItem(TApp& app);

    std::unique_ptr<TMivoAppLCL> manager_;
    std::array<TMivoPage*, pgCount> mainPages_{};
    std::array<TMivoPage*, ptCount> procTabs_{};
    bool procPanelOpen_ = true;
    TFormUser* formUser_ = nullptr;
    TFormCompareApp* formCompare_ = nullptr;
    std::string logFolder_;
    bool dayLogFailed_ = false; // said once, not on every line
};

// Date and time with seconds, day first: "dd.MM.yyyy HH:mm:ss".
void SetupTimePicker(QDateTimeEdit* picker);

// The main window of the run, set at start-up; null before and after.
TMivoMain* MainWindow();

} // namespace mivo
