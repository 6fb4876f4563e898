#pragma once
// The trend tab of the processor page: the chart of the current trend page
// of the manager's current processor, the grid of its trends, the page
// number and the buttons that open the page editor and the time range dialog.
// A page embeds it and calls ShowTrendPage when the tab opens and
// RefreshTrendTab on every tick while it is on show: a page in real time
// follows the cycle by appending the rows stored since the last refresh.
#include "ui/classTrendChart.h"

#include <QWidget>

#include <cstdint>
#include <memory>

class QButtonGroup;
class QChartView;
class QLabel;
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
    std::uint8_t GetChartMode() const { return chartMode_; }
    void SetChartMode(std::uint8_t mode) { chartMode_ = mode; }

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
    TTrends* trends() const;
    // The current page of the set; null for none, an empty slot or an index
    // outside the slots.
    static TPage* curPage(const TTrends* t);
    TMivoApp& manager_;
    std::unique_ptr<TMivoLCLGraphs> graphs_;
    QButtonGroup* modeGroup_ = nullptr;
    std::uint8_t chartMode_ = 0;
    bool settingPage_ = false;
};

} // namespace mivo
