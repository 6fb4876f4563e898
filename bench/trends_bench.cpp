// Opening a trend page: ten trends over 30 days of one-minute history
// (432,000 rows) read from a real database and reduced per pixel column,
// and the same page drawn by the chart. The heap high-water mark of a load is
// reported for ranges of 1, 7 and 30 days: it must not grow with the range.
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "core/mcVar.h"
#include "storage/classPage.h"
#include "storage/moduleDatabase.h"
#include "storage/uDatabase.h"
#include "storage/uSqlite.h"
#include "ui/model/classTrendPlot.h"
#ifdef MIVO_BENCH_UI
#include "ui/trends/classTrendChart.h"
#include "ui/model/classMivoApp.h"
#include <QLineSeries>
#include <QApplication>
#include <QChart>
#include <QChartView>
#endif

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <vector>
#include <stdexcept>

// Heap bytes in use and their high-water mark (C++ allocations).
namespace {
// Bytes currently held through the replaced operator new, minus those returned through operator
// delete.
std::atomic<std::size_t> gInUse{0};
// Highest value gInUse has reached since it was last reset; a benchmark sets it to the current
// gInUse before a load, so the difference afterwards is that load's own peak.
std::atomic<std::size_t> gPeak{0};
} // namespace

void* operator new(std::size_t n)
{
    // Each block carries a header of sizeof(std::max_align_t) bytes that stores the requested size
    // for delete. A whole max_align_t keeps the returned pointer as aligned as malloc's: with a
    // 16-byte max_align_t, new(24) takes 40 bytes and returns the address 16 past the start.
    auto* p = static_cast<std::size_t*>(std::malloc(n + sizeof(std::max_align_t)));
    if (!p)
        throw std::bad_alloc();
    *p = n;
    // The atomic += yields the updated total, so now already includes this block.
    const std::size_t now = gInUse += n;
    std::size_t peak = gPeak.load();
    // Raises gPeak to now unless another thread has stored a higher value; a failed
    // compare_exchange_weak reloads peak, so the loop stops once peak is at least now or the store
    // succeeds.
    while (now > peak && !gPeak.compare_exchange_weak(peak, now)) {
    }
    return reinterpret_cast<char*>(p) + sizeof(std::max_align_t);
}
void operator delete(void* q) noexcept
{
    if (!q)
        return;
    // Steps back over the header written by operator new to find the stored size and the pointer
    // malloc returned.
    auto* p = reinterpret_cast<std::size_t*>(static_cast<char*>(q) - sizeof(std::max_align_t));
    gInUse -= *p;
    std::free(p);
}
// The sized form ignores its size argument and uses the one stored in the header.
void operator delete(void* q, std::size_t) noexcept { operator delete(q); }

using namespace mivo;

namespace {

constexpr TDateTime kStart = 46082.0; // 2026-03-01
// One minute expressed in days, the unit of TDateTime.
constexpr TDateTime kMinute = 1.0 / 1440.0;
// Thirty days of one-minute stamps, 43,200, each giving one row per variable.
constexpr int kMinutes = 30 * 1440;
constexpr int kTrends = 10;

// The fixture the benchmarks share: a temporary folder, a database with one application, one
// processor and ten variables, and a month of rows.
struct PageData {
    std::string root;
    std::unique_ptr<TMivoDatabase> db;
    TProc* proc = nullptr;
    std::vector<TVar*> vars;

