#pragma once
// Cycle timing of a processor: named series of the last 50 step durations.
#include "core/mcCreate.h"
#include "core/stopwatch.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace mivo {

struct TRGBColor {
    std::uint8_t r, g, b;
    bool operator==(const TRGBColor&) const = default;
};

// The ten colours of the timing lines.
extern const TRGBColor DiagPalette[10];

struct TDiagPoint {
    TDateTime x;
    double y; // milliseconds
};

class TDiagSeries {
public:
    static constexpr std::size_t MaxPoints = 50;

    TDiagSeries(const std::string& title, const std::string& name);

    TStopWatch Watch;
    std::string Name;  // lookup key, at most 255 bytes
    std::string Title; // shown in the chart legend
    TRGBColor Color;   // line colour
    TRGBColor MarkerColor; // point markers keep the colour drawn at creation

    void Restart();
    void AddPoint(TDateTime x);
    void SetColor(const TRGBColor& c) { Color = c; }
    const std::deque<TDiagPoint>& Points() const { return points_; }

private:
    std::deque<TDiagPoint> points_;
};

class TTimeDiag {
public:
    std::uint8_t Flag = 0;
    std::vector<std::unique_ptr<TDiagSeries>> SeriesList;
    TDateTime CycleTime = 0;

    TDiagSeries& AddSeries(const std::string& title, const std::string& name);
    // Raises "Не найден ряд с таким именем!" when no series has the name.
    TDiagSeries& FindSeries(const std::string& name);
    TDiagSeries& SeriesAt(std::size_t index);
    void StampTime();
    void ResetAll();
    void SetFlag(std::uint8_t value) { Flag = value; }
};

} // namespace mivo
