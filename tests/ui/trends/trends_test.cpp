// What the trend and timing charts draw, without a display: pages read back
// from a database the cycle filled, the per-pixel reduction, skipped trends
// with their log lines, colours, axis ranges and the range dialog's sums.
#include "attrTables.h"
#include "ui/desk_fixture.h"
#include "threadFault.h"

#include "calc/mcTune.h"
#include "core/mcVar.h"
#include "storage/classPage.h"
#include "storage/moduleDatabase.h"
#include "storage/uSqlite.h"
#include "ui/model/classDiagPlot.h"
#include "ui/model/classTrendPlot.h"

#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace mivo::test {
namespace {

// One second as a fraction of a day, the unit the TDateTime values here count in. For example, an
// hour of one-second rows runs from start to start + 3599 * kSecond.
constexpr double kSecond = 1.0 / 86400.0;

// The connections opened while it lives (from any thread), and every
// statement run on them, with its values.
class StatementTrace {
public:
    // Sets itself as the current trace before registering the auto-extension. From then on, every
    // connection sqlite opens on any thread runs install. current_ is static, so only one trace is
    // current at a time.
    StatementTrace()
    {
        current_ = this;
        // The cast only matches sqlite3_auto_extension's declared parameter type. sqlite still
        // calls install with the entry-point signature it is declared with.
        sqlite3_auto_extension(reinterpret_cast<void (*)()>(&install));
    }
    // Cancels the extension first, so no new connection registers, and then clears current_.
    // Connections opened earlier keep their statement hook, but traced finds no current trace and
    // drops their text.
    ~StatementTrace()
    {
        sqlite3_cancel_auto_extension(reinterpret_cast<void (*)()>(&install));
        current_ = nullptr;
    }
    StatementTrace(const StatementTrace&) = delete;
    StatementTrace& operator=(const StatementTrace&) = delete;

    // An atomic counter that install may bump from other threads, so it is read without the lock.
    int Opened() const { return opened_; }
    // Returns a copy taken under the lock, so the caller can walk it while reader threads may
    // still be appending.
    std::vector<std::string> Runs()
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        return runs_;
    }

private:
    // sqlite calls this once for each connection opened while the extension is registered. It
    // counts the connection and hooks only statement events. It returns SQLITE_OK so that opening
    // the connection goes on.
    static int install(sqlite3* db, char**, const sqlite3_api_routines*)
    {
        if (StatementTrace* self = current_)
            ++self->opened_;
        sqlite3_trace_v2(db, SQLITE_TRACE_STMT, &traced, nullptr);
        return SQLITE_OK;
    }
    // For an SQLITE_TRACE_STMT event, the third argument is the prepared statement.
    // sqlite3_expanded_sql gives its text with the bound values written in, which is what lets the
    // test read each read's time bounds.
    static int traced(unsigned, void*, void* statement, void*)
    {
        auto* st = static_cast<sqlite3_stmt*>(statement);
        char* text = sqlite3_expanded_sql(st);
        // sqlite3_expanded_sql can return null. The text check keeps a null out of runs_, and
        // sqlite3_free accepts null.
        if (StatementTrace* self = current_; self && text) {
            const std::lock_guard<std::mutex> lock(self->mutex_);
            self->runs_.emplace_back(text);
        }
        // The expanded text belongs to the caller, so it is freed on every path, including when no
        // trace is current.
        sqlite3_free(text);
        return 0;
    }

    // Neither callback receives the instance (install has no user argument and traced is
    // registered with nullptr), so both reach it through this static.
    static inline std::atomic<StatementTrace*> current_{nullptr};
    std::atomic<int> opened_{0};
    std::mutex mutex_;
    std::vector<std::string> runs_;
};

// Each test starts from a reset runtime with one application holding one processor and its
// variables PV1, PV2 and PV3. History comes from cycle ticks or from writeBatch at chosen clock
// times. Pages are read back through load, with any log lines collected in log.
class TrendPlot : public ::testing::Test, public DeskFixture {
protected:
    void SetUp() override
    {
        // The runtime is reset and the tables loaded before the desk starts, so each test sees no
        // state left by an earlier one.
        resetRuntime();
        LoadTables();
        // ASSERT_NO_FATAL_FAILURE stops SetUp at once if starting the desk failed inside the
        // helper.
        ASSERT_NO_FATAL_FAILURE(startDesk());
        app = &AppAt(AddAppWithProcessor());
        app->SetName("Установка");
        proc = &app->ProcAt(0);
        proc->SetName("Регулятор");
        vars = addVars(*proc, {"PV1", "PV2", "PV3"});
        // FinishLoad runs after the names and variables are set, so the loaded processor already
        // holds all three.
        ASSERT_TRUE(manager->FinishLoad(*app));
    }
    void TearDown() override { stopDesk(); }

    // Builds a trend on a band of -100..100 with the given scale (by default -1000..1000) and
    // hands it to the page. With the default scale, k = 200 / 2000 = 0.1, which is why a stored
    // 900 is drawn at 90 throughout.
    TTrend& addTrend(TPage& page, TMivoComponent* c, const std::string& attr, TColor color, double min = -1000,
                     double max = 1000)
    {
        auto t = std::make_unique<TTrend>(proc, -100, 100);
        t->Component = c;
        t->Attr = attr;
        t->Color = color;
        t->SetScale(min, max);
        // The raw pointer is taken before AddTrend, which receives the unique_ptr by reference and
        // may take it over. The returned reference then points at the page's trend.
        TTrend* raw = t.get();
        EXPECT_TRUE(page.AddTrend(t));
        return *raw;
    }

    // One history batch of the processor at the clock's time.
    void writeBatch()
    {
        // Stamps the batch with the test's clock instead of a cycle's time, so each test places
        // its rows exactly. The assertion reports the database's last write error.
        proc->LastCycleTime = clock;
        ASSERT_TRUE(manager->Database->WriteProcHistory(*proc)) << manager->Database->LastWriteError();
    }

    // 1000 pixel columns by default. Each log line the load emits is appended to the fixture's log
    // for the test to compare.
    TPagePlot load(TPage& page, int columns = 1000)
    {
        return LoadPagePlot(*manager->Database, page, columns, [this](const std::string& s) { log.push_back(s); });
    }

    TApp* app = nullptr;
    TProc* proc = nullptr;
    std::vector<TVar*> vars;
    // Log lines of the last load or append, in the order emitted. Some tests clear it between
    // steps.
    std::vector<std::string> log;
};

// Rows here come from real cycles: the application is active and the processor is in standby, and
// each tick writes one row.
TEST_F(TrendPlot, APageReadBackAfterRunningCyclesHasItsNamesColoursRangesAndEveryPoint)
{
    app->SetReqMode(cmActive);
    proc->SetReqMode(cmStandby);
    // The first tick moves the clock a second on before its row is written, so the first point is
    // expected one second after the start.
    const TDateTime first = clock + kSecond;
    for (int i = 0; i < 20; ++i) {
        vars[0]->procvalue = 10.0 * i;
        vars[1]->procvalue = -5.0 * i;
        tick();
    }
    ASSERT_EQ(proc->ActMode, cmStandby);
    // rows counts the table's rows for the variable's DBOrder, so this also confirms the data is
    // there before the page reads it.
    ASSERT_EQ(rows("PV", vars[0]->DBOrder), 20) << "every cycle wrote its row";

    TPage page(proc);
    // An hour-wide page over 7200 columns gives 3600 s / 7200 = 0.5 s a column. Each one-second
    // sample then has a column of its own and the reduction keeps every point.
    page.SetWidth(1.0 / 24.0);
    page.SetEndTime(clock);
    addTrend(page, vars[0], "ProcValue", 0x000000FF);
    addTrend(page, vars[1], "procvalue", 0x00FF8000, -50, 50); // attribute case as typed
    const TPagePlot plot = load(page, 7200); // half a second a column

    EXPECT_TRUE(log.empty()) << log.front();
    EXPECT_DOUBLE_EQ(plot.To, clock);
    EXPECT_DOUBLE_EQ(plot.From, clock - 1.0 / 24.0);
    // The plot's Y range is the trends' common band of -100..100, not either trend's own scale.
    EXPECT_EQ(plot.YMin, -100);
    EXPECT_EQ(plot.YMax, 100);
    ASSERT_EQ(plot.Trends.size(), 2u);
    EXPECT_EQ(plot.Trends[0].Caption, "PV1.ProcValue");
    EXPECT_EQ(plot.Trends[1].Caption, "PV2.procvalue");
    // Stored colours are 0x00BBGGRR. 0x000000FF reads as red, and 0x00FF8000 as R = 0, G = 0x80, B
    // = 0xFF.
    EXPECT_EQ(plot.Trends[0].Color, (TRGB{255, 0, 0}));
    EXPECT_EQ(plot.Trends[1].Color, (TRGB{0, 0x80, 0xFF}));
    for (const TTrendPlot& t : plot.Trends) {
        EXPECT_FALSE(t.Skipped);
        EXPECT_EQ(t.Samples, 20u);
        ASSERT_EQ(t.Points.size(), 20u) << "fewer samples than pixels: nothing is dropped";
    }
    // 190 on -1000..1000 is drawn at 19; -95 on -50..50 at -190.
    EXPECT_NEAR(plot.Trends[0].Points.back().y, 19.0, 1e-9);
    EXPECT_NEAR(plot.Trends[1].Points.back().y, -190.0, 1e-9);
    // Half a second of tolerance, because the expected times come from the test's clock and not
    // from the stored text.
    EXPECT_NEAR(plot.Trends[0].Points.front().x, first, 0.5 * kSecond);
    EXPECT_NEAR(plot.Trends[0].Points.back().x, clock, 0.5 * kSecond);
}

