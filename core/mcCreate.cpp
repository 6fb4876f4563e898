/*
 * Holds the single process-wide Runtime behind a function-local static pointer, supplies its
 * default clock, pause and random generators, and keeps the list of loaded applications with
 * index-checked add, lookup and delete. resetRuntime replaces the whole object, so any reference
 * taken from runtime() before the reset points at a destroyed object afterwards. LoadParamTables
 * reinitialises and refills the five attribute tables from one folder and turns any missing files
 * into one message for the user.
 */
#include "core/mcCreate.h"

#include "calc/uTuneEdit.h"
#include "core/mcApp.h"
#include "core/mcError.h"
#include "core/mcProc.h"
#include "core/uUtils.h"
#include "core/sortgrid.h"

#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

namespace mivo {

namespace {
std::unique_ptr<Runtime>& holder()
{
    // Built on first call, so the runtime exists before any caller reaches it, whatever the order
    // of static initialisation.
    static std::unique_ptr<Runtime> rt = std::make_unique<Runtime>();
    return rt;
}
} // namespace

TDateTime systemNow()
{
    using namespace std::chrono;
    const auto t = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(t);
    std::tm local{};
    // localtime_r fills tm_gmtoff, the local offset from UTC in seconds including daylight saving,
    // which shifts the UTC seconds to local wall time.
    localtime_r(&secs, &local);
    // to_time_t drops fractions of a second, so the milliseconds are recovered separately from the
    // epoch count modulo 1000.
    const double ms = static_cast<double>(duration_cast<milliseconds>(t.time_since_epoch()).count() % 1000);
    // Unix epoch 1970-01-01 is day 25569 of the TDateTime scale.
    const double localSecs = static_cast<double>(secs) + static_cast<double>(local.tm_gmtoff);
    // For example, localSecs 129600 and ms 500 give 25569 + 129600.5 / 86400 = 25570.500005787, a
    // day and a half after the epoch.
    return 25569.0 + (localSecs + ms / 1000.0) / 86400.0;
}

double systemMonotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // CLOCK_MONOTONIC does not follow changes to the wall clock, so differences between two
    // readings do not jump when the system time is set.
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1.0e6;
}

Runtime::Runtime()
{
    now = systemNow;
    monotonicMs = systemMonotonicMs;
    // Zero or negative durations return at once without sleeping.
    pause = [](int ms) {
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    // Fixed seeds (0 here, 1 for the signals) make every freshly constructed runtime draw the same
    // two sequences.
    seedRandom(0);
    // The lambdas capture this; the deleted copy operations keep a copy from holding lambdas bound
    // to another object.
    signalRandom = [this] { return std::uniform_real_distribution<double>(0.0, 1.0)(signalRng_); };
    seedSignalRandom(1);
    // After construction none of the five table pointers is null, so later code can dereference
    // them without checking.
    for (auto* t : {&VarAttrTable, &VSAttrTable, &ProcAttrTable, &EFAttrTable, &RSAttrTable}) {
        *t = std::make_unique<TAttrEditor>();
        (*t)->Init();
    }
}

Runtime::~Runtime()
{
    // The copies refer to their processors: they go first.
    TuneEdits.clear();
    // Popping from the back destroys applications from the last loaded to the first, and only
    // after every tune edit is gone.
    while (!Apps.empty())
        Apps.pop_back();
}

void Runtime::seedRandom(std::uint64_t seed)
{
    rng_.seed(seed);
    random = [this] { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); };
}

void Runtime::seedSignalRandom(std::uint64_t seed) { signalRng_.seed(seed); }

Runtime& runtime() { return *holder(); }

void resetRuntime()
{
    holder() = std::make_unique<Runtime>();
}

void CreateAppRegistry() { InitAppRegistry(); }

void InitAppRegistry()
{
    // Repeated calls do nothing until FreeAppRegistry clears the flag, so the decimal separator is
    // read once per opening.
    if (runtime().appRegistryOpen)
        return;
    LoadDecimalSeparator();
    runtime().appRegistryOpen = true;
}

void DestroyAppRegistry() { FreeAppRegistry(); }

