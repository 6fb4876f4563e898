#pragma once
// The main window: menus, the tree of applications, the page stack (home,
// applications, the component pages later work fills, the log) and the
// start-up and shut-down of the runtime.
#include <QMainWindow>

#include <memory>
#include <string>

class QDateTimeEdit;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QStackedWidget;
class QToolButton;
class QTreeWidget;

namespace mivo {

class TApp;
class TMivoAppLCL;
class TStringGridComponents;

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
    void RebuildTree();
    int CurrentPage() const;

    // The day's log file under the executable's folder: loaded into the log
    // page, saved from it (failures ignored), and a line without the date.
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
    QMenu* PopupMenuApp = nullptr;
    QMenu* MMBtnFile = nullptr;
    QMenu* MMbtnSaveApp = nullptr;
    QMenu* MMbtnSaveAppAs = nullptr;
    QMenu* MMBtnCloseApp = nullptr;
    QAction* MMbtnSaveAll = nullptr;
    QAction* MMbtnCloseAll = nullptr;

    // The File menu's state as it opens.
    void MMBtnFileClick();
    // The application menu of a tree node, made ready for the node's
    // application; null for a node that is not an application.
    QMenu* PrepareAppPopup(int appIndex);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    void buildAppPopup();
    TApp* popupApp_ = nullptr;
    void buildPages();
    void setupAppsGrid();
    void rebuildAppMenu(QMenu* menu, void (TMivoMain::*handler)(TApp&));
    void saveItem(TApp& app);
    void saveAsItem(TApp& app);
    void closeItem(TApp& app);

    std::unique_ptr<TMivoAppLCL> manager_;
};

// Date and time with seconds, day first: "dd.MM.yyyy HH:mm:ss".
void SetupTimePicker(QDateTimeEdit* picker);

// The main window of the run, set at start-up; null before and after.
TMivoMain* MainWindow();

} // namespace mivo