// 3600 rows over 100 columns is 36 samples a column. The reducer keeps at most the first, lowest,
// highest and last of each, so a single spike or dip must reach the drawn points as a column's
// high or low.
TEST_F(TrendPlot, OneSampleSpikeAndDipSurviveTheReductionOfAnHour)
{
    const TDateTime start = clock;
    for (int i = 0; i < 3600; ++i) {
        clock = start + i * kSecond;
        // The background cycles through 10..16. The spike at 1234 and the dip at 2000 are the only
        // samples outside it, drawn at 900 × 0.1 = 90 and -700 × 0.1 = -70.
        vars[0]->procvalue = i == 1234 ? 900.0 : i == 2000 ? -700.0 : 10.0 + (i % 7);
        writeBatch();
    }
    TPage page(proc);
    // Width 3599 s with the end at the last row's clock puts the first row exactly at the range's
    // start.
    page.SetWidth(3599 * kSecond);
    page.SetEndTime(clock);
    addTrend(page, vars[0], "ProcValue", 0);
    const TPagePlot plot = load(page, 100);
    ASSERT_EQ(plot.Trends.size(), 1u);
    const TTrendPlot& t = plot.Trends[0];
    EXPECT_EQ(t.Samples, 3600u);
    EXPECT_LE(t.Points.size(), 400u) << "four points a column at most";
    double hi = -1e300, lo = 1e300;
    for (const TPlotPoint& p : t.Points) {
        hi = std::max(hi, p.y);
        lo = std::min(lo, p.y);
    }
    EXPECT_DOUBLE_EQ(hi, 90.0); // 900 scaled by 0.1
    EXPECT_DOUBLE_EQ(lo, -70.0);
    // Points must come oldest first with strictly rising x, even though each column's low and high
    // may come in either order.
    for (std::size_t i = 1; i < t.Points.size(); ++i)
        ASSERT_LT(t.Points[i - 1].x, t.Points[i].x) << "oldest first";
}

TEST_F(TrendPlot, APageOfEveryVariableReadInSlicesSideBySideDrawsWhatEachTrendReadAloneDraws)
{
    // Spikes and dips right at the cuts between the slices (a quarter of the range each).
    const TDateTime start = clock;
    // Every trend is compared with a page that holds it alone. The combined read therefore has to
    // split and join its work without losing or duplicating a sample at the cuts.
    for (int i = 0; i < 3600; ++i) {
        clock = start + i * kSecond;
        for (std::size_t v = 0; v < 3; ++v) {
            const int spike = 899 + static_cast<int>(v);
            // Variable v sits at 10·v plus 0..4. Its spike (950) and dip (-950) fall on samples
            // 899+v and 1800+v.
            vars[v]->procvalue = i == spike ? 950.0 : i == 1800 + static_cast<int>(v) ? -950.0 : 10.0 * v + (i % 5);
        }
        writeBatch();
    }
    TPage all(proc);
    all.SetWidth(3599 * kSecond);
    all.SetEndTime(clock);
    for (std::size_t v = 0; v < 3; ++v)
        addTrend(all, vars[v], v == 1 ? "CalcValue" : "ProcValue", 0);
    addTrend(all, vars[0], "SV", 0);
    const TPagePlot together = load(all, 100);
    ASSERT_EQ(together.Trends.size(), 4u);
    EXPECT_TRUE(log.empty());
    for (std::size_t k = 0; k < 4; ++k) {
        TPage one(proc);
        one.SetWidth(all.Width);
        one.SetEndTime(clock);
        const TTrend& t = *all.Trends[k];
        addTrend(one, t.Component, t.Attr, 0);
        const TPagePlot alone = load(one, 100);
        const TTrendPlot& a = together.Trends[k];
        EXPECT_EQ(a.Samples, 3600u) << k;
        EXPECT_EQ(a.Samples, alone.Trends[0].Samples) << k;
        EXPECT_EQ(a.Points, alone.Trends[0].Points) << k;
        ASSERT_TRUE(a.HasLast) << k;
        // A trend that read rows has a last sample. Its time must be the same whichever way the
        // page was read.
        EXPECT_DOUBLE_EQ(a.LastTime, alone.Trends[0].LastTime);
    }
    double hi = -1e300, lo = 1e300;
    for (const TPlotPoint& p : together.Trends[2].Points) {
        hi = std::max(hi, p.y);
        lo = std::min(lo, p.y);
    }
    // Trend 2 is PV3's ProcValue, whose 950 and -950 are scaled by 0.1 to 95 and -95.
    EXPECT_DOUBLE_EQ(hi, 95.0);
    EXPECT_DOUBLE_EQ(lo, -95.0);
    // LastValue is the stored value, not the drawn one. The last row is i = 3599, and 3599 % 5 = 4
    // for PV1, whose offset is 0.
    EXPECT_DOUBLE_EQ(together.Trends[0].LastValue, 3599 % 5);
}

// A trend of a column the index does not hold, over two days: its own range
// is read in slices side by side, and draws what the pass over every
// variable's rows draws, spikes at the slices' cuts included.
TEST_F(TrendPlot, ALongRangeOfOneTrendReadInSlicesDrawsWhatThePassOverEveryRowDraws)
{
    // Two days of one-minute rows is 2880 rows. third = 960, so the spike is on row 960 and the
    // dip on row 1919.
    constexpr int kMinutes = 2 * 24 * 60;
    const TDateTime start = clock;
    for (int i = 0; i < kMinutes; ++i) {
        clock = start + i * 60 * kSecond;
        for (std::size_t v = 0; v < 3; ++v) {
            const int third = kMinutes / 3;
            vars[v]->calcvalue = i == third ? 900.0 : i == 2 * third - 1 ? -900.0 : 10.0 * v + (i % 7);
        }
        writeBatch();
    }
    TPage all(proc);
    // (kMinutes - 1) minutes wide with the end at the last row, so the first row opens the range.
    all.SetWidth((kMinutes - 1) * 60 * kSecond);
    all.SetEndTime(clock);
    for (TVar* v : vars)
        addTrend(all, v, "CalcValue", 0);
    // 90 columns of 2880 rows: 32 rows a column.
    const TPagePlot together = load(all, 90);
    ASSERT_EQ(together.Trends.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        TPage one(proc);
        one.SetWidth(all.Width);
        one.SetEndTime(clock);
        addTrend(one, vars[k], "CalcValue", 0);
        const TPagePlot alone = load(one, 90);
        EXPECT_EQ(alone.Trends[0].Samples, static_cast<std::size_t>(kMinutes)) << k;
        EXPECT_EQ(alone.Trends[0].Points, together.Trends[k].Points) << k;
        EXPECT_DOUBLE_EQ(alone.Trends[0].LastTime, together.Trends[k].LastTime) << k;
        double hi = -1e300, lo = 1e300;
        for (const TPlotPoint& p : alone.Trends[0].Points) {
            hi = std::max(hi, p.y);
            lo = std::min(lo, p.y);
        }
        // 900 and -900 on the default scale are drawn at ±90, so neither extreme was lost where
        // the slices meet.
        EXPECT_DOUBLE_EQ(hi, 90.0) << k;
        EXPECT_DOUBLE_EQ(lo, -90.0) << k;
    }
    EXPECT_TRUE(log.empty());
}