    PageData()
    {
        // The runtime is reset and the parameter tables loaded before any application is created;
        // a non-empty notice from LoadParamTables means failure and aborts construction.
        resetRuntime();
        if (const std::string notice = LoadParamTables(std::string(MIVO_SOURCE_DIR) + "/data/settings/"); !notice.empty())
            throw std::runtime_error(notice);
        // mkdtemp replaces the XXXXXX in place, so root receives the created folder's name.
        char templ[] = "/tmp/mivo-trendbench-XXXXXX";
        if (!mkdtemp(templ))
            std::abort();
        root = templ;
        db = std::make_unique<TMivoDatabase>(root + "/");
        TApp& app = AppAt(AddAppWithProcessor());
        app.SetName("Bench");
        proc = &app.ProcAt(0);
        for (int i = 0; i < kTrends; ++i) {
            auto* v = static_cast<TVar*>(proc->AddRegisteredComponent(ctVar));
            v->SetName("V" + std::to_string(i));
            vars.push_back(v);
        }
        // Registration comes before the rows, which bind each variable's DBOrder.
        db->RegisterApp(app);
        // As the cycle writes them: every minute one row of each variable, every column filled.
        sql::Connection& c = db->Connection();
        // All 432,000 inserts run in one transaction.
        sql::Transaction tr(c);
        sql::Statement st(c, QueryText(TQuery::InsertPV));
        for (int m = 0; m < kMinutes; ++m) {
            const std::string stamp = DateTimeToDBText(kStart + m * kMinute);
            for (int k = 0; k < kTrends; ++k) {
                st.reset();
                // The one prepared statement is reused for every row: reset rewinds it and
                // clearBindings returns its parameters to NULL.
                st.clearBindings();
                // As bound here, parameter 1 is the stamp, 2 the variable's DBOrder and 3 to 103
                // its 101 value columns.
                st.bind(1, stamp);
                st.bind(2, static_cast<std::int64_t>(vars[static_cast<std::size_t>(k)]->DBOrder));
                for (int col = 3; col <= 103; ++col)
                    st.bind(col, 100.0 * k + (m % 1440) * 0.01 + col);
                st.run();
            }
        }
        tr.commit();
        // Folds the write-ahead log into the main file before any benchmark reads.
        c.exec("PRAGMA wal_checkpoint(TRUNCATE);");
        // The variable's text is pasted as the mmap_size value.
        if (std::getenv("MIVO_BENCH_MMAP"))
            c.exec(std::string("PRAGMA mmap_size=") + std::getenv("MIVO_BENCH_MMAP") + ";");
        if (std::getenv("MIVO_BENCH_KEEP"))
            std::fprintf(stderr, "database %s\n", db->Path().c_str());
    }
    ~PageData()
    {
        // The database is closed before its folder is removed; remove_all with an error_code
        // reports failure there instead of throwing.
        db.reset();
        if (std::getenv("MIVO_BENCH_KEEP"))
            return;
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // Ten trends of ten variables ("ProcValue", or attr), or ten attributes of the first.
    std::unique_ptr<TPage> page(TDateTime days, bool oneComponent, const char* attr = "ProcValue")
    {
        // One attribute name per trend, used when all ten trends show the first variable.
        static const char* attrs[] = {"ProcValue", "CalcValue", "CorrValue", "SV",          "LimitMin",
                                      "LimitMax",  "ControlL",  "ControlH",  "CorrAverage", "PredictionValue"};
        auto p = std::make_unique<TPage>(proc);
        p->SetWidth(days);
        // The page ends at kStart plus 43,200 minutes, the end of the history, and its width is in
        // days, so a width of 7 covers the last week.
        p->SetEndTime(kStart + kMinutes * kMinute);
        for (int k = 0; k < kTrends; ++k) {
            auto t = std::make_unique<TTrend>(proc, -100, 100);
            t->Component = vars[oneComponent ? 0 : static_cast<std::size_t>(k)];
            t->Attr = oneComponent ? attrs[k] : attr;
            t->Color = static_cast<TColor>(0x00102030 * (k + 1));
            p->AddTrend(t);
        }
        return p;
    }
};

// Built on first use and shared by every benchmark; the static is destroyed at exit, which removes
// the folder.
PageData& data()
{
    static PageData d;
    return d;
}

void noLog(const std::string&) {}

// state.range(0): days; state.range(1): 1 = ten attributes of one variable,
// 2 = "CalcValue" of ten variables (not in the variables' index).
void BM_PageQueryReduce(benchmark::State& state)
{
    PageData& d = data();
    auto page = d.page(static_cast<TDateTime>(state.range(0)), state.range(1) == 1,
                       state.range(1) == 2 ? "CalcValue" : "ProcValue");
    std::size_t samples = 0, points = 0, peak = 0;
    for (auto _ : state) {
        // The heap and SQLite high-water marks are both reset just before the load. The counters
        // keep the last iteration's values.
        const std::size_t base = gInUse.load();
        gPeak = base;
        sqlite3_memory_highwater(1);
        TPagePlot plot = LoadPagePlot(*d.db, *page, 1000, noLog);
        // Only the growth above what was already held before the load counts.
        peak = gPeak.load() - base;
        samples = points = 0;
        for (const TTrendPlot& t : plot.Trends) {
            samples += t.Samples;
            points += t.Points.size();
        }
        benchmark::DoNotOptimize(plot);
    }
    state.counters["samples"] = static_cast<double>(samples);
    state.counters["points"] = static_cast<double>(points);
    state.counters["heap_peak_KiB"] = static_cast<double>(peak) / 1024.0;
    // Argument 0 reads SQLite's high-water mark without resetting it, so the value is the peak
    // since the reset in the last iteration.
    state.counters["sqlite_peak_KiB"] = static_cast<double>(sqlite3_memory_highwater(0)) / 1024.0;
}
BENCHMARK(BM_PageQueryReduce)
    ->Args({1, 0})
    ->Args({7, 0})
    ->Args({30, 0})
    ->Args({30, 1})
    ->Args({7, 2})
    ->Args({30, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The floor: the same (time, value) pairs of the ten trends from a compact
// two-column table, read in one connection, every time converted.
void BM_PageFloor(benchmark::State& state)
{
    PageData& d = data();
    // A range of 30 gives 43,200 minutes, 432,000 pairs over the ten trends.
    const int minutes = static_cast<int>(state.range(0)) * 1440;
    const std::string path = d.root + "/floor.db";
    {
        sql::Connection c(path);
        // Dropping the table first keeps a second run from adding to rows left by the first.
        c.exec("DROP TABLE IF EXISTS Pairs; CREATE TABLE Pairs (Times timestamp, Value double);");
        sql::Transaction tr(c);
        sql::Statement st(c, "INSERT INTO Pairs VALUES (?, ?);");
        for (int k = 0; k < kTrends; ++k)
            for (int m = kMinutes - minutes; m < kMinutes; ++m) {
                st.reset();
                st.bind(1, DateTimeToDBText(kStart + m * kMinute));
                st.bind(2, 100.0 * k + (m % 1440) * 0.01 + 11);
                st.run();
            }
        tr.commit();
        c.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    }
    std::size_t rows = 0;
    for (auto _ : state) {
        // Each iteration opens a new connection, so opening it is part of the measured cost.
        sql::Connection c(path, false);
        sql::Statement st(c, "SELECT Times, Value FROM Pairs;");
        double sum = 0;
        rows = 0;
        while (st.step()) {
            TDateTime t = 0;
            // Every stamp is parsed, and the sum keeps the reads from being optimised away.
            DBTextToDateTime(st.textView(0), t);
            sum += t + st.number(1);
            ++rows;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.counters["samples"] = static_cast<double>(rows);
}
BENCHMARK(BM_PageFloor)->Arg(30)->Unit(benchmark::kMillisecond)->UseRealTime();

// A live page of ten trends over one day brought up to date after a cycle
// wrote one more row of each variable: only the new rows are read.
void BM_PageRefresh(benchmark::State& state)
{
    PageData& d = data();
    auto page = d.page(1, false);
    page->RunTimeMode = true;
    TDateTime now = kStart + kMinutes * kMinute;
    // The clock hook returns the local now by reference, so the load and each append see it
    // advance; it is cleared before the function returns and now goes out of scope.
    runtime().now = [&now] { return now; };
    // The full load runs once, untimed; each iteration then appends to this plot.
    TPagePlot plot = LoadPagePlot(*d.db, *page, 1000, noLog);
    sql::Connection& c = d.db->Connection();
    // Only the stamp, the ID and ProcValue are written; the other columns take their defaults.
    sql::Statement ins(c, "INSERT INTO PV (Times, ID, ProcValue) VALUES (?, ?, ?);");
    std::size_t added = 0;
    for (auto _ : state) {
        // Writing the next minute's rows is left out of the timing, so only AppendPagePlot is
        // measured.
        state.PauseTiming();
        now += kMinute;
        {
            sql::Transaction tr(c);
            for (int k = 0; k < kTrends; ++k) {
                ins.reset();
                ins.bind(1, DateTimeToDBText(now));
                ins.bind(2, static_cast<std::int64_t>(d.vars[static_cast<std::size_t>(k)]->DBOrder));
                ins.bind(3, 1.0 * k);
                ins.run();
            }
            tr.commit();
        }
        state.ResumeTiming();
        const TPlotAppend a = AppendPagePlot(*d.db, *page, plot, noLog);
        added = 0;
        // Added holds one count per trend; their sum is the number of new samples.
        for (std::size_t n : a.Added)
            added += n;
    }
    state.counters["added"] = static_cast<double>(added);
    runtime().now = nullptr;
}
// Two hundred iterations advance the clock by 200 minutes and add 2,000 rows to the shared
// database.
BENCHMARK(BM_PageRefresh)->Unit(benchmark::kMicrosecond)->Iterations(200);

#ifdef MIVO_BENCH_UI
// Query, reduction, series and one paint of the chart (1200 x 700, offscreen).
void BM_PageLoadAndDraw(benchmark::State& state)
{
    PageData& d = data();
    auto page = d.page(static_cast<TDateTime>(state.range(0)), false);
    // A manager is not needed for the load: a bare one over the same database.
    auto* chart = new QChart;
    QChartView view(chart);
    view.resize(1200, 700);
    TMivoLCLGraphs graphs(chart);
    struct Mgr : TMivoApp {
        explicit Mgr(const std::string& f) : TMivoApp(f) {}
    };
    // Static, so the manager over the fixture's folder is built once for both arguments.
    static Mgr manager(d.root + "/");
    int points = 0;
    for (auto _ : state) {
        graphs.LoadPageHistory(manager, page.get());
        QPixmap pixels = view.grab();
        benchmark::DoNotOptimize(pixels);
        points = 0;
        // Points are counted over the series left by the last load.
        for (auto* s : graphs.Series)
            points += s->count();
    }
    state.counters["points"] = points;
}
BENCHMARK(BM_PageLoadAndDraw)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond);
#endif

} // namespace

int main(int argc, char** argv)
{
#ifdef MIVO_BENCH_UI
    // Uses the offscreen platform unless the caller has already chosen one.
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The application object exists before benchmark::Initialize, so every benchmark runs with it
    // alive.
    QApplication qapp(argc, argv);
#endif
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
