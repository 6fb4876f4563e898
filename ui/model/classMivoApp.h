#pragma once
// The application manager without widgets: loads, registers, saves and
// closes applications, drives every loaded application once per tick and
// writes the history. Dialogs and the window are reached through virtual
// hooks; the defaults run without a display (nothing asks, every question is
// answered by Answer, and every text is recorded in Shown).
#include "core/mcComponent.h"
#include "storage/classTrends.h"
#include "ui/model/unitUsersPasswords.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mivo {

class TApp;
struct TAppFileRead;
class TEF;
class TMivoAppFileC;
class TMivoDatabase;
class TOPCServer;
class TProc;
class TRuleSet;
class TScript;
class TTune;
class TVar;
class TVarSet;

// Texts of the manager and the driver.
namespace desk {
inline constexpr const char* kNoWatchdog = "У процессора (%s) приложения (%s) отстутсвует сторожевой таймер!";
inline constexpr const char* kHistoryFailed =
    "Ошибка при записи в базу данных приложения %s.Приложение остановлено. \n\r";
inline constexpr const char* kStepFailed = "Ошибка при при выполнении приложения %s.Приложение остановлено. \n\r";
inline constexpr const char* kLoadFailed = "Ошибка загрузки: ";
inline constexpr const char* kFileMissing = "Не найден загружаемый файл!";
inline constexpr const char* kUnknownExtension = "Файл имеет неизвестное разрешение. Продолжить загрузку?";
inline constexpr const char* kLoadBusy = "Файл %s не загружен: ещё загружается файл %s";
inline constexpr const char* kLoadAbandoned = "Загрузка файла %s прервана: программа закрывается";
inline constexpr const char* kInactiveWord = "\"Неактивно\"";
} // namespace desk

// One step of the window's navigation history.
struct TMivoLVL {
    std::uint8_t Level = 0;              // 0 home, 10 application, 20 processor, 30..33, 40..42
    TMivoComponent* Component = nullptr; // null for home
    TMivoComponent* Via = nullptr;       // the formula or set a variable was opened from
};

// Navigation levels.
namespace lvl {
inline constexpr std::uint8_t Home = 0, App = 10, Proc = 20, VarSet = 30, Formula = 31, RuleSet = 32, Script = 33,
                              Var = 40, FormulaVar = 41, VarSetVar = 42;
} // namespace lvl

// Kinds of the message dialogs.
enum class TDeskDialog { Error, Confirm, Warning, WarningOkCancel, Message, Info };

// One text shown to the operator (or recorded without a display).
struct TDeskShown {
    TDeskDialog Kind;
    std::string Text;
};

class TMivoApp {
public:
    // The database "localStorage.db" is opened (or made) in dataFolder, by
    // default the folder "data/" beside the executable. Raises EMivoError
    // when it cannot be opened.
    explicit TMivoApp(const std::string& dataFolder = DefaultDataFolder());
    virtual ~TMivoApp();
    TMivoApp(const TMivoApp&) = delete;
    TMivoApp& operator=(const TMivoApp&) = delete;

    static std::string DefaultDataFolder();

    // ---- Current selections of the window; none refers to a closed application ----
    TRuleSet* CurRS = nullptr;
    TVarSet* CurVS = nullptr;
    TVar* CurPV = nullptr;
    TEF* CurEF = nullptr;
    TProc* CurProc = nullptr;
    TApp* CurApp = nullptr;
    TScript* CurScript = nullptr;
    TTune* CurTune = nullptr;
    TOPCServer* CurServer = nullptr;
    std::int32_t HistoryIndex = 0;