// A long range of a column the variables' index does not hold is read from
// the whole rows in slices, by several readers side by side: each slice a
// statement of its own over its part of the range, the parts joined end to
// end, and readers on connections of their own beside the one that plans.
TEST_F(TrendPlot, ALongRangeOfCalcValueIsReadInSlicesBySeveralReaders)
{
    // 288 rows ten minutes apart, with calcvalue equal to the row's index.
    constexpr int kSteps = 2 * 24 * 6;
    const TDateTime start = clock;
    for (int i = 0; i < kSteps; ++i) {
        clock = start + i * 600 * kSecond;
        vars[0]->calcvalue = i;
        writeBatch();
    }
    TPage page(proc);
    page.SetWidth((kSteps - 1) * 600 * kSecond);
    page.SetEndTime(clock);
    addTrend(page, vars[0], "CalcValue", 0);
    // The trace starts after the rows are written and just before the load. Only the load's own
    // connections and statements are recorded. The fixture's connection, opened before, is not
    // counted.
    StatementTrace trace;
    const TPagePlot plot = load(page, 90);
    ASSERT_EQ(plot.Trends.size(), 1u);
    EXPECT_EQ(plot.Trends[0].Samples, static_cast<std::size_t>(kSteps));
    // The load opens three or more connections of its own.
    EXPECT_GE(trace.Opened(), 3);

    // The reads of the trend's rows: from -> to, and whether to is included.
    std::map<std::string, std::pair<std::string, bool>> parts;
    // Only the reads of this trend's column are kept. Each one's bounds are cut out of its
    // expanded SQL.
    for (const std::string& text : trace.Runs()) {
        if (text.find("\"CalcValue\" FROM \"PV\"") == std::string::npos)
            continue;
        // The 8 characters of "Times>='" come before the start text. A time text is taken as 19
        // characters.
        const std::size_t from = text.find("Times>='");
        const std::size_t to = text.find("Times<", from + 1);
        ASSERT_NE(from, std::string::npos) << text;
        ASSERT_NE(to, std::string::npos) << text;
        // The character after "Times<" tells whether the upper bound is inclusive. The end text
        // then starts 8 characters on ("Times<='") or 7 ("Times<'").
        const bool included = text[to + 6] == '=';
        // Keyed by start text, so the map walks the parts in the order of their start texts. The
        // chaining check below relies on that order matching time order.
        parts[text.substr(from + 8, 19)] = {text.substr(to + (included ? 8 : 7), 19), included};
    }
    EXPECT_GE(parts.size(), 2u);
    // Each part starts where the one before ended; the last ends with the page.
    std::string at = DateTimeToDBText(start);
    for (const auto& [from, to] : parts) {
        EXPECT_EQ(from, at);
        at = to.first;
        EXPECT_EQ(to.second, at == DateTimeToDBText(clock)) << from;
    }
    EXPECT_EQ(at, DateTimeToDBText(clock));
}

TEST_F(TrendPlot, AReaderThreadThatCannotStartLeavesThePageAsAllOfThemReadIt)
{
    const TDateTime start = clock;
    for (int i = 0; i < 3600; ++i) {
        clock = start + i * kSecond;
        for (std::size_t v = 0; v < 3; ++v)
            vars[v]->calcvalue = 10.0 * static_cast<double>(v) + (i % 7) + (i == 1800 ? 500 : 0);
        writeBatch();
    }
    // Columns the variables' index does not hold: the rows are read in slices side by side.
    TPage page(proc);
    page.SetWidth(3599 * kSecond);
    page.SetEndTime(clock);
    for (TVar* v : vars)
        addTrend(page, v, "CalcValue", 0);
    // The reference read with every helper able to start.
    const TPagePlot all = load(page, 100);
    ASSERT_EQ(all.Trends.size(), 3u);
    // The k-th helper cannot be created, for every k.
    int k = 1;
    // FailThreadStart makes the k-th thread start of the next load fail and counts the attempts in
    // calls. k rises until a load asks for fewer than k threads. By then, each helper in turn has
    // failed once.
    for (;; ++k) {
        int calls = 0;
        FailThreadStart(k, calls);
        const TPagePlot fewer = load(page, 100);
        if (calls < k)
            break; // every helper started
        // With one helper failing, the load still returns every trend with all 3600 samples and
        // the same points as the full read.
        ASSERT_EQ(fewer.Trends.size(), 3u);
        for (std::size_t t = 0; t < 3; ++t) {
            EXPECT_EQ(fewer.Trends[t].Samples, 3600u) << k;
            EXPECT_EQ(fewer.Trends[t].Points, all.Trends[t].Points) << k;
        }
    }
    // The loop ending at k = 1 would mean the read started no helper at all.
    EXPECT_GE(k, 2);
    EXPECT_TRUE(log.empty());
}

TEST_F(TrendPlot, APageReadFromTheVariablesIndexDrawsWhatTheRowsDrawAndAnEarlierFileGetsTheIndexOnOpen)
{
    // Spikes and dips in single samples, some on the cuts between pixel columns.
    const TDateTime start = clock;
    for (int i = 0; i < 3600; ++i) {
        clock = start + i * kSecond;
        for (std::size_t v = 0; v < 3; ++v) {
            const int k = static_cast<int>(v);
            // Variable k has its spike at sample 36·(10+k) and its dip at 1801+k, over a
            // background of 10·k plus 0..6.
            vars[v]->procvalue = i == 36 * (10 + k) ? 950.0 : i == 1801 + k ? -950.0 : 10.0 * k + (i % 7);
        }
        writeBatch();
    }
    TPage page(proc);
    page.SetWidth(3599 * kSecond);
    page.SetEndTime(clock);
    for (std::size_t v = 0; v < 3; ++v)
        addTrend(page, vars[v], "ProcValue", 0);
    sql::Connection& c = manager->Database->Connection();
    // Lists, sorted and space-separated, the PV indexes that have SQL text. sqlite's automatic
    // indexes have none and are left out.
    auto indexes = [&c] {
        return c.scalarText("SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master"
                            " WHERE type='index' AND tbl_name='PV' AND sql IS NOT NULL ORDER BY name);");
    };
    // A database made by this build holds PV_ID_Times_ProcValue as PV's only explicit index.
    EXPECT_EQ(indexes(), "PV_ID_Times_ProcValue");
    const TPagePlot fromIndex = load(page, 100);

    // The file as an earlier build left it: the plain index only. Its rows are read.
    c.exec("DROP INDEX PV_ID_Times_ProcValue; CREATE INDEX PV_ID_Times ON PV(ID, Times);");
    const TPagePlot fromRows = load(page, 100);
    // Opened again, it gets the index in place of the plain one.
    TMivoDatabase reopened(folder);
    EXPECT_EQ(reopened.Connection().scalarText("SELECT group_concat(name, ' ') FROM sqlite_master"
                                               " WHERE type='index' AND tbl_name='PV' AND sql IS NOT NULL;"),
              "PV_ID_Times_ProcValue");
    const TPagePlot afterOpen =
        LoadPagePlot(reopened, page, 100, [this](const std::string& s) { log.push_back(s); });
    EXPECT_TRUE(log.empty());

    // Both the read from the rows and the read after reopening are compared field for field with
    // the read from the index.
    for (const TPagePlot* other : {&fromRows, &afterOpen}) {
        ASSERT_EQ(other->Trends.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) {
            const TTrendPlot& a = fromIndex.Trends[k];
            const TTrendPlot& b = other->Trends[k];
            EXPECT_EQ(a.Samples, 3600u) << k;
            EXPECT_EQ(a.Samples, b.Samples) << k;
            EXPECT_EQ(a.Points, b.Points) << k;
            EXPECT_EQ(a.HasLast, b.HasLast) << k;
            EXPECT_DOUBLE_EQ(a.LastTime, b.LastTime) << k;
            EXPECT_DOUBLE_EQ(a.LastValue, b.LastValue) << k;
        }
    }
    for (std::size_t k = 0; k < 3; ++k) {
        double hi = -1e300, lo = 1e300;
        for (const TPlotPoint& p : fromIndex.Trends[k].Points) {
            hi = std::max(hi, p.y);
            lo = std::min(lo, p.y);
        }
        // A 950 spike and a -950 dip drawn at ±95 for every variable, so no single-sample extreme
        // was lost in either path.
        EXPECT_DOUBLE_EQ(hi, 95.0) << k;
        EXPECT_DOUBLE_EQ(lo, -95.0) << k;
    }
}

