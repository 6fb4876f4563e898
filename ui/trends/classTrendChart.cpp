/*
 * Draws a trend page's history in a Qt chart: a date-time axis below, a category axis of value
 * marks at the left, and for each trend one or more line series. LoadPageHistory binds a page,
 * shows its range at once and reads the history on a worker thread held in load_. A queued call
 * then hands the result back to the chart's thread, where finishLoad redraws; a serial makes any
 * result stopped or overtaken by a newer load be ignored. For a real-time page, RefreshPage then
 * appends rows or reloads when the range moved or grew too dense. Plot, Segments and Series are
 * the state all these share; the cursor methods read Plot and the bound Page.
 */
#include "ui/trends/classTrendChart.h"

#include "core/mcError.h"
#include "core/uCoreHelper.h"
#include "core/uThreadGroup.h"
#include "storage/classPage.h"
#include "storage/classTrends.h"
#include "ui/model/classMivoApp.h"

#include <QCategoryAxis>
#include <QChart>
#include <QFontMetrics>
#include <QDateTimeAxis>
#include <QGraphicsLineItem>
#include <QGraphicsRectItem>
#include <QGraphicsTextItem>
#include <QLegend>
#include <QLegendMarker>
#include <QLineSeries>
#include <QObject>
#include <QValueAxis>
#include <QTimeZone>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace mivo {

// TDateTime counts days from 1899-12-30, with the time of day as the fraction; the value is taken
// as local wall time. For example, t = 1.5 gives 1899-12-31 12:00 local, returned as epoch
// milliseconds.
qint64 ChartMSecs(TDateTime t)
{
    const double ms = std::round(t * 86400000.0);
    // floor rather than truncation, so for t = -0.25 days = -1 and inDay = 64800000, which is
    // 1899-12-29 18:00 and never a negative time of day.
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
    // Compares each end's local epoch ms with its plain rounded ms; that difference is the local
    // offset at that end.
    TimeConverter(TDateTime from, TDateTime to)
    {
        const qint64 a = ChartMSecs(from);
        const qint64 b = ChartMSecs(to);
        const double na = std::round(from * 86400000.0), nb = std::round(to * 86400000.0);
        offsetA_ = static_cast<double>(a) - na;
        linear_ = offsetA_ == static_cast<double>(b) - nb;
    }
    double operator()(TDateTime t) const
    {
        // When linear, each time costs one multiply and add instead of a QDateTime construction.
        return linear_ ? std::round(t * 86400000.0) + offsetA_ : static_cast<double>(ChartMSecs(t));
    }

private:
    double offsetA_ = 0;
    bool linear_ = false;
};

} // namespace

// A read of a page's history on a thread of its own.
struct TMivoLCLGraphs::TLoad {
    // Matched by finishLoad against loadSerial_ so that only the newest load is drawn.
    std::uint64_t Serial = 0;
    TPageRead Read;
    // Passed to ReadPagePlot and set by stopLoad before the thread is joined.
    std::atomic<bool> Stop{false};
    std::vector<std::string> Log; // the read's lines, told when it arrives
    // Called only from finishLoad, on the chart's thread, never from the reader.
    TLogSink Tell;
    // Last: it is destroyed first, waiting for the thread that uses the rest.
    TThreadGroup Thread;

    // Runs on the load's thread, or inline when the thread cannot start; all output goes into
    // Read.Plot and Log.
    void Run()
    {
        try {
            ReadPagePlot(Read, &Stop, [this](const std::string& s) { Log.push_back(s); });
        } catch (const std::exception& e) {
            // Only a lack of memory gets here: nothing of the page is drawn.
            for (TTrendPlot& t : Read.Plot.Trends)
                if (!t.Skipped) {
                    // Marked skipped, so drawPlot gives the trend no series and ShowCursor no
                    // line.
                    t.Skipped = true;
                    t.HasLast = false;
                    t.Points.clear();
                    Log.push_back("Ошибка при загрузке графика " + t.Caption + ": " + e.what() + ". График пропущен.");
                }
        }
    }
};

