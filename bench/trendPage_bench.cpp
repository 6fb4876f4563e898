// Opening a week's trend page beside the running cycle. The plant of ten
// processors of 100 variables (plantRig.h) ticks on a one-second timer of
// the event loop, as the window's does, while a page of ten trends over a
// week of one-second history is opened in the trend chart (offscreen,
// 1400 x 750). The week is the history of the page's ten variables, their
// rows of each 20 seconds together as the cycle's held writes leave them
// (about 2.2 GB in a temporary folder; MIVO_BENCH_DAYS sets fewer days,
// MIVO_BENCH_KEEP names a file that keeps a copy of the store).
//
// BM_WeekPageBesideTheCycle reports per opening: tick_gap_s, the longest
// time between two ticks from the last tick before the click to the first
// after the page is drawn; drawn_s, from the click until the page is read,
// drawn and painted; the ticks that ran meanwhile, the points and the line
// segments drawn. BM_WeekPageRead reads the same page on the bench's own
// thread, without the cycle: the read's cost apart from what the machine
// gives the reading threads. Argument: 0 the trends draw "ProcValue", 1
// "CalcValue".
#include "benchDesk.h"
#include "plantRig.h"

#include "storage/classPage.h"
#include "storage/moduleDatabase.h"
#include "storage/uSqlite.h"
#include "ui/trends/classTrendChart.h"

#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QLineSeries>
#include <QPixmap>
#include <QTimer>

#include <cstdlib>
#include <functional>
#include <memory>

using namespace mivo;
using namespace mivo::bench;

namespace {

constexpr int kTrends = 10;

int historyDays()
{
    const char* d = std::getenv("MIVO_BENCH_DAYS");
    const int days = d ? std::atoi(d) : 7;
    return days > 0 ? days : 7;
}

// The plant, its history of a week for the first ten variables of its first processor.
struct WeekPlant {
    Rig rig{{10, 30, 20, 10, 40}, true};
    std::vector<TVar*> vars;
    int days = historyDays();