TEST_F(TrendPlot, AppendingBringsALivePageUpToTheCycleWithoutReadingItsRangeAgain)
{
    // Each tick moves the clock on a second before its batch is written.
    for (int i = 0; i < 20; ++i) {
        tick();
        vars[0]->procvalue = i;
        writeBatch();
    }
    TPage page(proc);
    page.SetWidth(10 * kSecond);
    // In run-time mode the page's range ends at the current time rather than at a set end time.
    page.RunTimeMode = true;
    addTrend(page, vars[0], "ProcValue", 0);
    addTrend(page, vars[1], "Nonesuch", 0);
    TPagePlot plot = load(page);
    // A 10-second page holds the rows at 0..10 s before the clock, both ends included: 11 points.
    ASSERT_EQ(plot.Trends[0].Points.size(), 11u);
    // The unknown attribute is skipped at load time. Appending must then leave that trend alone.
    ASSERT_TRUE(plot.Trends[1].Skipped);
    log.clear();
    for (int i = 0; i < 2; ++i) {
        tick();
        vars[0]->procvalue = 100 + i;
        writeBatch();
    }
    const TPlotAppend a = AppendPagePlot(*manager->Database, page, plot, [this](const std::string& s) { log.push_back(s); });
    EXPECT_TRUE(log.empty());
    // Two new rows were added to trend 0. The range moved two seconds on, so two points fell off
    // its start and the count stays 11. The skipped trend gets nothing.
    EXPECT_EQ(a.Added, (std::vector<std::size_t>{2, 0}));
    EXPECT_EQ(a.Dropped, (std::vector<std::size_t>{2, 0}));
    EXPECT_DOUBLE_EQ(plot.To, clock);
    EXPECT_DOUBLE_EQ(plot.From, clock - 10 * kSecond);
    const std::vector<TPlotPoint>& pts = plot.Trends[0].Points;
    ASSERT_EQ(pts.size(), 11u);
    EXPECT_NEAR(pts.back().x, clock, 0.5 * kSecond);
    // The drawn value is the stored value times the trend's k plus its a0. On the default scale,
    // 101 × 0.1 = 10.1.
    EXPECT_DOUBLE_EQ(pts.back().y, 101 * page.Trends[0]->k + page.Trends[0]->a0);
    EXPECT_DOUBLE_EQ(plot.Trends[0].LastValue, 101);
    // Nothing new: nothing appended, nothing read twice.
    const TPlotAppend none = AppendPagePlot(*manager->Database, page, plot, [](const std::string&) {});
    EXPECT_EQ(none.Added, (std::vector<std::size_t>{0, 0}));
    EXPECT_EQ(plot.Trends[0].Points.size(), 11u);
}

// A live page and a page loaded afresh at the same moment draw the same points.
void expectSameAsReload(const TPagePlot& live, const TPagePlot& reload)
{
    ASSERT_EQ(live.Trends.size(), reload.Trends.size());
    for (std::size_t i = 0; i < live.Trends.size(); ++i) {
        const TTrendPlot& a = live.Trends[i];
        const TTrendPlot& b = reload.Trends[i];
        ASSERT_EQ(a.Points.size(), b.Points.size()) << "trend " << i;
        for (std::size_t k = 0; k < a.Points.size(); ++k) {
            EXPECT_NEAR(a.Points[k].x, b.Points[k].x, 1e-9) << "trend " << i << " point " << k;
            EXPECT_EQ(a.Points[k].y, b.Points[k].y) << "trend " << i << " point " << k;
        }
        EXPECT_EQ(a.HasLast, b.HasLast);
        EXPECT_NEAR(a.LastTime, b.LastTime, 1e-9);
        EXPECT_EQ(a.LastValue, b.LastValue);
    }
}

// Three trends over two variables, so replacing one column's value can be told apart from
// replacing a whole row.
TEST_F(TrendPlot, ASecondStoredAgainReplacesItsPointOnTheLivePageAsAReloadDrawsIt)
{
    for (int i = 0; i < 10; ++i) {
        tick();
        vars[0]->procvalue = i;
        vars[1]->procvalue = -i;
        writeBatch();
    }
    TPage page(proc);
    page.SetWidth(30 * kSecond);
    page.RunTimeMode = true;
    addTrend(page, vars[0], "ProcValue", 0);
    addTrend(page, vars[0], "CalcValue", 0);
    addTrend(page, vars[1], "ProcValue", 0);
    TPagePlot plot = load(page);
    ASSERT_EQ(plot.Trends[0].Points.size(), 10u);

    // The same second written again: the newer rows replace the older.
    vars[0]->procvalue = 500;
    writeBatch();
    TPlotAppend a = AppendPagePlot(*manager->Database, page, plot, [this](const std::string& s) { log.push_back(s); });
    EXPECT_TRUE(log.empty());
    // No trend gains a point. Trend 0's last point is replaced and drawn at 500 × 0.1 = 50. Trends
    // whose value did not change are not marked replaced.
    EXPECT_EQ(a.Added, (std::vector<std::size_t>{0, 0, 0}));
    EXPECT_EQ(a.Replaced, (std::vector<bool>{true, false, false})) << "only the value that changed";
    EXPECT_DOUBLE_EQ(plot.Trends[0].Points.back().y, 50.0);
    EXPECT_EQ(plot.Trends[0].LastValue, 500);
    expectSameAsReload(plot, load(page));

    // A new second, then that second again: one point, with the second value.
    tick();
    vars[0]->procvalue = 600;
    writeBatch();
    a = AppendPagePlot(*manager->Database, page, plot, [](const std::string&) {});
    EXPECT_EQ(a.Added, (std::vector<std::size_t>{1, 1, 1}));
    // Written again in that same second: PV1 with 700 and PV2 with 7 replace their points.
    // CalcValue is unchanged and is not marked.
    vars[0]->procvalue = 700;
    vars[1]->procvalue = 7;
    writeBatch();
    a = AppendPagePlot(*manager->Database, page, plot, [](const std::string&) {});
    EXPECT_EQ(a.Added, (std::vector<std::size_t>{0, 0, 0}));
    EXPECT_EQ(a.Replaced, (std::vector<bool>{true, false, true}));
    // Ten loaded points plus the one new second. The replaced value does not add a point.
    EXPECT_EQ(plot.Trends[0].Points.size(), 11u);
    EXPECT_EQ(plot.Trends[0].LastValue, 700);
    expectSameAsReload(plot, load(page));
}

