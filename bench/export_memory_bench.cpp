// The window's memory over repeated archive exports: the program's main
// window, offscreen, exports a large store through the desktop's export
// (the progress window, the window's events on every call, the report) six
// times, the fourth one cancelled half-way. The process's anonymous memory
// (RssAnon: the heap and the stacks) is read from /proc/self/status before
// the first export and after each. After the first, it must stay within a
// few MB of where it stood. The heap's bytes in use (glibc's count) are
// shown beside: flat, where RssAnon without the export's trim of the
// malloc arenas grew by their free space.
//
// MIVO_EXPORT_MEMORY_ROWS sets the store's rows (1,240,000 by default: 40
// variables, 31,000 seconds). The table of RssAnon per export goes to the
// error stream.
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "core/mcVar.h"
#include "storage/uDatabase.h"
#include "storage/uExportArchive.h"
#include "storage/uSqlite.h"
#include "ui/classMivoAppLCL.h"
#include "ui/dialogs/FormExportDatabaseCsv.h"
#include "ui/mainform.h"
#include "ui/MivoApplication.h"

#include <QApplication>
#include <QProgressDialog>
#include <QTimer>

#include "benchDesk.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace mivo {
namespace {

using bench::statusMB;

// The heap's bytes in use in MB (glibc); -1 elsewhere.
double heapInUseMB()
{
#ifdef __GLIBC__
    return static_cast<double>(mallinfo2().uordblks) / 1048576.0;
#else
    return -1;
#endif
}

void BM_WindowMemoryOverRepeatedExports(benchmark::State& state)
{
    const char* rowsText = std::getenv("MIVO_EXPORT_MEMORY_ROWS");
    const long rows = rowsText ? std::atol(rowsText) : 1240000;
    constexpr int kVars = 40;
    std::string pattern = (std::filesystem::temp_directory_path() / "mivo-exportmem-XXXXXX").string();
    if (!mkdtemp(pattern.data())) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::string folder = pattern + "/";
    resetRuntime();
    TMivoAppLCL::DialogHook() = [](const TDeskShown&) { return true; };
    std::vector<double> anon, inUse;
    {
        TMivoMain window(folder);
        window.resize(1680, 1050);
        window.show();
        TApp app;
        app.SetName("Bench");
        TProc& proc = app.AddNewProcessor();
        proc.SetName("P");
        for (int i = 0; i < kVars; ++i)
            proc.AddRegisteredComponent(ctVar)->SetName("V" + std::to_string(i));
        TMivoDatabase& db = *window.Manager().Database;
        db.RegisterApp(app);
        db.Connection().exec("WITH RECURSIVE t(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM t WHERE i < " +
                             std::to_string(rows - 1) +
                             ") INSERT INTO PV (Times, ID, ProcValue, CalcValue) SELECT strftime('%Y-%m-%d "
                             "%H:%M:%S', '2026-03-02 00:00:00', '+' || (i / " +
                             std::to_string(kVars) + ") || ' seconds'), " + std::to_string(proc.Vars[0]->DBOrder) +
                             " + i % " + std::to_string(kVars) + ", i * 0.25, -i FROM t;");
        std::ofstream(folder + "M.msk") << "Processor\n1\nVesCV\nPV\n2\nProcValue\nCalcValue\n";
        TExportRequest request;
        request.TargetFile = folder + "arch.csv";
        request.MaskFile = folder + "M.msk";
        QApplication::processEvents();
        anon.push_back(statusMB("RssAnon"));
        inUse.push_back(heapInUseMB());
        for (auto _ : state) {
            for (int n = 1; n <= 6; ++n) {
                // The fourth is cancelled once it has run a while.
                int passes = 0;
                QTimer timer;
                timer.setInterval(0);
                QObject::connect(&timer, &QTimer::timeout, [&] {
                    if (n == 4 && ++passes == 20)
                        for (QWidget* w : QApplication::topLevelWidgets())
                            if (auto* d = qobject_cast<QProgressDialog*>(w))
                                d->cancel();
                });
                timer.start();
                ExportArchiveReported(&window, db, proc, request);
                timer.stop();
                QApplication::processEvents();
                anon.push_back(statusMB("RssAnon"));
                inUse.push_back(heapInUseMB());
            }
        }
    }
    TMivoAppLCL::DialogHook() = nullptr;
    resetRuntime();
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (anon.size() < 7)
        return;
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["anon_MB_before"] = anon[0];
    state.counters["anon_MB_after_first"] = anon[1];
    state.counters["anon_MB_after_sixth"] = anon.back();
    state.counters["anon_MB_growth_after_first"] = anon.back() - anon[1];
    state.counters["anon_MB_most_above_first"] = *std::max_element(anon.begin() + 1, anon.end()) - anon[1];
    state.counters["heap_in_use_MB_growth_after_first"] = inUse.back() - inUse[1];
    std::fprintf(stderr, "export  RssAnon MB  heap in use MB\n");
    for (std::size_t k = 0; k < anon.size(); ++k)
        std::fprintf(stderr, "%6zu  %10.1f  %15.1f\n", k, anon[k], inUse[k]);
}
BENCHMARK(BM_WindowMemoryOverRepeatedExports)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
} // namespace mivo

int main(int argc, char** argv) { return mivo::bench::runOffscreen(argc, argv); }