    WeekPlant()
    {
        if (!rig.error.empty())
            return;
        TProc& proc = *rig.app->Procs[0];
        for (int k = 0; k < kTrends; ++k)
            vars.push_back(proc.Vars[static_cast<std::size_t>(k)].get());
        TMivoDatabase& db = *rig.manager->Database;
        db.WriteHeldHistory();
        sql::Connection& c = db.Connection();
        // Each variable's newest row is the pattern of its week; one insert
        // a variable, the pattern bound once, only the time and two values per row.
        std::vector<std::unique_ptr<sql::Statement>> inserts;
        int timesCol = 0, procCol = 0, calcCol = 0;
        for (TVar* v : vars) {
            sql::Statement row(c, "SELECT * FROM PV WHERE ID=:id ORDER BY Times DESC LIMIT 1;");
            row.bind("id", v->DBOrder);
            if (!row.step()) {
                rig.error = "no history of " + v->Name;
                return;
            }
            auto ins = std::make_unique<sql::Statement>(c, QueryText(TQuery::InsertPV));
            for (int col = 0; col < row.columnCount(); ++col) {
                const int param = ins->index(row.columnName(col));
                switch (row.type(col)) {
                case 1: ins->bind(param, row.int64(col)); break;   // SQLITE_INTEGER
                case 2: ins->bind(param, row.real(col)); break;    // SQLITE_FLOAT
                case 5: ins->bindNull(param); break;               // SQLITE_NULL
                default: ins->bind(param, row.text(col)); break;
                }
            }
            timesCol = ins->index("Times");
            procCol = ins->index("ProcValue");
            calcCol = ins->index("CalcValue");
            inserts.push_back(std::move(ins));
        }
        const int seconds = days * 86400;
        // Up to the second before the rig's first tick.
        TDateTime first = 0;
        if (!DBTextToDateTime(c.scalarText("SELECT min(Times) FROM PV;"), first)) {
            rig.error = "no first stamp";
            return;
        }
        const double firstSecond = std::round(first * 86400.0);
        constexpr int kHeld = 20;
        std::unique_ptr<sql::Transaction> tr;
        for (int block = 0; block < seconds; block += kHeld) {
            if (block % 20000 == 0) {
                if (tr)
                    tr->commit();
                tr = std::make_unique<sql::Transaction>(c);
            }
            for (int k = 0; k < kTrends; ++k) {
                sql::Statement& ins = *inserts[static_cast<std::size_t>(k)];
                for (int s = block; s < std::min(block + kHeld, seconds); ++s) {
                    const double hour = 2 * 3.141592653589793 * s / 3600.0;
                    ins.reset();
                    ins.bind(timesCol, DateTimeToDBText((firstSecond - (seconds - s)) / 86400.0));
                    ins.bind(procCol, 100.0 * k + 10 * std::sin(hour) + (s * 7919 % 101) * 0.01);
                    ins.bind(calcCol, 100.0 * k + 8 * std::cos(hour / 3));
                    ins.run();
                }
            }
        }
        if (tr)
            tr->commit();
        inserts.clear();
        c.exec("PRAGMA wal_checkpoint(TRUNCATE);");
        // A copy of the store to look at after the run.
        if (const char* keep = std::getenv("MIVO_BENCH_KEEP")) {
            sql::Statement copy(c, "VACUUM INTO :path;");
            copy.bind("path", std::string(keep));
            copy.run();
        }
    }
};

// The plant made once for every bench; null, the bench skipped, when it could not be made.
WeekPlant* weekPlant(benchmark::State& state)
{
    static WeekPlant w;
    if (!w.rig.error.empty()) {
        state.SkipWithError(w.rig.error.c_str());
        return nullptr;
    }
    return &w;
}

// The page of the ten variables over the whole history: 0 "ProcValue", 1 "CalcValue".
std::unique_ptr<TPage> weekPage(WeekPlant& w, std::int64_t attribute)
{
    TProc& proc = *w.rig.app->Procs[0];
    auto page = std::make_unique<TPage>(&proc);
    page->SetWidth(w.days);
    page->SetEndTime(w.rig.clock);
    for (int k = 0; k < kTrends; ++k) {
        auto t = std::make_unique<TTrend>(&proc, -100, 100);
        t->Component = w.vars[static_cast<std::size_t>(k)];
        t->Attr = attribute == 1 ? "CalcValue" : "ProcValue";
        t->SetScale(0, 1000);
        t->Color = static_cast<TColor>(0x00203040 * (k + 1));
        page->AddTrend(t);
    }
    return page;
}

// The read alone, on this thread, without the cycle: its cost apart from
// what the machine gives the reading threads beside the window.
void BM_WeekPageRead(benchmark::State& state)
{
    WeekPlant* plant = weekPlant(state);
    if (!plant)
        return;
    WeekPlant& w = *plant;
    auto page = weekPage(w, state.range(0));
    std::size_t samples = 0;
    for (auto _ : state) {
        const TPagePlot plot = LoadPagePlot(*w.rig.manager->Database, *page, 1300, [](const std::string&) {});
        samples = 0;
        for (const TTrendPlot& t : plot.Trends)
            samples += t.Samples;
    }
    state.counters["samples"] = static_cast<double>(samples);
}
BENCHMARK(BM_WeekPageRead)->Arg(0)->Arg(1)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WeekPageBesideTheCycle(benchmark::State& state)
{
    WeekPlant* plant = weekPlant(state);
    if (!plant)
        return;
    WeekPlant& w = *plant;
    auto page = weekPage(w, state.range(0));
    auto* chart = new QChart;
    QChartView view(chart);
    view.resize(1400, 750);
    view.show();
    QCoreApplication::processEvents();
    TMivoLCLGraphs graphs(chart);

    // The cycle on its timer, each tick's start noted.
    std::vector<double> starts;
    QTimer timer;
    timer.setInterval(1000);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, [&] {
        starts.push_back(wallMs());
        w.rig.tick();
    });
    timer.start();
    auto ticksSoFar = [&] { return starts.size(); };
    auto runUntil = [](const std::function<bool()>& done) {
        while (!done())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    };

    double worstGap = 0, worstDrawn = 0;
    std::size_t ticksDuring = 0, points = 0, segments = 0;
    for (auto _ : state) {
        const std::size_t before = ticksSoFar();
        runUntil([&] { return ticksSoFar() >= before + 2; }); // the cycle runs
        const std::size_t lastBefore = ticksSoFar() - 1;
        const double click = wallMs();
        graphs.LoadPageHistory(*w.rig.manager, page.get());
        runUntil([&] { return !graphs.Loading(); });
        QPixmap shot = view.grab();
        benchmark::DoNotOptimize(shot);
        const double drawn = wallMs() - click;
        const std::size_t afterDrawn = ticksSoFar();
        runUntil([&] { return ticksSoFar() > afterDrawn; });
        double gap = 0;
        for (std::size_t i = lastBefore + 1; i < starts.size(); ++i)
            gap = std::max(gap, starts[i] - starts[i - 1]);
        worstGap = std::max(worstGap, gap / 1000.0);
        worstDrawn = std::max(worstDrawn, drawn / 1000.0);
        ticksDuring = afterDrawn - lastBefore - 1;
        points = segments = 0;
        for (const auto& trend : graphs.Segments)
            for (const QLineSeries* s : trend) {
                points += static_cast<std::size_t>(s->count());
                ++segments;
            }
        state.SetIterationTime(drawn / 1000.0);
        graphs.Unbind();
    }
    timer.stop();
    state.counters["tick_gap_s"] = worstGap;
    state.counters["drawn_s"] = worstDrawn;
    state.counters["ticks_during"] = static_cast<double>(ticksDuring);
    state.counters["points"] = static_cast<double>(points);
    state.counters["segments"] = static_cast<double>(segments);
}
BENCHMARK(BM_WeekPageBesideTheCycle)->Arg(0)->Arg(1)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) { return mivo::bench::runOffscreen(argc, argv); }
