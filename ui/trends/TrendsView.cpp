/*
 * Shows the current processor's chart page: a toolbar, the chart, navigation buttons and a grid of
 * the page's trends with their scales and last values. graphs_ draws the page and loads its
 * history. The view decides which page that is through trends() and curPage, and after every range
 * or page change it reloads through rangeChanged or ShowTrendPage. The chart view's mouse events
 * reach chartPress, chartMove and chartRelease, which act by chartMode_: 0 is the cursor, 1 zoom
 * in, 2 zoom out. The page and range dialogs and the scale editors open only when
 * manager_.CanEdit() allows.
 */
#include "ui/trends/TrendsView.h"

#include "core/mcComponent.h"
#include "core/mcError.h"
#include "core/mcProc.h"
#include "core/uUtils.h"
#include "storage/classPage.h"
#include "storage/classTrends.h"
#include "ui/trends/FormEditChartTimeRange.h"
#include "ui/trends/FormEditPage.h"
#include "ui/widgets/StringGridBox.h"
#include "ui/model/classMivoApp.h"
#include "ui/model/uPageModel.h"

#include <QButtonGroup>
#include <QChart>
#include <QChartView>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QRubberBand>
#include <QSpinBox>
#include <QSplitter>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <functional>

namespace mivo {

namespace {

QToolButton* toolButton(QWidget* parent, const QString& text, const QString& hint, bool checkable = false)
{
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setToolTip(hint);
    b->setCheckable(checkable);
    return b;
}

QString q(const std::string& s) { return QString::fromStdString(s); }

// The chart view hands its mouse to the trend tab.
class TTrendChartView : public QChartView {
public:
    // Mouse tracking makes move events arrive without a pressed button, which cursor mode needs.
    TTrendChartView(QChart* chart, QWidget* parent) : QChartView(chart, parent) { setMouseTracking(true); }
    // A callback left unset does nothing. The base handler always runs after it.
    std::function<void(const QPoint&)> OnPress, OnRelease;
    std::function<void(const QPoint&, bool)> OnMove;
    std::function<void()> OnLeave;

protected:
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && OnPress)
            OnPress(e->position().toPoint());
        QChartView::mousePressEvent(e);
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        // The flag passed on tells whether the left button is held, which chartMove needs for a
        // zoom drag.
        if (OnMove)
            OnMove(e->position().toPoint(), e->buttons() & Qt::LeftButton);
        QChartView::mouseMoveEvent(e);
    }
    void mouseReleaseEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton && OnRelease)
            OnRelease(e->position().toPoint());
        QChartView::mouseReleaseEvent(e);
    }
    void leaveEvent(QEvent* e) override
    {
        if (OnLeave)
            OnLeave();
        QChartView::leaveEvent(e);
    }
};

} // namespace

