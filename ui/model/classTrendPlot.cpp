#include "ui/model/classTrendPlot.h"

#include "calc/mcRules.h"
#include "calc/mcScript.h"
#include "calc/mcTune.h"
#include "core/mcApp.h"
#include "core/mcEF.h"
#include "core/mcMnemo.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "core/uThreadGroup.h"
#include "storage/classPage.h"
#include "storage/moduleDatabase.h"
#include "storage/uDatabase.h"
#include "storage/uSqlite.h"
#include "ui/model/uPageModel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <utility>

namespace mivo {

TRGB TrendColorRGB(TColor c)
{
    return {static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>((c >> 8) & 0xFF),
            static_cast<std::uint8_t>((c >> 16) & 0xFF)};
}

TColor RGBToTrendColor(const TRGB& c)
{
    return static_cast<TColor>(c.r) | (static_cast<TColor>(c.g) << 8) | (static_cast<TColor>(c.b) << 16);
}

// ---- Reduction ----

TMinMaxReducer::TMinMaxReducer(TDateTime from, TDateTime to, int columns)
    : TMinMaxReducer(from, to, columns, 0, columns - 1)
{
}

TMinMaxReducer::TMinMaxReducer(TDateTime from, TDateTime to, int columns, int firstColumn, int lastColumn)
    : from_(from), to_(to), count_(static_cast<std::size_t>(std::max(columns, 1)))
{
    perColumn_ = to_ > from_ ? (to_ - from_) / static_cast<double>(count_) : 1.0;
    const int last = std::clamp(lastColumn, 0, static_cast<int>(count_) - 1);
    const int first = std::clamp(firstColumn, 0, last);
    first_ = static_cast<std::size_t>(first);
    columns_.resize(static_cast<std::size_t>(last - first + 1));
}

TMinMaxReducer::Column& TMinMaxReducer::at(std::size_t i)
{
    if (i < first_) {
        columns_.insert(columns_.begin(), first_ - i, Column{});
        first_ = i;
    } else if (i >= first_ + columns_.size()) {
        columns_.resize(i - first_ + 1);
    }
    return columns_[i - first_];
}

bool TMinMaxReducer::Add(TDateTime t, double v)
{
    if (std::isnan(v) || std::isnan(t) || t < from_ || t > to_)
        return false;
    std::size_t i = static_cast<std::size_t>((t - from_) / perColumn_);
    if (i >= count_)
        i = count_ - 1; // the end of the range itself
    const Sample s{samples_++, {t, v}};
    Column& c = at(i);
    if (!c.used) {
        c = {true, false, s, s, s, s};
        return true;
    }
    if (v < c.low.p.y)
        c.low = s;
    if (v > c.high.p.y)
        c.high = s;
    c.last = s;
    return true;
}

std::vector<TPlotPoint> TMinMaxReducer::Points() const
{
    std::vector<TPlotPoint> out;
    for (const Column& c : columns_) {
        if (!c.used)
            continue;
        Sample s[4] = {c.first, c.low, c.high, c.last};
        // Parts merged from several reads are put in order by time; within one read the arrival order holds.
        std::sort(std::begin(s), std::end(s), [&c](const Sample& a, const Sample& b) {
            return c.merged && a.p.x != b.p.x ? a.p.x < b.p.x : a.seq < b.seq;
        });
        for (int k = 0; k < 4; ++k)
            if (k == 0 || s[k].seq != s[k - 1].seq || s[k].p != s[k - 1].p)
                out.push_back(s[k].p);
    }
    return out;
}

// ---- Components still loaded ----

namespace {

template <class List>
bool holds(const List& list, const TMivoComponent* c)
{
    for (const auto& item : list)
        if (item.get() == c)
            return true;
    return false;
}

std::string trendLabel(const TTrend& trend, std::int32_t index, bool componentLoaded)
{
    if (componentLoaded)
        return trend.GetCaption();
    if (!trend.Name.empty())
        return trend.Name;
    return "№" + std::to_string(index + 1) + " (" + trend.Attr + ")";
}

} // namespace

bool ProcLoaded(const TProc* proc)
{
    if (!proc)
        return false;
    for (std::int32_t a = 0; a < AppCount(); ++a)
        if (holds(AppAt(a).Procs, proc))
            return true;
    return false;
}

bool ComponentLoaded(const TProc* proc, const TMivoComponent* c)
{
    if (!c || !ProcLoaded(proc))
        return false;
    if (c == proc || c == proc->GetApp())
        return true;
    return holds(proc->Vars, c) || holds(proc->VarSets, c) || holds(proc->EFs, c) || holds(proc->RuleSets, c) ||
           holds(proc->Scripts, c) || holds(proc->Tunes, c) || holds(proc->Mnemos, c);
}

// ---- Loading a page ----

namespace {

constexpr TDateTime kHalfSecond = 0.5 / 86400.0;

// The time a database text names; the fallback when it names none.
TDateTime dbTime(const std::string& text, TDateTime fallback)
{
    TDateTime t = 0;
    return DBTextToDateTime(text, t) ? t : fallback;
}

// The trend behind an entry of a plot that is read, with its history column;
// null for a skipped entry, a component gone or an attribute that is no column.
const TTrend* readTrend(TMivoDatabase& db, const TPage& page, const TTrendPlot& p, std::string& column)
{
    if (p.Skipped || p.Index < 0 || p.Index >= page.TrendCount())
        return nullptr;
    const TTrend& trend = *page.Trends[static_cast<std::size_t>(p.Index)];
    if (!ComponentLoaded(page.Proc, trend.Component))
        return nullptr;
    try {
        column = db.CheckedColumn(trend.Component->ComponentType, trend.Attr);
    } catch (const std::exception&) {
        return nullptr;
    }
    return &trend;
}

// One read of a history table: some of its components over part of the
// range, each row reduced into the reducers of the trends of its component.
struct TReadJob {
    std::string Table;
    std::vector<std::size_t> Groups; // into the read's groups
    std::string From, To;            // database times
    bool ToIncluded = true;
    int FirstColumn = 0, LastColumn = 0; // the pixel columns the part covers
    bool FromIndex = false;              // read from the variables' index alone
    // Results, one slot per trend of the groups, in group order.
    std::vector<TMinMaxReducer> Reducers;
    std::vector<TPlotPoint> Last; // the newest raw sample, x 0 for none
    std::string Error;
};

// Rows of a table stamped at its newest time up to the end: about the
// number of components that write a row per cycle.
std::int64_t rowsPerStamp(sql::Connection& conn, const std::string& table, const std::string& to)
{
    sql::Statement st(conn, "SELECT count(*) FROM " + sql::quoteIdent(table) + " WHERE Times=(SELECT max(Times) FROM " +
                                sql::quoteIdent(table) + " WHERE Times<=:timesEnd);");
    st.bind("timesEnd", to);
    return st.step() ? st.int64(0) : 0;
}

void runJob(sql::Connection& conn, TReadJob& job, const std::vector<TPageReadGroup>& groups, TDateTime from,
            TDateTime to, int columns)
{
    // The columns of every group of the job, each once; a group maps its trends onto them.
    std::vector<std::string> cols;
    std::vector<std::vector<int>> colOf(job.Groups.size());
    std::size_t trends = 0;
    for (std::size_t gi = 0; gi < job.Groups.size(); ++gi) {
        const TPageReadGroup& g = groups[job.Groups[gi]];
        for (const std::string& c : g.Columns) {
            auto it = std::find(cols.begin(), cols.end(), c);
            if (it == cols.end())
                it = cols.insert(cols.end(), c);
            colOf[gi].push_back(static_cast<int>(it - cols.begin()) + 2);
        }
        trends += g.Plots.size();
    }
    const bool one = job.Groups.size() == 1;
    std::string text = "SELECT Times, ID";
    for (const std::string& c : cols)
        text += ", " + sql::quoteIdent(c);
    text += " FROM " + sql::quoteIdent(job.Table);
    if (job.FromIndex)
        text += " INDEXED BY " + sql::quoteIdent(std::string(kTrendIndex));
    text += " WHERE ";
    if (one) {
        text += "ID=:id AND Times>=:timesStart AND Times" + std::string(job.ToIncluded ? "<=" : "<") +
                ":timesEnd ORDER BY Times;";
    } else {
        // Along the (Times, ID) key: every page of the range is read once, in file order.
        text += "Times>=:timesStart AND Times" + std::string(job.ToIncluded ? "<=" : "<") + ":timesEnd AND +ID IN (";
        for (std::size_t gi = 0; gi < job.Groups.size(); ++gi)
            text += (gi ? ", :id" : ":id") + std::to_string(gi);
        text += ") ORDER BY Times;";
    }
    sql::Statement st(conn, text);
    st.bind("timesStart", job.From);
    st.bind("timesEnd", job.To);
    if (one)
        st.bind("id", groups[job.Groups[0]].Id);
    else
        for (std::size_t gi = 0; gi < job.Groups.size(); ++gi)
            st.bind("id" + std::to_string(gi), groups[job.Groups[gi]].Id);

    job.Reducers.reserve(trends);
    for (std::size_t k = 0; k < trends; ++k)
        job.Reducers.emplace_back(from, to, columns, job.FirstColumn, job.LastColumn);
    job.Last.assign(trends, TPlotPoint{0, 0});
    // The first reducer slot of each group.
    std::vector<std::size_t> base(job.Groups.size(), 0);
    for (std::size_t gi = 1; gi < job.Groups.size(); ++gi)
        base[gi] = base[gi - 1] + groups[job.Groups[gi - 1]].Plots.size();
    std::vector<std::pair<std::int64_t, std::size_t>> slotOfId;
    for (std::size_t gi = 0; gi < job.Groups.size(); ++gi)
        slotOfId.emplace_back(groups[job.Groups[gi]].Id, gi);

    std::string_view lastText;
    std::string lastCopy;
    TDateTime t = 0;
    bool timeOk = false;
    while (st.step()) {
        const std::string_view tx = st.textView(0);
        if (tx != lastText) {
            // Rows of one stamp share its conversion.
            lastCopy.assign(tx);
            lastText = lastCopy;
            timeOk = DBTextToDateTime(lastCopy, t);
        }
        if (!timeOk)
            continue;
        std::size_t gi = 0;
        if (!one) {
            const std::int64_t id = st.int64(1);
            auto it = std::find_if(slotOfId.begin(), slotOfId.end(), [id](const auto& p) { return p.first == id; });
            if (it == slotOfId.end())
                continue;
            gi = it->second;
        }
        const TPageReadGroup& g = groups[job.Groups[gi]];
        for (std::size_t k = 0; k < g.Plots.size(); ++k) {
            const double raw = st.number(colOf[gi][k]);
            // Only a drawn sample counts as the newest: the live page appends after it.
            if (job.Reducers[base[gi] + k].Add(t, raw * g.K[k] + g.A0[k]))
                job.Last[base[gi] + k] = {t, raw};
        }
    }
}

// A connection of a reader beside the store's own, which sees the file as
// last committed; it stops when stop is set. It reads through the system's
// file cache, not a mapping of the file: readers side by side would each
// map gigabytes and fault every page in again.
std::unique_ptr<sql::Connection> openReader(const std::string& path, const std::atomic<bool>* stop)
{
    auto conn = std::make_unique<sql::Connection>(path, false);
    conn->setBusyTimeout(2000);
    conn->exec("PRAGMA mmap_size=0;");
    conn->stopWhen(stop);
    return conn;
}

// Runs the jobs not taken yet on one connection, in a snapshot of its own per job.
void runJobsOn(sql::Connection& conn, std::vector<TReadJob>& jobs, std::atomic<std::size_t>& next,
               const std::vector<TPageReadGroup>& groups, TDateTime from, TDateTime to, int columns)
{
    for (std::size_t i = next++; i < jobs.size(); i = next++) {
        try {
            sql::Transaction tr(conn, false);
            runJob(conn, jobs[i], groups, from, to, columns);
            tr.commit();
        } catch (const std::exception& e) {
            jobs[i].Error = e.what();
        }
    }
}

// The same on a connection of the reading thread's own.
void runJobsOnOwnConnection(const std::string& path, std::vector<TReadJob>& jobs, std::atomic<std::size_t>& next,
                            const std::vector<TPageReadGroup>& groups, TDateTime from, TDateTime to, int columns,
                            const std::atomic<bool>* stop)
{
    std::unique_ptr<sql::Connection> conn;
    try {
        conn = openReader(path, stop);
    } catch (const std::exception& e) {
        for (std::size_t i = next++; i < jobs.size(); i = next++)
            jobs[i].Error = e.what();
        return;
    }
    runJobsOn(*conn, jobs, next, groups, from, to, columns);
}

constexpr std::size_t kMaxReaders = 8;
// The shortest slice of a component's range read apart, in seconds.
constexpr double kSliceSeconds = 50000;

// True when every trend of the groups reads the column the variables' index
// holds and the file has that index (one of an earlier build may not yet).
bool indexCovers(sql::Connection& conn, const std::string& table, const std::vector<TPageReadGroup>& groups,
                 const std::vector<std::size_t>& mine)
{
    if (table != "PV")
        return false;
    for (std::size_t gi : mine)
        for (const std::string& c : groups[gi].Columns)
            if (c != kTrendIndexColumn)
                return false;
    sql::Statement st(conn, "SELECT count(*) FROM sqlite_master WHERE type='index' AND name=:name;");
    st.bind("name", std::string(kTrendIndex));
    return st.step() && st.int64(0) > 0;
}

// Jobs reading the groups over the range, cut into slices that end on pixel
// columns, so a column is seldom read by two.
void addSlices(std::vector<TReadJob>& jobs, const std::string& table, const std::vector<std::size_t>& groups,
               std::size_t slices, const std::string& fromText, const std::string& toText, TDateTime from,
               TDateTime to, int cols, bool fromIndex)
{
    std::string lo = fromText;
    int loColumn = 0;
    for (std::size_t s = 1; s <= slices; ++s) {
        const bool lastSlice = s == slices;
        const int hiColumn = static_cast<int>(static_cast<std::size_t>(cols) * s / slices);
        const std::string hi = lastSlice ? toText : DateTimeToDBText(from + (to - from) * hiColumn / cols);
        if (hi > lo || lastSlice)
            jobs.push_back({table, groups, lo, hi, lastSlice, loColumn, hiColumn - 1, fromIndex, {}, {}, {}});
        if (hi > lo) {
            lo = hi;
            loColumn = hiColumn;
        }
    }
}

} // namespace

void TMinMaxReducer::Merge(const TMinMaxReducer& other)
{
    for (std::size_t k = 0; k < other.columns_.size(); ++k) {
        const Column& o = other.columns_[k];
        if (!o.used)
            continue;
        Column& c = at(other.first_ + k);
        if (!c.used) {
            c = o;
            continue;
        }
        // Two parts of one column: the order of samples is their time.
        auto earlier = [](const Sample& a, const Sample& b) { return a.p.x < b.p.x; };
        if (earlier(o.first, c.first))
            c.first = o.first;
        if (earlier(c.last, o.last))
            c.last = o.last;
        if (o.low.p.y < c.low.p.y)
            c.low = o.low;
        if (o.high.p.y > c.high.p.y)
            c.high = o.high;
        c.merged = true;
    }
    samples_ += other.samples_;
}

TPageRead PreparePageRead(TMivoDatabase& db, TPage& page, int columns, const TLogSink& log)
{
    TPageRead read;
    read.Path = db.Path();
    read.Columns = std::max(columns, 1);
    TPagePlot& plot = read.Plot;
    plot.To = page.GetEndTime();
    plot.From = page.GetStartTime();
    if (!page.Trends.empty()) {
        plot.YMin = page.Trends.front()->MinT;
        plot.YMax = page.Trends.front()->MaxT;
    }
    // The stored times are texts of whole seconds: the query reads the rows
    // between the texts of the range's ends, and exactly those are drawn.
    read.FromText = DateTimeToDBText(plot.From);
    read.ToText = DateTimeToDBText(plot.To);
    read.From = dbTime(read.FromText, plot.From) - 1e-9;
    read.To = dbTime(read.ToText, plot.To) + 1e-9;
    // Points of one pixel column are drawn joined: the line breaks only
    // where the history misses more than a column's span.
    const TDateTime column = (read.To - read.From) / read.Columns;

    std::vector<THistoryKey> shown;
    for (std::int32_t i = 0; i < page.TrendCount(); ++i) {
        TTrend& tr = *page.Trends[static_cast<std::size_t>(i)];
        plot.YMin = std::min(plot.YMin, std::min(tr.MinT, tr.MaxT));
        plot.YMax = std::max(plot.YMax, std::max(tr.MinT, tr.MaxT));
        const bool loaded = ComponentLoaded(page.Proc, tr.Component);
        TTrendPlot p;
        p.Index = i;
        p.Caption = trendLabel(tr, i, loaded);
        p.Color = TrendColorRGB(tr.Color);
        p.MaxGap = loaded ? std::max(TrendMaxGap(page, tr), column) : std::numeric_limits<TDateTime>::infinity();
        p.K = tr.k;
        p.A0 = tr.a0;
        p.Unit = tr.UnitOfMeas;
        plot.Trends.push_back(p);
        TTrendPlot& added = plot.Trends.back();
        if (!loaded) {
            added.Skipped = true;
            log("График " + added.Caption + " пропущен: компонент не найден.");
            continue;
        }
        const TComponentType kind = tr.Component->ComponentType;
        std::string column;
        try {
            column = db.CheckedColumn(kind, tr.Attr);
        } catch (const std::exception&) {
            added.Skipped = true;
            log("График " + added.Caption + " пропущен: атрибут " + tr.Attr + " не хранится в истории.");
            continue;
        }
        const std::string table = TMivoDatabase::HistoryTable(kind);
        const std::int32_t id = tr.Component->DBOrder;
        auto g = std::find_if(read.Groups.begin(), read.Groups.end(),
                              [&](const TPageReadGroup& q) { return q.Table == table && q.Id == id; });
        if (g == read.Groups.end()) {
            read.Groups.push_back({table, id, {}, {}, {}, {}});
            g = read.Groups.end() - 1;
            shown.push_back({table, id});
        }
        g->Plots.push_back(plot.Trends.size() - 1);
        g->Columns.push_back(column);
        g->K.push_back(tr.k);
        g->A0.push_back(tr.a0);
    }
    // The rows the cycle still holds for these components go to the file
    // first, so that the read shows the newest cycle; a write that fails
    // leaves them held, and the read shows what is stored.
    if (!shown.empty())
        db.WriteHeldHistory(shown);
    return read;
}

void ReadPagePlot(TPageRead& read, const std::atomic<bool>* stop, const TLogSink& log)
{
    TPagePlot& plot = read.Plot;
    const std::vector<TPageReadGroup>& groups = read.Groups;
    if (groups.empty())
        return;
    const int cols = read.Columns;
    const TDateTime from = read.From, to = read.To;

    // The jobs. The components of one table that fill most of its rows are
    // read in one pass along the time key, cut into slices that run side by
    // side; components among many others are read each through its
    // (ID, Times) index, side by side.
    std::vector<TReadJob> jobs;
    const std::size_t readers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, kMaxReaders);
    try {
        const std::unique_ptr<sql::Connection> conn = openReader(read.Path, stop);
        std::vector<std::string> tables;
        for (const TPageReadGroup& g : groups)
            if (std::find(tables.begin(), tables.end(), g.Table) == tables.end())
                tables.push_back(g.Table);
        for (const std::string& table : tables) {
            std::vector<std::size_t> mine;
            for (std::size_t gi = 0; gi < groups.size(); ++gi)
                if (groups[gi].Table == table)
                    mine.push_back(gi);
            // Trends that only read what the variables' index holds are read
            // from it, component by component: a few bytes a sample.
            const bool fromIndex = indexCovers(*conn, table, groups, mine);
            // A page of the table holds a few rows: a pass is cheaper once
            // the page's components are a quarter of those written per stamp.
            const bool pass = !fromIndex && mine.size() > 1 &&
                              static_cast<std::int64_t>(mine.size()) * 4 >= rowsPerStamp(*conn, table, read.ToText);
            if (!pass) {
                // Rows read through the index one by one cost several times
                // what the index alone does: a long range of each component
                // is cut into slices (of some 14 hours of one-second rows at
                // least), so the readers share the work evenly to the end.
                const auto longSlices =
                    static_cast<std::size_t>(std::max(0.0, (to - from) * 86400.0 / kSliceSeconds));
                const std::size_t slices =
                    fromIndex ? 1
                              : std::clamp<std::size_t>(
                                    std::min((4 * readers + mine.size() - 1) / mine.size(), longSlices), 1,
                                    static_cast<std::size_t>(std::max(cols, 1)));
                for (std::size_t gi : mine)
                    addSlices(jobs, table, {gi}, slices, read.FromText, read.ToText, plot.From, plot.To, cols,
                              fromIndex);
                continue;
            }
            addSlices(jobs, table, mine, std::min<std::size_t>(readers, static_cast<std::size_t>(cols)),
                      read.FromText, read.ToText, plot.From, plot.To, cols, false);
        }
        const bool allFromIndex =
            std::all_of(jobs.begin(), jobs.end(), [](const TReadJob& j) { return j.FromIndex; });
        std::atomic<std::size_t> next{0};
        if (jobs.size() == 1 || allFromIndex) {
            // One read, or reads of the index alone (a few bytes a sample: one
            // reader is about as fast as the disk, and threads only contend
            // for it): on this connection.
            runJobsOn(*conn, jobs, next, groups, from, to, cols);
        } else {
            // Reading threads, each on a connection of its own: they only read
            // and reduce, the results are taken over here once all are done.
            // This thread reads too, so a helper that cannot start is done without.
            auto readJobs = [&] {
                runJobsOnOwnConnection(read.Path, jobs, next, groups, from, to, cols, stop);
            };
            TThreadGroup threads;
            for (std::size_t r = 1; r < std::min(jobs.size(), readers); ++r)
                if (!threads.TryStart(readJobs))
                    break;
            readJobs();
            threads.Join();
        }
    } catch (const std::exception& e) {
        if (stop && stop->load())
            return;
        for (const TPageReadGroup& g : groups)
            for (std::size_t k : g.Plots)
                if (!plot.Trends[k].Skipped) {
                    plot.Trends[k].Skipped = true;
                    plot.Trends[k].Points.clear();
                    log("Ошибка при загрузке графика " + plot.Trends[k].Caption + ": " + e.what() +
                        ". График пропущен.");
                }
        return;
    }
    // A read stopped halfway is nobody's: its errors are the stop's.
    if (stop && stop->load())
        return;

