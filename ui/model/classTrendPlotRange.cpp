// The trend pages' gaps, time range and scale, and the texts of the axis
// and the range (declared in classTrendPlot.h).
#include "ui/model/classTrendPlot.h"

#include "core/mcVar.h"
#include "core/uUtils.h"
#include "storage/classPage.h"
#include "storage/uDatabase.h"
#include "ui/model/uPageModel.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mivo {

// ---- Gaps ----

TDateTime TrendMaxGap(const TPage& page, const TTrend& trend)
{
    if (!trend.Component || trend.Component->ComponentType == ctApp || !ProcLoaded(page.Proc))
        return std::numeric_limits<TDateTime>::infinity();
    return 3.0 * std::max(page.Proc->procperiodsteps, 1) / 86400.0;
}

std::vector<std::size_t> SegmentStarts(const std::vector<TPlotPoint>& points, TDateTime maxGap)
{
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < points.size(); ++i)
        if (i == 0 || points[i].x - points[i - 1].x > maxGap + 1e-9)
            starts.push_back(i);
    return starts;
}

// ---- Range and scale ----

void PlacePageRange(TPage& page, TDateTime end, TDateTime width)
{
    // Within what a page may show (TrendRangeRefusal), so a zoom or a
    // scroll never leaves a range its file would not load.
    if (width > MaxTrendRangeDays)
        width = MaxTrendRangeDays;
    page.SetWidth(width);
    end = std::clamp(end, FirstTrendDate + page.Width, LastTrendDate);
    const TDateTime now = WholeSecondsNow();
    page.RunTimeMode = end >= now;
    page.EndTime = page.RunTimeMode ? now : end;
}

void ZoomPageTo(TPage& page, TDateTime a, TDateTime b)
{
    TDateTime lo = std::min(a, b), hi = std::max(a, b);
    if (hi - lo < kMinZoomWidth) {
        lo = (lo + hi - kMinZoomWidth) / 2;
        hi = lo + kMinZoomWidth;
    }
    PlacePageRange(page, hi, hi - lo);
}

void ZoomPageAt(TPage& page, TDateTime t, double factor)
{
    const TDateTime start = page.GetStartTime();
    const TDateTime end = page.GetEndTime();
    const TDateTime width = end - start;
    if (!(factor > 0) || !(width > 0))
        return;
    const TDateTime w = std::max(width * factor, kMinZoomWidth);
    const TDateTime at = std::clamp(t, start, end);
    const TDateTime from = at - (at - start) * (w / width);
    PlacePageRange(page, from + w, w);
}

bool SetTrendScaleText(TTrend& trend, bool max, const std::string& text)
{
    double x = 0;
    if (!pages::ParseCellNumber(text, x))
        return false;
    const double lo = max ? trend.minScale : x;
    const double hi = max ? x : trend.maxScale;
    if (lo == hi)
        return false;
    trend.SetScale(lo, hi);
    return true;
}

void TakeVariableDefaults(TTrend& trend)
{
    if (!trend.Component || trend.Component->ComponentType != ctVar)
        return;
    const auto& v = static_cast<const TVar&>(*trend.Component);
    trend.SetScale(v.trendmin, v.trendmax);
    if (trend.UnitOfMeas.empty())
        trend.UnitOfMeas = v.unitstr;
}

// ---- Texts ----

TTimeAxis TimeAxisOf(TDateTime width, int plotPx, int charPx)
{
    constexpr std::int64_t sec = 1000, min = 60 * sec, hour = 60 * min, day = 24 * hour;
    const std::int64_t w = std::llround(width * 86400000.0);
    const bool dated = w > day;
    const bool yearly = width > 62;
    // The finest unit that divides the span: a label cut to it (the ticks
    // share the range's start, seconds included) keeps the span exact.
    const auto format = [&](std::int64_t step) -> std::string {
        if (yearly && step % day == 0)
            return "dd.MM.yyyy";
        const std::string date = yearly ? "dd.MM.yyyy " : dated ? "dd.MM " : "";
        if (step % min == 0)
            return date + "hh:mm";
        if (step % sec == 0)
            return date + "hh:mm:ss";
        return date + "hh:mm:ss.zzz";
    };
    // As many ticks as labels of that format fit side by side, with room between.
    const auto fits = [&](const std::string& f) {
        const int label = (static_cast<int>(f.size()) + 3) * std::max(charPx, 1);
        return std::max(plotPx / label + 1, 2);
    };
    if (w <= 0)
        return {2, format(sec)};
    static constexpr std::int64_t steps[] = {sec,      2 * sec,   5 * sec,   10 * sec,  15 * sec,  30 * sec,
                                             min,      2 * min,   5 * min,   10 * min,  15 * min,  30 * min,
                                             hour,     2 * hour,  3 * hour,  4 * hour,  6 * hour,  8 * hour,
                                             12 * hour, day,      2 * day,   3 * day,   7 * day,   14 * day,
                                             30 * day, 60 * day,  90 * day,  180 * day, 365 * day, 730 * day,
                                             1825 * day};
    for (const std::int64_t step : steps) {
        if (w % step != 0)
            continue;
        const std::int64_t n = w / step + 1;
        if (n >= 3 && n <= fits(format(step)))
            return {static_cast<int>(n), format(step)};
    }
    // Else as many ticks as fit a whole number of days apart, or of minutes,
    // or of seconds.
    for (const std::int64_t unit : {day, min, sec})
        for (int n = fits(format(unit)); n >= 3; --n)
            if (w % ((n - 1) * unit) == 0)
                return {n, format(w / (n - 1))};
    // A range that no round span divides (set by dates, or zoomed): the
    // ticks stand about a round span apart, and the labels show the seconds
    // (below a minute apart, the milliseconds) so that the difference reads.
    for (const std::int64_t step : steps) {
        const std::int64_t n = std::llround(static_cast<double>(w) / static_cast<double>(step)) + 1;
        const std::int64_t gaps = std::max<std::int64_t>(n - 1, 1);
        const std::string f = w % gaps == 0 ? format(w / gaps) : format(w / gaps >= min ? sec : 1);
        if (n >= 3 && n <= fits(f))
            return {static_cast<int>(n), f};
    }
    return {2, format(1)};
}

