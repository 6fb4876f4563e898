#pragma once
// Process-wide state of the runtime, kept in one object.
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace mivo {

class TAttrEditor;
class TApp;
class TMnemoCanvas;
class TTuneEdit;

using TDateTime = double; // days since 1899-12-30

class Runtime {
public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // Decimal separator of the user's locale, read once at start-up.
    char decimalSep = '.';
    // Time step of the application whose processors run now.
    double dt = 1.0;
    // 1 while configurations are prepared from their initial values.
    int etfInitMode = 0;
    // Set once when the desktop starts the runtime; clear before that.
    bool runtimeStarted = false;
    // Model passes update only the variables that can have changed since
    // their last update; off, every pass updates every variable after each
    // of its stages. Both give the same values (tests compare them).
    bool leanModelPasses = true;

    // Matrix library texts: separator of the byte texts, and whether
    // DigitText writes 10 and above as letters ("A" for 10).
    std::string matrixByteSep = " ";
    bool matrixDigitLetters = true;

    // Injectable clock (local wall time) and monotonic milliseconds.
    std::function<TDateTime()> now;
    std::function<double()> monotonicMs;
    // Ticks per second of the stopwatches' clock: 0 until a stopwatch has
    // asked the monotonic clock's resolution.
    std::int64_t stopwatchFrequency = 0;
    // Pause of the cycle in milliseconds; tests install a no-op.
    std::function<void(int)> pause;
    // Shared pseudo-random generator, uniform in [0, 1).
    std::function<double()> random;
    void seedRandom(std::uint64_t seed);
    // Generator of the variables' test signals, uniform in [0, 1), apart from
    // the shared one so that signals never shift the optimiser's draws.
    std::function<double()> signalRandom;
    void seedSignalRandom(std::uint64_t seed);

    // Called on the starting thread before each thread of our own is
    // created (TThreadGroup); tests raise from it to see a creation fail.
    std::function<void()> threadStarting;

    // Sinks towards the desktop: log line and modal message.
    std::function<void(const std::string&)> addLog;
    std::function<void(const std::string&)> showMessage;

    // Bias "c" of the formula history row of a formula and its output
    // variable (by DBOrder) at exactly that time; raises when there is none.
    std::function<double(std::int32_t efDBOrder, std::int32_t outDBOrder, TDateTime time)> getEFBias;

    // Where the mnemonic diagrams draw, and the folder of their pictures.
    TMnemoCanvas* mnemoCanvas = nullptr;
    std::string mnemoPictureFolder;

    // The five attribute tables, one per component kind.
    std::unique_ptr<TAttrEditor> VarAttrTable;
    std::unique_ptr<TAttrEditor> VSAttrTable;
    std::unique_ptr<TAttrEditor> ProcAttrTable;
    std::unique_ptr<TAttrEditor> EFAttrTable;
    std::unique_ptr<TAttrEditor> RSAttrTable;

    // The loaded applications in load order; owned.
    std::vector<std::unique_ptr<TApp>> Apps;
    // Pending edits of the configurations, one per configuration; owned.
    std::vector<std::unique_ptr<TTuneEdit>> TuneEdits;
    // Set by the registry's start-up, cleared when it is freed.
    bool appRegistryOpen = false;

private:
    std::mt19937_64 rng_;
    std::mt19937_64 signalRng_;
};

// The one runtime of the process.
Runtime& runtime();
// Drops all state and starts afresh (tests).
void resetRuntime();

// ---- Registry of applications ----

// Start-up and end entries of the registry.
void CreateAppRegistry();
void InitAppRegistry();
void DestroyAppRegistry();
// Frees every application, from the last to the first.
void FreeAppRegistry();
std::int32_t AppCount();
// A bad index raises EListIndexError.
TApp& AppAt(std::int32_t index);
// A new application named "Приложение " and the count before it; returns its index.
std::int32_t AddApp();
// AddApp with one processor holding one set and one configuration bound to it.
std::int32_t AddAppWithProcessor();
// Nothing for an index outside the list.
void DeleteApp(std::int32_t index);
bool IsAppIDFree(std::int32_t id);
// Table-guarded write into one component of one application.
void SetAppComponentAttr(std::int32_t appIndex, std::int32_t procIndex, std::uint8_t componentType,
                         std::int32_t componentIndex, const std::string& name, const std::string& value);
// Fills the five attribute tables from the folder (with its trailing
// separator). Returns what a person must be told when tables are missing:
// which, where they were looked for and what to do; empty when all were found.
[[nodiscard]] std::string LoadParamTables(const std::string& folder = "data/settings/");
// Where the attribute tables are looked for and how to give them to the program.
std::string AttrTablesRemedy();

// Current local time as TDateTime and the monotonic clock in milliseconds.
TDateTime systemNow();
double systemMonotonicMs();

} // namespace mivo
