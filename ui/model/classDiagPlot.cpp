/*
 * Turns a processor's timing diagnostic into plain chart data. DiagPlotOf copies every series with
 * its points and derives the axis spans from all of them. StepCorners expands one series into the
 * corners of a step line for drawing.
 */
#include "ui/model/classDiagPlot.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace mivo {

TDiagPlot DiagPlotOf(const TTimeDiag& diag)
{
    TDiagPlot plot;
    double xmin = std::numeric_limits<double>::infinity();
    double xmax = -xmin;
    double ymax = 0;
    for (const auto& s : diag.SeriesList) {
        TDiagLine line{s->Title, s->Name, s->Color, s->MarkerColor, {s->Points().begin(), s->Points().end()}};
        for (const TDiagPoint& p : line.Points) {
            xmin = std::min(xmin, p.x);
            xmax = std::max(xmax, p.x);
            ymax = std::max(ymax, p.y);
        }
        plot.Lines.push_back(std::move(line));
    }
    // Time stamps count days, so a second is 1/86400. With no points, the x axis shows the 50
    // seconds up to the cycle time. A span under one second is widened by a second on each side.
    const double second = 1.0 / 86400.0;
    if (xmin > xmax) {
        plot.XMin = diag.CycleTime - 50 * second;
        plot.XMax = diag.CycleTime;
    } else if (xmax - xmin < second) {
        plot.XMin = xmin - second;
        plot.XMax = xmax + second;
    } else {
        plot.XMin = xmin;
        plot.XMax = xmax;
    }
    // Example: a longest step of 9.2 gives ceil(10.12) = 11. With no points, or all values at
    // zero, YMax stays 1.
    plot.YMax = std::max(1.0, std::ceil(ymax * 1.1));
    return plot;
}

std::vector<TDiagPoint> StepCorners(const std::vector<TDiagPoint>& points)
{
    std::vector<TDiagPoint> out;
    out.reserve(points.size() * 2);
    for (std::size_t i = 0; i < points.size(); ++i) {
        // Example: (1,5),(3,7) gives (1,5),(3,5),(3,7).
        if (i > 0)
            out.push_back({points[i].x, points[i - 1].y});
        out.push_back(points[i]);
    }
    return out;
}

} // namespace mivo