TTrendsView::TTrendsView(TMivoApp& manager, QWidget* parent) : QWidget(parent), manager_(manager)
{
    auto* top = new QHBoxLayout;
    PageProcTrendSBAddTrend = toolButton(this, "Графики...", "Редактировать / добавить график");
    PageProcTrendSBZoomPlus = toolButton(this, "+", QString(), true);
    PageProcTrendSBZoomMinus = toolButton(this, "-", QString(), true);
    PageProcTrendSBCursor = toolButton(this, "Курсор", QString(), true);
    PageProcTrendSBMarker = toolButton(this, "Маркеры", "Включить/отключить маркеры", true);
    PageProcTrendSBSetTime = toolButton(this, "Время...", "Установить диапазон времени для графиков");
    // Group ids are the chart modes: 0 cursor, 1 zoom in, 2 zoom out. The group is exclusive, so
    // one of the three is checked at a time.
    modeGroup_ = new QButtonGroup(this);
    modeGroup_->setExclusive(true);
    modeGroup_->addButton(PageProcTrendSBCursor, 0);
    modeGroup_->addButton(PageProcTrendSBZoomPlus, 1);
    modeGroup_->addButton(PageProcTrendSBZoomMinus, 2);
    PageProcTrendSBCursor->setChecked(true);
    PageProcTrendEditPage = new QSpinBox(this);
    // The spin box counts slots from 1, while CurPageIndex counts from 0. With keyboard tracking
    // off, valueChanged fires on commit rather than on each keystroke.
    PageProcTrendEditPage->setRange(1, TTrends::SlotCount);
    PageProcTrendEditPage->setValue(1);
    PageProcTrendEditPage->setKeyboardTracking(false);
    for (QWidget* w : {static_cast<QWidget*>(PageProcTrendSBAddTrend), static_cast<QWidget*>(PageProcTrendSBZoomPlus),
                       static_cast<QWidget*>(PageProcTrendSBZoomMinus), static_cast<QWidget*>(PageProcTrendSBCursor),
                       static_cast<QWidget*>(PageProcTrendSBMarker), static_cast<QWidget*>(PageProcTrendSBSetTime)})
        top->addWidget(w);
    top->addStretch();
    top->addWidget(new QLabel("Текущая страница:", this));
    top->addWidget(PageProcTrendEditPage);

    auto* chart = new QChart;
    chart->setMargins(QMargins(4, 4, 4, 4));
    auto* view = new TTrendChartView(chart, this);
    ChartTrend = view;
    ChartTrend->setRenderHint(QPainter::Antialiasing, false);
    graphs_ = std::make_unique<TMivoLCLGraphs>(chart);
    // The history read beside the window has arrived: the last values and the cursor show it.
    graphs_->OnLoaded = [this] {
        FillTrendValues();
        TDateTime t = 0;
        // The cursor is redrawn only while the pointer rests over a time on the chart in cursor
        // mode.
        if (cursorAt_ && chartMode_ == 0 && timeAt(cursorPos_, false, t))
            graphs_->ShowCursor(manager_, t);
    };
    // As a child of the viewport, the band's geometry uses viewport coordinates, the same as the
    // positions from the mouse events.
    rubberBand_ = new QRubberBand(QRubberBand::Rectangle, ChartTrend->viewport());
    view->OnPress = [this](const QPoint& p) { chartPress(p); };
    view->OnMove = [this](const QPoint& p, bool down) { chartMove(p, down); };
    view->OnRelease = [this](const QPoint& p) { chartRelease(p); };
    // Leaving clears cursorAt_, so OnLoaded and RefreshTrendTab stop redrawing the cursor.
    view->OnLeave = [this] {
        cursorAt_ = false;
        graphs_->HideCursor();
    };

    auto* under = new QHBoxLayout;
    under->addWidget(new QLabel("Масштаб времени: ", this));
    PageProcTrendLabelTimeScale = new QLabel("-", this);
    under->addWidget(PageProcTrendLabelTimeScale);
    under->addStretch();
    SpeedBtnPrevPage = toolButton(this, "<<", QString());
    SpeedBtnPrev = toolButton(this, "<", QString());
    SpeedBtnNext = toolButton(this, ">", QString());
    SpeedBtnNextPage = toolButton(this, ">>", QString());
    for (QToolButton* b : {SpeedBtnPrevPage, SpeedBtnPrev, SpeedBtnNext, SpeedBtnNextPage})
        under->addWidget(b);

    auto* chartPanel = new QWidget(this);
    auto* chartLayout = new QVBoxLayout(chartPanel);
    chartLayout->setContentsMargins(0, 0, 0, 0);
    chartLayout->addWidget(ChartTrend, 1);
    chartLayout->addLayout(under);

    // Row 0 holds the headings as cells, and trends start at row 1, so trend i sits in row i + 1.
    PageProcTrendGrid = new TStringGridComponents(this);
    PageProcTrendGrid->SetColCount(9);
    const char* heads[] = {"№",             "Цвет",           "Тип",     "Имя графика", "Минимум шкалы",
                           "Последнее значение", "Максимум шкалы", "Ед.Изм.", "Примечание"};
    for (int c = 0; c < 9; ++c)
        PageProcTrendGrid->SetCell(c, 0, heads[c]);
    PageProcTrendGrid->horizontalHeader()->setStretchLastSection(true);
    PageProcTrendGrid->setColumnWidth(0, 30);
    PageProcTrendGrid->setColumnWidth(1, 50);
    PageProcTrendGrid->setColumnWidth(2, 110);
    PageProcTrendGrid->setColumnWidth(3, 200);
    for (int c = 4; c <= 6; ++c)
        PageProcTrendGrid->setColumnWidth(c, 135);

    auto* splitter = new QSplitter(Qt::Vertical, this);
    splitter->addWidget(chartPanel);
    splitter->addWidget(PageProcTrendGrid);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(splitter, 1);

    connect(PageProcTrendSBAddTrend, &QToolButton::clicked, this, [this] { EditCurrentTrendPage(); });
    connect(PageProcTrendSBSetTime, &QToolButton::clicked, this, [this] { EditTrendTimeRange(); });
    // Back and forward by a whole range and by a tenth of it.
    connect(SpeedBtnPrevPage, &QToolButton::clicked, this, [this] { ShiftTrendRange(-1); });
    connect(SpeedBtnPrev, &QToolButton::clicked, this, [this] { ShiftTrendRange(-0.1); });
    connect(SpeedBtnNext, &QToolButton::clicked, this, [this] { ShiftTrendRange(0.1); });
    connect(SpeedBtnNextPage, &QToolButton::clicked, this, [this] { ShiftTrendRange(1); });
    PageProcTrendSBZoomPlus->setToolTip("Увеличить: выделите интервал времени на графике или щёлкните по нему");
    PageProcTrendSBZoomMinus->setToolTip("Уменьшить: щёлкните по графику");
    PageProcTrendSBCursor->setToolTip("Курсор: значения графиков в момент под указателем");
    connect(PageProcTrendSBMarker, &QToolButton::toggled, this, [this](bool on) { graphs_->SetMarkers(on); });
    connect(modeGroup_, &QButtonGroup::idClicked, this,
            [this](int id) { SetChartMode(static_cast<std::uint8_t>(id)); });
    connect(PageProcTrendEditPage, &QSpinBox::valueChanged, this, [this](int n) {
        // UpdateTrendPageControls sets settingPage_ around its own setValue, so that update does
        // not switch pages again.
        if (settingPage_)
            return;
        bool allow = true;
        SelectTrendPageByNumber(n, allow);
    });
    connect(PageProcTrendEditPage, &QSpinBox::editingFinished, this, [this] { PageProcTrendEditPage->clearFocus(); });
    setupScaleEditors();
    FillTrendGrid();
    // SetChartMode needs graphs_ and rubberBand_, so it runs last.
    SetChartMode(0);
}

