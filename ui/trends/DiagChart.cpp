/*
 * Draws the timing series of one processor as step lines on a date-time axis, with a checkable
 * list beside the chart whose rows match the series one to one. ShowDiagnostics picks the
 * processor and rebuild recreates the series and list rows. RefreshDiagnostics copies fresh points
 * in and falls back to rebuild when the processor is unloaded or its series count changes. Lines
 * and the list rows share one index, which the itemChanged handler relies on.
 */
#include "ui/trends/DiagChart.h"

#include "core/mcProc.h"
#include "ui/trends/classTrendChart.h"
#include "ui/model/classDiagPlot.h"
#include "ui/model/classTrendPlot.h"

#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLineSeries>
#include <QListWidget>
#include <QValueAxis>

#include <algorithm>

namespace mivo {

TDiagChart::TDiagChart(QWidget* parent) : QWidget(parent)
{
    ChartDiagnostic = new QChart;
    ChartDiagnostic->setTitle("График времени выполнения операций процессора");
    QFont f = ChartDiagnostic->titleFont();
    f.setBold(true);
    f.setPixelSize(16);
    ChartDiagnostic->setTitleFont(f);
    ChartDiagnostic->legend()->hide();
    AxisX = new QDateTimeAxis;
    AxisX->setTitleText("Время выполнения оперции");
    // The date over the time of day at every step.
    AxisX->setFormat(kDiagTimeAxisFormat);
    AxisY = new QValueAxis;
    AxisY->setTitleText("Длительность выполнения операции (мс.)");
    AxisY->setLabelFormat("%g");
    ChartDiagnostic->addAxis(AxisX, Qt::AlignBottom);
    ChartDiagnostic->addAxis(AxisY, Qt::AlignLeft);
    // As many time marks as their labels (eight characters a line) fit side
    // by side in the plot's width.
    connect(ChartDiagnostic, &QChart::plotAreaChanged, this, [this](const QRectF& area) {
        // The label width is eleven '0' advances of at least one pixel each. With a 7 px '0' that
        // is 77 px, so a 600 px plot gets 600 / 77 + 1 = 8 marks, and there are never fewer than
        // 2.
        const int label = 11 * std::max(QFontMetrics(AxisX->labelsFont()).horizontalAdvance(QLatin1Char('0')), 1);
        const int ticks = std::max(static_cast<int>(area.width()) / label + 1, 2);
        if (ticks != AxisX->tickCount())
            AxisX->setTickCount(ticks);
    });
    View = new QChartView(ChartDiagnostic, this);
    ChartListbox1 = new QListWidget(this);
    ChartListbox1->setFixedWidth(150);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(View, 1);
    layout->addWidget(ChartListbox1);
    connect(ChartListbox1, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        const int row = ChartListbox1->row(item);
        // The row is the index into Lines because rebuild fills both in the same order; rows
        // outside Lines are ignored.
        if (row >= 0 && row < static_cast<int>(Lines.size()))
            Lines[static_cast<std::size_t>(row)]->setVisible(item->checkState() == Qt::Checked);
    });
}

void TDiagChart::ShowDiagnostics(TProc* proc)
{
    proc_ = ProcLoaded(proc) ? proc : nullptr;
    rebuild();
}

void TDiagChart::RefreshDiagnostics()
{
    // A processor unloaded since the last tick is dropped, and rebuild then only clears the chart.
    if (proc_ && !ProcLoaded(proc_)) {
        proc_ = nullptr;
        rebuild();
        return;
    }
    // rebuild calls back here. With no processor it returns before doing so; otherwise the counts
    // then match, so the second call takes the update path below.
    if (!proc_ || Lines.size() != proc_->TimeDiag.SeriesList.size()) {
        rebuild();
        return;
    }
    const TDiagPlot plot = DiagPlotOf(proc_->TimeDiag);
    const qint64 xmin = ChartMSecs(plot.XMin);
    // offset maps day values to the chart's milliseconds using the shift ChartMSecs gives at XMin.
    // With XMin = 2.0, a point at 2.5 lands at xmin + 43200000, twelve hours after the axis start.
    const double offset = static_cast<double>(xmin) - plot.XMin * 86400000.0;
    for (std::size_t i = 0; i < Lines.size(); ++i) {
        const TDiagLine& l = plot.Lines[i];
        const std::vector<TDiagPoint> corners = StepCorners(l.Points);
        QList<QPointF> pts;
        pts.reserve(static_cast<qsizetype>(corners.size()));
        for (const TDiagPoint& p : corners)
            pts.append(QPointF(p.x * 86400000.0 + offset, p.y));
        QLineSeries* s = Lines[i];
        s->replace(pts);
        // Markers on the measured points only, in the colour drawn at creation.
        const QColor marker(l.MarkerColor.r, l.MarkerColor.g, l.MarkerColor.b);
        for (int k = 0; k < pts.size(); ++k) {
            // This loop treats even positions of the StepCorners output as measured points and odd
            // positions as the step corners between them.
            const bool measured = k % 2 == 0;
            s->setPointConfiguration(k, {{QXYSeries::PointConfiguration::Visibility, measured},
                                         {QXYSeries::PointConfiguration::Color, marker}});
        }
    }
    AxisX->setRange(QDateTime::fromMSecsSinceEpoch(xmin), QDateTime::fromMSecsSinceEpoch(ChartMSecs(plot.XMax)));
    AxisY->setRange(plot.YMin, plot.YMax);
    AxisY->applyNiceNumbers(); // whole marks that fit beside the axis title
    if (!timeAxisShown_ && View->isVisible()) {
        // Qt Charts leaves a date-time axis first laid out on a hidden tab
        // without room, marks and title; a new title measures it again.
        const QString title = AxisX->titleText();
        AxisX->setTitleText(QString());
        AxisX->setTitleText(title);
        timeAxisShown_ = true;
    }
    ChartDiagnostic->update();
}

void TDiagChart::rebuild()
{
    // removeSeries hands the series back to the caller, so it is deleted here.
    for (QLineSeries* s : Lines) {
        ChartDiagnostic->removeSeries(s);
        delete s;
    }
    Lines.clear();
    ChartListbox1->clear();
    if (!proc_)
        return;
    for (const auto& d : proc_->TimeDiag.SeriesList) {
        auto* s = new QLineSeries;
        s->setName(QString::fromStdString(d->Title));
        QPen pen(QColor(d->Color.r, d->Color.g, d->Color.b));
        pen.setWidth(2);
        s->setPen(pen);
        s->setPointsVisible(true);
        s->setMarkerSize(5);
        ChartDiagnostic->addSeries(s);
        s->attachAxis(AxisX);
        s->attachAxis(AxisY);
        // The series is pushed before its list item exists, so the itemChanged calls fired by the
        // item's setters find a valid row.
        Lines.push_back(s);
        auto* item = new QListWidgetItem(QString::fromStdString(d->Title), ChartListbox1);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
        item->setForeground(QColor(d->Color.r, d->Color.g, d->Color.b));
    }
    // Fills the new, empty series with points and sets the axis ranges.
    RefreshDiagnostics();
}

} // namespace mivo
