#pragma once
// The trend chart's binding to one trend page: the line series drawn for it,
// read from the history beside the window when a page is loaded (the chart
// says it is loading meanwhile), broken where the history holds no samples,
// and the cursor that shows the stored values at a time.
#include "core/mcCreate.h"
#include "ui/model/classTrendPlot.h"

#include <QDateTime>
#include <QPointF>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCategoryAxis;
class QChart;
class QObject;
class QDateTimeAxis;
class QGraphicsLineItem;
class QGraphicsRectItem;
class QGraphicsTextItem;
class QLineSeries;
class QValueAxis;

namespace mivo {

class TMivoApp;
class TPage;
class TProc;

// A date-time as the chart's date axis counts it (local milliseconds since 1970).
qint64 ChartMSecs(TDateTime t);

class TMivoLCLGraphs {
public:
    // The chart is not owned; its axes are made here.
    explicit TMivoLCLGraphs(QChart* chart);
    ~TMivoLCLGraphs();
    TMivoLCLGraphs(const TMivoLCLGraphs&) = delete;
    TMivoLCLGraphs& operator=(const TMivoLCLGraphs&) = delete;

    QChart* Chart;
    TPage* Page = nullptr; // not owned
    TProc* Proc = nullptr;
    bool MarkersVisible = false;
    std::uint8_t CursorMode = 0;
    std::uint8_t DragState = 0;
    bool Bound = false;
    // The first segment of each drawn trend's line: the one the legend names.
    std::vector<QLineSeries*> Series;
    // Every segment of each drawn trend's line, oldest first (Segments[i][0] is
    // Series[i]): the line breaks where the history holds no sample.
    std::vector<std::vector<QLineSeries*>> Segments;
    // The last load as read, kept up to the refreshes; skipped trends have
    // no series. While a load runs: its range and trends, without points.
    TPagePlot Plot;
    // Called when a load's history has arrived and is drawn.
    std::function<void()> OnLoaded;

    void Bind(TPage* page);
    void Unbind();
    QLineSeries* NewLineSeries();
    void SetMarkers(bool visible);
    void SetCursorMode(std::uint8_t mode);
    int SeriesCount() const;
    QDateTimeAxis* AxisX() const { return axisX_; }
    // The band, its marks at round values: the trends' own values and unit
    // where they share a scale (ValueAxisOf).
    QCategoryAxis* AxisY() const { return axisY_; }

    // Binds the page and reads its history on a thread of its own, beside
    // the window's timer: the chart shows the range with the title
    // LoadingTitle until the history arrives from the event loop and is
    // drawn (where no thread can start, it is read here). A page without
    // trends, or none, unbinds. A load still running is stopped first.
    // Trends that cannot be read are skipped with a log line.
    void LoadPageHistory(TMivoApp& manager, TPage* page);
    // A load runs: the page's history has not arrived yet.
    bool Loading() const { return load_ != nullptr; }
    static constexpr const char* LoadingTitle = "Загрузка истории...";
    // A bound page in real time brought up to the current time: the rows
    // stored since the last refresh are appended, the points that left the
    // range dropped and the time axis moved. After a long pause (more than
    // a tenth of the range), a change of the range's width or when the
    // appended points outnumber the reduced ones, the page is loaded afresh.
    void RefreshPage(TMivoApp& manager);
    // The bound page is no longer its processor's current page (or the
    // processor is gone): unbinds and answers true.
    bool DropStaleBinding(const TMivoApp& manager);

    // The time under a point of the chart's scene; false outside the plot area.
    bool TimeAt(const QPointF& scenePos, TDateTime& t) const;
    // The cursor at time t: a vertical line with the time and each drawn
    // trend's stored value at it beside the line.
    void ShowCursor(TMivoApp& manager, TDateTime t);
    void HideCursor();
    bool CursorShown() const;
    // The cursor's texts as last shown: the time, then one line per drawn trend.
    const std::vector<std::string>& CursorTexts() const { return cursorTexts_; }

private:
    struct TLoad;
    // The running load ends: it is stopped and its thread joined; what it read is dropped.
    void stopLoad();
    // The running load's history arrived: drawn, unless another load came since.
    void finishLoad(std::uint64_t serial);
    void drawPlot();
    // The axes for Plot: the time axis's ticks and labels, the value axis's marks and title.
    void setAxes();
    void clearSeries();
    int plotColumns() const;
    QLineSeries* addSegment(const TTrendPlot& t, bool head);
    // Puts every point of the trend into its segments, making or freeing segments.
    void drawTrend(std::size_t drawn, const TTrendPlot& t);
    QDateTimeAxis* axisX_;
    QCategoryAxis* axisY_;
    QGraphicsLineItem* cursorLine_ = nullptr;
    QGraphicsRectItem* cursorBox_ = nullptr;
    QGraphicsTextItem* cursorText_ = nullptr;
    std::vector<std::string> cursorTexts_;
    int invalidations_ = 0;
    int axesWidth_ = -1; // the plot's width the time axis was set for
    std::unique_ptr<TLoad> load_;
    std::uint64_t loadSerial_ = 0;
    // The loads' results come to the window's thread through its event queue.
    std::unique_ptr<QObject> receiver_;

public:
    // Repaints asked of the chart so far (markers toggled).
    int Invalidations() const { return invalidations_; }
};

} // namespace mivo
