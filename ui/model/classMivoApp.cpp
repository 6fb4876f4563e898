/*
 * Implements the headless application manager, which installs itself into the runtime's log,
 * message and EF-bias callbacks and removes them again in its destructor. A load reads the file on
 * a reader thread, builds the application through AppFile, checks and registers it with Database,
 * and installs processor events that clearEvents removes before any application is deleted. Show
 * either opens a dialog at once or queues the text in pending_ for ShowPendingMessages, depending
 * on the flags inTick_ and showing_, which the timer tick and the queue loop also set. reading_ is
 * non-null only while readFile runs, and it blocks a second load meanwhile.
 */
#include "ui/model/classMivoApp.h"

#include "calc/mcRules.h"
#include "calc/mcScript.h"
#include "calc/mcTune.h"
#include "calc/uTuneEdit.h"
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcEF.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "core/uThreadGroup.h"
#include "core/uUtils.h"
#include "storage/mcFile.h"
#include "storage/uDatabase.h"
#include "storage/uFileC.h"
#include "ui/model/ClassMivoLog.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

namespace mivo {

namespace fs = std::filesystem;

// Each "%s" takes the next argument in order. Once the arguments run out, any further "%s" is
// copied as written, and surplus arguments are ignored. Example: FormatS("%s of %s", {"a"}) gives
// "a of %s".
std::string FormatS(const std::string& format, std::initializer_list<std::string> args)
{
    std::string out;
    auto arg = args.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size() && format[i + 1] == 's' && arg != args.end()) {
            out += *arg++;
            ++i;
        } else {
            out.push_back(format[i]);
        }
    }
    return out;
}

namespace {

// Matches by address, not by name. A result of -1 means the object is not in the runtime's list.
std::int32_t indexOfApp(const TApp& app)
{
    for (std::int32_t i = 0; i < AppCount(); ++i)
        if (&AppAt(i) == &app)
            return i;
    return -1;
}

// These callbacks capture the manager and its database. Clearing them leaves the processors with
// no way to reach either.
void clearEvents(TApp& app)
{
    for (auto& p : app.Procs) {
        p->OnCycleDone = nullptr;
        p->OnHistoryQuery = nullptr;
    }
}

} // namespace

std::string TMivoApp::DefaultDataFolder() { return ExeFolder() + "data/"; }

TMivoApp::TMivoApp(const std::string& dataFolder)
    : AppFile(std::make_unique<TMivoAppFileC>(TrendsList)),
      Database(std::make_unique<TMivoDatabase>(dataFolder, "localStorage.db"))
{
    Runtime& rt = runtime();
    rt.addLog = [this](const std::string& s) { AddLog(s); };
    rt.showMessage = [this](const std::string& s) { Show(TDeskDialog::Message, s); };
    // The lambda holds a raw pointer to the database. uninstall, run in the destructor body,
    // clears it before the Database member is destroyed.
    TMivoDatabase* db = Database.get();
    rt.getEFBias = [db](std::int32_t ef, std::int32_t out, TDateTime t) { return db->GetEFBias(ef, out, t); };
}

TMivoApp::~TMivoApp()
{
    timerEnabled_ = false;
    uninstall();
}

void TMivoApp::uninstall()
{
    // The applications outlive the manager: nothing of theirs may call it.
    for (auto& app : runtime().Apps)
        if (app)
            clearEvents(*app);
    Runtime& rt = runtime();
    rt.addLog = nullptr;
    rt.showMessage = nullptr;
    rt.getEFBias = nullptr;
}

// ---- Messages ----

void TMivoApp::AddLog(const std::string& text) { Log.push_back(OneLineText(text)); }

bool TMivoApp::Show(TDeskDialog kind, const std::string& text)
{
    // Questions need their answer now, so they are never queued, even inside a pass. Only the
    // other kinds wait, and a queued one reports true.
    const bool question = kind == TDeskDialog::Confirm || kind == TDeskDialog::WarningOkCancel;
    if (!question && (inTick_ || MessageOpen())) {
        // A pass never waits on a dialog, and one box is open at a time: the
        // text waits its turn.
        pending_.push_back({kind, text});
        return true;
    }
    // While this box is open, what the cycle raises waits for it.
    const bool outer = showing_;
    showing_ = true;
    bool answer = false;
    try {
        answer = ShowDialog(kind, text);
    } catch (...) {
        showing_ = outer;
        throw;
    }
    showing_ = outer;
    // Only the outermost box flushes the queue once it closes.
    if (!showing_ && !pending_.empty())
        PostMessages();
    return answer;
}

