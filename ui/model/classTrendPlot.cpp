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
#include "storage/classPage.h"
#include "storage/moduleDatabase.h"
#include "storage/uDatabase.h"
#include "storage/uSqlite.h"

#include <algorithm>
#include <cmath>
#include <map>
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
    : from_(from), to_(to), columns_(static_cast<std::size_t>(std::max(columns, 1)))
{
    perColumn_ = to_ > from_ ? (to_ - from_) / static_cast<double>(columns_.size()) : 1.0;
}

void TMinMaxReducer::Add(TDateTime t, double v)
{
    if (std::isnan(v) || std::isnan(t) || t < from_ || t > to_)
        return;
    std::size_t i = static_cast<std::size_t>((t - from_) / perColumn_);
    if (i >= columns_.size())
        i = columns_.size() - 1; // the end of the range itself
    const Sample s{samples_++, {t, v}};
    Column& c = columns_[i];
    if (!c.used) {
        c = {true, s, s, s, s};
        return;
    }
    if (v < c.low.p.y)
        c.low = s;
    if (v > c.high.p.y)
        c.high = s;
    c.last = s;
}

std::vector<TPlotPoint> TMinMaxReducer::Points() const
{
    std::vector<TPlotPoint> out;
    for (const Column& c : columns_) {
        if (!c.used)
            continue;
        Sample s[4] = {c.first, c.low, c.high, c.last};
        std::sort(std::begin(s), std::end(s), [](const Sample& a, const Sample& b) { return a.seq < b.seq; });
        for (int k = 0; k < 4; ++k)
            if (k == 0 || s[k].seq != s[k - 1].seq)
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

// The trends of one component, read in one pass.
struct TQueryGroup {
    TComponentType Kind;
    std::int32_t Id;
    std::vector<std::size_t> Plots; // indexes into TPagePlot::Trends
    std::vector<std::string> Columns;
    std::vector<TTrend*> Trends;
};

void readGroup(sql::Connection& conn, const std::string& table, TQueryGroup& g, TPagePlot& plot, int columns)
{
    std::string text = "SELECT Times";
    for (const std::string& c : g.Columns)
        text += ", " + sql::quoteIdent(c);
    text += " FROM " + sql::quoteIdent(table) +
            " WHERE ID=:id AND Times>=:timesStart AND Times<=:timesEnd ORDER BY Times;";
    sql::Statement st(conn, text);
    st.bind("id", g.Id);
    st.bind("timesStart", DateTimeToDBText(plot.From));
    st.bind("timesEnd", DateTimeToDBText(plot.To));
    // The stored times have whole seconds: widen the range to them.
    const TDateTime from = std::floor(plot.From * 86400.0 + 1e-6) / 86400.0 - 1e-9;
    const TDateTime to = std::floor(plot.To * 86400.0 + 1e-6) / 86400.0 + 1e-9;
    std::vector<TMinMaxReducer> reducers;
    reducers.reserve(g.Trends.size());
    for (std::size_t k = 0; k < g.Trends.size(); ++k)
        reducers.emplace_back(from, to, columns);
    const std::size_t n = g.Trends.size();
    while (st.step()) {
        TDateTime t = 0;
        if (!DBTextToDateTime(st.textView(0), t))
            continue;
        for (std::size_t k = 0; k < n; ++k) {
            const TTrend& tr = *g.Trends[k];
            reducers[k].Add(t, st.number(static_cast<int>(k) + 1) * tr.k + tr.a0);
        }
    }
    for (std::size_t k = 0; k < n; ++k) {
        TTrendPlot& p = plot.Trends[g.Plots[k]];
        p.Samples = reducers[k].Samples();
        p.Points = reducers[k].Points();
    }
}

} // namespace

TPagePlot LoadPagePlot(TMivoDatabase& db, TPage& page, int columns, const TLogSink& log)
{
    TPagePlot plot;
    plot.To = page.GetEndTime();
    plot.From = page.GetStartTime();
    if (!page.Trends.empty()) {
        plot.YMin = page.Trends.front()->MinT;
        plot.YMax = page.Trends.front()->MaxT;
    }
    std::vector<TQueryGroup> groups;
    for (std::int32_t i = 0; i < page.TrendCount(); ++i) {
        TTrend& tr = *page.Trends[static_cast<std::size_t>(i)];
        plot.YMin = std::min(plot.YMin, std::min(tr.MinT, tr.MaxT));
        plot.YMax = std::max(plot.YMax, std::max(tr.MinT, tr.MaxT));
        const bool loaded = ComponentLoaded(page.Proc, tr.Component);
        TTrendPlot p;
        p.Index = i;
        p.Caption = trendLabel(tr, i, loaded);
        p.Color = TrendColorRGB(tr.Color);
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
        const std::int32_t id = tr.Component->DBOrder;
        auto g = std::find_if(groups.begin(), groups.end(),
                              [&](const TQueryGroup& q) { return q.Kind == kind && q.Id == id; });
        if (g == groups.end()) {
            groups.push_back({kind, id, {}, {}, {}});
            g = groups.end() - 1;
        }
        g->Plots.push_back(plot.Trends.size() - 1);
        g->Columns.push_back(column);
        g->Trends.push_back(&tr);
    }
    if (groups.empty())
        return plot;
    try {
        sql::Connection& conn = db.Connection();
        // One snapshot for the page: the cycle's writes land between loads, not inside one.
        sql::Transaction tr(conn, false);
        for (TQueryGroup& g : groups) {
            try {
                readGroup(conn, TMivoDatabase::HistoryTable(g.Kind), g, plot, columns);
            } catch (const std::exception& e) {
                for (std::size_t k : g.Plots) {
                    plot.Trends[k].Skipped = true;
                    plot.Trends[k].Points.clear();
                    log("Ошибка при загрузке графика " + plot.Trends[k].Caption + ": " + e.what() +
                        ". График пропущен.");
                }
            }
        }
        tr.commit();
    } catch (const std::exception& e) {
        for (const TQueryGroup& g : groups)
            for (std::size_t k : g.Plots)
                if (!plot.Trends[k].Skipped) {
                    plot.Trends[k].Skipped = true;
                    plot.Trends[k].Points.clear();
                    log("Ошибка при загрузке графика " + plot.Trends[k].Caption + ": " + e.what() +
                        ". График пропущен.");
                }
    }
    return plot;
}

// ---- Texts ----

std::string DateAxisFormat(TDateTime width)
{
    if (width > 62)
        return "MM.yyyy";
    if (width > 3)
        return "dd.MM";
    if (width > 1.0 / 24.0)
        return "dd.MM hh:mm";
    return "hh:mm:ss";
}

std::string TimeSpanText(TDateTime span)
{
    if (!(span > 0))
        return "-";
    const double days = std::trunc(span);
    // Whole seconds of the day's fraction, rounded so 0.5 h is not 29 min 59 s.
    const std::int64_t secs = std::llround((span - days) * 86400.0);
    return std::to_string(static_cast<std::int64_t>(days)) + " д.|" + std::to_string(secs / 3600) + " ч.|" +
           std::to_string(secs / 60 % 60) + " мин. |" + std::to_string(secs % 60) + " с.";
}

std::int64_t SecondsToNextCycle(const TProc* proc, std::uint32_t timerIntervalMs)
{
    if (!proc)
        return 0;
    const std::int64_t ms = static_cast<std::int64_t>(timerIntervalMs) * proc->PeriodCountdown;
    return static_cast<std::int64_t>(std::trunc(static_cast<double>(ms) / 1000.0));
}

TDateTime RangeWidthOf(std::int32_t days, std::int32_t hours, double minutes)
{
    double wholeMin = std::trunc(minutes);
    double fraction = minutes - wholeMin;
    std::int64_t d = days, h = hours, m = static_cast<std::int64_t>(wholeMin);
    if (m >= 60) {
        h += m / 60;
        m %= 60;
    }
    if (h >= 24) {
        d += h / 24;
        h %= 24;
    }
    const std::int64_t s = static_cast<std::int64_t>(std::trunc(fraction * 60.0));
    return static_cast<double>(d) + static_cast<double>(h * 3600 + m * 60 + s) / 86400.0;
}

TDatesRange DatesRangeOf(TDateTime start, TDateTime end, bool realTime, TDateTime now)
{
    TDatesRange r;
    if (realTime) {
        r.RealTime = true;
        r.End = now;
        if (!(now > start)) {
            r.Error = "Дата и время начала должны быть меньше текущего времени!";
            return r;
        }
        r.Width = now - start;
        return r;
    }
    if (now <= start && now <= end && start == end) {
        r.Error = "Начало диапазона не может быть больше текущего времени!";
        return r;
    }
    if (!(start < now)) {
        start = now;
        r.RealTime = true;
    }
    if (!(end < now)) {
        end = now;
        r.RealTime = true;
    }
    r.End = std::max(start, end);
    r.Width = std::max(start, end) - std::min(start, end);
    if (r.Width == 0)
        r.Error = "Дата и время начала и конца должны отличаться!";
    return r;
}

} // namespace mivo
