#pragma once
// The trend tab of the processor page: the chart of the current trend page
// of the manager's current processor, the grid of its trends (the editing
// account types their scales into it), the page number and the buttons that
// open the page editor and the time range dialog, zoom the time axis and
// show the cursor. Zoom and scales change the page itself, which the chart
// then reads again, beside the window: the chart says it is loading until
// the history arrives. A page embeds it and calls ShowTrendPage when the tab
// opens and RefreshTrendTab on every tick while it is on show: a page in
// real time follows the cycle by appending the rows stored since the last
// refresh.
#include "ui/trends/classTrendChart.h"

#include <QPoint>
#include <QWidget>

#include <cstdint>
#include <memory>

class QButtonGroup;
class QChartView;
class QLabel;
class QRubberBand;
class QSpinBox;
class QToolButton;

namespace mivo {

class TMivoApp;
class TPage;
class TStringGridComponents;
class TTrends;

class TTrendsView : public QWidget {
    Q_OBJECT
public:
    TTrendsView(TMivoApp& manager, QWidget* parent = nullptr);
    ~TTrendsView() override;

    void ShowTrendPage();
    void RefreshTrendTab();
    void UpdateTrendPageControls();
    void FillTrendGrid();
    void FillTrendValues();
    // allow: the number is a page (1 to 30).
    void SelectTrendPageByNumber(int n, bool& allow);
    void EditCurrentTrendPage();
    void EditTrendTimeRange();
    // Moves the current page's range by that many widths: back fixes its
    // end, forward to (within half the step of) the current time follows the
    // plant again.
    void ShiftTrendRange(double widths);

    TMivoLCLGraphs& Graphs() { return *graphs_; }
    // 0 cursor: the pointer shows each trend's value at its time; 1 zoom in:
    // a rectangle dragged over the chart becomes the range, a click halves
    // it around the clicked time; 2 zoom out: a click doubles it there.
    std::uint8_t GetChartMode() const { return chartMode_; }
    void SetChartMode(std::uint8_t mode);

    QChartView* ChartTrend = nullptr;
    QToolButton* PageProcTrendSBAddTrend = nullptr;
    QToolButton* PageProcTrendSBZoomPlus = nullptr;
    QToolButton* PageProcTrendSBZoomMinus = nullptr;
    QToolButton* PageProcTrendSBCursor = nullptr;
    QToolButton* PageProcTrendSBMarker = nullptr;
    QToolButton* PageProcTrendSBSetTime = nullptr;
    QSpinBox* PageProcTrendEditPage = nullptr;
    QLabel* PageProcTrendLabelTimeScale = nullptr;
    QToolButton* SpeedBtnPrevPage = nullptr;
    QToolButton* SpeedBtnPrev = nullptr;
    QToolButton* SpeedBtnNext = nullptr;
    QToolButton* SpeedBtnNextPage = nullptr;
    TStringGridComponents* PageProcTrendGrid = nullptr;

private:
    // The chart's mouse: the drag of a zoom, the cursor.
    void chartPress(const QPoint& pos);
    void chartMove(const QPoint& pos, bool buttonDown);
    void chartRelease(const QPoint& pos);
    // The time under a point of the chart view; a point beside the plot
    // area is taken at its edge when clamp is set, else it has none.
    bool timeAt(const QPoint& pos, bool clamp, TDateTime& t) const;
    // The page's range changed here: the chart reads it again.
    void rangeChanged(TPage& page);
    void setupScaleEditors();
    TTrends* trends() const;
    // The current page of the set; null for none, an empty slot or an index
    // outside the slots.
    static TPage* curPage(const TTrends* t);
    TMivoApp& manager_;
    std::unique_ptr<TMivoLCLGraphs> graphs_;
    QButtonGroup* modeGroup_ = nullptr;
    std::uint8_t chartMode_ = 0;
    bool settingPage_ = false;
    QRubberBand* rubberBand_ = nullptr;
    bool dragging_ = false;
    QPoint dragOrigin_;
    bool cursorAt_ = false; // the cursor follows the pointer at cursorPos_
    QPoint cursorPos_;
};

} // namespace mivo