    // The parts of every trend, merged in time order.
    std::vector<std::unique_ptr<TMinMaxReducer>> merged(plot.Trends.size());
    std::vector<std::string> failed(groups.size());
    for (TReadJob& job : jobs) {
        std::size_t slot = 0;
        for (std::size_t gi : job.Groups) {
            const TPageReadGroup& g = groups[gi];
            if (!job.Error.empty() && failed[gi].empty())
                failed[gi] = job.Error;
            for (std::size_t k = 0; k < g.Plots.size(); ++k, ++slot) {
                if (!job.Error.empty() || slot >= job.Reducers.size())
                    continue;
                TTrendPlot& p = plot.Trends[g.Plots[k]];
                auto& m = merged[g.Plots[k]];
                if (!m)
                    m = std::make_unique<TMinMaxReducer>(std::move(job.Reducers[slot]));
                else
                    m->Merge(job.Reducers[slot]);
                if (job.Last[slot].x > 0 && (!p.HasLast || job.Last[slot].x >= p.LastTime)) {
                    p.HasLast = true;
                    p.LastTime = job.Last[slot].x;
                    p.LastValue = job.Last[slot].y;
                }
            }
        }
    }
    for (std::size_t gi = 0; gi < groups.size(); ++gi) {
        for (std::size_t k : groups[gi].Plots) {
            TTrendPlot& p = plot.Trends[k];
            if (!failed[gi].empty()) {
                p.Skipped = true;
                p.HasLast = false;
                log("Ошибка при загрузке графика " + p.Caption + ": " + failed[gi] + ". График пропущен.");
                continue;
            }
            if (merged[k]) {
                p.Samples = merged[k]->Samples();
                p.Points = merged[k]->Points();
            }
        }
    }
}

