// The whole cycle at a real plant's size (plantRig.h builds and drives it).
//
// Reported per tick: the optimiser's model passes, line searches and
// preliminary solves (counts no load can move), CPU and wall (median, p99,
// max), the history stage
// (mean, p99, max: the batches held and the tick's end), the bytes the
// process wrote to disk (/proc/self/io) against the store's growth, and the
// bytes per history row. Run on one core: taskset -c N bench_plantScale.
// With MIVO_BENCH_TARGETS set to a file name, every tick's steady values and
// MV targets of every processor are written there, one line a tick and
// every number in full, so that two builds can be compared to the last digit.
#include "plantRig.h"

#include "calc/mcSolven.h"

#include "storage/moduleDatabase.h"
#include "storage/uSqlite.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

using namespace mivo;
using namespace mivo::bench;

namespace {

// A figure of /proc/self/io: "write_bytes:" the bytes this process has
// caused to be written to the storage layer (a page written again before
// the system wrote it out counts once), "wchar:" the bytes it handed to
// write calls (every write counts).
double ioBytes(const char* name)
{
    std::ifstream in("/proc/self/io");
    std::string key;
    double value = 0;
    while (in >> key >> value)
        if (key == name)
            return value;
    return 0;
}
double writtenBytes() { return ioBytes("write_bytes:"); }
double handedBytes() { return ioBytes("wchar:"); }

double fileBytes(const std::string& path)
{
    std::error_code ec;
    const auto n = std::filesystem::file_size(path, ec);
    return ec ? 0.0 : static_cast<double>(n);
}

// Copies the newest rows of every history table to the given number of seconds before them.
void prefill(sql::Connection& c, int seconds)
{
    for (const char* table : {"Proc", "PV", "VS", "EF", "RS", "Rule", "Script"}) {
        std::string cols;
        for (const TColumnDef& col : SchemaTable(table).Columns)
            if (col.Name != "Times")
                cols += ", " + sql::quoteIdent(col.Name);
        const std::string t = sql::quoteIdent(table);
        c.exec("WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL SELECT k + 1 FROM n WHERE k < " + std::to_string(seconds) +
               ") INSERT OR IGNORE INTO " + t + "(Times" + cols + ") SELECT strftime('%Y-%m-%d %H:%M:%S', Times, '-' || k || "
               "' seconds')" + cols + " FROM " + t + ", n WHERE Times = (SELECT max(Times) FROM " + t + ");");
    }
    c.exec("PRAGMA wal_checkpoint(TRUNCATE);");
}

void runPlant(benchmark::State& state, const PlantShape& shape, bool optimiser = true)
{
    Rig rig(shape, optimiser);
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    TMivoDatabase& db = *rig.manager->Database;
    const std::string store = db.Path();
    // The history of a running plant: the first tick's rows copied to the
    // seconds before it, so that every variable's index already spans pages.
    prefill(db.Connection(), static_cast<int>(state.range(0)));
    auto pages = [&] {
        return std::stod(db.Connection().scalarText("PRAGMA page_count;")) *
               std::stod(db.Connection().scalarText("PRAGMA page_size;"));
    };
    auto rowCount = [&] {
        double n = 0;
        for (const char* t : {"Proc", "PV", "VS", "EF", "RS", "Rule", "Script"})
            n += std::stod(db.Connection().scalarText(std::string("SELECT count(*) FROM \"") + t + "\";"));
        return n;
    };
    const double rows0 = rowCount();
    const double size0 = pages();
    const double written0 = writtenBytes();
    const double handed0 = handedBytes();
    std::vector<double> cpu, wall, histCpu, histWall;
    const char* dumpPath = std::getenv("MIVO_BENCH_TARGETS");
    std::ofstream dump;
    if (dumpPath && *dumpPath)
        dump.open(std::string(dumpPath) + "." + S(shape.Procs) + "x" + S(shape.MVs) + "mv" + (optimiser ? "" : "-man"),
                  std::ios::trunc);
    const std::uint64_t passes0 = solven::ModelPassCount();
    const std::uint64_t searches0 = solven::LineSearchCount();
    const std::uint64_t solves0 = solven::PreliminarySolveCount();
    for (auto _ : state) {
        rig.manager->StartTick();
        const double c = threadCpuMs(), w = wallMs();
        rig.tick();
        const double dc = threadCpuMs() - c, dw = wallMs() - w;
        cpu.push_back(dc);
        wall.push_back(dw);
        histCpu.push_back(rig.manager->HistoryCpu);
        histWall.push_back(rig.manager->HistoryWall);
        state.SetIterationTime(dw / 1e3);
        if (dump.is_open()) {
            for (const auto& p : rig.app->Procs)
                for (const auto& v : p->Vars)
                    dump << FloatToValueText(v->ssvalue) << ' ' << FloatToValueText(v->calcvalue) << ' ';
            dump << '\n';
        }
    }
    db.WriteHeldHistory(); // what the last ticks hold counts too
    const double written = writtenBytes() - written0;
    const double handed = handedBytes() - handed0;
    const double growth = pages() - size0;
    const double rows = rowCount() - rows0;
    const double ticks = static_cast<double>(cpu.size());
    double hc = 0, hw = 0;
    for (std::size_t i = 0; i < histCpu.size(); ++i) {
        hc += histCpu[i];
        hw += histWall[i];
    }
    state.counters["passes_tick"] = static_cast<double>(solven::ModelPassCount() - passes0) / ticks;
    state.counters["searches_tick"] = static_cast<double>(solven::LineSearchCount() - searches0) / ticks;
    state.counters["solves_tick"] = static_cast<double>(solven::PreliminarySolveCount() - solves0) / ticks;
    state.counters["cpu_ms_med"] = quantile(cpu, 0.5);
    state.counters["cpu_ms_p99"] = quantile(cpu, 0.99);
    state.counters["wall_ms_med"] = quantile(wall, 0.5);
    state.counters["wall_ms_p99"] = quantile(wall, 0.99);
    state.counters["wall_ms_max"] = quantile(wall, 1.0);
    state.counters["cpu_ms_max"] = quantile(cpu, 1.0);
    state.counters["hist_cpu_ms"] = hc / ticks;
    state.counters["hist_cpu_p99"] = quantile(histCpu, 0.99);
    state.counters["hist_cpu_max"] = quantile(histCpu, 1.0);
    state.counters["hist_wall_ms"] = hw / ticks;
    state.counters["hist_wall_p99"] = quantile(histWall, 0.99);
    state.counters["hist_wall_max"] = quantile(histWall, 1.0);
    state.counters["disk_KB_tick"] = written / ticks / 1024.0;
    state.counters["growth_KB_tick"] = growth / ticks / 1024.0;
    state.counters["writes_KB_tick"] = handed / ticks / 1024.0;
    state.counters["writes_per_growth"] = growth > 0 ? handed / growth : 0;
    state.counters["disk_per_growth"] = growth > 0 ? written / growth : 0;
    state.counters["rows_tick"] = rows / ticks;
    state.counters["disk_B_row"] = rows > 0 ? written / rows : 0;
    state.counters["store_B_row"] = rows > 0 ? growth / rows : 0;
    state.counters["wal_MB"] = fileBytes(store + "-wal") / 1048576.0;
}

// Ticks a run takes: n, or MIVO_BENCH_TICKS when set (a run under
// callgrind, which counts instructions whatever the load, takes a few).
int ticks(int n)
{
    const char* t = std::getenv("MIVO_BENCH_TICKS");
    return t && *t ? std::max(1, std::atoi(t)) : n;
}

// Ten processors of 100 variables: 30 CVs, 20 MVs, 10 DVs, 20 user variables
// (half of them formula outputs), 20 readings outside the model.
void BM_PlantTick10x100(benchmark::State& state) { runPlant(state, {10, 30, 20, 10, 40}); }
BENCHMARK(BM_PlantTick10x100)->Arg(600)->Iterations(ticks(300))->UseManualTime()->Unit(benchmark::kMillisecond);

// The same cycle with the processors in manual control: everything but the optimiser.
void BM_PlantTick10x100Manual(benchmark::State& state) { runPlant(state, {10, 30, 20, 10, 40}, false); }
BENCHMARK(BM_PlantTick10x100Manual)->Arg(600)->Iterations(ticks(300))->UseManualTime()->Unit(benchmark::kMillisecond);

// One processor of 200 variables: 55 CVs, 30 MVs, 15 DVs in the set. Its
// search is bounded only by the optimiser's own bound.
void BM_PlantTick30MV(benchmark::State& state) { runPlant(state, {1, 55, 30, 15, 100}); }
BENCHMARK(BM_PlantTick30MV)->Arg(20)->Iterations(ticks(30))->UseManualTime()->Unit(benchmark::kMillisecond);

// The same processor with 12 MVs, which ends without that bound.
void BM_PlantTick12MV(benchmark::State& state) { runPlant(state, {1, 55, 12, 15, 118}); }
BENCHMARK(BM_PlantTick12MV)->Arg(20)->Iterations(ticks(30))->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