// The scale columns: the editing account types a bound; the chart draws the
// trend on its new scale at once.
void TTrendsView::setupScaleEditors()
{
    TStringGridComponents* g = PageProcTrendGrid;
    g->AddColumnsEdit({4, 6});
    // The row's object counts only if it is one of the current page's trends. A pointer left from
    // a page that has gone or changed gives null.
    const auto trendOf = [this](TStringGridComponents* grid, int row) -> TTrend* {
        auto* trend = static_cast<TTrend*>(grid->RowObject(row));
        TPage* page = curPage(trends());
        if (!trend || !page)
            return nullptr;
        for (const auto& t : page->Trends)
            if (t.get() == trend)
                return trend;
        return nullptr;
    };
    g->OnShowEdit = [this, trendOf](TStringGridComponents* grid, int col, int row, TStringEdit* edit, bool& showing) {
        TTrend* trend = trendOf(grid, row);
        // Only the minimum (column 4) and maximum (column 6) open an editor, and only for an
        // editing account.
        showing = trend && (col == 4 || col == 6) && manager_.CanEdit();
        if (showing) {
            edit->SetKind(TNumberKind::Real);
            edit->setText(q(FloatToValueText(col == 4 ? trend->minScale : trend->maxScale)));
        }
    };
    // writeText comes in as the typed text and goes out as the cell's.
    g->OnWriteEdit = [this, trendOf](TStringGridComponents* grid, int col, int row, TStringEdit* edit,
                                     const QString& cell, QString& writeText, bool& close) {
        TTrend* trend = trendOf(grid, row);
        const std::string typed = writeText.toStdString();
        // Refused: the cell stays as it was, the edit open, and the field says why.
        const auto refuse = [&](const std::string& why) {
            close = false;
            writeText = cell;
            if (!why.empty())
                edit->Refuse(q(why));
        };
        double x = 0;
        if (!trend || !manager_.CanEdit())
            return refuse({});
        if (!pages::ParseCellNumber(typed, x))
            return refuse(NotNumberRefusal(typed));
        // SetTrendScaleText refuses a bound equal to the other one. The message names the column
        // heading and the parsed number.
        if (!SetTrendScaleText(*trend, col == 6, typed))
            return refuse(std::string(InputErrorText) + " " + grid->Cell(col, 0).toStdString() + " = " +
                          FloatToText(x) + " совпадает с другой границей шкалы. Значение не изменено.");
        // A new scale changes how the history is drawn, so it is reloaded before the values are
        // refilled.
        graphs_->LoadPageHistory(manager_, curPage(trends()));
        FillTrendValues(); // a bound past the other one swaps them
        // The cell takes the stored bound, which may differ from the typed text after formatting
        // or a swap.
        writeText = q(FloatToText(col == 4 ? trend->minScale : trend->maxScale));
        close = true;
    };
}

