// Loading a plant-size application beside a running one. The plant of ten
// processors of 100 variables (plantRig.h) runs Active in the main window
// (offscreen, 1680 x 1050), its cycle on the manager's own one-second timer,
// while a second application is loaded as the File menu loads it (the
// manager's LoadCommand with the chosen file), then closed again. Argument:
// 0 a second plant of 10 x 100 with its links, 1 one processor of 36,000
// links on 3,000 servers.
//
// Each iteration starts its load at another point of the second (0, 0.25,
// 0.5 and 0.75 s after a tick began). Reported: tick_gap_s, the longest time
// between the starts of two ticks from the last tick before the command to
// the first after it returned; load_s, the longest command; ticks_during,
// the fewest ticks that ran while a command ran; tick_s, the longest tick of
// the plant before the loads.
#include "benchDesk.h"
#include "linkShapes.h"
#include "plantRig.h"

#include "storage/mcFile.h"
#include "ui/classMivoAppLCL.h"
#include "ui/mainform.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <functional>

using namespace mivo;
using namespace mivo::bench;

namespace {

const PlantShape kPlant{10, 30, 20, 10, 40};

// Notes when each of the timer's ticks begins.
class TickStarts : public QObject {
public:
    std::vector<double> Starts;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Timer)
            Starts.push_back(wallMs());
        return false;
    }
};

// The second application's file: another plant of the same shape, or the
// links of 3,000 servers. Empty, with why, when it could not be made.
std::string writeSecondFile(std::int64_t kind, const std::string& path, std::string& error)
{
    if (kind == 0) {
        json file = plantApplication(demoApplication(), kPlant, "opc.tcp://127.0.0.1:9");
        file["Name"] = "Установка 2";
        file["ID"] = "2";
        std::ofstream(path) << file.dump();
        return path;
    }
    buildLinks(LinkShape{1, 1000, 3000, 12});
    TApp& app = AppAt(AppCount() - 1);
    app.appid = 2;
    TMivoAppFile writer;
    const bool saved = writer.SaveToFile(AppCount() - 1, path);
    DeleteApp(AppCount() - 1);
    if (!saved) {
        error = writer.LastError;
        return {};
    }
    return path;
}

void BM_LoadBesideTheCycle(benchmark::State& state)
{
    char pattern[] = "/tmp/mivo-loadbench-XXXXXX";
    const std::string root = mkdtemp(pattern) ? std::string(pattern) + "/" : std::string();
    resetRuntime();
    TDateTime clock = 46082.5;
    runtime().now = [&clock] { return clock; };
    runtime().pause = [](int) {};
    TMivoAppLCL::DialogHook() = [](const TDeskShown&) { return true; };
    std::string failed;
    double worstGap = 0, worstLoad = 0, worstTick = 0;
    std::size_t fewestTicks = SIZE_MAX;
    {
        TMivoMain window(root, std::string(MIVO_SOURCE_DIR) + "/data/settings/");
        window.resize(1680, 1050);
        window.show();
        TMivoAppLCL& manager = window.Manager();
        manager.Users.CurrentUserIndex = 1;
        // A second load of a file the store knows asks in the compare dialog: go on.
        manager.OnCompareApp = [](TMivoApp&, TApp&, TApp&, bool& cont) { cont = true; };
        const std::string second = writeSecondFile(state.range(0), root + "second.json", failed);
        const json plantFile = writePlantFile(kPlant, true, root + "plant.json");
        std::vector<SimPlant> plants;
        TApp* plant = nullptr;
        if (failed.empty() && (!manager.LoadCommand(root + "plant.json") || AppCount() != 1))
            failed = "the plant did not load: " + manager.LoadError;
        if (failed.empty()) {
            plant = &AppAt(0);
            plants = simPlants(plantFile, kPlant);
            failed = activatePlant(*plant, [&] {
                clock += 1.0 / 86400.0;
                feedPlant(*plant, plants);
                manager.TimerTick();
            });
        }
        TickStarts ticks;
        QTimer& timer = *manager.Timer();
        timer.installEventFilter(&ticks);
        // After the manager's own handler: the plant's next second.
        std::vector<double> ends;
        QObject::connect(&timer, &QTimer::timeout, [&] {
            ends.push_back(wallMs());
            clock += 1.0 / 86400.0;
            feedPlant(*plant, plants);
        });
        auto runUntil = [](const std::function<bool()>& done) {
            while (!done())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        };
        if (failed.empty()) {
            timer.start();
            runUntil([&] { return ticks.Starts.size() >= 5; });
            for (std::size_t i = 1; i < ends.size(); ++i)
                worstTick = std::max(worstTick, (ends[i] - ticks.Starts[i]) / 1000.0);
        }
        int iteration = 0;
        for (auto _ : state) {
            if (!failed.empty())
                break;
            const std::size_t lastBefore = ticks.Starts.size();
            runUntil([&] { return ticks.Starts.size() > lastBefore; });
            const double phase = 0.25 * (iteration++ % 4);
            runUntil([&] { return wallMs() >= ticks.Starts.back() + 1000.0 * phase; });
            const std::size_t before = ticks.Starts.size();
            const double start = wallMs();
            const bool loaded = manager.LoadCommand(second);
            const double took = wallMs() - start;
            const std::size_t after = ticks.Starts.size();
            runUntil([&] { return ticks.Starts.size() > after; });
            if (!loaded || AppCount() != 2) {
                failed = "the second application did not load: " + manager.LoadError;
                break;
            }
            for (std::size_t i = before; i <= after; ++i)
                worstGap = std::max(worstGap, (ticks.Starts[i] - ticks.Starts[i - 1]) / 1000.0);
            worstLoad = std::max(worstLoad, took / 1000.0);
            fewestTicks = std::min(fewestTicks, after - before);
            state.SetIterationTime(took / 1000.0);
            manager.CloseApp(1);
            window.RebuildTree();
            for (auto& p : plant->Procs)
                if (p->ActMode != cmActive)
                    failed = "the plant's processor " + p->Name + " left Active";
        }
        timer.stop();
        timer.removeEventFilter(&ticks);
    }
    TMivoAppLCL::DialogHook() = nullptr;
    resetRuntime();
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    if (!failed.empty()) {
        state.SkipWithError(failed.c_str());
        return;
    }
    state.counters["tick_gap_s"] = worstGap;
    state.counters["load_s"] = worstLoad;
    state.counters["ticks_during"] = static_cast<double>(fewestTicks);
    state.counters["tick_s"] = worstTick;
}
BENCHMARK(BM_LoadBesideTheCycle)->Arg(0)->Arg(1)->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return mivo::bench::runOffscreen(argc, argv); }