// A cycle at hh:mm:10.9997 is stored as :11. A page loaded at :10.9998 reads
// that row: it draws it and appends after it; it draws nothing it has not counted.
TEST_F(TrendPlot, ACycleStampedWithTheNextSecondIsDrawnByALoadJustBeforeIt)
{
    const TDateTime base = clock;
    for (int i = 0; i < 10; ++i) {
        clock = base + i * kSecond;
        vars[0]->procvalue = i;
        writeBatch();
    }
    // The last row's clock is three ten-thousandths of a second short of :11.
    clock = base + 10.9997 * kSecond;
    vars[0]->procvalue = 11;
    writeBatch();
    ASSERT_EQ(rows("PV", vars[0]->DBOrder), 11);
    // The page loads at a time earlier than the stamp of the newest row.
    clock = base + 10.9998 * kSecond;
    TPage page(proc);
    page.SetWidth(30 * kSecond);
    page.RunTimeMode = true;
    addTrend(page, vars[0], "ProcValue", 0);
    TPagePlot plot = load(page);
    ASSERT_EQ(plot.Trends[0].Points.size(), 11u) << "the row stamped :11 is read and drawn";
    // The last point is drawn at the stored :11, not at the load's time.
    EXPECT_NEAR(plot.Trends[0].Points.back().x, base + 11 * kSecond, 1e-9);
    EXPECT_NEAR(plot.Trends[0].LastTime, base + 11 * kSecond, 1e-9);

    // The next cycle is stamped :12 in the same way, and the append runs at exactly :12.
    clock = base + 11.9997 * kSecond;
    vars[0]->procvalue = 12;
    writeBatch();
    clock = base + 12.0 * kSecond;
    const TPlotAppend a = AppendPagePlot(*manager->Database, page, plot, [](const std::string&) {});
    // The row stamped :11 is not counted again. Only :12 is added.
    EXPECT_EQ(a.Added, (std::vector<std::size_t>{1}));
    ASSERT_EQ(plot.Trends[0].Points.size(), 12u);
    expectSameAsReload(plot, load(page));
}

// Where the history holds no sample for more than three periods of the
// processor, the line breaks; an application's rows are always joined. A
// gap is one of the history, not between the points a pixel column keeps,
// and one narrower than a column joins (the screen cannot show it).
TEST_F(TrendPlot, AGapInTheHistoryBreaksTheLine)
{
    // Each case writes 20 rows a period apart, leaves gapSeconds without rows, writes 20 more, and
    // expects the given number of line segments.
    struct Case {
        std::int32_t periodSteps; // ticks of one second a cycle
        int gapSeconds;           // between the two runs of rows
        int columns;              // pixel columns of the range
        std::size_t segments;
    };
    // A period of 1 s allows a 3 s gap and breaks at 4 s. A period of 5 s allows 15 s and breaks
    // at 16 s. Over 4 columns, a column spans about 40 s, so a 120 s gap still breaks. Over 1
    // column, the 60 s gap is inside it and joins.
    const Case cases[] = {{1, 1, 1000, 1}, {1, 3, 1000, 1},  {1, 4, 1000, 2}, {1, 120, 1000, 2},
                          {5, 15, 1000, 1}, {5, 16, 1000, 2}, {1, 120, 4, 2},  {1, 60, 1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.periodSteps) + " " + std::to_string(c.gapSeconds) + " " +
                     std::to_string(c.columns));
        proc->procperiodsteps = c.periodSteps;
        // Moving a day on keeps the earlier cases' rows out of this page's range.
        const TDateTime base = clock + 1.0; // a day on: no earlier row of the case is in range
        for (int i = 0; i < 40; ++i) {
            // Row i < 20 sits at i periods. Later rows follow the 20th by the gap and then a
            // period each.
            clock = base + (i < 20 ? i * c.periodSteps : 19 * c.periodSteps + c.gapSeconds + (i - 20) * c.periodSteps) *
                               kSecond;
            vars[0]->procvalue = 66.7 - (i < 20 ? 0 : 6.7) + (i % 3);
            writeBatch();
        }
        TPage page(proc);
        // The width includes one more second, so the range starts a second before the first row
        // and ends at the last.
        page.SetWidth(clock - base + kSecond);
        page.SetEndTime(clock);
        addTrend(page, vars[0], "ProcValue", 0);
        const TPagePlot plot = load(page, c.columns);
        const TTrendPlot& t = plot.Trends[0];
        // With fewer columns than the 40 rows, the points are reduced and the allowed gap grows to
        // a column's span.
        const bool reduced = c.columns < 40;
        if (!reduced) {
            ASSERT_EQ(t.Points.size(), 40u);
            // Unreduced, the allowed gap is exactly three periods, for example 15 s for a period
            // of 5 s.
            EXPECT_NEAR(t.MaxGap, 3.0 * c.periodSteps * kSecond, 1e-12);
        } else {
            ASSERT_LT(t.Points.size(), 40u);
            EXPECT_GT(t.MaxGap, 3.0 * c.periodSteps * kSecond) << "a column's span";
        }
        // SegmentStarts gives the index of each segment's first point. A new one starts where
        // consecutive points lie more than MaxGap apart.
        const std::vector<std::size_t> starts = SegmentStarts(t.Points, t.MaxGap);
        EXPECT_EQ(starts.size(), c.segments);
        if (c.segments == 2) {
            // Either side of the gap: the last sample before it and the first after it.
            const TDateTime lastBefore = base + 19 * c.periodSteps * kSecond;
            // The break must fall between the last row before the gap and the first row after it,
            // including when points are reduced.
            EXPECT_NEAR(t.Points[starts[1] - 1].x, lastBefore, 0.5 * kSecond);
            EXPECT_NEAR(t.Points[starts[1]].x, lastBefore + c.gapSeconds * kSecond, 0.5 * kSecond);
            if (!reduced) {
                EXPECT_EQ(starts[1], 20u) << "the second segment starts at the first sample after the gap";
            }
        }
    }
    TPage page(proc);
    // A trend of the application gets an infinite allowed gap, so SegmentStarts never breaks it.
    EXPECT_EQ(TrendMaxGap(page, addTrend(page, app, "ProcN", 0)), std::numeric_limits<TDateTime>::infinity());
}

// The cursor reads each trend's stored value at a time: the newest sample at
// or before it, none inside a gap of the history.
TEST_F(TrendPlot, TheCursorReportsEachTrendsStoredValueAtATimeInItsUnits)
{
    const TDateTime base = clock;
    for (int i = 0; i < 20; ++i) {
        // Rows at 0..9 s and at 70..79 s, leaving 60 s without rows.
        clock = base + (i < 10 ? i : i + 60) * kSecond; // a minute without rows after the tenth
        vars[0]->procvalue = 83.25 + i;
        vars[1]->procvalue = -i;
        writeBatch();
    }
    TPage page(proc);
    page.SetWidth(100 * kSecond);
    page.SetEndTime(clock);
    // A scale of 60..110 with a unit. The cursor still reports stored values such as 83.25, not
    // drawn ones.
    addTrend(page, vars[0], "ProcValue", 0, 60, 110).UnitOfMeas = "°C";
    addTrend(page, vars[1], "ProcValue", 0);
    addTrend(page, vars[0], "NoSuchColumn", 0);
    const TPagePlot plot = load(page);
    struct Case {
        double at; // seconds after base
        bool has;
        double v0, v1;
    };
    // At 3.4 s the newest row is the one at 3 s. At 11 s the row at 9 s still counts, being within
    // three one-second periods. At 40 s the time is inside the gap, and at -5 s it is before the
    // first row, so neither has a value. At 70 s it reads row 10: 93.25 and -10.
    const Case cases[] = {{0, true, 83.25, 0},   {3, true, 86.25, -3},  {3.4, true, 86.25, -3},
                          {9.9, true, 92.25, -9}, {11, true, 92.25, -9}, {40, false, 0, 0},
                          {70, true, 93.25, -10}, {-5, false, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.at);
        const std::vector<TCursorValue> v = CursorValues(*manager->Database, page, plot, base + c.at * kSecond);
        ASSERT_EQ(v.size(), 3u);
        EXPECT_EQ(v[0].Has, c.has);
        EXPECT_EQ(v[1].Has, c.has);
        EXPECT_FALSE(v[2].Has) << "a skipped trend has no value";
        if (c.has) {
            EXPECT_EQ(v[0].Value, c.v0);
            EXPECT_EQ(v[1].Value, c.v1);
        }
    }
    const std::vector<TCursorValue> v = CursorValues(*manager->Database, page, plot, base + 3 * kSecond);
    // Name, colon, value, and the unit after a space. With no unit there is no trailing space, and
    // a trend without a value gets the no-data text instead.
    EXPECT_EQ(CursorValueText("PV1.ProcValue", "°C", v[0]), "PV1.ProcValue: 86.25 °C");
    EXPECT_EQ(CursorValueText("PV2.ProcValue", "", v[1]), "PV2.ProcValue: -3");
    EXPECT_EQ(CursorValueText("PV1.NoSuchColumn", "", v[2]), "PV1.NoSuchColumn: нет данных");
}

