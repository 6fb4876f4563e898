#pragma once
// What the cycle timing chart draws, without widgets: a copy of the timing
// series of one processor. The chart only ever reads the processor's series,
// so showing another processor never changes the data of the first.
#include "core/mcDiagnostic.h"

#include <string>
#include <vector>

namespace mivo {

class TProc;

struct TDiagLine {
    std::string Title;
    std::string Name;
    TRGBColor Color;
    TRGBColor MarkerColor;
    std::vector<TDiagPoint> Points; // oldest first, at most TDiagSeries::MaxPoints
};

struct TDiagPlot {
    std::vector<TDiagLine> Lines; // in the processor's order
    TDateTime XMin = 0;
    TDateTime XMax = 0;
    double YMin = 0;
    double YMax = 1; // milliseconds
};

// Copies the series; the axes span every point (a fixed span when there is
// none, a little room above the longest step).
TDiagPlot DiagPlotOf(const TTimeDiag& diag);

// The corners of a step line: each value held until the next time stamp.
std::vector<TDiagPoint> StepCorners(const std::vector<TDiagPoint>& points);

} // namespace mivo