    // ---- Navigation: the selections and their history (newest first, at most 10) ----
    static constexpr std::size_t MaxHistory = 10;
    std::vector<TMivoLVL> History;
    void SelectHome(bool noPush);
    void SelectApp(TApp* app, bool noPush = false);
    void SelectProc(TProc* proc, bool noPush = false);
    void SelectVarSet(TVarSet* vs, bool noPush = false);
    void SelectFormula(TEF* ef, bool noPush = false);
    void SelectRuleSet(TRuleSet* rs, bool noPush = false);
    void SelectScript(TScript* script, bool noPush = false);
    void SelectVar(TVar* var, bool noPush = false);
    void SelectFormulaVar(TVar* var, TEF* ef, bool noPush = false);
    void SelectVarSetVar(TVar* var, TVarSet* vs, bool noPush = false);
    void PushLevel(const TMivoLVL& entry);
    bool CanGoBack() const;
    bool CanGoForward() const;
    std::uint8_t CurrentLevel() const;
    std::uint8_t CurrentCrumb() const { return CurrentLevel() / 10; }
    std::uint8_t GoBack();
    std::uint8_t GoForward();
    void ReselectCurrent();
    static TMivoLVL MakeLevelEntry(std::uint8_t code, TMivoComponent* component, TMivoComponent* via = nullptr);
    // A component about to be freed (with everything below it): the
    // selections and history entries that reach it are dropped.
    void ForgetComponent(const TMivoComponent& component);

    // The accounts; only the editing account, after a login, may change anything.
    TMivoUserBase Users;
    bool CanEdit() const { return Users.CanEdit(); }

    // Asked during a load when the database knows an application of the same
    // name; clearing cont declines the load. Not set: the load goes on.
    std::function<void(TMivoApp& sender, TApp& loaded, TApp& stored, bool& cont)> OnCompareApp;

    // Colours of the configuration grid's cell kinds; nothing sets them.
    std::array<std::uint32_t, 16> TuneColors{};

    // The trend pages of every loaded processor; the application file fills them.
    TTrendsList TrendsList;
    std::unique_ptr<TMivoAppFileC> AppFile;
    std::unique_ptr<TMivoDatabase> Database;

    // ---- Applications ----
    // Reads the file into a new application, registers it and installs its
    // events. A load that fails or is declined at any step leaves nothing.
    // The file is read and parsed on a thread of its own while the cycle
    // goes on (WaitForRead); the application is built from it, checked and
    // registered here. A load asked for while another's file is being read
    // is refused (LoadError says why); one abandoned meanwhile loads nothing.
    virtual bool LoadApp(const std::string& fileName);
    // A load's file is being read, or has been and waits for its turn
    // (ReadDone).
    bool Reading() const { return reading_ != nullptr; }
    bool ReadDone() const;
    // The load whose file is being read gives up (the program closes): its
    // reader stops, and nothing of the file is loaded.
    void AbandonLoad();
    // Why the last LoadApp failed (the file, the place and the cause); empty
    // after a load that succeeded or was declined.
    std::string LoadError;
    virtual bool SaveApp(TApp& app);
    // False when the folder does not exist or the file could not be written
    // (the old file is then kept); LastSaveError says why.
    virtual bool SaveAppAs(TApp& app, const std::string& fileName);
    std::string LastSaveError;
    // Holds the processor's history rows for the store to write with the
    // others (Database->WriteDueHistory at the end of each pass); every
    // processor's OnCycleDone.
    virtual void ProcCycleDone(TProc& proc);
    // Frees the application at the index with its pending edits and trend
    // pages; false for an index outside the list. The mode is not checked.
    bool CloseApp(std::int32_t index);
    void StopAllApps();
    bool AllAppsInactive() const;
    TTrends* FindTrends(const TProc* proc) const;
    // Steps of a load on the application last added: registration (after the
    // compare hook) and the processor events; false when declined.
    bool FinishLoad(TApp& app);
    bool CompareAndRegister(TApp& app);
    TTrends& AddTrends(TProc* proc);
    // Frees the processor's trend pages (matched by Order and "procid"); false when it has none.
    bool RemoveTrends(const TProc* proc);
    // An application of that name is loaded (Latin letters compared in lower case).
    bool IsAppLoaded(const std::string& name) const;

    // ---- Commands of the File menu and the tree ----
    // The checks of the open-file dialog on a chosen name, then the load,
    // its log line, the tree and the page; a load that failed is shown with
    // its reason. The command line goes this way too.
    bool LoadCommand(const std::string& fileName);
    // LoadApp with the errors that reach it shown.
    bool LoadAppReported(const std::string& fileName);
    // Saves under the application's own file name; a failure is shown.
    bool SaveCommand(TApp* app);
    // Save as with the dialog's name; the first filter ("*.json") gives the
    // name the extension ".json".
    bool SaveAsCommand(TApp* app, const std::string& fileName, bool jsonFilter);
    void SaveAllCommand();
    void CloseCommand(TApp& app);
    void CloseAllCommand();
    void EmergencyStopCommand();
    bool SaveAllApps();
    void CloseAllApps();
    void EmergencyStop();
    // The window may close: asks when all applications are inactive, refuses otherwise.
    bool CloseQuery();