TEST_F(TrendPlot, TrendsThatCannotBeReadAreSkippedWithTheirLogLineAndTheRestStillPlots)
{
    // Five rows for PV1, so the one readable trend has data to plot.
    for (int i = 0; i < 5; ++i) {
        clock += kSecond;
        vars[0]->procvalue = i;
        writeBatch();
    }
    // A tune component gives a trend whose attribute is not among the processor's history columns.
    TTune* tune = static_cast<TTune*>(proc->AddComponent(ctTune));
    tune->SetName("Модель");
    TPage page(proc);
    page.SetEndTime(clock);
    addTrend(page, vars[0], "ProcValue", 1);
    TTrend& gone = addTrend(page, vars[2], "ProcValue", 2);
    // Named before its variable goes, so its log line can still name it.
    gone.SetName("PV3.ProcValue");
    addTrend(page, vars[0], "NoSuchColumn", 3);
    addTrend(page, tune, "Status", 4);
    // An attribute text that is no stored column's name is reported like any other unknown
    // attribute.
    addTrend(page, vars[1], "ProcValue; DROP TABLE PV", 5);
    // With no component, the log line names the trend by its number on the page and its attribute.
    addTrend(page, nullptr, "ProcValue", 6);
    proc->DeleteVariable(2); // the page still points at it

    // Each trend that cannot be read is skipped with one log line, in page order, and trend 0 is
    // still read in full.
    const TPagePlot plot = load(page);
    ASSERT_EQ(plot.Trends.size(), 6u);
    EXPECT_FALSE(plot.Trends[0].Skipped);
    EXPECT_EQ(plot.Trends[0].Samples, 5u);
    for (std::size_t i = 1; i < 6; ++i)
        EXPECT_TRUE(plot.Trends[i].Skipped) << i;
    const std::vector<std::string> expected = {
        "График PV3.ProcValue пропущен: компонент не найден.",
        "График PV1.NoSuchColumn пропущен: атрибут NoSuchColumn не хранится в истории.",
        "График Модель.Status пропущен: атрибут Status не хранится в истории.",
        "График PV2.ProcValue; DROP TABLE PV пропущен: атрибут ProcValue; DROP TABLE PV не хранится в истории.",
        "График №6 (ProcValue) пропущен: компонент не найден.",
    };
    EXPECT_EQ(log, expected);
    EXPECT_EQ(page.TrendCount(), 6) << "the page keeps its trends";
    // PV still holds its five rows after the load.
    EXPECT_EQ(rows("PV", vars[0]->DBOrder), 5);
}

TEST_F(TrendPlot, AnEmptyRangeGivesEmptySeriesWithTheirCaptions)
{
    TPage page(proc);
    // No row lies in a range that ends ten days before the clock.
    page.SetEndTime(clock - 10);
    addTrend(page, vars[0], "ProcValue", 0x00123456);
    const TPagePlot plot = load(page);
    ASSERT_EQ(plot.Trends.size(), 1u);
    EXPECT_FALSE(plot.Trends[0].Skipped);
    EXPECT_TRUE(plot.Trends[0].Points.empty());
    EXPECT_EQ(plot.Trends[0].Caption, "PV1.ProcValue");
    EXPECT_EQ(plot.Trends[0].Color, (TRGB{0x56, 0x34, 0x12}));
    // No width was set, and the range is one day wide.
    EXPECT_DOUBLE_EQ(plot.To - plot.From, 1.0);
}

TEST_F(TrendPlot, SecondsToTheNextCycleFollowThePeriodCountdown)
{
    struct Case {
        std::int32_t countdown;
        std::uint32_t interval;
        std::int64_t seconds;
    };
    // Seconds are countdown × interval ms / 1000, cut toward zero. 3 × 1500 = 4500 gives 4, -3 ×
    // 1500 gives -4, and 1 × 999 gives 0.
    for (const Case& c : {Case{5, 1000, 5}, Case{3, 1500, 4}, Case{0, 1000, 0}, Case{-3, 1500, -4}, Case{1, 999, 0}}) {
        proc->PeriodCountdown = c.countdown;
        EXPECT_EQ(SecondsToNextCycle(proc, c.interval), c.seconds) << c.countdown << " " << c.interval;
    }
    // A null processor gives zero.
    EXPECT_EQ(SecondsToNextCycle(nullptr, 1000), 0);
}

// ---- Reduction alone ----

struct ReduceCase {
    const char* name;
    std::vector<TPlotPoint> samples; // x in columns of width 1 over [0, 4]
    // The points Points() must return, in that order, compared exactly.
    std::vector<TPlotPoint> expected;
};

