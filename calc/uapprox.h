#pragma once
// Identification from tabulated plant data: a data table marked by the user
// (heading row, first data row, input and output columns), static linear
// regression with correlation analysis, and difference-equation
// identification turned into a continuous transfer function. The table shows
// itself through two small interfaces, a grid and a report, which the desktop
// implements; the fits also exist as plain routines over arrays.
#include "calc/uMatrix.h"
#include "core/uUtils.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace mivo {

// What a grid cell is painted with: background as 0xRRGGBB and the text,
// centred horizontally.
struct TCellPaint {
    std::uint32_t Background = 0xFFFFFF;
    std::string Text;
};

// The grid a table shows in. Cells are (column, row); row and column 0 are
// the fixed headings.
class TApproxGrid {
public:
    using DrawHook = std::function<TCellPaint(int col, int row)>;
    using ClickHook = std::function<void(int col, int row)>; // the current cell

    virtual ~TApproxGrid() = default;
    virtual int RowCount() const = 0;
    virtual int ColCount() const = 0;
    virtual void SetRowCount(int n) = 0;
    virtual void SetColCount(int n) = 0;
    // Cells outside the counts read empty and are not written.
    virtual std::string Cell(int col, int row) const = 0;
    virtual void SetCell(int col, int row, const std::string& text) = 0;
    virtual void Repaint() = 0;
    // The table installs its painting and click handlers; an empty click
    // hook means clicks do nothing.
    virtual void SetHooks(DrawHook draw, ClickHook click) = 0;
};

// The text sink of the reports.
class TApproxReport {
public:
    virtual ~TApproxReport() = default;
    virtual void Clear() = 0;
    virtual void AddLine(const std::string& line) = 0;
};

// Outcome of a fit.
enum class TFitStatus : std::uint8_t {
    Done,       // results stored
    NotMarked,  // the columns needed are not marked (or no data grid)
    Impossible, // too few equations, equal rows, or regressors that do not fix the coefficients: nothing stored
    TooLarge,   // data beyond the sizes the fits hold: nothing stored
};

// The Russian message of a status that stored nothing; empty for Done.
std::string FitStatusText(TFitStatus status);

inline constexpr int kApproxMaxRows = 500;
inline constexpr int kApproxMaxColumns = 100;

// One series, elements 1..500, and rows of regressors [1..500][1..100].
using TApproxTabl1 = std::array<double, kApproxMaxRows + 1>;
using TApproxTabl2 = std::array<std::array<double, kApproxMaxColumns + 1>, kApproxMaxRows + 1>;
using PApproxTabl1 = std::unique_ptr<TApproxTabl1>;
using PApproxTabl2 = std::unique_ptr<TApproxTabl2>;

// Class colours of the data grid.
inline constexpr std::uint32_t kClassColours[6] = {0xFFFFFF, 0xFFFFBC, 0xE0FFE0, 0xFFECEB, 0xFFE5B4, 0xDCE6FF};
inline constexpr std::uint32_t kCellColour = 0xFFFFFF;
inline constexpr std::uint32_t kFixedColour = 0xD0D0D0;
inline constexpr std::uint32_t kHeadingColour = 0xB0B0FF;

class TApproxTable {
public:
    std::string FileName;
    bool Loaded = false;
    TApproxGrid* DataGrid = nullptr;
    bool DataGridBound = false;
    int HeaderRow = -1;
    int DataRow = -1;
    std::uint8_t ClickMode = 0;    // 0 nothing, 1 heading row, 2 first data row, 3 toggle column
    std::uint8_t CurrentClass = 0; // class mode 3 gives: 1 input, 2 output, 3..5 further
    std::array<int, 101> Columns{};               // entries 1..EntryCount
    std::array<std::uint8_t, 101> ColumnClass{};  // entries 1..EntryCount
    std::array<int, 6> ClassMax{};                // classes 1..5
    std::array<int, 6> ClassCount{};
    int EntryCount = 0;
    int DataRowCount = 0;
    int InputCount = 0;
    std::array<std::string, 101> Names; // 0 the output, 1..InputCount the inputs
    TApproxGrid* ResultGrid = nullptr;
    TApproxReport* Report = nullptr;
    bool ResultGridBound = false;
    bool ReportBound = false;
    uMatrix::matrica Correlations;
    uMatrix::vector OutputCorrelations;
    bool WithOffset = true;
    double ModelOffset = 0;
    uMatrix::vector Coefficients;
    double MeanError = 0;
    int XOrder = 0;
    int YOrder = 0;
    int CoefficientCount = 0;
    double SampleTime = 1.0;
    NumVector ArxNum{};  // b0..bm
    NumVector ArxDen{};  // element k = -a_k
    NumVector ContDen{};
    NumVector ContNum{};