void TTrendsView::SetChartMode(std::uint8_t mode)
{
    // Any drag under way is dropped. Leaving cursor mode also hides the cursor.
    chartMode_ = mode;
    graphs_->SetCursorMode(mode);
    dragging_ = false;
    rubberBand_->hide();
    if (mode != 0) {
        cursorAt_ = false;
        graphs_->HideCursor();
    }
    ChartTrend->viewport()->setCursor(mode == 0 ? Qt::ArrowCursor : Qt::CrossCursor);
}

bool TTrendsView::timeAt(const QPoint& pos, bool clamp, TDateTime& t) const
{
    QChart* chart = ChartTrend->chart();
    // A viewport point is mapped to the scene and then to chart coordinates. With clamp, x is
    // pinned inside the plot area and y to its middle, so a point outside the plot maps to the
    // time at the nearer edge. The result is TimeAt's verdict.
    QPointF p = chart->mapFromScene(ChartTrend->mapToScene(pos));
    if (clamp) {
        const QRectF area = chart->plotArea();
        p = QPointF(std::clamp(p.x(), area.left(), area.right()), area.center().y());
    }
    return graphs_->TimeAt(chart->mapToScene(p), t);
}

void TTrendsView::chartPress(const QPoint& pos)
{
    TDateTime t = 0;
    // A press in cursor mode, or one that maps to no time, starts no drag.
    if (chartMode_ == 0 || !timeAt(pos, false, t))
        return;
    dragging_ = true;
    dragOrigin_ = pos;
}

void TTrendsView::chartMove(const QPoint& pos, bool buttonDown)
{
    if (dragging_ && buttonDown && chartMode_ == 1) {
        // The band spans the plot's height: only its times count.
        QChart* chart = ChartTrend->chart();
        const QRectF area = chart->plotArea();
        const QPoint top = ChartTrend->mapFromScene(chart->mapToScene(area.topLeft()));
        const QPoint bottom = ChartTrend->mapFromScene(chart->mapToScene(area.bottomRight()));
        // The band's x is clamped to the plot area, and its height always spans the whole plot.
        const int x = std::clamp(pos.x(), top.x(), bottom.x());
        rubberBand_->setGeometry(QRect(QPoint(std::min(x, dragOrigin_.x()), top.y()),
                                       QPoint(std::max(x, dragOrigin_.x()), bottom.y())));
        rubberBand_->show();
        return;
    }
    // In the zoom modes, moves without a drag do nothing.
    if (chartMode_ != 0)
        return;
    TDateTime t = 0;
    cursorAt_ = timeAt(pos, false, t);
    cursorPos_ = pos;
    if (cursorAt_)
        graphs_->ShowCursor(manager_, t);
    else
        graphs_->HideCursor();
}