// Zooming keeps the page the one source of the range: in to a dragged span
// or around a time, out around a time; a range reaching now follows it.
TEST_F(TrendPlot, ZoomingSetsThePagesRange)
{
    const TDateTime now = clock;
    const TDateTime hour = 1.0 / 24.0;
    struct Case {
        const char* name;
        // A live page starts in run-time mode. Any other page ends two hours before now. Both are
        // four hours wide.
        bool live;                 // the page follows the current time before
        std::function<void(TPage&)> zoom;
        TDateTime end, width;      // the range after
        bool liveAfter;
    };
    // ZoomPageTo accepts the bounds in either order. ZoomPageAt scales the width by its factor and
    // keeps the given time at the same fraction of the range. Before the zoom, now - 3 h sits at
    // 3/4 of (now - 6 h, now - 2 h). A factor of 0.5 gives (now - 4.5 h, now - 2.5 h), and 2 gives
    // (now - 9 h, now - h). An end that would pass now is set to now and the page stays live.
    const Case cases[] = {
        {"in to a span", false, [&](TPage& p) { ZoomPageTo(p, now - 2 * hour + 600 * kSecond, now - 2 * hour); },
         now - 2 * hour + 600 * kSecond, 600 * kSecond, false},
        {"in to a span reaching now", true, [&](TPage& p) { ZoomPageTo(p, now - 600 * kSecond, now); }, now,
         600 * kSecond, true},
        {"in to a span too narrow", false, [&](TPage& p) { ZoomPageTo(p, now - hour, now - hour + 2 * kSecond); },
         now - hour + 6 * kSecond, kMinZoomWidth, false},
        {"in around a time", false, [&](TPage& p) { ZoomPageAt(p, now - 3 * hour, 0.5); }, now - 2.5 * hour,
         2 * hour, false},
        {"in around a time of a live page", true, [&](TPage& p) { ZoomPageAt(p, now - hour, 0.5); },
         now - 0.5 * hour, 2 * hour, false},
        {"out around a time", false, [&](TPage& p) { ZoomPageAt(p, now - 3 * hour, 2); }, now - hour, 8 * hour,
         false},
        {"out past now follows it", true, [&](TPage& p) { ZoomPageAt(p, now - hour, 2); }, now, 8 * hour, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TPage page(proc);
        page.SetWidth(4 * hour);
        if (c.live)
            page.RunTimeMode = true;
        else
            page.SetEndTime(now - 2 * hour);
        c.zoom(page);
        // Only a zoom whose range still reaches now leaves the page live.
        EXPECT_EQ(page.RunTimeMode, c.liveAfter);
        EXPECT_NEAR(page.GetEndTime(), c.end, 1e-9);
        EXPECT_NEAR(page.Width, c.width, 1e-9);
    }
}

TEST_F(TrendPlot, AScaleTypedForATrendAndANewTrendsVariableDefaults)
{
    TPage page(proc);
    // Scale 0..100, so k starts at 200 / 100 = 2.
    TTrend& t = addTrend(page, vars[0], "ProcValue", 0, 0, 100);
    struct Case {
        bool max;
        const char* text;
        bool taken;
        double min, maxScale;
    };
    // A comma is read as a decimal point. Empty or non-numeric text, infinity, and a maximum equal
    // to the minimum are refused and leave the scale as it was. A minimum of 200 above the maximum
    // 90.5 is taken, and the scale becomes 90.5..200.
    const Case cases[] = {{false, "30", true, 30, 100},  {true, "90,5", true, 30, 90.5}, {true, "abc", false, 30, 90.5},
                          {false, "", false, 30, 90.5},  {true, "30", false, 30, 90.5},  {true, "inf", false, 30, 90.5},
                          {false, "-1e3", true, -1000, 90.5}, {false, "200", true, 90.5, 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SetTrendScaleText(t, c.max, c.text), c.taken);
        EXPECT_EQ(t.minScale, c.min);
        EXPECT_EQ(t.maxScale, c.maxScale);
        // k is recomputed after every change so that the scale spans the -100..100 band.
        EXPECT_DOUBLE_EQ(t.k, 200.0 / (c.maxScale - c.min)) << "the band is -100..100";
    }

    // TakeVariableDefaults reads the scale from trendmin and trendmax and the unit from unitstr.
    vars[0]->SetAttr("trendmin", "30");
    vars[0]->SetAttr("trendmax", "90");
    vars[0]->SetAttr("unitstr", "т/ч");
    TTrend added(proc, -100, 100);
    added.Component = vars[0];
    TakeVariableDefaults(added);
    EXPECT_EQ(added.minScale, 30);
    EXPECT_EQ(added.maxScale, 90);
    EXPECT_EQ(added.UnitOfMeas, "т/ч");
    added.Component = vars[1];
    added.UnitOfMeas = "кг";
    vars[1]->SetAttr("unitstr", "т/ч");
    TakeVariableDefaults(added);
    EXPECT_EQ(added.UnitOfMeas, "кг") << "a unit given is kept";
    // A trend of the processor takes no variable defaults and keeps a minimum of -1000.
    TTrend ofProc(proc, -100, 100);
    ofProc.Component = proc;
    TakeVariableDefaults(ofProc);
    EXPECT_EQ(ofProc.minScale, -1000);
}

TEST(TrendReduction, KeepsFirstLowHighAndLastOfEveryColumnInTimeOrder)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In the case of many samples, 5 is first, 9 the highest, 1 the lowest and 4 the last. They
    // come back in the order their times give. A flat column keeps only its first and last sample.
    // Points out of the range or with NaN values are dropped. x = 4.0 falls in the last column.
    const std::vector<ReduceCase> cases = {
        {"one sample a column is kept as it is", {{0.5, 1}, {1.5, 2}, {3.5, 3}}, {{0.5, 1}, {1.5, 2}, {3.5, 3}}},
        {"a column of many keeps first, low, high, last",
         {{0.1, 5}, {0.2, 9}, {0.3, 1}, {0.4, 6}, {0.5, 7}, {0.6, 4}},
         {{0.1, 5}, {0.2, 9}, {0.3, 1}, {0.6, 4}}},
        {"low before high keeps that order", {{1.1, 3}, {1.2, -8}, {1.3, 8}, {1.4, 3}},
         {{1.1, 3}, {1.2, -8}, {1.3, 8}, {1.4, 3}}},
        {"a flat column gives its first and last", {{2.1, 4}, {2.2, 4}, {2.3, 4}}, {{2.1, 4}, {2.3, 4}}},
        {"NaN and samples outside the range are left out", {{-1, 7}, {0.5, nan}, {0.6, 1}, {5, 7}}, {{0.6, 1}}},
        {"the end of the range falls in the last column", {{3.9, 1}, {4.0, 2}}, {{3.9, 1}, {4.0, 2}}},
    };
    for (const ReduceCase& c : cases) {
        // The range 0..4 in 4 columns, one unit wide each.
        TMinMaxReducer r(0, 4, 4);
        for (const TPlotPoint& p : c.samples)
            r.Add(p.x, p.y);
        EXPECT_EQ(r.Points(), c.expected) << c.name;
    }
}

TEST(TrendColour, StoredColoursAreReadAsBlueGreenRed)
{
    struct Case {
        TColor stored;
        TRGB rgb;
    };
    // The low byte is red and the third byte blue. The top byte is ignored when reading, so
    // 0x1F123456 reads like 0x00123456, and writing gives only the low 24 bits.
    for (const Case& c : {Case{0x000000FF, {255, 0, 0}}, Case{0x0000FF00, {0, 255, 0}},
                          Case{0x00FF0000, {0, 0, 255}}, Case{0x00123456, {0x56, 0x34, 0x12}},
                          Case{0x1F123456, {0x56, 0x34, 0x12}}, Case{0, {0, 0, 0}}}) {
        EXPECT_EQ(TrendColorRGB(c.stored), c.rgb) << std::hex << c.stored;
        EXPECT_EQ(RGBToTrendColor(c.rgb), c.stored & 0xFFFFFF);
    }
}

TEST(TrendTexts, TimeSpansWidthsAndAxisFormats)
{
    // A zero or negative span has no text.
    EXPECT_EQ(TimeSpanText(0), "-");
    EXPECT_EQ(TimeSpanText(-1), "-");
    EXPECT_EQ(TimeSpanText(1.0), "1 д.|0 ч.|0 мин. |0 с.");
    // 2.5 days + 61 s splits into 2 days, 12 hours, 1 minute and 1 second.
    EXPECT_EQ(TimeSpanText(2.5 + 61 * kSecond), "2 д.|12 ч.|1 мин. |1 с.");
    EXPECT_EQ(TimeSpanText(1.0 / 48.0), "0 д.|0 ч.|30 мин. |0 с.");

    struct Case {
        std::int32_t d, h;
        double m;
        TDateTime width;
    };
    // The width is d + h/24 + m/1440 days, and fractional minutes are kept. So 23 h + 90 min = 1
    // day + 30 min, and 1 d 1 h 0.25 min = 1 day + 3615 s.
    for (const Case& c : {Case{0, 23, 90, 1.0 + 30 * 60 * kSecond}, Case{0, 0, 0, 0}, Case{2, 0, 1.5, 2 + 90 * kSecond},
                          Case{0, 48, 0, 2.0}, Case{1, 1, 0.25, 1 + 3615 * kSecond}})
        EXPECT_NEAR(RangeWidthOf(c.d, c.h, c.m), c.width, 1e-9) << c.d << " " << c.h << " " << c.m;

}