TPagePlot LoadPagePlot(TMivoDatabase& db, TPage& page, int columns, const TLogSink& log)
{
    TPageRead read = PreparePageRead(db, page, columns, log);
    ReadPagePlot(read, nullptr, log);
    return std::move(read.Plot);
}

TPlotAppend AppendPagePlot(TMivoDatabase& db, TPage& page, TPagePlot& plot, const TLogSink& log)
{
    TPlotAppend out;
    out.Dropped.assign(plot.Trends.size(), 0);
    out.Added.assign(plot.Trends.size(), 0);
    out.Replaced.assign(plot.Trends.size(), false);
    const TDateTime end = page.GetEndTime();
    const TDateTime start = page.GetStartTime();
    const std::string toText = DateTimeToDBText(end);
    try {
        std::map<std::pair<std::string, std::int32_t>, std::vector<std::size_t>> byComponent;
        std::vector<std::string> columnOf(plot.Trends.size());
        for (std::size_t i = 0; i < plot.Trends.size(); ++i)
            if (const TTrend* trend = readTrend(db, page, plot.Trends[i], columnOf[i]))
                byComponent[{TMivoDatabase::HistoryTable(trend->Component->ComponentType), trend->Component->DBOrder}]
                    .push_back(i);
        // Each tick: only the page's own components' held rows are written for it.
        std::vector<THistoryKey> shown;
        for (const auto& entry : byComponent)
            shown.push_back({entry.first.first, entry.first.second});
        sql::Connection& conn = db.ConnectionFor(shown);
        sql::Transaction tr(conn, false);
        for (const auto& [key, members] : byComponent) {
            // From the second of the newest sample drawn of the component (or
            // the old end) on, that second included: a row stored again in it
            // replaces the point drawn for it, as a reload would draw it.
            TDateTime after = plot.To;
            bool seen = false;
            for (std::size_t i : members)
                if (plot.Trends[i].HasLast && (!seen || plot.Trends[i].LastTime > after)) {
                    after = plot.Trends[i].LastTime;
                    seen = true;
                }
            const std::string fromText = DateTimeToDBText(after);
            std::string text = "SELECT Times";
            for (std::size_t i : members)
                text += ", " + sql::quoteIdent(columnOf[i]);
            text += " FROM " + sql::quoteIdent(key.first) +
                    " WHERE ID=:id AND Times>=:timesStart AND Times<=:timesEnd ORDER BY Times;";
            try {
                sql::Statement st(conn, text);
                st.bind("id", key.second);
                st.bind("timesStart", fromText);
                st.bind("timesEnd", toText);
                while (st.step()) {
                    TDateTime t = 0;
                    if (!DBTextToDateTime(st.textView(0), t))
                        continue;
                    for (std::size_t k = 0; k < members.size(); ++k) {
                        const double raw = st.number(static_cast<int>(k) + 1);
                        if (std::isnan(raw))
                            continue;
                        TTrendPlot& p = plot.Trends[members[k]];
                        const TTrend& trend = *page.Trends[static_cast<std::size_t>(p.Index)];
                        const TPlotPoint point{t, raw * trend.k + trend.a0};
                        if (p.HasLast && t < p.LastTime + kHalfSecond) {
                            // Drawn already; a second stored again replaces its point.
                            const bool drawn = t > p.LastTime - kHalfSecond && !p.Points.empty() &&
                                               std::abs(p.Points.back().x - t) < kHalfSecond;
                            if (drawn && raw != p.LastValue) {
                                p.Points.back() = point;
                                p.LastValue = raw;
                                out.Replaced[members[k]] = true;
                            }
                            continue;
                        }
                        p.Points.push_back(point);
                        ++p.Samples;
                        ++out.Added[members[k]];
                        p.HasLast = true;
                        p.LastTime = t;
                        p.LastValue = raw;
                    }
                }
            } catch (const std::exception& e) {
                for (std::size_t i : members)
                    log("Ошибка при загрузке графика " + plot.Trends[i].Caption + ": " + e.what() + ".");
            }
        }
        tr.commit();
    } catch (const std::exception& e) {
        log(std::string("Ошибка при загрузке графиков: ") + e.what() + ".");
    }
    plot.From = start;
    plot.To = end;
    // Points that left the range on the left: those a load would not read.
    const TDateTime first = dbTime(DateTimeToDBText(start), start) - 1e-9;
    for (std::size_t i = 0; i < plot.Trends.size(); ++i) {
        std::vector<TPlotPoint>& pts = plot.Trends[i].Points;
        const auto keep = std::find_if(pts.begin(), pts.end(), [first](const TPlotPoint& p) { return p.x >= first; });
        out.Dropped[i] = static_cast<std::size_t>(keep - pts.begin());
        pts.erase(pts.begin(), keep);
    }
    return out;
}