// receiver_ is the context of the plot-area connection and of the loader's queued calls, so both
// end when this object is destroyed.
TMivoLCLGraphs::TMivoLCLGraphs(QChart* chart) : Chart(chart), receiver_(std::make_unique<QObject>())
{
    axisX_ = new QDateTimeAxis;
    axisY_ = new QCategoryAxis;
    axisY_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    Chart->addAxis(axisX_, Qt::AlignBottom);
    Chart->addAxis(axisY_, Qt::AlignLeft);
    Chart->legend()->setAlignment(Qt::AlignTop);
    // The time axis's ticks are as many as labels fit in the plot's width,
    // which the layout gives only once the chart is shown or resized.
    QObject::connect(Chart, &QChart::plotAreaChanged, receiver_.get(), [this](const QRectF& area) {
        // Ticks depend only on the whole-pixel width, so a layout pass that leaves it unchanged
        // does not rebuild the axes.
        if (static_cast<int>(area.width()) != axesWidth_)
            setAxes();
    });
    // Starts from an empty plot, with axes computed for it.
    Unbind();
}

// Rebuilds both axes from Plot and the current width. The Y categories are all removed first, so
// marks from an earlier plot do not remain.
void TMivoLCLGraphs::setAxes()
{
    axesWidth_ = static_cast<int>(Chart->plotArea().width());
    const TTimeAxis time = TimeAxisOf(Plot.To - Plot.From, plotColumns(),
                                      QFontMetrics(axisX_->labelsFont()).horizontalAdvance(QLatin1Char('0')));
    axisX_->setTickCount(time.Ticks);
    axisX_->setFormat(QString::fromStdString(time.Format));
    const TValueAxis value = ValueAxisOf(Plot);
    for (const QString& label : axisY_->categoriesLabels())
        axisY_->remove(label);
    axisY_->setRange(value.Min, value.Max);
    // A mark ends its category: the first starts just below the band, so
    // that a mark at its foot is drawn too.
    const double foot = value.Min - (value.Max - value.Min) * 1e-9;
    // With Min 0 and Max 100, foot is -1e-7, so a mark at exactly 0 passes the test below and gets
    // a label.
    axisY_->setStartValue(foot);
    for (const auto& [at, text] : value.Marks)
        if (at > foot && at <= value.Max)
            axisY_->append(QString::fromStdString(text), at);
    axisY_->setTitleText(QString::fromStdString(value.Title));
}

TMivoLCLGraphs::~TMivoLCLGraphs()
{
    // The load goes first: its thread must stop before the series are deleted.
    stopLoad();
    clearSeries();
}

// Neither stops a load nor clears series; LoadPageHistory does both around it.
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

// Returns the chart to its empty state: no load, no series, default Plot and no cursor.
void TMivoLCLGraphs::Unbind()
{
    stopLoad();
    Page = nullptr;
    Proc = nullptr;
    Bound = false;
    Chart->setTitle(QString());
    clearSeries();
    Plot = TPagePlot{};
    setAxes();
    DragState = 0;
    HideCursor();
}

void TMivoLCLGraphs::clearSeries()
{
    // Each head in Series is also the first entry of its Segments list, so deleting through
    // Segments frees every series exactly once.
    for (const auto& segments : Segments)
        for (QLineSeries* s : segments) {
            Chart->removeSeries(s);
            delete s;
        }
    Segments.clear();
    Series.clear();
}

QLineSeries* TMivoLCLGraphs::NewLineSeries()
{
    // The caller owns the series until it is added to the chart.
    auto* s = new QLineSeries;
    QPen pen = s->pen();
    pen.setWidth(1);
    s->setPen(pen);
    s->setPointsVisible(false);
    return s;
}

void TMivoLCLGraphs::SetMarkers(bool visible)
{
    // Unchanged visibility returns before any series is touched or the chart updated.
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
    // Before layout the width may be 0, so 1000 columns is the fallback.
    return w > 10 ? w : 1000;
}

QLineSeries* TMivoLCLGraphs::addSegment(const TTrendPlot& t, bool head)
{
    QLineSeries* s = NewLineSeries();
    s->setName(QString::fromStdString(t.Caption));
    s->setColor(QColor(t.Color.r, t.Color.g, t.Color.b));
    s->setPointsVisible(MarkersVisible);
    Chart->addSeries(s);
    s->attachAxis(axisX_);
    s->attachAxis(axisY_);
    // One legend entry a trend, however many segments its line has.
    if (!head)
        for (QLegendMarker* m : Chart->legend()->markers(s))
            m->setVisible(false);
    return s;
}