bool TMivoApp::ShowDialog(TDeskDialog kind, const std::string& text)
{
    // The headless default records every text. Without Answer set, every question counts as OK.
    Shown.push_back({kind, text});
    return Answer ? Answer(Shown.back()) : true;
}

void TMivoApp::PostMessages() { ShowPendingMessages(); }

void TMivoApp::ShowPendingMessages()
{
    // Called again while a box is open (a tick under it raised more), it
    // leaves the texts to the loop below, which shows them in turn.
    if (inTick_ || MessageOpen())
        return;
    // showing_ stays set through the loop, so a Show issued from inside a shown dialog queues its
    // text rather than opening a second box. The loop also halts while another box is open,
    // leaving the rest for when it closes.
    showing_ = true;
    while (!pending_.empty() && !OtherBoxOpen()) {
        // The front entry is copied and removed before it is shown, so texts pushed meanwhile only
        // join the back. The order stays first in, first out.
        const TDeskShown m = pending_.front();
        pending_.erase(pending_.begin());
        try {
            ShowDialog(m.Kind, m.Text);
        } catch (...) {
            // A box that could not be shown leaves its text in the log.
            try {
                AddLog(m.Text);
            } catch (...) {
            }
        }
    }
    showing_ = false;
}

// ---- Loading ----

// A load's file on its way from the reading thread.
struct TMivoApp::TLoadRead {
    std::string FileName;
    TAppFileRead Result;
    // Done is written by the reader thread and read on the manager's side through ReadDone, hence
    // atomic. Stop travels the other way, as the pointer handed to ReadAppFile.
    std::atomic<bool> Done{false};
    std::atomic<bool> Stop{false}; // the reader ends within moments
    // A plain bool, set by AbandonLoad and readFile and never by the reader.
    bool Abandoned = false;
};

bool TMivoApp::ReadDone() const { return reading_ && reading_->Done; }

bool TMivoApp::LoadAbandoned() const { return reading_ && reading_->Abandoned; }

void TMivoApp::AbandonLoad()
{
    if (!reading_)
        return;
    reading_->Abandoned = true;
    reading_->Stop = true;
    WakeReadWait();
}

bool TMivoApp::readFile(const std::string& fileName, TAppFileRead& read)
{
    // job lives in this frame and reading_ points at it only while readFile runs. The lambda
    // captures it by reference, and it is declared before thread, so it outlives the reader.
    TLoadRead job;
    job.FileName = fileName;
    reading_ = &job;
    // Whatever way this ends, the reader is told to stop and is joined
    // (the group's destructor), and no read is left pending.
    struct Finish {
        TMivoApp& manager;
        TLoadRead& job;
        ~Finish()
        {
            job.Stop = true;
            manager.reading_ = nullptr;
        }
    };
    TThreadGroup thread;
    // finish is declared after thread, so it is destroyed first. Stop is set and reading_ cleared
    // before the group's destructor joins the reader.
    const Finish finish{*this, job};
    // The reader touches nothing but its own document.
    const bool started = thread.TryStart([this, &job] {
        // When the processor is short, the cycle's thread goes first.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
        // Stop lets ReadAppFile end early once the load is abandoned.
        job.Result = ReadAppFile(job.FileName, &job.Stop);
        // Done is set only after Result is fully written, so whoever sees Done may take Result.
        job.Done = true;
        WakeReadWait();
    });
    if (!started) {
        // No thread to be had: the file is read here, holding the cycle.
        job.Result = ReadAppFile(fileName);
        job.Done = true;
    } else if (!WaitForRead()) {
        job.Abandoned = true;
    }
    // Setting Stop before Join makes an abandoned reader end quickly instead of reading the whole
    // file.
    if (job.Abandoned)
        job.Stop = true;
    // The join comes before Result is moved, so the reader can no longer be writing it.
    thread.Join();
    if (job.Abandoned)
        return false;
    read = std::move(job.Result);
    return true;
}

