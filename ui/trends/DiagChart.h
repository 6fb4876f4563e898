#pragma once
// The diagnostics tab of the processor page: the cycle timing of one
// processor as step lines of its last 50 cycles, with a list at the right
// that shows or hides each line. The chart copies the processor's points on
// every refresh and never writes them, so switching processors leaves each
// processor's timing as it was.
#include <QWidget>

#include <vector>

class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QListWidget;
class QValueAxis;

namespace mivo {

class TProc;

// Marks of the time axis at every step: "dd.mm.yy", a line break, "hh:nn:ss".
inline constexpr const char* kDiagTimeAxisFormat = "dd.MM.yy<br>hh:mm:ss";

class TDiagChart : public QWidget {
    Q_OBJECT
public:
    explicit TDiagChart(QWidget* parent = nullptr);

    // When the tab opens: shows the processor's series (none for null).
    void ShowDiagnostics(TProc* proc);
    // Each tick while the tab is on show: the new points appear. A processor
    // that is no longer loaded is let go.
    void RefreshDiagnostics();

    TProc* Proc() const { return proc_; }
    QChart* ChartDiagnostic = nullptr;
    QChartView* View = nullptr;
    QListWidget* ChartListbox1 = nullptr;
    std::vector<QLineSeries*> Lines; // one per timing series, in the processor's order
    QDateTimeAxis* AxisX = nullptr;
    QValueAxis* AxisY = nullptr;

private:
    void rebuild();
    TProc* proc_ = nullptr;
    bool timeAxisShown_ = false;
};

} // namespace mivo
