/*
 * Draws a trend page on a Qt chart. LoadPageHistory reads the page's whole range through
 * LoadPagePlot into Plot and builds one line series for each trend that is not skipped. For a page
 * in real time, RefreshPage either appends the new rows through AppendPagePlot or falls back to a
 * full reload. Times are TDateTime day counts, turned into local-time epoch milliseconds for the
 * date axis. Bind and Unbind set the page and processor the chart follows, and DropStaleBinding
 * unbinds once the bound page is no longer its processor's current page.
 */
#include "ui/classTrendChart.h"

#include "core/mcError.h"
#include "storage/classPage.h"
#include "storage/classTrends.h"
#include "ui/model/classMivoApp.h"

#include <QChart>
#include <QDateTimeAxis>
#include <QLineSeries>
#include <QValueAxis>
#include <QTimeZone>

#include <algorithm>
#include <cmath>

namespace mivo {

qint64 ChartMSecs(TDateTime t)
{
    const double ms = std::round(t * 86400000.0);
    const qint64 days = static_cast<qint64>(std::floor(ms / 86400000.0));
    const int inDay = static_cast<int>(ms - static_cast<double>(days) * 86400000.0);
    const QDateTime local(QDate(1899, 12, 30).addDays(days), QTime::fromMSecsSinceStartOfDay(inDay));
    return local.toMSecsSinceEpoch();
}

namespace {

// Converts many times of one range: the local offset is looked up once when
// it is the same at both ends.
class TimeConverter {
public:
    TimeConverter(TDateTime from, TDateTime to)
    {
        const qint64 a = ChartMSecs(from);
        const qint64 b = ChartMSecs(to);
        // The offset is the distance between local epoch milliseconds and the plain millisecond
        // count. When both ends share it, each time costs one addition; otherwise every time goes
        // through ChartMSecs.
        const double na = std::round(from * 86400000.0), nb = std::round(to * 86400000.0);
        offsetA_ = static_cast<double>(a) - na;
        linear_ = offsetA_ == static_cast<double>(b) - nb;
    }
    double operator()(TDateTime t) const
    {
        return linear_ ? std::round(t * 86400000.0) + offsetA_ : static_cast<double>(ChartMSecs(t));
    }

private:
    double offsetA_ = 0;
    bool linear_ = false;
};

} // namespace

TMivoLCLGraphs::TMivoLCLGraphs(QChart* chart) : Chart(chart)
{
    axisX_ = new QDateTimeAxis;
    axisY_ = new QValueAxis;
    // Nine ticks over -100..100 put a mark every 25 until a page sets its own band.
    axisY_->setRange(-100, 100);
    axisY_->setTickCount(9);
    axisY_->setLabelFormat("%g");
    Chart->addAxis(axisX_, Qt::AlignBottom);
    Chart->addAxis(axisY_, Qt::AlignLeft);
    Chart->legend()->setAlignment(Qt::AlignTop);
    // The chart starts unbound, with an empty title and no series.
    Unbind();
}

TMivoLCLGraphs::~TMivoLCLGraphs() { clearSeries(); }

void TMivoLCLGraphs::Bind(TPage* page)
{
    DragState = 0;
    if (!page) {
        Unbind();
        return;
    }
    Page = page;
    Proc = page->Proc;
    Bound = true;
}

void TMivoLCLGraphs::Unbind()
{
    Page = nullptr;
    Proc = nullptr;
    Bound = false;
    Chart->setTitle(QString());
    clearSeries();
    Plot = TPagePlot{};
    DragState = 0;
}

void TMivoLCLGraphs::clearSeries()
{
    for (QLineSeries* s : Series) {
        // removeSeries hands the series back to the caller, so it is deleted here. Only series
        // this class added are in Series.
        Chart->removeSeries(s);
        delete s;
    }
    Series.clear();
}

QLineSeries* TMivoLCLGraphs::NewLineSeries()
{
    auto* s = new QLineSeries;
    QPen pen = s->pen();
    pen.setWidth(1);
    s->setPen(pen);
    s->setPointsVisible(false);
    return s;
}

void TMivoLCLGraphs::SetMarkers(bool visible)
{
    if (visible == MarkersVisible)
        return;
    MarkersVisible = visible;
    for (QLineSeries* s : Series)
        s->setPointsVisible(visible);
    ++invalidations_;
    Chart->update();
}

void TMivoLCLGraphs::SetCursorMode(std::uint8_t mode)
{
    CursorMode = mode;
    DragState = 0;
}

int TMivoLCLGraphs::SeriesCount() const { return Chart ? static_cast<int>(Chart->series().size()) : 0; }

int TMivoLCLGraphs::plotColumns() const
{
    const int w = static_cast<int>(Chart->plotArea().width());
    // Before layout the plot area can be a few pixels wide or none. In that case 1000 columns are
    // assumed, so the plot's point budget never rests on a zero width.
    return w > 10 ? w : 1000;
}

void TMivoLCLGraphs::LoadPageHistory(TMivoApp& manager, TPage* page)
{
    if (!page || page->TrendCount() == 0) {
        Unbind();
        return;
    }
    Bind(page);
    // Bind keeps the old series, so they are cleared before the fresh plot replaces Plot.
    clearSeries();
    Plot = LoadPagePlot(*manager.Database, *page, plotColumns(), [&manager](const std::string& s) { manager.AddLog(s); });
    const TimeConverter ms(Plot.From, Plot.To);
    for (const TTrendPlot& t : Plot.Trends) {
        // Skipped trends get no series, so a position in Series differs from the trend's position
        // in Plot.Trends; RefreshPage counts the two apart.
        if (t.Skipped)
            continue;
        QLineSeries* s = NewLineSeries();
        QList<QPointF> points;
        points.reserve(static_cast<qsizetype>(t.Points.size()));
        for (const TPlotPoint& p : t.Points)
            points.append(QPointF(ms(p.x), p.y));
        s->replace(points);
        s->setName(QString::fromStdString(t.Caption));
        s->setColor(QColor(t.Color.r, t.Color.g, t.Color.b));
        s->setPointsVisible(MarkersVisible);
        Chart->addSeries(s);
        s->attachAxis(axisX_);
        s->attachAxis(axisY_);
        Series.push_back(s);
    }
    axisX_->setFormat(QString::fromStdString(DateAxisFormat(Plot.To - Plot.From)));
    axisX_->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms(Plot.From))),
                     QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms(Plot.To))));
    axisY_->setRange(Plot.YMin, Plot.YMax);
    axisY_->applyNiceNumbers(); // readable marks for bands other than -100..100
}