bool TMivoApp::LoadApp(const std::string& fileName)
{
    LoadError.clear();
    std::error_code ec;
    // A path that is not a regular file fails quietly, with LoadError left empty.
    if (!fs::is_regular_file(fileName, ec))
        return false;
    // reading_ stays set through the whole read, including while WaitForRead runs the desktop's
    // event loop, so a second load arriving then is refused here.
    if (reading_) {
        LoadError = FormatS(desk::kLoadBusy, {fileName, reading_->FileName});
        return false;
    }
    // The reader's reasons name the file; others get it in front.
    const std::string failed = "Ошибка загрузки файла " + fileName;
    TApp* app = nullptr;
    try {
        TAppFileRead read;
        // An abandoned read returns false with LoadError left empty and only a log line.
        if (!readFile(fileName, read)) {
            AddLog(FormatS(desk::kLoadAbandoned, {fileName}));
            return false;
        }
        // Returns the new application's index, negative on failure. Its messages are logged either
        // way.
        const std::int32_t index = AppFile->LoadFromRead(read, fileName);
        for (const std::string& line : AppFile->LoadMessages)
            AddLog(line);
        if (index < 0) {
            if (!AppFile->LastError.empty())
                AddLog(AppFile->LastError);
            LoadError = AppFile->LastError.empty() ? failed : AppFile->LastError;
            return false;
        }
        // The pointer is kept so that a later refusal or exception can discard the half-loaded
        // application.
        app = &AppAt(index);
        for (auto& p : app->Procs)
            if (p->GetWDServerID() < 0)
                AddLog(FormatS(desk::kNoWatchdog, {p->Name, app->Name}));
        // A load declined by the compare hook is discarded without setting LoadError.
        if (!FinishLoad(*app)) {
            discardLoaded(app);
            return false;
        }
        // Tune edits are added only once the load has fully succeeded, so a discarded application
        // never leaves edits behind.
        for (auto& p : app->Procs)
            for (auto& t : p->Tunes)
                AddTuneEdit(*t);
        return true;
    } catch (const std::exception& e) {
        AddLog(e.what());
        LoadError = failed + ": " + e.what();
        // app is still null when the failure came before the application existed, and
        // discardLoaded then does nothing.
        discardLoaded(app);
        return false;
    } catch (...) {
        discardLoaded(app);
        throw;
    }
}

void TMivoApp::discardLoaded(TApp* app)
{
    if (!app)
        return;
    // Looked up again by address. If it is no longer in the list, there is nothing to free.
    const std::int32_t index = indexOfApp(*app);
    if (index < 0)
        return;
    // Selections, trend pages and events are dropped before DeleteApp frees the application they
    // point into.
    forgetApp(*app);
    clearEvents(*app);
    DeleteApp(index); // its processors drop their pending edits as they go
}

bool TMivoApp::FinishLoad(TApp& app)
{
    const bool ok = CompareAndRegister(app);
    if (ok) {
        TMivoDatabase* db = Database.get();
        for (auto& p : app.Procs) {
            // Events are installed only after registration succeeded. OnCycleDone captures the
            // manager, which clearEvents later undoes.
            p->OnCycleDone = [this](TProc& proc) { ProcCycleDone(proc); };
            p->OnHistoryQuery = [db](std::int32_t id, const std::string& attr, std::uint8_t mode, TDateTime from,
                                     TDateTime to) { return db->QueryHistory(id, attr, mode, from, to); };
        }
    }
    return ok;
}