void TTrendsView::chartRelease(const QPoint& pos)
{
    if (!dragging_)
        return;
    dragging_ = false;
    rubberBand_->hide();
    TPage* page = curPage(trends());
    TDateTime from = 0, to = 0;
    // Both ends are mapped with clamp, so a release outside the plot still zooms to the edge.
    if (!page || !timeAt(dragOrigin_, true, from) || !timeAt(pos, true, to))
        return;
    // A move under 5 px counts as a click. For example, dragging from x 100 to x 103 in zoom-in
    // mode calls ZoomPageAt with 0.5 at the press time instead of zooming to the band.
    const bool dragged = std::abs(pos.x() - dragOrigin_.x()) >= 5;
    if (chartMode_ == 1 && dragged)
        ZoomPageTo(*page, from, to);
    else
        ZoomPageAt(*page, from, chartMode_ == 1 ? 0.5 : 2.0);
    rangeChanged(*page);
}

void TTrendsView::rangeChanged(TPage& page)
{
    graphs_->LoadPageHistory(manager_, &page);
    ShowTrendPage();
}

TTrendsView::~TTrendsView() = default;

// Without a current processor the result is null, and every caller treats that as no page.
TTrends* TTrendsView::trends() const { return manager_.CurProc ? manager_.FindTrends(manager_.CurProc) : nullptr; }

TPage* TTrendsView::curPage(const TTrends* t)
{
    if (!t)
        return nullptr;
    try {
        return t->GetCurPage();
    } catch (const EListIndexError&) {
        // A file may name any slot; no page is on show then.
        return nullptr;
    }
}

void TTrendsView::ShowTrendPage()
{
    TTrends* t = trends();
    if (!t) {
        // Unbinding stops the chart from keeping a page of a processor that is no longer current.
        if (graphs_->Bound)
            graphs_->Unbind();
        FillTrendGrid();
        UpdateTrendPageControls();
        return;
    }
    TPage* page = curPage(t);
    // A different page, or no binding at all, needs a full history load; the page already bound
    // only catches up.
    if (page != graphs_->Page || !graphs_->Bound)
        graphs_->LoadPageHistory(manager_, page);
    else
        graphs_->RefreshPage(manager_); // back on the tab: catch up with the plant
    FillTrendGrid();
    UpdateTrendPageControls();
}

void TTrendsView::RefreshTrendTab()
{
    // The page may have changed under the chart (another page in the slot,
    // another processor, a closed application): the grid must not keep
    // trends of a page that is gone.
    if (graphs_->DropStaleBinding(manager_) || (graphs_->Bound && graphs_->Proc != manager_.CurProc)) {
        ShowTrendPage();
        return;
    }
    // With the binding still valid, the bound page only catches up with new data.
    graphs_->RefreshPage(manager_);
    // The axis moved under a resting pointer: the cursor shows its new time.
    TDateTime t = 0;
    if (cursorAt_ && chartMode_ == 0 && timeAt(cursorPos_, false, t))
        graphs_->ShowCursor(manager_, t);
    FillTrendValues();
    UpdateTrendPageControls();
}

