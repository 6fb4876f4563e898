// The trend pages' gaps, time range and scale, and the texts of the axis
// and the range (declared in classTrendPlot.h).
#include "ui/model/classTrendPlot.h"

#include "core/mcVar.h"
#include "core/uUtils.h"
#include "storage/classPage.h"
#include "storage/uDatabase.h"
#include "ui/model/uPageModel.h"

#include <algorithm>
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