bool TMivoApp::CompareAndRegister(TApp& app)
{
    // Two loaded applications of one name would share one history: refused
    // before the store's data of that name is shown, let alone taken.
    if (const TApp* other = FindLoadedAppClash(app))
        throw EMivoError("приложение «" + app.Name + "» и загруженное приложение «" + other->Name +
                         "» получили бы одну историю: " + HistoryKeyAgreement(app.Name, other->Name) +
                         "; дайте загружаемому приложению в файле другое имя (ключ \"Name\")");
    // stored exists only for the hook and is freed before registering.
    std::unique_ptr<TApp> stored;
    try {
        stored = Database->FindStoredApp(app);
    } catch (...) {
        // A failed lookup counts as an application the database does not know.
        stored.reset();
    }
    bool cont = true;
    // With no stored match or no hook, cont stays true and the application is registered.
    if (stored && OnCompareApp)
        OnCompareApp(*this, app, *stored, cont);
    stored.reset();
    if (cont)
        Database->RegisterApp(app);
    return cont;
}

bool TMivoApp::LoadAppReported(const std::string& fileName)
{
    bool ok = false;
    try {
        ok = LoadApp(fileName);
    } catch (const std::exception& e) {
        ShowError(desk::kLoadFailed + std::string(e.what()));
        ok = false;
    }
    // Only the first successful load starts the timer. Later loads leave it running.
    if (ok && AppCount() > 0 && !timerEnabled_)
        EnableTimer();
    return ok;
}

bool TMivoApp::LoadCommand(const std::string& fileName)
{
    // A name without ".json" asks first, and declining returns false with nothing shown.
    if (fs::path(fileName).extension() != ".json" && !AskConfirm(desk::kUnknownExtension))
        return false;
    std::error_code ec;
    if (!fs::is_regular_file(fileName, ec)) {
        ShowError(desk::kFileMissing);
        return false;
    }
    const bool ok = LoadAppReported(fileName);
    // The log has the reason too; the person who asked for the load sees it here.
    if (!ok && !LoadError.empty())
        ShowError(LoadError);
    if (ok && AppCount() > 0) {
        // The log line names the last application in the list.
        AddLog("Загружено приложение " + AppAt(AppCount() - 1).Name);
        RebuildTree();
        ShowMainPage(CurrentPage());
    }
    return ok;
}

// ---- Saving ----

bool TMivoApp::SaveApp(TApp& app) { return SaveAppAs(app, app.filestr); }

bool TMivoApp::SaveAppAs(TApp& app, const std::string& fileName)
{
    LastSaveError.clear();
    if (fileName.empty()) {
        LastSaveError = "не задано имя файла";
        return false;
    }
    // A bare file name has an empty parent, which is checked as the current folder.
    const fs::path folder = fs::path(fileName).parent_path();
    std::error_code ec;
    if (!fs::is_directory(folder.empty() ? fs::path(".") : folder, ec)) {
        LastSaveError = "папка " + folder.string() + " не существует";
        return false;
    }
    // SaveToFile works by list index, so an application no longer in the list cannot be saved.
    const std::int32_t index = indexOfApp(app);
    if (index < 0) {
        LastSaveError = "приложение не загружено";
        return false;
    }
    try {
        if (!AppFile->SaveToFile(index, fileName)) {
            LastSaveError = AppFile->LastError;
            return false;
        }
    } catch (const std::exception& e) {
        LastSaveError = e.what();
        return false;
    }
    // filestr changes only after a successful write, to the name that JsonFileName derives.
    app.filestr = TMivoAppFile::JsonFileName(fileName);
    return true;
}

bool TMivoApp::SaveCommand(TApp* app)
{
    if (!app)
        return false;
    if (SaveApp(*app))
        return true;
    ShowError("Приложение " + app->Name + " не сохранено: " + LastSaveError);
    return false;
}

bool TMivoApp::SaveAsCommand(TApp* app, const std::string& fileName, bool jsonFilter)
{
    if (!app)
        return false;
    std::string name = fileName;
    if (jsonFilter)
        name = fs::path(name).replace_extension(".json").string();
    if (!SaveAppAs(*app, name)) {
        ShowError("Приложение " + app->Name + " не сохранено: " + LastSaveError);
        return false;
    }
    return true;
}

bool TMivoApp::SaveAllApps()
{
    bool all = true;
    for (std::int32_t i = 0; i < AppCount(); ++i)
        all = SaveCommand(&AppAt(i)) && all;
    return all;
}

void TMivoApp::SaveAllCommand()
{
    if (SaveAllApps())
        AddLog("Все приложения сохранены");
}