    // ---- The cycle ----
    // One pass over all applications in list order.
    void ExecuteApps();
    // The timer's tick: the pass and the window's refresh; the messages the
    // pass raised are shown after it, outside the pass (PostMessages). A
    // tick that arrives while a pass runs (only a question asked inside the
    // pass lets one in) is skipped. Never raises.
    void TimerTick();
    bool TickRunning() const { return inTick_; }
    std::int32_t SkippedTicks() const { return skippedTicks_; }
    bool TimerEnabled() const { return timerEnabled_; }

    // ---- Messages ----
    // Log line; the desktop appends it to the log memo. One line: control
    // characters show as \xNN.
    virtual void AddLog(const std::string& text);
    // A modal dialog; true for OK. A message raised inside a pass, or while
    // any box of the program is open, waits its turn and is shown once.
    bool Show(TDeskDialog kind, const std::string& text);
    // Shows the waiting messages one after another; does nothing while a
    // pass runs or while a box is open (they are shown when it closes).
    void ShowPendingMessages();
    // A box of the program is open: one of these messages or any other.
    bool MessageOpen() const { return showing_ || OtherBoxOpen(); }
    void ShowError(const std::string& text) { Show(TDeskDialog::Error, text); }
    bool AskConfirm(const std::string& text) { return Show(TDeskDialog::Confirm, text); }
    // Headless: every text shown, every line logged, and the answer to questions.
    std::vector<TDeskShown> Shown;
    std::vector<std::string> Log;
    std::function<bool(const TDeskShown&)> Answer;

protected:
    // The dialog itself; the default records it and asks Answer (true when unset).
    virtual bool ShowDialog(TDeskDialog kind, const std::string& text);
    // Window hooks; the defaults do nothing.
    virtual void EnableTimer() { timerEnabled_ = true; }
    virtual void RefreshAfterTick() {}
    virtual void RebuildTree() {}
    virtual void ShowMainPage(int) {}
    virtual int CurrentPage() const { return 0; }
    // Takes the window home with a history entry; the desktop also shows the home page.
    virtual void SelectHome();

    // Runs while a load's file is read on a thread of its own, until
    // ReadDone or LoadAbandoned; false to abandon the load. The desktop
    // runs its event loop meanwhile, so that the timer goes on ticking. The
    // default waits for the reading thread.
    virtual bool WaitForRead() { return true; }
    // Called on the reading thread once the read is done, and by
    // AbandonLoad: the wait looks again. Must be safe on any thread.
    virtual void WakeReadWait() {}
    bool LoadAbandoned() const;

    // Has the waiting messages shown: headless at once, the desktop from
    // the event loop, so that the timer is free while a box is open.
    virtual void PostMessages();
    // A box not opened by Show is open (a dialog's own box); the desktop
    // calls PostMessages when such a box closes.
    virtual bool OtherBoxOpen() const { return false; }
    bool MessagesWaiting() const { return !pending_.empty(); }

private:
    struct TLoadRead;
    // Reads the file beside the cycle into read; false when the load was
    // abandoned meanwhile.
    bool readFile(const std::string& fileName, TAppFileRead& read);
    TLoadRead* reading_ = nullptr;
    void warnStopped(const std::string& text);
    void setSelections(TApp* app, TProc* proc);
    void dropHistoryOf(const TMivoComponent& component);
    void discardLoaded(TApp* app);
    void forgetApp(const TApp& app);
    void uninstall();
    bool inTick_ = false;
    bool showing_ = false;
    bool timerEnabled_ = false;
    std::int32_t skippedTicks_ = 0;
    std::vector<TDeskShown> pending_;
};

// Fills a "%s" format with the texts in order.
std::string FormatS(const std::string& format, std::initializer_list<std::string> args);

} // namespace mivo