void TMivoLCLGraphs::drawTrend(std::size_t drawn, const TTrendPlot& t)
{
    std::vector<QLineSeries*>& segments = Segments[drawn];
    // At least one segment, so a trend with no points still keeps its head series and legend
    // entry.
    const std::vector<std::size_t> starts = SegmentStarts(t.Points, t.MaxGap);
    const std::size_t count = std::max<std::size_t>(starts.size(), 1);
    while (segments.size() > count) {
        Chart->removeSeries(segments.back());
        delete segments.back();
        segments.pop_back();
    }
    // Only a list's first segment is a head; extra segments are trimmed or added at the back, so
    // the head survives.
    while (segments.size() < count)
        segments.push_back(addSegment(t, segments.empty()));
    const TimeConverter ms(Plot.From, Plot.To);
    for (std::size_t k = 0; k < count; ++k) {
        // With starts {0, 5, 9} and 12 points, the segments get [0,5), [5,9) and [9,12); with no
        // starts, one segment takes all.
        const std::size_t begin = starts.empty() ? 0 : starts[k];
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : t.Points.size();
        QList<QPointF> points;
        points.reserve(static_cast<qsizetype>(end - begin));
        for (std::size_t i = begin; i < end; ++i)
            points.append(QPointF(ms(t.Points[i].x), t.Points[i].y));
        segments[k]->replace(points);
    }
}

void TMivoLCLGraphs::LoadPageHistory(TMivoApp& manager, TPage* page)
{
    stopLoad();
    // A page with no trends leaves the chart unbound and empty.
    if (!page || page->TrendCount() == 0) {
        Unbind();
        return;
    }
    Bind(page);
    clearSeries();
    HideCursor();
    auto load = std::make_unique<TLoad>();
    load->Serial = ++loadSerial_;
    // Captures manager by reference, so manager must outlive the load.
    load->Tell = [&manager](const std::string& s) { manager.AddLog(s); };
    load->Read = PreparePageRead(*manager.Database, *page, plotColumns(), load->Tell);
    // The range shows at once, the lines when they arrive.
    Plot = load->Read.Plot;
    const TimeConverter ms(Plot.From, Plot.To);
    axisX_->setRange(QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms(Plot.From))),
                     QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms(Plot.To))));
    setAxes();
    // The reference stays valid after the move, because unique_ptr keeps the object where it is.
    TLoad& l = *load;
    load_ = std::move(load);
    const std::uint64_t serial = l.Serial;
    // With nothing to read, the prepared plot is drawn at once on this thread.
    if (l.Read.Groups.empty()) {
        finishLoad(serial); // nothing to read
        return;
    }
    Chart->setTitle(QString::fromUtf8(LoadingTitle));
    QObject* receiver = receiver_.get();
    const bool started = l.Thread.TryStart([this, &l, receiver, serial] {
        // When the processor is short, the cycle's thread goes first; the
        // reading threads this one starts inherit it.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
        l.Run();
        // Queued through receiver, so finishLoad runs on the thread that owns receiver_.
        QMetaObject::invokeMethod(receiver, [this, serial] { finishLoad(serial); }, Qt::QueuedConnection);
    });
    // Without a thread the read blocks the caller, but the result is handled the same way.
    if (!started) {
        l.Run();
        finishLoad(serial);
    }
}

void TMivoLCLGraphs::stopLoad()
{
    if (!load_)
        return;
    // A finishLoad already queued for this load is then ignored, because load_ is empty or carries
    // a new serial.
    load_->Stop = true;
    load_.reset(); // waits for its thread, which stops within moments
    Chart->setTitle(QString());
}

void TMivoLCLGraphs::finishLoad(std::uint64_t serial)
{
    if (!load_ || load_->Serial != serial)
        return; // stopped, or another load came since
    // The worker may still be returning after it queued this call; Wait joins it before its data
    // is moved.
    load_->Thread.Wait();
    const std::unique_ptr<TLoad> done = std::move(load_);
    Plot = std::move(done->Read.Plot);
    // Log lines gathered on the worker are passed to the manager's log only here.
    for (const std::string& line : done->Log)
        done->Tell(line);
    drawPlot();
    if (OnLoaded)
        OnLoaded();
}