// ---- Closing ----

void TMivoApp::SelectHome() { SelectHome(false); }

void TMivoApp::forgetApp(const TApp& app)
{
    ForgetComponent(app);
    TrendsList.RemoveTrendsOf(app);
}

bool TMivoApp::CloseApp(std::int32_t index)
{
    if (index < 0 || index >= AppCount())
        return false;
    TApp& app = AppAt(index);
    // The window leaves the application before its objects are freed.
    if (&app == CurApp)
        SelectHome();
    forgetApp(app);
    // Pending tune edits are removed while the tunes still exist.
    for (auto& p : app.Procs)
        for (auto& t : p->Tunes)
            RemoveTuneEdit(*t);
    clearEvents(app);
    DeleteApp(index);
    return true;
}

void TMivoApp::CloseCommand(TApp& app)
{
    // The name is copied because the application is freed by CloseApp but its name is still used
    // afterwards.
    const std::string name = app.Name;
    if (!Show(TDeskDialog::WarningOkCancel, "Закрыть приложение " + name + "?"))
        return;
    if (app.ActMode != cmInactive) {
        Show(TDeskDialog::Warning,
             "Необходимо перевести приложение " + name + " в режим " + std::string(desk::kInactiveWord));
        return;
    }
    // The main page moves away from the application first, while it still exists.
    if (&app == CurApp)
        ShowMainPage(0);
    // indexOfApp gives -1 for an application not in the list, and CloseApp then refuses.
    if (!CloseApp(indexOfApp(app)))
        return;
    RebuildTree();
    ShowMainPage(AppCount() > 0 ? CurrentPage() : 0);
    AddLog("Выгружено приложение " + name);
    Show(TDeskDialog::Message, "Приложение " + name + " закрыто!");
}

void TMivoApp::CloseAllApps()
{
    // Walking backwards means deleting index i leaves the indices still to visit unchanged.
    for (std::int32_t i = AppCount() - 1; i >= 0; --i) {
        TApp& app = AppAt(i);
        const std::string name = app.Name;
        if (app.ActMode != cmInactive) {
            AddLog("Предупреждение: приложение " + name + " не закрыто. Требуется перевести его в режим " +
                   desk::kInactiveWord);
            continue;
        }
        try {
            // A failure to close one application is logged, and the loop goes on with the next.
            CloseApp(i);
        } catch (const std::exception&) {
            AddLog("Ошибка при закрытии приложения " + name);
        }
    }
    RebuildTree();
}

void TMivoApp::CloseAllCommand()
{
    if (!Show(TDeskDialog::WarningOkCancel, "Закрыть все приложения?"))
        return;
    CloseAllApps();
    ShowMainPage(0);
    if (AppCount() == 0) {
        AddLog("Все приложения выгружены");
        Show(TDeskDialog::Message, "Все приложения закрыты!");
    } else {
        Show(TDeskDialog::Message, "Не все приложения закрыты!");
    }
}

void TMivoApp::StopAllApps()
{
    for (auto& app : runtime().Apps)
        app->StopAll();
}

void TMivoApp::EmergencyStop()
{
    StopAllApps();
    RebuildTree();
}

void TMivoApp::EmergencyStopCommand()
{
    EmergencyStop();
    AddLog("Аварийная остановка все приложений!");
}

bool TMivoApp::AllAppsInactive() const
{
    for (const auto& app : runtime().Apps)
        if (app->ActMode != cmInactive)
            return false;
    return true;
}

bool TMivoApp::CloseQuery()
{
    if (AllAppsInactive())
        return Show(TDeskDialog::WarningOkCancel, "Закрыть программу?");
    Show(TDeskDialog::Warning, "Необходимо перевести все приложения в режим " + std::string(desk::kInactiveWord));
    return false;
}

// ---- Trend pages ----

TTrends* TMivoApp::FindTrends(const TProc* proc) const
{
    if (!proc)
        return nullptr;
    // Falls back to matching by Order and procid, so a page bound to another processor object with
    // both values equal still counts.
    if (TTrends* own = TrendsList.FindTrends(proc))
        return own;
    for (const auto& t : TrendsList.Items)
        if (t->Proc && t->Proc->Order == proc->Order && t->Proc->procid == proc->procid)
            return t.get();
    return nullptr;
}

