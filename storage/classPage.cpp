/*
 * Keeps one trend page: its owned trends, a selected trend index, and a time range given as an end
 * time plus a width in days. The end either follows the clock (run-time mode) or stays fixed.
 * TrendRangeRefusal checks a proposed range before it is applied. The page itself only keeps Width
 * above zero and clamps the start at day 0.
 */
#include "storage/classPage.h"

#include "core/uUtils.h"
#include "storage/classTrend.h"

#include <cmath>

namespace mivo {

TDateTime WholeSecondsNow()
{
    const TDateTime t = runtime().now();
    // Days times 86400 gives seconds. The added 1e-6 stops a value such as 43199.9999999 from
    // flooring one whole second too low.
    return std::floor(t * 86400.0 + 1e-6) / 86400.0;
}

std::string TrendRangeRefusal(TDateTime end, TDateTime width)
{
    // The comparisons are negated so that a NaN end or width is refused as well.
    if (!(width <= MaxTrendRangeDays))
        return "Ширина диапазона не может быть больше 10 лет (" + FloatToText(MaxTrendRangeDays) + " д.)!";
    if (!(end - width >= FirstTrendDate))
        return "Начало диапазона не может быть раньше 30.12.1899!";
    if (!(end <= LastTrendDate))
        return "Конец диапазона не может быть позже 31.12.9999!";
    return {};
}

TPage::TPage(TProc* proc) : Proc(proc)
{
    Width = 1.0;
    RunTimeMode = true;
    SetEndTime(WholeSecondsNow());
    SelectedTrend = 0;
}

TPage::~TPage() { ClearTrends(); }

bool TPage::AddTrend(std::unique_ptr<TTrend>& trend)
{
    if (!trend || TrendCount() >= MaxTrends)
        return false;
    Trends.push_back(std::move(trend));
    return true;
}

void TPage::DeleteTrend(std::int32_t index)
{
    if (index < 0 || index >= TrendCount())
        return;
    Trends.erase(Trends.begin() + index);
}

void TPage::ClearTrends() { Trends.clear(); }

std::int32_t TPage::GetSelectedTrend()
{
    // Deleting trends can leave the stored index past the end, so it is reset to -1 here, and the
    // reset is kept.
    if (SelectedTrend < 0 || SelectedTrend >= TrendCount())
        SelectedTrend = -1;
    return SelectedTrend;
}

void TPage::SetSelectedTrend(std::int32_t index)
{
    if (index >= 0 && index < TrendCount())
        SelectedTrend = index;
}

TTrend* TPage::GetSelectedTrendObject()
{
    const std::int32_t i = GetSelectedTrend();
    return i < 0 ? nullptr : Trends[static_cast<std::size_t>(i)].get();
}

TDateTime TPage::GetEndTime() const { return RunTimeMode ? runtime().now() : EndTime; }

void TPage::SetEndTime(TDateTime t)
{
    EndTime = t;
    // An end later than the current whole second turns on run-time mode; an end at now or earlier
    // freezes the range.
    RunTimeMode = t > WholeSecondsNow();
}

TDateTime TPage::GetStartTime() const
{
    const TDateTime end = GetEndTime();
    // A range wider than its end is clamped at day 0. For example, end 0.5 with width 1 gives
    // start 0.
    return end >= Width ? end - Width : 0.0;
}

void TPage::SetWidth(TDateTime w)
{
    if (w > 0)
        Width = w;
}

void TPage::Assign(TPage& source, bool withRange)
{
    // Without this guard, ClearTrends would destroy the source's own trends before they are
    // copied.
    if (&source == this)
        return;
    ClearTrends();
    for (const auto& t : source.Trends) {
        auto copy = std::make_unique<TTrend>(Proc, -100.0, 100.0);
        copy->Assign(*t);
        // Beyond MaxTrends, AddTrend refuses the copy and it is dropped.
        AddTrend(copy);
    }
    Proc = source.Proc;
    SetSelectedTrend(source.GetSelectedTrend());
    if (withRange) {
        SetWidth(source.Width);
        SetEndTime(source.GetEndTime());
        // SetEndTime worked out the mode from the time; this line keeps the source's mode instead.
        RunTimeMode = source.RunTimeMode;
    }
}

double TPage::ChartToValue(double y)
{
    TTrend* t = GetSelectedTrendObject();
    return t ? t->ChartToValue(y) : y;
}

} // namespace mivo
