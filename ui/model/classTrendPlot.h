#pragma once
// What the trend chart draws, without widgets: the history of every trend of
// a page read from the database and reduced to a few points per pixel
// column, the colours, the axis ranges and the texts of the trend tab.
#include "core/mcCreate.h"
#include "storage/classTrend.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace mivo {

class TMivoComponent;
class TMivoDatabase;
class TPage;
class TProc;

struct TRGB {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const TRGB&) const = default;
};

// A stored colour 0x00BBGGRR; the high byte is ignored.
TRGB TrendColorRGB(TColor c);
// Back to 0x00BBGGRR.
TColor RGBToTrendColor(const TRGB& c);

struct TPlotPoint {
    TDateTime x;
    double y;
    bool operator==(const TPlotPoint&) const = default;
};

// Reduces samples arriving oldest first to the first, lowest, highest and
// last sample of every pixel column of [from, to], in time order: a line
// drawn through them looks the same as one through every sample, and no
// spike is lost. Memory is fixed by the column count, not by the samples.
class TMinMaxReducer {
public:
    TMinMaxReducer(TDateTime from, TDateTime to, int columns);
    // The same range and columns, holding at first only the columns
    // firstColumn to lastColumn (a part of the range read alone); it grows
    // for samples outside them.
    TMinMaxReducer(TDateTime from, TDateTime to, int columns, int firstColumn, int lastColumn);

    // NaN values and times outside the range are left out: false.
    bool Add(TDateTime t, double v);
    std::size_t Samples() const { return samples_; }
    std::vector<TPlotPoint> Points() const;
    // Takes in the samples another reducer of the same range and columns saw
    // (another part of the range, read beside this one).
    void Merge(const TMinMaxReducer& other);

private:
    struct Sample {
        std::uint64_t seq;
        TPlotPoint p;
    };
    struct Column {
        bool used = false;
        bool merged = false;
        Sample first, low, high, last;
    };
    TDateTime from_;
    TDateTime to_;
    double perColumn_;
    std::size_t count_;     // columns of the whole range
    std::size_t first_ = 0; // the column columns_ starts at
    std::vector<Column> columns_;
    Column& at(std::size_t i); // grows the window to column i
    std::uint64_t samples_ = 0;
};

// One trend of a page as the chart draws it.
struct TTrendPlot {
    std::int32_t Index = 0; // in the page
    std::string Caption;
    TRGB Color;
    bool Skipped = false; // not drawn; the log says why
    std::size_t Samples = 0; // rows read
    std::vector<TPlotPoint> Points; // y scaled into the page's band
    // Two points further apart than this are not joined: the history holds
    // no sample between them. Never less than a pixel column's span, so the
    // points of one column are joined, and so are two neighbours in the
    // history less than a column apart (a gap the screen cannot show).
    TDateTime MaxGap = 0;
    // The trend's scale (value × K + A0 is its place in the band) and unit.
    double K = 1;
    double A0 = 0;
    std::string Unit;
    // The newest sample drawn, as stored (not scaled), if any.
    bool HasLast = false;
    TDateTime LastTime = 0;
    double LastValue = 0;
};

struct TPagePlot {
    TDateTime From = 0; // bottom axis
    TDateTime To = 0;
    double YMin = -100; // left axis: the band every trend maps its scale onto
    double YMax = 100;
    std::vector<TTrendPlot> Trends; // every trend of the page, in order
};

// True when the component is the processor, its application or one of the
// processor's components, and the processor is still loaded. Compares
// addresses only, so a freed component is never read.
bool ComponentLoaded(const TProc* proc, const TMivoComponent* component);
bool ProcLoaded(const TProc* proc);

using TLogSink = std::function<void(const std::string&)>;

// The trends of one component that a read takes in one pass.
struct TPageReadGroup {
    std::string Table;                // its history table
    std::int32_t Id = 0;              // its database id
    std::vector<std::size_t> Plots;   // into TPagePlot::Trends
    std::vector<std::string> Columns; // each trend's history column, checked
    std::vector<double> K, A0;        // each trend's scale
};

// A read of a page's history as the page stood when it was asked for. It
// refers to no page, component or store object, so that it can run on a
// thread of its own while the window goes on.
struct TPageRead {
    std::string Path;             // the store's file
    int Columns = 1;              // pixel columns of the plot area
    std::string FromText, ToText; // the range as the history stamps it
    TDateTime From = 0, To = 0;   // the same as times
    // The range, the band and every trend of the page (skipped ones
    // marked); the read fills in the points.
    TPagePlot Plot;
    std::vector<TPageReadGroup> Groups;
};

// On the window's thread. A trend whose component is gone, whose kind keeps
// no history or whose attribute is not a history column is skipped, with a
// log line. The rows the cycle holds for the page's components are written
// first, so that the read shows the newest cycle.
TPageRead PreparePageRead(TMivoDatabase& db, TPage& page, int columns, const TLogSink& log);
// On any thread: reads the range, one query per component, on read
// connections of its own beside the store's writer, and touches nothing
// else. A trend whose query fails is skipped, with a log line (told on this
// thread). Large ranges are read by up to eight threads (one per core),
// started and joined here; they only read and reduce. When stop (may be
// null) is set from another thread, the read ends within moments and its
// plot is incomplete, without log lines.
void ReadPagePlot(TPageRead& read, const std::atomic<bool>* stop, const TLogSink& log);
// Both on this thread: the page's range as the chart draws it.
TPagePlot LoadPagePlot(TMivoDatabase& db, TPage& page, int columns, const TLogSink& log);

