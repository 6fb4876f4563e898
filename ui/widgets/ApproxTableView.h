#pragma once
// The identification data table on Qt widgets: a QTableWidget as its grid
// and a QPlainTextEdit as its report.
#include "calc/uapprox.h"

class QPlainTextEdit;
class QTableWidget;

namespace mivo {

class TQtApproxGrid : public TApproxGrid {
public:
    explicit TQtApproxGrid(QTableWidget* table);

    int RowCount() const override;
    int ColCount() const override;
    void SetRowCount(int n) override;
    void SetColCount(int n) override;
    std::string Cell(int col, int row) const override;
    void SetCell(int col, int row, const std::string& text) override;
    // Paints every cell through the table's hook: its background and text.
    void Repaint() override;
    void SetHooks(DrawHook draw, ClickHook click) override;

    QTableWidget* Table() const { return table_; }

private:
    QTableWidget* table_;
    DrawHook draw_;
    ClickHook click_;
};

class TQtApproxReport : public TApproxReport {
public:
    explicit TQtApproxReport(QPlainTextEdit* memo) : memo_(memo) {}
    void Clear() override;
    void AddLine(const std::string& line) override;

private:
    QPlainTextEdit* memo_;
};

} // namespace mivo