TTrends& TMivoApp::AddTrends(TProc* proc) { return TrendsList.AddTrends(proc); }

bool TMivoApp::RemoveTrends(const TProc* proc)
{
    const TTrends* t = FindTrends(proc);
    if (!t)
        return false;
    // Matching by pointer identity removes exactly the page found and frees it.
    std::erase_if(TrendsList.Items, [t](const std::unique_ptr<TTrends>& p) { return p.get() == t; });
    return true;
}

bool TMivoApp::IsAppLoaded(const std::string& name) const
{
    const std::string key = asciiLower(name);
    for (const auto& app : runtime().Apps)
        if (asciiLower(app->Name) == key)
            return true;
    return false;
}

// ---- The cycle ----

// The batch is held; the end of the tick writes what is due.
void TMivoApp::ProcCycleDone(TProc& proc) { Database->HoldProcHistory(proc); }

// An application stopped by the cycle: the log keeps why (on one line), the
// operator is told after the pass.
void TMivoApp::warnStopped(const std::string& text)
{
    std::string line;
    // The kHistoryFailed and kStepFailed texts carry CR and LF before the cause. Only the log line
    // loses them; the dialog keeps the line break.
    for (const char c : text)
        if (c != '\n' && c != '\r')
            line.push_back(c);
    AddLog(line);
    Show(TDeskDialog::Warning, text);
}

void TMivoApp::ExecuteApps()
{
    for (std::int32_t i = 0; i < AppCount(); ++i) {
        TApp& app = AppAt(i);
        // A requested mode change is applied first and then written to the history. If that write
        // fails, the application is stopped and the operator warned.
        if (app.ActMode != app.ReqMode) {
            app.SetActMode(app.ReqMode);
            bool written = false;
            std::string failure;
            try {
                written = Database->WriteAppHistory(app);
                // A false result without an exception takes its reason from LastWriteError.
                if (!written)
                    failure = Database->LastWriteError();
            } catch (const std::exception& e) {
                failure = e.what();
            }
            if (!written) {
                app.StopAll();
                warnStopped(FormatS(desk::kHistoryFailed, {app.Name}) + failure);
            }
        }
        // Inactive applications are not stepped, and on every pass their processors' server
        // connections are dropped.
        if (app.ActMode != cmInactive) {
            try {
                // A step error stops only this application, and the loop carries on with the next.
                app.Step();
            } catch (const std::exception& e) {
                app.StopAll();
                warnStopped(FormatS(desk::kStepFailed, {app.Name}) + e.what());
            }
        } else {
            for (auto& p : app.Procs)
                p->DisconnectServers();
        }
    }
    // One transaction for the held batches of every processor.
    Database->WriteDueHistory();
}

void TMivoApp::TimerTick()
{
    // Only a question asked inside the pass runs the event loop under it;
    // a tick arriving then is skipped rather than run inside the pass.
    if (inTick_) {
        ++skippedTicks_;
        return;
    }
    // While inTick_ is set, Show queues every non-question text, so nothing in the pass waits on a
    // dialog.
    inTick_ = true;
    try {
        ExecuteApps();
        RefreshAfterTick();
    } catch (const std::exception& e) {
        AddLog(e.what());
        // Errors go to the log and to the queue, to be shown after the pass, so the tick itself
        // never throws.
        pending_.push_back({TDeskDialog::Error, e.what()});
    } catch (...) {
        AddLog("Неизвестная ошибка такта");
        pending_.push_back({TDeskDialog::Error, "Неизвестная ошибка такта"});
    }
    // Cleared before the queue is shown, since ShowPendingMessages returns at once while a pass is
    // marked as running.
    inTick_ = false;
    // The messages are shown outside the pass: while a box is open the
    // timer goes on, and each later tick runs a whole pass of its own.
    if (!pending_.empty()) {
        // Any failure here is swallowed to keep the tick from raising.
        try {
            PostMessages();
        } catch (...) {
        }
    }
}

} // namespace mivo