void TTrendsView::UpdateTrendPageControls()
{
    TTrends* t = trends();
    if (!t) {
        PageProcTrendLabelTimeScale->setText("-");
        return;
    }
    // The box is not overwritten while the user is typing in it. settingPage_ keeps this setValue
    // from switching pages.
    if (!PageProcTrendEditPage->hasFocus()) {
        settingPage_ = true;
        PageProcTrendEditPage->setValue(t->CurPageIndex + 1);
        settingPage_ = false;
    }
    TPage* page = curPage(t);
    if (page) {
        PageProcTrendLabelTimeScale->setText(q(TimeSpanText(page->Width)));
    } else {
        PageProcTrendLabelTimeScale->setText("-");
        // With no page there is nothing to zoom, so the mode falls back to the cursor.
        SetChartMode(0);
    }
    // The button matching the mode is checked, so the toolbar follows a change made from code,
    // such as the SetChartMode(0) above.
    switch (GetChartMode()) {
    case 1:
        PageProcTrendSBZoomPlus->setChecked(true);
        break;
    case 2:
        PageProcTrendSBZoomMinus->setChecked(true);
        break;
    default:
        PageProcTrendSBCursor->setChecked(true);
    }
}

void TTrendsView::FillTrendGrid()
{
    TStringGridComponents* g = PageProcTrendGrid;
    TTrends* t = trends();
    TPage* page = curPage(t);
    // The grid always starts as the headings plus one placeholder row of "-" with no row object.
    // item(r - 1, c) is the item of grid row r, as in FillTrendValues, so this clears the
    // placeholder row's colours.
    g->SetRowCount(2);
    for (int c = 0; c < g->ColCount(); ++c) {
        g->SetCell(c, 1, "-");
        if (QTableWidgetItem* it = g->item(0, c))
            it->setBackground(QBrush());
    }
    g->SetRowObject(1, nullptr);
    if (!page) {
        // Component mode is off without a page. An empty page keeps the placeholder row and leaves
        // the mode as it was.
        g->CellsComponentMode = false;
        return;
    }
    if (page->TrendCount() == 0)
        return;
    g->SetRowCount(page->TrendCount() + 1);
    for (int i = 0; i < page->TrendCount(); ++i)
        g->SetRowObject(i + 1, page->Trends[static_cast<std::size_t>(i)].get());
    FillTrendValues();
    g->CellsComponentMode = true;
}

void TTrendsView::FillTrendValues()
{
    TStringGridComponents* g = PageProcTrendGrid;
    TTrends* t = trends();
    TPage* page = curPage(t);
    // Rows whose object is not a trend of the page on show are skipped, so a grid left from
    // another page shows no stale values.
    for (int row = 1; row < g->RowCount(); ++row) {
        auto* trend = static_cast<TTrend*>(g->RowObject(row));
        if (!trend)
            continue;
        // Only trends of the page on show are read.
        bool onPage = false;
        if (page)
            for (const auto& tr : page->Trends)
                onPage = onPage || tr.get() == trend;
        if (!onPage)
            continue;
        // For a trend whose component is not loaded, the type shows "-" and the name is the stored
        // one.
        const bool loaded = ComponentLoaded(page->Proc, trend->Component);
        g->SetCell(0, row, QString::number(row));
        g->SetCell(1, row, QString());
        const TRGB c = TrendColorRGB(trend->Color);
        if (QTableWidgetItem* it = g->item(row - 1, 1))
            it->setBackground(QColor(c.r, c.g, c.b));
        g->SetCell(2, row, loaded ? q(ComponentTypeText(trend->Component->ComponentType)) : QString("-"));
        g->SetCell(3, row, loaded ? q(trend->GetCaption()) : q(trend->Name));
        g->SetCell(4, row, q(FloatToText(trend->minScale)));
        QString last;
        // The last value comes only from a plot bound to this page, matched by index row - 1. It
        // stays empty when the plot has no last value or skipped the trend.
        if (graphs_->Bound && graphs_->Page == page)
            for (const TTrendPlot& p : graphs_->Plot.Trends)
                if (p.Index == row - 1 && p.HasLast && !p.Skipped)
                    last = q(FloatToText(p.LastValue));
        g->SetCell(5, row, last);
        g->SetCell(6, row, q(FloatToText(trend->maxScale)));
        g->SetCell(7, row, q(trend->UnitOfMeas));
        g->SetCell(8, row, q(trend->Comments));
    }
}