// ---- Cursor ----

std::vector<TCursorValue> CursorValues(TMivoDatabase& db, TPage& page, const TPagePlot& plot, TDateTime t)
{
    std::vector<TCursorValue> out(plot.Trends.size());
    const std::string atText = DateTimeToDBText(t);
    try {
        std::vector<const TTrend*> trends(plot.Trends.size(), nullptr);
        std::vector<std::string> columns(plot.Trends.size());
        std::vector<THistoryKey> shown;
        for (std::size_t i = 0; i < plot.Trends.size(); ++i)
            if ((trends[i] = readTrend(db, page, plot.Trends[i], columns[i])))
                shown.push_back({TMivoDatabase::HistoryTable(trends[i]->Component->ComponentType),
                                 trends[i]->Component->DBOrder});
        // The cursor follows the pointer: only the page's own held rows are written for it.
        sql::Connection& conn = db.ConnectionFor(shown);
        sql::Transaction tr(conn, false);
        for (std::size_t i = 0; i < plot.Trends.size(); ++i) {
            const TTrendPlot& p = plot.Trends[i];
            const TTrend* trend = trends[i];
            const std::string& column = columns[i];
            if (!trend)
                continue;
            const TComponentType kind = trend->Component->ComponentType;
            // The newest drawn sample no further back than the gap that breaks the line.
            const bool bounded = std::isfinite(p.MaxGap);
            const std::string col = sql::quoteIdent(column);
            sql::Statement st(conn, "SELECT Times, " + col + " FROM " + sql::quoteIdent(TMivoDatabase::HistoryTable(kind)) +
                                        " WHERE ID=:id AND Times<=:at" + (bounded ? " AND Times>=:from" : "") +
                                        " AND " + col + " IS NOT NULL ORDER BY Times DESC LIMIT 1;");
            st.bind("id", trend->Component->DBOrder);
            st.bind("at", atText);
            if (bounded)
                st.bind("from", DateTimeToDBText(dbTime(atText, t) - p.MaxGap));
            TCursorValue& v = out[i];
            if (st.step() && DBTextToDateTime(st.textView(0), v.Time)) {
                v.Value = st.number(1);
                v.Has = !std::isnan(v.Value);
            }
        }
        tr.commit();
    } catch (const std::exception&) {
        // A store that cannot be read shows no values.
    }
    return out;
}

std::string CursorValueText(const std::string& caption, const std::string& unit, const TCursorValue& v)
{
    if (!v.Has)
        return caption + ": нет данных";
    return caption + ": " + FloatToText(v.Value) + (unit.empty() ? std::string() : " " + unit);
}

} // namespace mivo