void FreeAppRegistry()
{
    // Walking backwards keeps the indices still to visit valid as each deletion shrinks the list.
    for (std::int32_t i = AppCount() - 1; i >= 0; --i)
        DeleteApp(i);
    runtime().appRegistryOpen = false;
}

std::int32_t AppCount() { return static_cast<std::int32_t>(runtime().Apps.size()); }

TApp& AppAt(std::int32_t index)
{
    // With three applications, index 3 or -1 raises here.
    if (index < 0 || index >= AppCount())
        throw EListIndexError("Индекс приложения вне списка: " + IntToText(index));
    return *runtime().Apps[static_cast<std::size_t>(index)];
}

std::int32_t AddApp()
{
    auto app = std::make_unique<TApp>();
    // The count before insertion is used, so the first application gets 0 and the second 1; after
    // a deletion a new name can repeat an existing one.
    app->SetName("Приложение " + IntToText(AppCount()));
    runtime().Apps.push_back(std::move(app));
    return AppCount() - 1;
}

std::int32_t AddAppWithProcessor()
{
    const std::int32_t i = AddApp();
    TApp& app = AppAt(i);
    app.AddNewProcessorWithSet();
    app.StructureChanged = true;
    return i;
}

void DeleteApp(std::int32_t index)
{
    // Unlike AppAt, an out-of-range index is silently ignored.
    if (index < 0 || index >= AppCount())
        return;
    auto& apps = runtime().Apps;
    // The application is destroyed while its slot is still in the list, so AppCount still counts
    // it during the destructor; erase then removes the empty slot.
    apps[static_cast<std::size_t>(index)].reset();
    apps.erase(apps.begin() + index);
}

bool IsAppIDFree(std::int32_t id)
{
    // An empty registry reports every id as free.
    for (const auto& app : runtime().Apps)
        if (app->appid == id)
            return false;
    return true;
}

void SetAppComponentAttr(std::int32_t appIndex, std::int32_t procIndex, std::uint8_t componentType,
                         std::int32_t componentIndex, const std::string& name, const std::string& value)
{
    if (appIndex < 0 || appIndex >= AppCount())
        return;
    TApp& app = AppAt(appIndex);
    // Application-level attributes need no processor, so procIndex is not checked for ctApp.
    if (componentType == ctApp) {
        app.SetAttrByTable(name, value);
        return;
    }
    // A bad application or processor index makes the whole write a silent no-op.
    if (procIndex < 0 || procIndex >= app.ProcCount())
        return;
    TProc& proc = app.ProcAt(procIndex);
    if (componentType == ctProc)
        proc.SetAttrByTable(name, value);
    else
        proc.SetChildAttrByTable(componentType, componentIndex, name, value);
}

std::string AttrTablesRemedy()
{
    return "таблицы ищутся в папке data/settings/ той папки, из которой запущена программа: запустите её из папки "
           "сборки build/ (так её запускает ./run.sh) или скопируйте туда папку data/settings/";
}

std::string LoadParamTables(const std::string& folder)
{
    Runtime& rt = runtime();
    const std::pair<TAttrEditor*, const char*> tables[] = {{rt.VarAttrTable.get(), "p2var.ini"},
                                                           {rt.VSAttrTable.get(), "p2vs.ini"},
                                                           {rt.ProcAttrTable.get(), "p2proc.ini"},
                                                           {rt.EFAttrTable.get(), "p2ef.ini"},
                                                           {rt.RSAttrTable.get(), "p2rs.ini"}};
    // Collects the names of files that failed to load, comma-separated, e.g. "p2vs.ini, p2rs.ini".
    std::string missing;
    for (const auto& [table, file] : tables) {
        // Each table is reinitialised before its load, whether or not its file is then found.
        table->Init();
        if (!table->LoadFromFile(folder + file))
            missing += std::string(missing.empty() ? "" : ", ") + file;
    }
    if (missing.empty())
        return {};
    std::error_code ec;
    // The non-throwing overload is used; on error the folder text is reported as given.
    std::string where = std::filesystem::absolute(folder, ec).string();
    if (ec)
        where = folder;
    return "Не найдены таблицы атрибутов " + missing + " в папке " + where + "; " + AttrTablesRemedy() +
           ". Без таблицы атрибутов переменных приложения не загружаются.";
}

} // namespace mivo