void TTrendsView::SelectTrendPageByNumber(int n, bool& allow)
{
    // A number outside 1..SlotCount sets allow to false. Choosing the page already current only
    // refreshes the controls.
    allow = n > 0 && n <= TTrends::SlotCount;
    TTrends* t = trends();
    if (!allow || !t)
        return;
    if (n - 1 == t->CurPageIndex) {
        UpdateTrendPageControls();
        return;
    }
    t->SelectPage(n - 1);
    ShowTrendPage();
}

// The dialog edits work, a copy of the current page, and its own SavePage writes back into work.
// The dialog is destroyed before work is applied. Afterwards a page with trends fills the slot,
// creating one when the slot is empty, and a page with no trends is removed from it.
void TTrendsView::EditCurrentTrendPage()
{
    // The page is part of the application: only the editing account changes it.
    TTrends* t = trends();
    if (!t || !manager_.CanEdit())
        return;
    TProc* proc = manager_.CurProc;
    TPage* cur = nullptr;
    try {
        cur = t->GetCurPage();
    } catch (const EListIndexError& e) {
        // No slot to put the page in.
        manager_.ShowError(e.what());
        return;
    }
    auto work = std::make_unique<TPage>(proc);
    if (cur)
        work->Assign(*cur, true);
    {
        TFormEditsPage dialog(this);
        dialog.Prepare(proc, work.get(), "Страница №" + std::to_string(t->CurPageIndex + 1));
        dialog.exec();
    }
    const std::int32_t slot = t->CurPageIndex;
    if (work->TrendCount() > 0) {
        if (!t->PageAt(slot))
            t->SetPage(slot, std::make_unique<TPage>(proc));
        TPage* page = t->PageAt(slot);
        page->Assign(*work, true);
        graphs_->LoadPageHistory(manager_, page);
    } else if (TPage* page = t->PageAt(slot)) {
        t->RemovePage(page);
    }
    ShowTrendPage();
}

void TTrendsView::EditTrendTimeRange()
{
    TTrends* t = trends();
    TPage* page = curPage(t);
    if (!page || !manager_.CanEdit())
        return;
    // An exec result other than 1 (QDialog::Accepted) means the range is left as it was.
    TFormEditChartPageTimeRange dialog(this);
    dialog.Prepare(page->RunTimeMode, page->GetEndTime(), page->Width);
    if (dialog.exec() != 1)
        return;
    // The dialog may have run a while: the page is looked up again.
    t = trends();
    page = t ? t->GetCurPage() : nullptr;
    if (!page)
        return;
    // The width is set before the end, and a real-time range keeps its end following the page's
    // run-time mode.
    page->SetWidth(static_cast<TDateTime>(dialog.RangeWidth));
    if (dialog.RealTime) {
        page->RunTimeMode = true;
    } else {
        page->SetEndTime(static_cast<TDateTime>(dialog.RangeEnd));
        page->RunTimeMode = false;
    }
    rangeChanged(*page);
}

void TTrendsView::ShiftTrendRange(double widths)
{
    TTrends* t = trends();
    TPage* page = t ? t->GetCurPage() : nullptr;
    if (!page)
        return;
    // widths counts whole ranges. With a 60-minute range, a step of 0.1 moves the end by 6
    // minutes. A forward step that lands 3 minutes or less before now, or past it, snaps the end
    // to now.
    TDateTime end = page->GetEndTime() + widths * page->Width;
    // Forward to within half a step of now: back to following the plant,
    // not a range fixed a few seconds in the past.
    if (widths > 0 && end >= WholeSecondsNow() - widths * page->Width / 2)
        end = WholeSecondsNow();
    PlacePageRange(*page, end, page->Width);
    rangeChanged(*page);
}

} // namespace mivo