// The time axis's ticks stand evenly from the range's start: they stand a
// round span apart, and the labels show the time down to that span, so a
// week reads as seven days of one day each (not dates 2, 2, 2 and 1 days
// apart on ticks 42 hours apart).
TEST(TrendTexts, TimeAxisTicksStandARoundSpanApartAndTheirLabelsShowIt)
{
    struct Case {
        const char* name;
        TDateTime width;
        int plotPx;
        int ticks;
        const char* format;
        bool round; // a round span divides the range
    } cases[] = {
        {"a week", 7, 1000, 8, "dd.MM hh:mm", true},
        {"a week on a narrow plot", 7, 400, 5, "dd.MM hh:mm", true}, // 42 hours apart
        {"a day", 1, 1000, 13, "hh:mm", true},
        {"two days", 2, 1000, 9, "dd.MM hh:mm", true},
        {"fifteen minutes", 900 * kSecond, 1000, 16, "hh:mm", true},
        {"ten seconds", 10 * kSecond, 1000, 11, "hh:mm:ss", true},
        {"a year", 365, 1000, 6, "dd.MM.yyyy", true}, // 73 days apart
        {"a week and 34.757 s, set by dates", 7 + 34.757 * kSecond, 1000, 8, "dd.MM hh:mm:ss", false},
        {"a zoom to 1000.5 s", 1000.5 * kSecond, 1000, 9, "hh:mm:ss", false},
        {"a zoom to 12.3 s", 12.3 * kSecond, 1000, 7, "hh:mm:ss.zzz", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The third argument is fixed at 7 in every case.
        const TTimeAxis a = TimeAxisOf(c.width, c.plotPx, 7);
        EXPECT_EQ(a.Ticks, c.ticks);
        EXPECT_EQ(a.Format, c.format);
        if (!c.round)
            continue;
        // The span between ticks is whole in the finest unit the labels show.
        const long long w = std::llround(c.width * 86400000.0);
        const std::string f = a.Format;
        // The unit is taken from the format's last field: "zzz" milliseconds, "ss" seconds, "mm"
        // minutes, and any other ending days. A week gives 7 intervals of 86400000 ms, each a
        // whole number of minutes.
        const long long unit = f.ends_with("zzz") ? 1 : f.ends_with("ss") ? 1000 : f.ends_with("mm") ? 60000 : 86400000;
        // The range must split evenly into Ticks - 1 intervals.
        EXPECT_EQ(w % (a.Ticks - 1), 0);
        EXPECT_EQ(w / (a.Ticks - 1) % unit, 0) << w / (a.Ticks - 1);
    }
}

// The value axis reads the trends' own values, titled with their unit, where
// every drawn trend has one scale; trends on scales of their own share only
// the band, which carries no unit.
TEST(TrendTexts, TheValueAxisReadsTheTrendsValuesAndUnitWhereTheyShareAScale)
{
    // Builds a plot entry whose K and A0 come from a trend set to the given scale on the -100..100
    // band.
    const auto trend = [](double min, double max, const std::string& unit, bool skipped = false) {
        TTrend t(nullptr, -100, 100);
        t.SetScale(min, max);
        TTrendPlot p;
        p.K = t.k;
        p.A0 = t.a0;
        p.Unit = unit;
        p.Skipped = skipped;
        return p;
    };
    const auto labels = [](const TValueAxis& a) {
        std::vector<std::string> out;
        for (const auto& m : a.Marks)
            out.push_back(m.second);
        return out;
    };
    TPagePlot plot;
    // The third trend is skipped, so its 0..5 % scale does not stop the other two from sharing a
    // scale and a unit.
    plot.Trends = {trend(60, 110, "°C"), trend(60, 110, "°C"), trend(0, 5, "%", true)};
    TValueAxis a = ValueAxisOf(plot);
    EXPECT_EQ(a.Title, "°C");
    EXPECT_EQ(labels(a), (std::vector<std::string>{"60", "70", "80", "90", "100", "110"}));
    ASSERT_EQ(a.Marks.size(), 6u);
    // 60 °C on the shared scale is drawn at the band's foot (-100), and 110 °C at its top.
    EXPECT_DOUBLE_EQ(a.Marks[0].first, -100) << "60 °C at the band's foot";
    EXPECT_DOUBLE_EQ(a.Marks[5].first, 100);

    plot.Trends = {trend(60, 110, "°C"), trend(60, 110, "кПа")};
    a = ValueAxisOf(plot);
    EXPECT_EQ(a.Title, "") << "one scale, two units";
    EXPECT_EQ(labels(a).front(), "60");

    plot.Trends = {trend(60, 110, "°C"), trend(140, 190, "°C")};
    a = ValueAxisOf(plot);
    EXPECT_EQ(a.Title, "") << "the band holds two scales: no unit is true of it";
    // With two scales on the page, the marks read the band itself in steps of 25.
    EXPECT_EQ(labels(a), (std::vector<std::string>{"-100", "-75", "-50", "-25", "0", "25", "50", "75", "100"}));

    // Marks close together on large values keep the digits that tell them apart.
    runtime().decimalSep = ',';
    plot.Trends = {trend(1000, 1000.5, "бар")};
    a = ValueAxisOf(plot);
    EXPECT_EQ(labels(a).front(), "1000");
    EXPECT_EQ(labels(a)[1], "1000,1");
    runtime().decimalSep = '.';
}

TEST(TrendTexts, ARangeByDatesIsCheckedAgainstTheCurrentTime)
{
    const TDateTime now = 46000.5;
    const double hour = 1.0 / 24.0;
    struct Case {
        const char* name;
        TDateTime start, end;
        bool realTime;
        TDatesRange expected;
    };
    // Bounds are sorted, and the later one is set to now if it lies in the future, which also
    // makes the page follow the time. In real time the end is now and the width is now minus the
    // start, whatever end is given. Bounds that are equal, or a start in the future, give the
    // error text.
    const std::vector<Case> cases = {
        {"a past range stays fixed", now - 2 * hour, now - hour, false, {false, now - hour, hour, ""}},
        {"bounds given in either order", now - hour, now - 2 * hour, false, {false, now - hour, hour, ""}},
        {"a start in the future becomes now and follows the time", now + hour, now - hour, false,
         {true, now, hour, ""}},
        {"both bounds the same future time", now + hour, now + hour, false,
         {false, 0, 0, "Начало диапазона не может быть больше текущего времени!"}},
        {"equal past bounds", now - hour, now - hour, false,
         {false, now - hour, 0, "Дата и время начала и конца должны отличаться!"}},
        {"real time ends now", now - hour, now - 5 * hour, true, {true, now, hour, ""}},
        {"real time with a future start", now + hour, now, true,
         {true, now, 0, "Дата и время начала должны быть меньше текущего времени!"}},
    };
    for (const Case& c : cases) {
        const TDatesRange r = DatesRangeOf(c.start, c.end, c.realTime, now);
        // The error text is always compared. The range fields are checked only where no error is
        // expected.
        EXPECT_EQ(r.Error, c.expected.Error) << c.name;
        if (c.expected.Error.empty()) {
            EXPECT_EQ(r.RealTime, c.expected.RealTime) << c.name;
            EXPECT_NEAR(r.End, c.expected.End, 1e-9) << c.name;
            EXPECT_NEAR(r.Width, c.expected.Width, 1e-9) << c.name;
        }
    }
}

// ---- Cycle timing ----

TEST_F(TrendPlot, TheTimingPlotHasTheFiveStepsOfAtMostFiftyPointsEach)
{
    app->SetReqMode(cmActive);
    proc->SetReqMode(cmStandby);
    // Sixty cycles. The timing plot keeps the last 50 of them.
    for (int i = 0; i < 60; ++i)
        tick();
    const TDiagPlot plot = DiagPlotOf(proc->TimeDiag);
    const std::vector<std::string> titles = {"Чтение связей", "Проверка", "Расчет", "Запись связей", "Запись в БД"};
    const std::vector<std::string> names = {"Read", "Verification", "Calc", "Write", "WriteDB"};
    const std::vector<TRGBColor> colours = {{0, 128, 0}, {0, 0, 0}, {128, 0, 0}, {0, 0, 128}, {0, 255, 255}};
    ASSERT_EQ(plot.Lines.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(plot.Lines[i].Title, titles[i]);
        EXPECT_EQ(plot.Lines[i].Name, names[i]);
        EXPECT_EQ(plot.Lines[i].Color, colours[i]);
        ASSERT_EQ(plot.Lines[i].Points.size(), 50u) << "the last 50 of 60 cycles";
        EXPECT_NEAR(plot.Lines[i].Points.back().x, clock, 1e-9);
        // The cycles are a second apart, so the 50th-newest lies 49 s before the clock.
        EXPECT_NEAR(plot.Lines[i].Points.front().x, clock - 49 * kSecond, 1e-9);
    }
    EXPECT_NEAR(plot.XMin, clock - 49 * kSecond, 1e-9);
    EXPECT_NEAR(plot.XMax, clock, 1e-9);
    EXPECT_EQ(plot.YMin, 0);
    EXPECT_GE(plot.YMax, 1);

    // StepCorners holds each value until the next point's time before stepping to the new value.
    // Three points become five corners.
    const std::vector<TDiagPoint> corners = StepCorners({{1, 5}, {2, 7}, {3, 6}});
    const std::vector<std::pair<double, double>> want = {{1, 5}, {2, 5}, {2, 7}, {3, 7}, {3, 6}};
    ASSERT_EQ(corners.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(corners[i].x, want[i].first);
        EXPECT_EQ(corners[i].y, want[i].second);
    }
}

} // namespace
} // namespace mivo::test