    TApproxTable();
    TApproxTable(const TApproxTable&) = delete;
    TApproxTable& operator=(const TApproxTable&) = delete;

    // Resets everything and unbinds the data grid and the report.
    void Clear();
    void BindDataGrid(TApproxGrid& grid);
    void BindResultGrid(TApproxGrid& grid);
    void BindReport(TApproxReport& report);

    // Loads a ".txt" or ".dat" file (extension compared case-sensitively)
    // into the bound data grid; nothing without one. A missing file is shown
    // through the runtime's message sink. A read error propagates.
    void LoadFile(const std::string& name);

    int IndexOfColumn(int column) const;
    std::uint8_t ClassOfColumn(int column) const;
    void ToggleColumn(int column);
    void RemoveEntry(int position);
    void ClearClasses();
    // Sorts the column list by class and derives InputCount and Names. With
    // no input entry InputCount keeps its previous value.
    void PrepareColumns();

    TCellPaint DrawDataCell(int col, int row) const;
    TCellPaint DrawResultCell(int col, int row) const;
    void DataGridClick(int col, int row);

    // Needs the inputs and one output marked.
    TFitStatus LinearRegression(bool withOffset);
    // Over the columns, rows and count of inputs of the last fit.
    void CorrelationAnalysis();
    void ShowCorrelations();

    // Needs exactly one input and one output marked; orders 0.. with at most
    // 100 coefficients.
    TFitStatus IdentifyDifferenceEquation(int m, int n, bool withOffset, double T);
    double RegressorValue(int r, int k) const;
    double TargetValue(int r) const;
    void DifferenceEquationReport();
    void DifferenceEquationText();
    bool ToContinuous();
    void TransferFunctionText();

private:
    void addLine(const std::string& line);
    double cellValue(int col, int gridRow) const;
    double inputValue(int r, int k) const;
    double outputValue(int r) const;
};

// |a - b| / |a| when |a| > 1e-7; otherwise 0 when |a - b| < 1e-7, else 1.
double RelativeError(double a, double b);
// True when two rows read the same with 4 decimals.
bool HasEqualRows(const uMatrix::matrica& m);

// Least squares over rows 1..rows, columns 1..columns (at most 500 and 100,
// 99 with the free term), solved by QR of the column-scaled regressors in
// extended precision; Impossible where the regressors do not fix the
// coefficients to double precision. Nothing is written unless the result
// is Done.
TFitStatus LeastSquares(const TApproxTabl2& X, const TApproxTabl1& Y, int rows, int columns, uMatrix::vector& K,
                        double& meanError);
TFitStatus LeastSquaresWithFreeTerm(const TApproxTabl2& X, const TApproxTabl1& Y, int rows, int columns,
                                    uMatrix::vector& K, double& freeTerm, double& meanError);
// Input-to-input and input-to-output correlations; columns below 1 only
// clear the outputs.
void CorrelationOfArrays(const TApproxTabl2& X, const TApproxTabl1& Y, int rows, int columns, uMatrix::matrica& C,
                         uMatrix::vector& r);
// y[i] = a1 y[i-1] + ... + an y[i-n] + b0 x[i] + ... + bm x[i-m] over
// samples 1..samples (at most 500). Nothing is written unless Done.
TFitStatus DifferenceEquationOfArrays(const TApproxTabl1& X, const TApproxTabl1& Y, int m, int n, int samples,
                                      uMatrix::vector& K, NumVector& num, NumVector& den, double& meanError);

} // namespace mivo