void TMivoLCLGraphs::RefreshPage(TMivoApp& manager)
{
    // Only a bound page in real time follows the cycle; a page with a fixed range stays as loaded.
    if (!Bound || !Page || !Page->RunTimeMode)
        return;
    const TDateTime end = Page->GetEndTime();
    const TDateTime width = Plot.To - Plot.From;
    std::size_t points = 0;
    for (const TTrendPlot& t : Plot.Trends)
        points = std::max(points, t.Points.size());
    const std::size_t columns = static_cast<std::size_t>(plotColumns());
    // A full reload replaces appending when the width changed, when the end ran past the drawn end
    // by more than a tenth of the width, when the end went back, or when a trend holds more than 8
    // points per column. For a one-hour width drawn to 12:00, an end of 12:07 is past the 6-minute
    // tenth and reloads.
    if (std::abs(width - Page->Width) > 1e-9 || end - Plot.To > width / 10 || end < Plot.To ||
        points > 8 * columns) {
        LoadPageHistory(manager, Page);
        return;
    }
    const TPlotAppend a =
        AppendPagePlot(*manager.Database, *Page, Plot, [&manager](const std::string& s) { manager.AddLog(s); });
    std::size_t drawn = 0;
    for (std::size_t i = 0; i < Plot.Trends.size(); ++i) {
        const TTrendPlot& t = Plot.Trends[i];
        if (t.Skipped)
            continue;
        if (drawn >= Series.size())
            break;
        QLineSeries* s = Series[drawn++];
        // Dropped points leave the front of the series, capped at its count, so removePoints never
        // asks for more points than the series holds.
        if (a.Dropped[i] > 0)
            s->removePoints(0, static_cast<int>(std::min<std::size_t>(a.Dropped[i], static_cast<std::size_t>(s->count()))));
        if (a.Added[i] > 0) {
            QList<QPointF> more;
            // The Added new points are the last ones of the trend's plot, so only those are
            // appended.
            for (std::size_t k = t.Points.size() - a.Added[i]; k < t.Points.size(); ++k)
                more.append(QPointF(static_cast<double>(ChartMSecs(t.Points[k].x)), t.Points[k].y));
            s->append(more);
        }
    }
    axisX_->setRange(QDateTime::fromMSecsSinceEpoch(ChartMSecs(Plot.From)),
                     QDateTime::fromMSecsSinceEpoch(ChartMSecs(Plot.To)));
}

bool TMivoLCLGraphs::DropStaleBinding(const TMivoApp& manager)
{
    if (!Bound)
        return false;
    // A processor that is not loaded, or one without a trend set, unbinds the chart.
    const TTrends* trends = ProcLoaded(Proc) ? manager.FindTrends(Proc) : nullptr;
    TPage* current = nullptr;
    try {
        current = trends ? trends->GetCurPage() : nullptr;
    } catch (const EListIndexError&) {
        // An index outside the slots shows no page.
    }
    // The chart stays bound only while the bound page is still the current page of its set.
    if (trends && current == Page)
        return false;
    Unbind();
    return true;
}

} // namespace mivo
