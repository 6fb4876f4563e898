#pragma once
// One trend page: up to ten trends over one time range.
#include "core/mcCreate.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mivo {

class TProc;
class TTrend;

// The current time cut to whole seconds.
TDateTime WholeSecondsNow();

// The widest range a chart draws, in days (ten years), the first date a
// history can hold (day 0, 30.12.1899) and the last a date picker shows
// (31.12.9999 23:59:59).
constexpr TDateTime MaxTrendRangeDays = 3653;
constexpr TDateTime FirstTrendDate = 0;
constexpr TDateTime LastTrendDate = 2958465.0 + 86399.0 / 86400.0;
// Why a range of that width ending at end cannot be shown; empty when it
// can. One rule for the page editor, the time range dialog, the file and
// every move of a page's range.
std::string TrendRangeRefusal(TDateTime end, TDateTime width);

class TPage {
public:
    static constexpr std::int32_t MaxTrends = 10;

    explicit TPage(TProc* proc);
    ~TPage();
    TPage(const TPage&) = delete;
    TPage& operator=(const TPage&) = delete;

    // The end of the range follows the current time.
    bool RunTimeMode = true;
    // Index of the selected trend, -1 for none.
    std::int32_t SelectedTrend = 0;
    TDateTime EndTime = 0.0;
    // Length of the range in days; always above 0.
    TDateTime Width = 1.0;
    TProc* Proc;
    std::vector<std::unique_ptr<TTrend>> Trends;

    std::int32_t TrendCount() const { return static_cast<std::int32_t>(Trends.size()); }
    // Takes the trend unless the page is full; on false the caller keeps it.
    bool AddTrend(std::unique_ptr<TTrend>& trend);
    void DeleteTrend(std::int32_t index);
    void ClearTrends();
    std::int32_t GetSelectedTrend();
    void SetSelectedTrend(std::int32_t index);
    TTrend* GetSelectedTrendObject();
    TDateTime GetEndTime() const;
    void SetEndTime(TDateTime t);
    TDateTime GetStartTime() const;
    void SetWidth(TDateTime w);
    void Assign(TPage& source, bool withRange);
    double ChartToValue(double y);
};

} // namespace mivo
