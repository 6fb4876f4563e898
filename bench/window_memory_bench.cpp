// The window's memory over a long run: the program's main window, offscreen,
// with the demo example loaded against the stepped demo plant, activated as
// an operator does and run tick by tick (one plant second a tick, the clock
// moved a second a tick) with the processor's trend page on show and live.
// Every 1000 ticks the process's anonymous memory (RssAnon, the heap and the
// stacks) and its file-backed memory (RssFile: the program, its libraries
// and the history database's memory map) are read from /proc/self/status.
// Anonymous memory must stay flat after the warm-up (the first 10000 ticks:
// the live page fills its 15-minute range, the history store's page cache
// fills to its 32 MB). A run whose processor did not cycle Active on every
// tick, or whose page drew nothing, fails with the reason and no figures.
//
// MIVO_MEMORY_TICKS sets the run's length (20000 by default). The table of
// both figures per 1000 ticks goes to the error stream.
//
// Measured on the development machine (8 cores shared with other work,
// 20000 ticks, the window at 1680 x 1050, the example's 15-minute page of
// four trends live, 20000 cycles, 901 points on the page): RssAnon 20.8 MB
// at 1000 ticks, rising about 5 MB per 1000 ticks as the store's page cache
// fills, 57.2 MB from 8000 ticks to the end (0.0 MB per 10000 ticks after
// the warm-up); RssFile 40.7 MB at 1000 ticks, 43.0 MB at 20000: the store's
// memory map of the growing history file, not the heap. 1133 s for the run
// (270 s of CPU).
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "plant/mcServerUA.h"
#include "plant/ua/uaClient.h"
#include "ui/trends/TrendsView.h"
#include "ui/classMivoAppLCL.h"
#include "ui/closedloopPlant.h"
#include "ui/mainform.h"
#include "ui/MivoApplication.h"

#include <QApplication>
#include <QLineSeries>
#include <QToolButton>

#include "benchDesk.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace mivo {
namespace {

using bench::statusMB;

std::string tempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "mivo-memory-XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    return made ? std::string(made) + "/" : std::string();
}

// The run in the window with the example loaded: the operator's steps, then
// the ticks with the trend page on show, the memory read every 1000 ticks.
// Why the run did not do the work its figures stand for; empty when it did.
std::string runLive(benchmark::State& state, TMivoMain& window, test::DemoPlant& plant, TDateTime& clock,
                    int ticks, std::vector<double>& anon, std::vector<double>& mapped)
{
    TMivoAppLCL& manager = window.Manager();
    TApp& app = AppAt(0);
    TProc& proc = app.ProcAt(0);
    dynamic_cast<TUAServer&>(proc.ServerAt(0)).Client->config().timeoutMs = 10000;
    std::string failed;
    int cycles = 0;
    const auto tick = [&] {
        if (plant.step() <= 0 && failed.empty())
            failed = "the demo plant did not step: " + plant.error();
        clock += 1.0 / 86400.0;
        const TDateTime before = proc.LastCycleTime;
        manager.TimerTick();
        cycles += proc.LastCycleTime != before ? 1 : 0;
        QApplication::processEvents(); // the window paints what the tick changed
    };
    // The operator's steps: the application Active, the processor through Standby to Active.
    app.SetReqMode(cmActive);
    proc.SetReqMode(cmStandby);
    proc.VarSetAt(0).SetReqMode(cmActive);
    for (std::int32_t i = 0; i < proc.GetVarCount(); ++i)
        proc.VarAt(i).SetReqMode(cmActive);
    for (int i = 0; i < 5 && proc.ActMode != cmStandby; ++i)
        tick();
    proc.SetReqMode(cmActive);
    for (int i = 0; i < 5 && proc.ActMode != cmActive; ++i)
        tick();
    if (proc.ActMode != cmActive)
        return "the processor did not become Active (" + proc.StatusText() + ")";
    window.ShowProc(&proc);
    window.PageProcSB[ptTrends]->click();
    cycles = 0;
    for (auto _ : state) {
        for (int i = 1; i <= ticks && failed.empty(); ++i) {
            tick();
            if (i % 1000 == 0) {
                anon.push_back(statusMB("RssAnon"));
                mapped.push_back(statusMB("RssFile"));
            }
        }
    }
    // The figures stand for a processor that cycled Active on every tick
    // with its trend page drawing.
    const auto& series = window.TrendsView->Graphs().Series;
    const std::size_t points = series.empty() ? 0 : static_cast<std::size_t>(series[0]->count());
    state.counters["points"] = static_cast<double>(points);
    state.counters["cycles"] = cycles;
    if (!failed.empty())
        return failed;
    if (proc.ActMode != cmActive)
        return "the processor left Active (" + proc.StatusText() + ")";
    if (cycles != ticks)
        return "the processor cycled " + std::to_string(cycles) + " of " + std::to_string(ticks) + " ticks";
    if (points == 0)
        return "the trend page drew no point";
    return {};
}

