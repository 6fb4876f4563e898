/*
 * Adapts the identification table's grid and report to Qt widgets. The grid's interface takes
 * (col, row) while QTableWidget takes (row, col), so the calls that reach a cell swap the pair.
 * Cell items are made on first write or paint. Repaint asks the draw hook for each cell's
 * background and text, and a click goes to the click hook with its column first. The report
 * appends lines to the plain-text edit.
 */
#include "ui/widgets/ApproxTableView.h"

#include <QBrush>
#include <QColor>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QTableWidget>

namespace mivo {

TQtApproxGrid::TQtApproxGrid(QTableWidget* table) : table_(table)
{
    // Row and column 0 are the table's own headings.
    table_->horizontalHeader()->hide();
    table_->verticalHeader()->hide();
    // The hook is looked up at each click, so hooks set later through SetHooks still receive
    // clicks.
    QObject::connect(table_, &QTableWidget::cellClicked, table_, [this](int row, int col) {
        if (click_)
            click_(col, row);
    });
}

int TQtApproxGrid::RowCount() const { return table_->rowCount(); }
int TQtApproxGrid::ColCount() const { return table_->columnCount(); }
// Negative counts become zero rather than reaching Qt.
void TQtApproxGrid::SetRowCount(int n) { table_->setRowCount(std::max(n, 0)); }
void TQtApproxGrid::SetColCount(int n) { table_->setColumnCount(std::max(n, 0)); }

std::string TQtApproxGrid::Cell(int col, int row) const
{
    // Negative indices, and cells never written (item() gives null for them), read as an empty
    // string.
    const QTableWidgetItem* item = row >= 0 && col >= 0 ? table_->item(row, col) : nullptr;
    return item ? item->text().toStdString() : std::string();
}

void TQtApproxGrid::SetCell(int col, int row, const std::string& text)
{
    // Writes outside the current size are dropped; the table does not grow to take them.
    if (row < 0 || col < 0 || row >= RowCount() || col >= ColCount())
        return;
    QTableWidgetItem* item = table_->item(row, col);
    if (!item) {
        item = new QTableWidgetItem;
        table_->setItem(row, col, item);
    }
    item->setText(QString::fromStdString(text));
}

void TQtApproxGrid::Repaint()
{
    if (draw_)
        for (int r = 0; r < RowCount(); ++r)
            for (int c = 0; c < ColCount(); ++c) {
                // Without a draw hook no cell is touched and only the viewport is updated.
                const TCellPaint paint = draw_(c, r);
                QTableWidgetItem* item = table_->item(r, c);
                if (!item) {
                    item = new QTableWidgetItem;
                    table_->setItem(r, c, item);
                }
                // QColor::fromRgb reads Background as a QRgb, with red in bits 16–23 and alpha
                // ignored.
                item->setBackground(QBrush(QColor::fromRgb(paint.Background)));
                item->setText(QString::fromStdString(paint.Text));
                item->setTextAlignment(Qt::AlignCenter);
            }
    table_->viewport()->update();
}

void TQtApproxGrid::SetHooks(DrawHook draw, ClickHook click)
{
    draw_ = std::move(draw);
    click_ = std::move(click);
}

void TQtApproxReport::Clear() { memo_->clear(); }

void TQtApproxReport::AddLine(const std::string& line) { memo_->appendPlainText(QString::fromStdString(line)); }

} // namespace mivo