void TMivoLCLGraphs::drawPlot()
{
    Chart->setTitle(QString());
    clearSeries();
    // Segments is indexed by drawn trend, skipping skipped ones; RefreshPage counts its drawn
    // index the same way.
    for (const TTrendPlot& t : Plot.Trends) {
        if (t.Skipped)
            continue;
        Series.push_back(addSegment(t, true));
        Segments.push_back({Series.back()});
        drawTrend(Segments.size() - 1, t);
    }
}

void TMivoLCLGraphs::RefreshPage(TMivoApp& manager)
{
    // Only a bound, real-time page with no read in progress is extended.
    if (!Bound || !Page || !Page->RunTimeMode || Loading())
        return;
    const TDateTime end = Page->GetEndTime();
    const TDateTime width = Plot.To - Plot.From;
    std::size_t points = 0;
    for (const TTrendPlot& t : Plot.Trends)
        points = std::max(points, t.Points.size());
    const std::size_t columns = static_cast<std::size_t>(plotColumns());
    // Full reload when the width changed, the end went backwards, or the end passed To by more
    // than a tenth of the width: with a 1-hour width and To at 12:00, an end at 12:07 reloads.
    // Also when any trend holds more than 8 points per column.
    if (std::abs(width - Page->Width) > 1e-9 || end - Plot.To > width / 10 || end < Plot.To ||
        points > 8 * columns) {
        LoadPageHistory(manager, Page);
        return;
    }
    // AppendPagePlot updates Plot in place and gives, per trend, the points added, dropped from
    // the left and whether the last old point was replaced.
    const TPlotAppend a =
        AppendPagePlot(*manager.Database, *Page, Plot, [&manager](const std::string& s) { manager.AddLog(s); });
    const auto chartPoint = [](const TPlotPoint& p) { return QPointF(static_cast<double>(ChartMSecs(p.x)), p.y); };
    std::size_t drawn = 0;
    for (std::size_t i = 0; i < Plot.Trends.size(); ++i) {
        const TTrendPlot& t = Plot.Trends[i];
        if (t.Skipped)
            continue;
        // More trends than drawn series: the rest are left for the next reload.
        if (drawn >= Segments.size())
            break;
        std::vector<QLineSeries*>& segments = Segments[drawn];
        const std::size_t added = a.Added[i];
        const std::size_t firstNew = t.Points.size() - added;
        // A segment emptied on the left or a new gap on the right: the segments are made again.
        bool redraw = a.Dropped[i] > 0 && segments.size() > 1 &&
                      a.Dropped[i] >= static_cast<std::size_t>(segments.front()->count());
        // Starting at firstNew also compares the first new point with the last old one: with
        // MaxGap 10 s, 12:00:00 then 12:00:15 gives a new gap and a redraw.
        for (std::size_t k = std::max<std::size_t>(firstNew, 1); k < t.Points.size() && !redraw; ++k)
            redraw = t.Points[k].x - t.Points[k - 1].x > t.MaxGap + 1e-9;
        if (redraw) {
            drawTrend(drawn++, t);
            continue;
        }
        QLineSeries* head = segments.front();
        if (a.Dropped[i] > 0)
            head->removePoints(0, static_cast<int>(std::min<std::size_t>(a.Dropped[i], static_cast<std::size_t>(head->count()))));
        QLineSeries* last = segments.back();
        // The revised last old point is the last one already drawn, at the end of the last
        // segment.
        if (a.Replaced[i] && firstNew > 0 && last->count() > 0)
            last->replace(last->count() - 1, chartPoint(t.Points[firstNew - 1]));
        if (added > 0) {
            QList<QPointF> more;
            for (std::size_t k = firstNew; k < t.Points.size(); ++k)
                more.append(chartPoint(t.Points[k]));
            // New points always extend the last segment, because a new gap would have forced a
            // redraw.
            last->append(more);
        }
        ++drawn;
    }
    axisX_->setRange(QDateTime::fromMSecsSinceEpoch(ChartMSecs(Plot.From)),
                     QDateTime::fromMSecsSinceEpoch(ChartMSecs(Plot.To)));
}