void BM_WindowMemoryWithALiveTrendPage(benchmark::State& state)
{
    const char* ticksText = std::getenv("MIVO_MEMORY_TICKS");
    const int ticks = ticksText ? std::atoi(ticksText) : 20000;
    constexpr int warmUp = 10000;
    test::DemoPlant plant;
    if (!plant.start()) {
        state.SkipWithError(("the demo plant did not start: " + plant.error()).c_str());
        return;
    }
    const std::string folder = tempFolder();
    // The example names the plant's usual port; the copy names this one.
    std::ifstream in(std::string(MIVO_SOURCE_DIR) + "/data/examples/demo-column.json");
    std::stringstream text;
    text << in.rdbuf();
    std::string json = text.str();
    const std::string usual = "opc.tcp://127.0.0.1:48500";
    json.replace(json.find(usual), usual.size(), plant.url());
    const std::string file = folder + "demo-column.json";
    std::ofstream(file) << json;

    resetRuntime();
    TDateTime clock = 46000.5;
    runtime().now = [&clock] { return clock; };
    runtime().pause = [](int) {};
    TMivoAppLCL::DialogHook() = [](const TDeskShown&) { return true; };
    std::vector<double> anon, mapped;
    std::string failed;
    {
        // The attribute tables of the source tree, wherever the bench runs
        // from: without them the example's variables lose their Orders and
        // the processor, its links pointing nowhere, stops at once.
        TMivoMain window(folder, std::string(MIVO_SOURCE_DIR) + "/data/settings/");
        window.resize(1680, 1050);
        window.show();
        window.Manager().Users.CurrentUserIndex = 1;
        if (!window.Manager().LoadCommand(file))
            failed = "the example did not load";
        else
            failed = runLive(state, window, plant, clock, ticks, anon, mapped);
    }
    TMivoAppLCL::DialogHook() = nullptr;
    resetRuntime();
    plant.stop();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (!failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
    }
    const std::size_t after = static_cast<std::size_t>(warmUp / 1000) - 1;
    if (anon.size() <= after + 1)
        return;
    state.counters["ticks"] = ticks;
    state.counters["anon_MB_after_warmup"] = anon[after];
    state.counters["anon_MB_end"] = anon.back();
    state.counters["anon_MB_per_10k_ticks"] =
        (anon.back() - anon[after]) / static_cast<double>(anon.size() - 1 - after) * 10.0;
    state.counters["file_MB_end"] = mapped.back();
    std::fprintf(stderr, "ticks  RssAnon MB  RssFile MB\n");
    for (std::size_t k = 0; k < anon.size(); ++k)
        std::fprintf(stderr, "%6zu  %10.1f  %10.1f\n", (k + 1) * 1000, anon[k], mapped[k]);
}
BENCHMARK(BM_WindowMemoryWithALiveTrendPage)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace mivo

int main(int argc, char** argv) { return mivo::bench::runOffscreen(argc, argv); }