namespace {

// Marks at round values from lo to hi (in the trend's values), placed in the
// band by value × k + a0, their texts precise enough to differ.
std::vector<std::pair<double, std::string>> roundMarks(double lo, double hi, double k, double a0)
{
    std::vector<std::pair<double, std::string>> marks;
    const double span = hi - lo;
    if (!(span > 0) || !std::isfinite(span))
        return marks;
    const double raw = span / 8;
    const double mag = std::pow(10.0, std::floor(std::log10(raw)));
    double step = 10 * mag;
    for (const double f : {1.0, 2.0, 2.5, 5.0})
        if (f * mag >= raw) {
            step = f * mag;
            break;
        }
    const double top = std::max(std::fabs(lo), std::fabs(hi));
    const int digits = static_cast<int>(std::floor(std::log10(top)) - std::floor(std::log10(step))) + 2;
    const int precision = std::clamp(digits, 4, 15);
    const double first = std::ceil(lo / step - 1e-9);
    for (int i = 0;; ++i) {
        double v = (first + i) * step;
        if (v > hi + step * 1e-9)
            break;
        if (std::fabs(v) < step * 1e-9)
            v = 0;
        marks.emplace_back(v * k + a0, pages::GeneralText(v, precision, 0));
    }
    if (k < 0)
        std::reverse(marks.begin(), marks.end());
    return marks;
}

} // namespace

TValueAxis ValueAxisOf(const TPagePlot& plot)
{
    TValueAxis axis;
    axis.Min = plot.YMin;
    axis.Max = plot.YMax;
    const TTrendPlot* one = nullptr;
    bool sameScale = true, sameUnit = true;
    for (const TTrendPlot& t : plot.Trends) {
        if (t.Skipped)
            continue;
        if (!one)
            one = &t;
        sameScale = sameScale && t.K == one->K && t.A0 == one->A0;
        sameUnit = sameUnit && t.Unit == one->Unit;
    }
    if (one && sameScale && one->K != 0 && std::isfinite(one->K) && std::isfinite(one->A0)) {
        const double a = (plot.YMin - one->A0) / one->K, b = (plot.YMax - one->A0) / one->K;
        axis.Marks = roundMarks(std::min(a, b), std::max(a, b), one->K, one->A0);
        if (sameUnit)
            axis.Title = one->Unit;
    } else {
        axis.Marks = roundMarks(plot.YMin, plot.YMax, 1, 0);
    }
    return axis;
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
    // Truncated, but not below a whole second the fraction holds only up to
    // rounding (22 s as 0.3666… of a minute is 21.99999… s).
    const std::int64_t s = static_cast<std::int64_t>(std::trunc(fraction * 60.0 + 1e-6));
    return static_cast<double>(d) + static_cast<double>(h * 3600 + m * 60 + s) / 86400.0;
}

std::string MinutesText(double minutes)
{
    const double hundredths = std::round(minutes * 100.0);
    const auto whole = static_cast<std::int64_t>(hundredths / 100.0);
    const auto rest = static_cast<std::int64_t>(hundredths - static_cast<double>(whole) * 100.0);
    std::string text = std::to_string(whole);
    if (rest != 0) {
        text += runtime().decimalSep;
        text += static_cast<char>('0' + rest / 10);
        if (rest % 10 != 0)
            text += static_cast<char>('0' + rest % 10);
    }
    return text;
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
        r.Error = TrendRangeRefusal(r.End, r.Width);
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
    else
        r.Error = TrendRangeRefusal(r.End, r.Width);
    return r;
}

} // namespace mivo