// Per trend of the plot: points dropped at the start, points added at the
// end, and whether the last point before them took a new value.
struct TPlotAppend {
    std::vector<std::size_t> Dropped;
    std::vector<std::size_t> Added;
    std::vector<bool> Replaced;
};
// Brings a loaded plot up to the page's current range, as a load of it
// would draw it: the rows stored from the second of the newest point drawn
// on are read again; a row stored again in that second replaces its point,
// newer rows are appended as they are (one per cycle), the points that fell
// out of the range at the start are dropped, From and To move.
TPlotAppend AppendPagePlot(TMivoDatabase& db, TPage& page, TPagePlot& plot, const TLogSink& log);

// ---- Gaps ----

// The time between two samples of a trend beyond which its line breaks:
// three periods of the page's processor (its ticks of one second each). An
// application writes its rows only when its mode changes: they are always
// joined (infinity).
TDateTime TrendMaxGap(const TPage& page, const TTrend& trend);
// The index of every point that begins a segment of the line: the first, and
// each one further than maxGap after the point before it.
std::vector<std::size_t> SegmentStarts(const std::vector<TPlotPoint>& points, TDateTime maxGap);

// ---- Cursor ----

struct TCursorValue {
    bool Has = false;
    TDateTime Time = 0; // of the stored sample
    double Value = 0;   // as stored
};
// What each trend of the plot held at time t, in the plot's order: its
// newest stored sample at or before t (to the second), unless that is
// further back than the trend's gap; none for a skipped trend.
std::vector<TCursorValue> CursorValues(TMivoDatabase& db, TPage& page, const TPagePlot& plot, TDateTime t);
// "caption: value unit" (four significant digits), or "caption: нет данных".
std::string CursorValueText(const std::string& caption, const std::string& unit, const TCursorValue& v);

// ---- Range and scale ----

// The narrowest range a zoom gives.
constexpr TDateTime kMinZoomWidth = 10.0 / 86400.0;
// The page shows [end - width, end]; a range that reaches the current time
// follows it, any other stays where it is.
void PlacePageRange(TPage& page, TDateTime end, TDateTime width);
// Zoom in to the span between two times, in either order.
void ZoomPageTo(TPage& page, TDateTime a, TDateTime b);
// Zoom around time t by a factor (below 1 in, above 1 out): t keeps its
// place on the time axis.
void ZoomPageAt(TPage& page, TDateTime t, double factor);
// A bound typed into the trend grid's minimum (max false) or maximum cell
// becomes that bound of the trend's scale; false, the scale unchanged, for
// a text that is no finite number or one that equals the other bound.
bool SetTrendScaleText(TTrend& trend, bool max, const std::string& text);
// A new trend of a variable takes its trend scale ("trendmin", "trendmax")
// and, when it has no unit yet, the variable's unit.
void TakeVariableDefaults(TTrend& trend);

// The time axis of a range that many days wide, on a plot plotPx pixels
// wide whose label characters take charPx each: the ticks stand a round span
// apart (a second up to a year) where the range and the room allow, and the
// labels show the time down to what that span needs, so that they read as
// far apart as they stand.
struct TTimeAxis {
    int Ticks = 2;
    std::string Format; // QDateTime's format
};
TTimeAxis TimeAxisOf(TDateTime width, int plotPx, int charPx);

// The value axis: the band from YMin to YMax, and its marks (their place in
// the band and their text). Where every drawn trend has one scale the marks
// read the trends' own values, titled with their unit when they share one;
// otherwise they read the band, untitled.
struct TValueAxis {
    double Min = -100;
    double Max = 100;
    std::string Title;
    std::vector<std::pair<double, std::string>> Marks; // lowest first
};
TValueAxis ValueAxisOf(const TPagePlot& plot);
// "d д.|h ч.|m мин. |s с." of a span; "-" for a span that is not above 0.
std::string TimeSpanText(TDateTime span);

// Whole seconds until the processor's next calculating cycle: the timer's
// interval times the ticks its period countdown still has; 0 for none.
std::int64_t SecondsToNextCycle(const TProc* proc, std::uint32_t timerIntervalMs);

// ---- The time range dialog's arithmetic ----

// Days, hours and minutes (a fraction allowed) as a span, minutes and hours
// carried over first; the seconds are the fraction of the minutes, truncated.
TDateTime RangeWidthOf(std::int32_t days, std::int32_t hours, double minutes);

// Minutes as the time range dialog shows them: at most two decimals.
std::string MinutesText(double minutes);

// A range given by two dates. Clear error: the range is valid.
struct TDatesRange {
    bool RealTime = false;
    TDateTime End = 0;
    TDateTime Width = 0;
    std::string Error;
};
// start and end as picked (seconds are kept), now the current time in
// whole seconds, realTime the end check box.
TDatesRange DatesRangeOf(TDateTime start, TDateTime end, bool realTime, TDateTime now);

} // namespace mivo