// Returns true when the binding was dropped: the processor is not loaded, has no trends, or its
// current page is another one or none.
bool TMivoLCLGraphs::DropStaleBinding(const TMivoApp& manager)
{
    if (!Bound)
        return false;
    const TTrends* trends = ProcLoaded(Proc) ? manager.FindTrends(Proc) : nullptr;
    TPage* current = nullptr;
    try {
        current = trends ? trends->GetCurPage() : nullptr;
    } catch (const EListIndexError&) {
        // An index outside the slots shows no page.
    }
    // Keeps the binding only when the bound page is still the current one.
    if (trends && current == Page)
        return false;
    Unbind();
    return true;
}

bool TMivoLCLGraphs::TimeAt(const QPointF& scenePos, TDateTime& t) const
{
    const QPointF p = Chart->mapFromScene(scenePos);
    const QRectF area = Chart->plotArea();
    if (!Bound || !(area.width() > 0) || !area.contains(p))
        return false;
    // With area left 50, width 400 and x 150, the time is a quarter of the way from From to To.
    t = Plot.From + (p.x() - area.left()) / area.width() * (Plot.To - Plot.From);
    return true;
}

void TMivoLCLGraphs::ShowCursor(TMivoApp& manager, TDateTime t)
{
    const QRectF area = Chart->plotArea();
    if (!Bound || !Page || !(Plot.To > Plot.From) || !(area.width() > 0)) {
        HideCursor();
        return;
    }
    // values are indexed like Plot.Trends, so values[i] belongs to Plot.Trends[i].
    const std::vector<TCursorValue> values = CursorValues(*manager.Database, *Page, Plot, t);
    cursorTexts_ = {LabDateTimeText(t)};
    QString html = "<b>" + QString::fromStdString(cursorTexts_.front()).toHtmlEscaped() + "</b>";
    for (std::size_t i = 0; i < Plot.Trends.size(); ++i) {
        const TTrendPlot& p = Plot.Trends[i];
        // A trend whose index no longer lies in the page's list gets no line in the box.
        if (p.Skipped || p.Index < 0 || p.Index >= Page->TrendCount())
            continue;
        const TTrend& trend = *Page->Trends[static_cast<std::size_t>(p.Index)];
        cursorTexts_.push_back(CursorValueText(p.Caption, trend.UnitOfMeas, values[i]));
        html += QString("<br><span style=\"color:%1\">&#9632;</span> ")
                    .arg(QColor(p.Color.r, p.Color.g, p.Color.b).name()) +
                QString::fromStdString(cursorTexts_.back()).toHtmlEscaped();
    }
    // Created on first use as children of the chart; later calls only move and refill them.
    if (!cursorLine_) {
        cursorLine_ = new QGraphicsLineItem(Chart);
        cursorLine_->setPen(QPen(QColor(90, 90, 90), 1, Qt::DashLine));
        cursorBox_ = new QGraphicsRectItem(Chart);
        cursorBox_->setPen(QPen(QColor(150, 150, 150)));
        cursorBox_->setBrush(QColor(255, 255, 255, 235));
        cursorText_ = new QGraphicsTextItem(cursorBox_);
        for (QGraphicsItem* item : {static_cast<QGraphicsItem*>(cursorLine_), static_cast<QGraphicsItem*>(cursorBox_)})
            item->setZValue(100);
    }
    // Same linear mapping as TimeAt, in the other direction.
    const double x = area.left() + (t - Plot.From) / (Plot.To - Plot.From) * area.width();
    cursorLine_->setLine(x, area.top(), x, area.bottom());
    cursorText_->setHtml(html);
    // Beside the line, on the side where the box fits.
    const QSizeF size = cursorText_->boundingRect().size();
    double left = x + 8;
    // With x 700, right edge 800 and a box 150 wide, 858 overflows, so left = max(area.left, 542).
    if (left + size.width() > area.right())
        left = std::max(area.left(), x - 8 - size.width());
    cursorBox_->setRect(0, 0, size.width(), size.height());
    cursorBox_->setPos(left, area.top() + 4);
    cursorText_->setPos(0, 0);
    cursorLine_->show();
    cursorBox_->show();
}

void TMivoLCLGraphs::HideCursor()
{
    // The items exist only once a cursor has been shown.
    if (cursorLine_) {
        cursorLine_->hide();
        cursorBox_->hide();
    }
    cursorTexts_.clear();
}

// True only after ShowCursor drew the line and no HideCursor followed.
bool TMivoLCLGraphs::CursorShown() const { return cursorLine_ && cursorLine_->isVisible(); }

} // namespace mivo
