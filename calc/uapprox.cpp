/*
 * Fits linear models to the columns of a loaded table or to 1-based arrays: a static regression y
 * = k1*x1+...+kn*xn (+k0), a correlation matrix, and a difference-equation fit of one output on
 * one input, which is then turned into a continuous transfer function. TApproxTable binds a data
 * grid, a result grid and a report. Clicks mark the header row, the data row and the column
 * classes. PrepareColumns sorts the marked columns so the inputs come first and the output
 * follows, and the fits read cells from DataRow onward. Every fit builds a Regression and solves
 * it with solveLeastSquares.
 */
#include "calc/uapprox.h"

#include "calc/tau2.h"
#include "core/mcCreate.h"
#include "core/sortgrid.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>

namespace mivo {

using uMatrix::matrica;
using uMatrix::vector;

namespace {

// FitStatusText gives this text for every Impossible outcome: too few rows, alike regressors, or
// coefficients the data cannot determine.
const char* const kImpossible = "Из-за наличия сильно коррелирующих переменных расчет невозможен!";
const std::string kDashRule(68, '-');
const std::string kEqualsRule(68, '=');

// The number with 15 significant digits, as SignedTermText writes it.
std::string generalText(double v)
{
    // The first three characters SignedTermText puts before the magnitude are cut off. A minus is
    // put back for a negative v, so a positive value has no leading sign.
    const std::string t = SignedTermText(v).substr(3);
    return v < 0 ? "-" + t : t;
}

std::string rowText(const matrica& m, int i)
{
    std::string s;
    for (int j = 1; j <= m.cols(); ++j)
        s += FixedPointText(m(i, j), 4, 8) + "   ";
    return s;
}

// Pairs of rows i < j that read the same with 4 decimals.
std::vector<std::pair<int, int>> equalRowPairs(const matrica& m)
{
    // Rows are compared as text, so values that differ only beyond the fourth decimal count as
    // equal.
    std::vector<std::string> rows;
    for (int i = 1; i <= m.rows(); ++i)
        rows.push_back(rowText(m, i));
    std::vector<std::pair<int, int>> pairs;
    // Every equal pair is listed. Three equal rows give (1,2), (1,3) and (2,3).
    for (int i = 1; i <= m.rows(); ++i)
        for (int j = i + 1; j <= m.rows(); ++j)
            if (rows[static_cast<std::size_t>(i - 1)] == rows[static_cast<std::size_t>(j - 1)])
                pairs.emplace_back(i, j);
    return pairs;
}

// Least squares over a regressor matrix held row by row.
struct Regression {
    std::vector<std::vector<double>> rows; // rows[r][k], k from 0
    std::vector<double> targets;

    void add(std::vector<double> row, double y)
    {
        rows.push_back(std::move(row));
        targets.push_back(y);
    }
};

// The singular values of the upper triangle of R (n x n, row-major), by
// one-sided Jacobi rotations of its columns.
std::vector<long double> singularValues(std::vector<long double> R, int n)
{
    // R is indexed row-major from 0.
    const auto at = [&](int i, int j) -> long double& {
        return R[static_cast<std::size_t>(i) * static_cast<std::size_t>(n) + static_cast<std::size_t>(j)];
    };
    // At most 60 sweeps are run. A sweep with no rotation means every pair of columns is already
    // orthogonal, and the loop stops early.
    for (int sweep = 0; sweep < 60; ++sweep) {
        bool rotated = false;
        for (int p = 0; p < n - 1; ++p)
            for (int q = p + 1; q < n; ++q) {
                long double a = 0, b = 0, g = 0;
                for (int i = 0; i < n; ++i) {
                    a += at(i, p) * at(i, p);
                    b += at(i, q) * at(i, q);
                    g += at(i, p) * at(i, q);
                }
                // The negated test also skips NaN. A zero column has g = 0, so it is never
                // rotated.
                if (!(std::fabs(g) > 1e-19L * std::sqrt(a * b)))
                    continue;
                rotated = true;
                // t is the tangent of the angle that makes columns p and q orthogonal. It solves
                // t^2 + 2*zeta*t - 1 = 0 and takes the root with |t| <= 1, which avoids
                // cancellation.
                const long double zeta = (b - a) / (2 * g);
                const long double t = (zeta >= 0 ? 1 : -1) / (std::fabs(zeta) + std::sqrt(1 + zeta * zeta));
                const long double c = 1 / std::sqrt(1 + t * t);
                const long double s = c * t;
                for (int i = 0; i < n; ++i) {
                    const long double u = at(i, p);
                    const long double v = at(i, q);
                    at(i, p) = c * u - s * v;
                    at(i, q) = s * u + c * v;
                }
            }
        if (!rotated)
            break;
    }
    // Rotations from the right keep the singular values, so the lengths of the now orthogonal
    // columns are R's singular values, in no particular order.
    std::vector<long double> sigma(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
        long double sum = 0;
        for (int i = 0; i < n; ++i)
            sum += at(i, j) * at(i, j);
        sigma[static_cast<std::size_t>(j)] = std::sqrt(sum);
    }
    return sigma;
}

// The normal matrix of the regressors, for the equal-row test.
matrica normalMatrix(const Regression& f)
{
    // A(i,j) sums row[i]*row[j] over all rows, which is X^T X indexed from 1. No rows gives a 0 x
    // 0 matrix.
    const int n = f.rows.empty() ? 0 : static_cast<int>(f.rows[0].size());
    matrica A;
    A.setSize(n, n);
    for (const auto& row : f.rows)
        for (int i = 1; i <= n; ++i)
            for (int j = 1; j <= n; ++j)
                A(i, j) += row[static_cast<std::size_t>(i - 1)] * row[static_cast<std::size_t>(j - 1)];
    return A;
}

// Solves the least-squares problem by Householder QR of the regressors, each
// column scaled to unit length, in extended precision: the normal equations
// square the conditioning, so that nearby columns (lagged samples of a slow
// output, inputs near 1e5 beside a free term) lost every digit. Impossible
// when the regressors do not determine the coefficients to double
// precision: a zero column, or a smallest singular value of the scaled
// matrix within max(rows, columns) roundings of the largest.
TFitStatus solveLeastSquares(const Regression& f, vector& K)
{
    const int m = static_cast<int>(f.rows.size());
    const int n = m > 0 ? static_cast<int>(f.rows[0].size()) : 0;
    // No columns, or fewer rows than columns, cannot determine the coefficients.
    if (n < 1 || m < n)
        return TFitStatus::Impossible;
    const auto um = static_cast<std::size_t>(m);
    const auto un = static_cast<std::size_t>(n);
    // The matrix is stored column-major, so each column and the Householder vector later kept in
    // it are contiguous.
    std::vector<long double> a(um * un); // column-major
    std::vector<long double> scale(un);
    for (std::size_t j = 0; j < un; ++j) {
        long double sum = 0;
        for (std::size_t i = 0; i < um; ++i) {
            const long double v = f.rows[i][j];
            a[j * um + i] = v;
            sum += v * v;
        }
        // An all-zero column, or one whose squared sum overflows or is NaN, is refused before the
        // scaling divides by its length.
        if (!(sum > 0) || !std::isfinite(sum))
            return TFitStatus::Impossible;
        // Each column is divided by its length, so the rank test compares columns of equal size.
        // For example, a column (3, 4) has length 5 and becomes (0.6, 0.8), and its solved
        // coefficient is divided by 5 at the end.
        scale[j] = std::sqrt(sum);
        for (std::size_t i = 0; i < um; ++i)
            a[j * um + i] /= scale[j];
    }
    std::vector<long double> b(f.targets.begin(), f.targets.end());
    for (const long double v : b)
        if (!std::isfinite(v))
            return TFitStatus::Impossible;
    // For each column k, rows k..m-1 are reflected onto alpha*e1, and the same reflection is
    // applied to the later columns and to b. This leaves R on and above the diagonal and Q^T b in
    // b.
    for (std::size_t k = 0; k < un; ++k) {
        long double* col = &a[k * um];
        long double norm = 0;
        for (std::size_t i = k; i < um; ++i)
            norm += col[i] * col[i];
        norm = std::sqrt(norm);
        // A column already zero from row k down is not reflected. Its diagonal stays 0, so R is
        // singular, which the rank test below catches.
        if (norm == 0)
            continue;
        // The reflector v = x - alpha e1 takes the column's place.
        const long double xk = col[k];
        // alpha takes the sign opposite to xk, so xk - alpha adds magnitudes and does not cancel.
        // For example, x = (3, 4) gives norm 5, alpha -5 and v = (8, 4).
        const long double alpha = xk > 0 ? -norm : norm;
        col[k] = xk - alpha;
        // vv is |v|^2, computed without a new sum. For v = (8, 4): 25 - 9 + 64 = 80.
        const long double vv = norm * norm - xk * xk + col[k] * col[k];
        auto reflect = [&](long double* x) {
            long double dot = 0;
            for (std::size_t i = k; i < um; ++i)
                dot += col[i] * x[i];
            // Applies H x = x - 2 v (v.x) / (v.v) to rows k and below.
            const long double f2 = 2 * dot / vv;
            for (std::size_t i = k; i < um; ++i)
                x[i] -= f2 * col[i];
        };
        // This guards the division inside reflect.
        if (vv > 0) {
            for (std::size_t j = k + 1; j < un; ++j)
                reflect(&a[j * um]);
            reflect(b.data());
        }
        // The Householder vector is no longer needed at its top entry, which now takes R's
        // diagonal. The entries below still hold the vector.
        col[k] = alpha; // R's diagonal
    }
    // Only entries on and above the diagonal are copied, so the stored reflector parts are left
    // out.
    std::vector<long double> R(un * un, 0.0L);
    for (std::size_t i = 0; i < un; ++i)
        for (std::size_t j = i; j < un; ++j)
            R[i * un + j] = a[j * um + i];
    const std::vector<long double> sigma = singularValues(R, n);
    const long double largest = *std::max_element(sigma.begin(), sigma.end());
    const long double smallest = *std::min_element(sigma.begin(), sigma.end());
    // The ratio of smallest to largest must exceed max(m, n) * 2.2e-16. For example, 200 rows need
    // more than about 4.4e-14. A NaN singular value also refuses the fit.
    if (!(smallest > largest * static_cast<long double>(std::max(m, n)) * std::numeric_limits<double>::epsilon()))
        return TFitStatus::Impossible;
    std::vector<long double> x(un);
    // Back substitution runs from the last row up. The diagonal is nonzero here because the
    // smallest singular value passed the test.
    for (std::size_t i = un; i-- > 0;) {
        long double s = b[i];
        for (std::size_t j = i + 1; j < un; ++j)
            s -= R[i * un + j] * x[j];
        x[i] = s / R[i * un + i];
    }
    vector k;
    k.setLength(n);
    for (std::size_t j = 0; j < un; ++j) {
        // Undoes the column scaling. A coefficient that is not finite as a double refuses the
        // whole fit.
        const double v = static_cast<double>(x[j] / scale[j]);
        if (!std::isfinite(v))
            return TFitStatus::Impossible;
        // The vector is indexed from 1.
        k[static_cast<int>(j) + 1] = v;
    }
    K = k;
    return TFitStatus::Done;
}

// The error of one equation of the difference-equation fit.
// Divided by the signed target, as RelativeError is.
double equationError(double y, double estimate)
{
    // Near y = 0 the error is absolute. For example, y = -2 with estimate -1 gives 1 / -2 = -0.5.
    return IsNearZero(y) ? std::fabs(estimate) : std::fabs(y - estimate) / y;
}

} // namespace

std::string FitStatusText(TFitStatus status)
{
    switch (status) {
    case TFitStatus::Done:
        // Done has no message.
        return "";
    case TFitStatus::NotMarked:
        return "Не отмечены колонки входных и выходных значений";
    case TFitStatus::Impossible:
        return kImpossible;
    case TFitStatus::TooLarge:
        return "Объем данных превышает допустимый: не более 500 строк и 100 коэффициентов";
    }
    return "";
}

double RelativeError(double a, double b)
{
    // Divided by the signed reference: a negative reference gives a negative error.
    if (std::fabs(a) > 1e-7)
        return std::fabs(a - b) / a;
    // For a near-zero reference the error is 0 when b is within 1e-7 of a, and otherwise 1, which
    // counts as 100 % in the mean errors.
    return std::fabs(a - b) < 1e-7 ? 0.0 : 1.0;
}

bool HasEqualRows(const matrica& m) { return !equalRowPairs(m).empty(); }

// ---- the table ----

TApproxTable::TApproxTable()
{
    LoadDecimalSeparator();
    Clear();
}

void TApproxTable::Clear()
{
    // Bound grids are shrunk to one empty cell before the flags are cleared.
    if (DataGridBound && DataGrid != nullptr) {
        DataGrid->SetRowCount(1);
        DataGrid->SetColCount(1);
        DataGrid->SetCell(0, 0, "");
    }
    FileName.clear();
    Loaded = false;
    // Clear unbinds all three outputs, so Bind* must be called again before loading, drawing
    // results or reporting.
    DataGridBound = false;
    HeaderRow = -1;
    DataRow = -1;
    ClickMode = 0;
    CurrentClass = 0;
    ClassMax.fill(0);
    ClassCount.fill(0);
    // Class 1 takes up to 99 columns and class 2 exactly one. Classes 3 to 5 have a limit of 0, so
    // ToggleColumn never adds a column to them.
    ClassMax[1] = 99;
    ClassMax[2] = 1;
    Columns.fill(0);
    // Slots past EntryCount are never read, so their fill value is not used.
    ColumnClass.fill(200);
    EntryCount = 0;
    for (auto& name : Names)
        name.clear();
    if (ResultGridBound && ResultGrid != nullptr) {
        ResultGrid->SetRowCount(1);
        ResultGrid->SetColCount(1);
        ResultGrid->SetCell(0, 0, "");
    }
    if (ReportBound && Report != nullptr)
        Report->Clear();
    ResultGridBound = false;
    ReportBound = false;
    DataRowCount = 0;
    InputCount = 0;
    SampleTime = 1.0;
    WithOffset = true;
    ModelOffset = 0;
}

void TApproxTable::BindDataGrid(TApproxGrid& grid)
{
    DataGrid = &grid;
    DataGridBound = true;
    // The hooks capture this, so the table must outlive the grid's use of them.
    grid.SetHooks([this](int c, int r) { return DrawDataCell(c, r); }, [this](int c, int r) { DataGridClick(c, r); });
}

void TApproxTable::BindResultGrid(TApproxGrid& grid)
{
    ResultGrid = &grid;
    ResultGridBound = true;
    grid.SetHooks([this](int c, int r) { return DrawResultCell(c, r); }, nullptr);
}

void TApproxTable::BindReport(TApproxReport& report)
{
    Report = &report;
    ReportBound = true;
}

void TApproxTable::LoadFile(const std::string& name)
{
    if (!DataGridBound || DataGrid == nullptr)
        return;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(name, ec)) {
        if (runtime().showMessage)
            runtime().showMessage("Файла " + name + " на указанном месте не обнаружено!");
        Loaded = false;
        FileName.clear();
        return;
    }
    FileName = name;
    // At most 100 x 100 cells of the old table are emptied. Row 0 and column 0 are kept.
    const int rows = std::min(DataGrid->RowCount() - 1, 100);
    const int cols = std::min(DataGrid->ColCount() - 1, 100);
    for (int r = 1; r <= rows; ++r)
        for (int c = 1; c <= cols; ++c)
            DataGrid->SetCell(c, r, "");
    const std::string ext = std::filesystem::path(name).extension().string();
    // Any other extension keeps the name and the emptied grid and leaves Loaded as it was.
    if (ext != ".txt" && ext != ".dat")
        return;
    TSortedStringGrid loaded;
    // The grid takes the loaded size and cells even when LoadTableToGrid reports failure.
    Loaded = LoadTableToGrid(name, loaded);
    DataGrid->SetColCount(loaded.ColCount());
    DataGrid->SetRowCount(loaded.RowCount());
    for (int r = 0; r < loaded.RowCount(); ++r)
        for (int c = 0; c < loaded.ColCount(); ++c)
            DataGrid->SetCell(c, r, loaded.Cell(c, r));
    DataGrid->Repaint();
}

int TApproxTable::IndexOfColumn(int column) const
{
    // The search runs from the last entry down. 0 means unmarked, since entries start at 1.
    for (int p = EntryCount; p >= 1; --p)
        if (Columns[static_cast<std::size_t>(p)] == column)
            return p;
    return 0;
}

std::uint8_t TApproxTable::ClassOfColumn(int column) const
{
    const int p = IndexOfColumn(column);
    return p == 0 ? 0 : ColumnClass[static_cast<std::size_t>(p)];
}

void TApproxTable::ToggleColumn(int column)
{
    // Only classes 1 to 5 can be marked. A class at its ClassMax, or a list already holding 100
    // entries, makes the click do nothing.
    if (CurrentClass == 0 || CurrentClass > 5)
        return;
    const int p = IndexOfColumn(column);
    if (p == 0) {
        if (ClassCount[CurrentClass] < ClassMax[CurrentClass] && EntryCount < 100) {
            ++EntryCount;
            Columns[static_cast<std::size_t>(EntryCount)] = column;
            ColumnClass[static_cast<std::size_t>(EntryCount)] = CurrentClass;
            ++ClassCount[CurrentClass];
        }
        return;
    }
    // A marked column is unmarked whatever the current class is.
    RemoveEntry(p);
}

void TApproxTable::RemoveEntry(int position)
{
    if (position < 1 || position > EntryCount)
        return;
    const std::uint8_t cls = ColumnClass[static_cast<std::size_t>(position)];
    if (cls >= 1 && cls <= 5)
        --ClassCount[cls];
    // Later entries move down one place, keeping their order.
    for (int p = position; p < EntryCount; ++p) {
        Columns[static_cast<std::size_t>(p)] = Columns[static_cast<std::size_t>(p + 1)];
        ColumnClass[static_cast<std::size_t>(p)] = ColumnClass[static_cast<std::size_t>(p + 1)];
    }
    Columns[static_cast<std::size_t>(EntryCount)] = 0;
    ColumnClass[static_cast<std::size_t>(EntryCount)] = 0;
    --EntryCount;
}

void TApproxTable::ClearClasses()
{
    ClassCount.fill(0);
    Columns.fill(0);
    ColumnClass.fill(0);
    EntryCount = 0;
    if (DataGridBound && DataGrid != nullptr)
        DataGrid->Repaint();
}

void TApproxTable::PrepareColumns()
{
    // An exchange sort by class puts inputs (class 1) before the output (class 2). For example,
    // classes (2, 1, 1) become (1, 1, 2), so InputCount is 2 and the output is Columns[3].
    for (int i = 1; i < EntryCount; ++i)
        for (int j = i + 1; j <= EntryCount; ++j)
            if (ColumnClass[static_cast<std::size_t>(j)] < ColumnClass[static_cast<std::size_t>(i)]) {
                std::swap(Columns[static_cast<std::size_t>(i)], Columns[static_cast<std::size_t>(j)]);
                std::swap(ColumnClass[static_cast<std::size_t>(i)], ColumnClass[static_cast<std::size_t>(j)]);
            }
    // Without an input entry the count keeps its previous value; the fits
    // check the listed inputs themselves before they read any.
    for (int p = 1; p <= EntryCount; ++p)
        if (ColumnClass[static_cast<std::size_t>(p)] == 1)
            InputCount = p;
    auto heading = [&](int column) {
        return DataGridBound && DataGrid != nullptr ? DataGrid->Cell(column, HeaderRow) : std::string();
    };
    // Without a header row the names are y and x plus the column number, so input column 4 is
    // named x4.
    if (HeaderRow < 0) {
        Names[0] = "y";
        for (int j = 1; j <= InputCount; ++j)
            Names[static_cast<std::size_t>(j)] = "x" + std::to_string(Columns[static_cast<std::size_t>(j)]);
    } else {
        // The output's name is the header cell of the column just after the inputs.
        Names[0] = heading(Columns[static_cast<std::size_t>(InputCount + 1)]);
        for (int j = 1; j <= InputCount; ++j)
            Names[static_cast<std::size_t>(j)] = heading(Columns[static_cast<std::size_t>(j)]);
    }
}

TCellPaint TApproxTable::DrawDataCell(int col, int row) const
{
    TCellPaint paint;
    paint.Background = kCellColour;
    const std::uint8_t cls = ClassOfColumn(col);
    if (cls >= 1 && cls <= 5)
        paint.Background = kClassColours[cls];
    // Later assignments win: fixed cells override the class colour, and the header row overrides
    // both except in row 0.
    if (col == 0 || row == 0)
        paint.Background = kFixedColour;
    if (row > 0 && row == HeaderRow)
        paint.Background = kHeadingColour;
    if (DataGrid != nullptr)
        paint.Text = DataGrid->Cell(col, row);
    return paint;
}

TCellPaint TApproxTable::DrawResultCell(int col, int row) const
{
    TCellPaint paint;
    paint.Background = col == 0 || row == 0 ? kFixedColour : kCellColour;
    if (ResultGrid != nullptr)
        paint.Text = ResultGrid->Cell(col, row);
    return paint;
}

void TApproxTable::DataGridClick(int col, int row)
{
    if (DataGrid == nullptr)
        return;
    // Mode 1 picks the header row and mode 2 the data row; both restore the old row's number label
    // and return to mode 0 after one click. Mode 3 toggles columns and stays on.
    switch (ClickMode) {
    case 1:
        if (HeaderRow > 0)
            DataGrid->SetCell(0, HeaderRow, std::to_string(HeaderRow));
        HeaderRow = row;
        DataGrid->SetCell(0, row, "Загол.");
        ClickMode = 0;
        DataGrid->Repaint();
        break;
    case 2:
        if (DataRow > 0)
            DataGrid->SetCell(0, DataRow, std::to_string(DataRow));
        DataRow = row;
        DataGrid->SetCell(0, row, "Данные");
        ClickMode = 0;
        break;
    case 3:
        ToggleColumn(col);
        DataGrid->Repaint();
        break;
    default:
        break;
    }
}

void TApproxTable::addLine(const std::string& line)
{
    if (ReportBound && Report != nullptr)
        Report->AddLine(line);
}

double TApproxTable::cellValue(int col, int gridRow) const
{
    // Without a grid the value is read from an empty text.
    return TextToFloat(DataGrid != nullptr ? DataGrid->Cell(col, gridRow) : std::string());
}

double TApproxTable::inputValue(int r, int k) const
{
    // Data row r counts from 1 at DataRow. For example, DataRow 2 and r 1 read grid row 2.
    return cellValue(Columns[static_cast<std::size_t>(k)], DataRow + r - 1);
}

double TApproxTable::outputValue(int r) const
{
    return cellValue(Columns[static_cast<std::size_t>(InputCount + 1)], DataRow + r - 1);
}

// ---- regression and correlation ----

TFitStatus TApproxTable::LinearRegression(bool withOffset)
{
    ModelOffset = 0;
    MeanError = 0;
    WithOffset = withOffset;
    if (EntryCount < 2 || !DataGridBound || DataGrid == nullptr)
        return TFitStatus::NotMarked;
    // An unset data row defaults to grid row 1, the first under the fixed row.
    if (DataRow < 0)
        DataRow = 1;
    // Rows are counted from DataRow to the grid's end. For example, 11 grid rows and DataRow 1
    // give 10.
    DataRowCount = DataGrid->RowCount() - DataRow;
    PrepareColumns();
    const int n = InputCount;
    // The fit needs at least one input and exactly one output.
    if (ClassCount[1] < 1 || n < 1 || ClassCount[2] != 1) {
        addLine(FitStatusText(TFitStatus::NotMarked));
        return TFitStatus::NotMarked;
    }
    // With a free term one more unknown is solved, whose regressor is 1.
    const int size = withOffset ? n + 1 : n;
    if (size > uMatrix::kMaxDim) {
        addLine(FitStatusText(TFitStatus::TooLarge));
        return TFitStatus::TooLarge;
    }

    addLine("Файл: " + FileName);
    addLine("Количество строк таблицы: " + std::to_string(DataRowCount));
    addLine("Количество входных параметров функции: " + std::to_string(n));
    std::string cols = "Входные параметры берутся из колонок: ";
    std::string names = "Имена входных переменных: ";
    for (int i = 1; i <= n; ++i) {
        cols += (i > 1 ? ", " : "") + std::to_string(Columns[static_cast<std::size_t>(i)]);
        names += (i > 1 ? ", " : "") + Names[static_cast<std::size_t>(i)];
    }
    addLine(cols);
    addLine(names);
    addLine("Значения функции берутся из колонки: " + std::to_string(Columns[static_cast<std::size_t>(n + 1)]) +
            " (переменная " + Names[0] + ")");
    addLine(kDashRule);
    addLine(withOffset ? "Аппроксимация функцией вида y=k1*x1+k2*x2+...+kn*xn+k0"
                       : "Аппроксимация функцией вида y=k1*x1+k2*x2+...+kn*xn");

    // There must be at least as many rows as unknowns.
    if (DataRowCount < size) {
        addLine(kImpossible);
        return TFitStatus::Impossible;
    }
    Regression fit;
    for (int r = 1; r <= DataRowCount; ++r) {
        std::vector<double> x(static_cast<std::size_t>(size), 1.0); // the free term's 1 last
        for (int i = 1; i <= n; ++i)
            x[static_cast<std::size_t>(i - 1)] = inputValue(r, i);
        fit.add(std::move(x), outputValue(r));
    }
    // Regressor pairs whose rows in X^T X read alike to 4 decimals are reported by column before
    // the solver is tried.
    const auto pairs = equalRowPairs(normalMatrix(fit));
    if (!pairs.empty()) {
        for (const auto& [i, j] : pairs)
            addLine("Значения колонок " + std::to_string(Columns[static_cast<std::size_t>(i)]) + " и " +
                    std::to_string(Columns[static_cast<std::size_t>(j)]) + " сильно коррелируют!");
        addLine(kImpossible);
        return TFitStatus::Impossible;
    }
    vector K;
    if (solveLeastSquares(fit, K) != TFitStatus::Done) {
        addLine(kImpossible);
        return TFitStatus::Impossible;
    }

    addLine(" ");
    addLine("Вектор коэффициентов:");
    // Coefficients below 1e-7 in size are flagged as insignificant.
    for (int i = 1; i <= n; ++i)
        addLine("K[" + std::to_string(Columns[static_cast<std::size_t>(i)]) + "] = " + generalText(K[i]) +
                (std::fabs(K[i]) < 1e-7 ? " - малозначащий" : ""));
    if (withOffset) {
        // The free term is the last coefficient because its column of ones came last.
        ModelOffset = K[n + 1];
        addLine("Свободный член =" + generalText(K[n + 1]) + (std::fabs(K[n + 1]) < 1e-7 ? " - малозначащий" : ""));
    }
    double sum = 0.0;
    for (int r = 1; r <= DataRowCount; ++r) {
        double estimate = withOffset ? K[n + 1] : 0.0;
        for (int i = 1; i <= n; ++i)
            estimate += inputValue(r, i) * K[i];
        sum += RelativeError(outputValue(r), estimate);
    }
    // This is the mean relative error in percent. For example, errors 0.01 and 0.03 over 2 rows
    // give 100 / 2 * 0.04 = 2 %.
    MeanError = 100.0 / DataRowCount * sum;

    addLine(kDashRule);
    addLine("Вид функции:");
    // The first term is written by FloatToText and later terms by SignedTermText, which carries
    // each term's own sign.
    std::string f = Names[0] + " = " + FloatToText(K[1]) + "*" + Names[1];
    for (int i = 2; i <= n; ++i)
        f += SignedTermText(K[i]) + "*" + Names[static_cast<std::size_t>(i)];
    if (withOffset)
        f += SignedTermText(K[n + 1]);
    addLine(f);
    addLine("Средняя погрешность " + generalText(MeanError) + " %");
    if (withOffset)
        addLine(kEqualsRule);
    // Coefficients changes only on a completed fit.
    Coefficients = K;
    return TFitStatus::Done;
}

namespace {

// Correlations of the columns read by x(r, i) and y(r) over rows 1..N.
template <class X, class Y>
void correlations(int n, int N, X x, Y y, matrica& C, vector& out)
{
    uMatrix::MatrixInit(C);
    C.setSize(n, n);
    out = vector{};
    out.setLength(n);
    // With no inputs or no rows, C and out keep the sizes just set, and nothing is computed.
    if (n < 1 || N < 1)
        return;
    std::vector<double> mean(static_cast<std::size_t>(n) + 1);
    double my = 0.0;
    for (int r = 1; r <= N; ++r) {
        for (int i = 1; i <= n; ++i)
            mean[static_cast<std::size_t>(i)] += x(r, i) / N;
        my += y(r) / N;
    }
    matrica S;
    S.setSize(n, n);
    std::vector<double> sy(static_cast<std::size_t>(n) + 1);
    double syy = 0.0;
    std::vector<double> d(static_cast<std::size_t>(n) + 1);
    for (int r = 1; r <= N; ++r) {
        for (int i = 1; i <= n; ++i)
            d[static_cast<std::size_t>(i)] = x(r, i) - mean[static_cast<std::size_t>(i)];
        const double dy = y(r) - my;
        for (int i = 1; i <= n; ++i) {
            // S is the symmetric matrix of centred cross sums, and sy holds each input's cross sum
            // with the output.
            for (int j = 1; j <= n; ++j)
                S(i, j) += d[static_cast<std::size_t>(j)] * d[static_cast<std::size_t>(i)];
            sy[static_cast<std::size_t>(i)] += dy * d[static_cast<std::size_t>(i)];
        }
        syy += dy * dy;
    }
    // Variances below 1e-7 are raised to 1e-7, so a constant column correlates 0 with the others
    // and 1 with itself instead of dividing by zero.
    for (int i = 1; i <= n; ++i)
        if (std::fabs(S(i, i)) < 1e-7)
            S(i, i) = 1e-7;
    if (std::fabs(syy) < 1e-7)
        syy = 1e-7;
    for (int i = 1; i <= n; ++i) {
        for (int j = 1; j <= n; ++j)
            C(i, j) = S(i, j) / std::sqrt(S(i, i) * S(j, j));
        out[i] = sy[static_cast<std::size_t>(i)] / std::sqrt(S(i, i) * syy);
    }
}

} // namespace

void TApproxTable::CorrelationAnalysis()
{
    const int n = InputCount;
    // With no data grid N is 0, so only the sizes are set.
    const int N = DataGridBound && DataGrid != nullptr ? DataRowCount : 0;
    correlations(
        n, N, [this](int r, int i) { return inputValue(r, i); }, [this](int r) { return outputValue(r); }, Correlations,
        OutputCorrelations);
    if (ResultGridBound && ResultGrid != nullptr)
        ShowCorrelations();
}

void TApproxTable::ShowCorrelations()
{
    if (ResultGrid == nullptr)
        return;
    // Inputs take rows and columns 1..n, the output takes n+1, and every diagonal cell shows 1.
    const int n = Correlations.rows();
    ResultGrid->SetRowCount(n + 2);
    ResultGrid->SetColCount(n + 2);
    ResultGrid->SetCell(0, n + 1, Names[0]);
    ResultGrid->SetCell(n + 1, 0, Names[0]);
    ResultGrid->SetCell(n + 1, n + 1, "1");
    for (int i = 1; i <= n; ++i) {
        const std::string& name = Names[static_cast<std::size_t>(i)];
        ResultGrid->SetCell(0, i, name);
        ResultGrid->SetCell(i, 0, name);
        const std::string r = FixedPointText(OutputCorrelations[i], 4, 8);
        ResultGrid->SetCell(n + 1, i, r);
        ResultGrid->SetCell(i, n + 1, r);
        for (int j = 1; j <= n; ++j)
            ResultGrid->SetCell(i, j, FixedPointText(Correlations(j, i), 4, 8));
        ResultGrid->SetCell(i, i, "1");
    }
    ResultGrid->Repaint();
}

// ---- difference equations ----

double TApproxTable::TargetValue(int r) const
{
    const int a = std::max(XOrder, YOrder);
    // The first max(m, n) data rows serve only as lags. For example, with m=1, n=2 and DataRow 1,
    // r=1 reads grid row 3.
    return cellValue(Columns[2], DataRow + r + a - 1);
}

double TApproxTable::RegressorValue(int r, int k) const
{
    const int n = YOrder;
    const int m = XOrder;
    const int i = DataRow + r + std::max(m, n) - 1;
    // Regressors 1..n are output lags 1..n. Regressors n+1..n+1+m are input lags 0..m, and any
    // later index is the free term. In the example above, the y lags read rows 2 and 1, and the x
    // lags read rows 3 and 2.
    if (k >= 1 && k <= n)
        return cellValue(Columns[2], i - k);
    if (k >= n + 1 && k <= n + 1 + m)
        return cellValue(Columns[1], i - (k - n - 1));
    return 1.0; // the free term
}

TFitStatus TApproxTable::IdentifyDifferenceEquation(int m, int n, bool withOffset, double T)
{
    if (EntryCount < 2 || !DataGridBound || DataGrid == nullptr)
        return TFitStatus::NotMarked;
    // Exactly one input and one output must be marked, and nothing else.
    if (ClassCount[1] != 1 || ClassCount[2] != 1 || EntryCount != 2) {
        addLine("Для идентификации отметьте одну входную и одну выходную колонку");
        return TFitStatus::NotMarked;
    }
    // For example, m=1 and n=2 with an offset give 2 + 2 + 1 = 5 coefficients.
    const int C = m + n + 1 + (withOffset ? 1 : 0);
    if (m < 0 || n < 0 || C > uMatrix::kMaxDim) {
        addLine(FitStatusText(TFitStatus::TooLarge));
        return TFitStatus::TooLarge;
    }
    WithOffset = withOffset;
    SampleTime = T;
    if (DataRow < 0)
        DataRow = 1;
    DataRowCount = DataGrid->RowCount() - DataRow;
    XOrder = m;
    YOrder = n;
    PrepareColumns();
    const int a = std::max(m, n);
    // Each equation drops the first a rows, so R rows must cover the C unknowns.
    const int R = DataRowCount - a;
    if (R < C) {
        addLine(kImpossible);
        return TFitStatus::Impossible;
    }

    Regression f;
    for (int r = 1; r <= R; ++r) {
        std::vector<double> phi(static_cast<std::size_t>(C));
        for (int k = 1; k <= C; ++k)
            phi[static_cast<std::size_t>(k - 1)] = RegressorValue(r, k);
        f.add(std::move(phi), TargetValue(r));
    }
    vector K;
    if (solveLeastSquares(f, K) != TFitStatus::Done) {
        addLine(kImpossible);
        return TFitStatus::Impossible;
    }
    CoefficientCount = C;
    ArxDen.fill(0.0);
    ArxNum.fill(0.0);
    for (int k = 1; k <= n; ++k)
        ArxDen[static_cast<std::size_t>(k)] = -K[k];
    for (int j = 0; j <= m; ++j)
        ArxNum[static_cast<std::size_t>(j)] = K[n + 1 + j];
    double E = 0.0;
    for (int r = 1; r <= R; ++r) {
        double estimate = 0.0;
        for (int k = 1; k <= C; ++k)
            estimate += RegressorValue(r, k) * K[k];
        E += equationError(TargetValue(r), estimate);
    }
    // The mean percent error is made absolute.
    MeanError = std::fabs(E * 100 / R);
    Coefficients = K;
    ToContinuous();
    if (withOffset) {
        double sum = 0.0;
        for (int k = 1; k <= n; ++k)
            sum += K[k];
        // With zero input, y settles where y = sum(a)*y + y0, that is y0 / (1 - sum(a)). For
        // example, a1 = 0.5 and y0 = 1 give 2.
        ModelOffset = K[n + m + 2] / (1 - sum);
    } else {
        ModelOffset = 0;
    }
    // Without a bound report nothing is written.
    if (ReportBound)
        DifferenceEquationReport();
    return TFitStatus::Done;
}

bool TApproxTable::ToContinuous()
{
    ContNum.fill(0.0);
    ContDen.fill(0.0);
    // The conversion uses the sample time set by IdentifyDifferenceEquation.
    return DiscreteToContinuous(XOrder, YOrder, ArxNum, ArxDen, ContNum, ContDen, SampleTime);
}

void TApproxTable::DifferenceEquationReport()
{
    addLine("Файл: " + FileName);
    addLine("Количество строк таблицы: " + std::to_string(DataRowCount));
    addLine("Входные параметры берутся из колонки: " + std::to_string(Columns[1]) + ", выходные - из колонки " +
            std::to_string(Columns[2]));
    addLine("Степень по Х: " + std::to_string(XOrder) + ". Степень по Y: " + std::to_string(YOrder));
    addLine(kDashRule);
    addLine(std::string("Аппроксимация функцией вида y[i]=a1*y[i-1]+a2*y[i-2]+...+an*y[i-n] + b0*x[i]+...+bm*x[i-m]") +
            (WithOffset ? " + y0" : ""));
    addLine(" ");
    addLine("Вектор коэффициентов (вектор К):");
    for (int k = 1; k <= Coefficients.length(); ++k)
        addLine(generalText(Coefficients[k]));
    addLine(kDashRule);
    DifferenceEquationText();
    addLine("Средняя погрешность " + generalText(MeanError) + " %");
}

void TApproxTable::DifferenceEquationText()
{
    addLine("Вид разностного уравнения:");
    const int n = YOrder;
    const int m = XOrder;
    std::string line = "y[i] = ";
    bool first = true;
    // The first term carries no leading sign, and each later one is written with its own sign.
    auto term = [&](double v, const std::string& what) {
        line += (first ? FloatToText(v) : SignedTermText(v)) + what;
        first = false;
    };
    for (int k = 1; k <= n; ++k)
        term(Coefficients[k], "*y[i-" + std::to_string(k) + "]");
    for (int j = 0; j <= m; ++j)
        term(Coefficients[n + 1 + j], "*x[i-" + std::to_string(j) + "]");
    // The free term is coefficient n+m+2, the last one.
    if (WithOffset)
        line += SignedTermText(Coefficients[n + m + 2]);
    addLine(line);
}

void TApproxTable::TransferFunctionText()
{
    auto poly = [](const NumVector& c, int order) {
        // Order 0 or less prints only the constant.
        if (order <= 0)
            return FloatToText(c[0]);
        std::string s = FloatToText(c[static_cast<std::size_t>(order)]) + "*s^" + std::to_string(order);
        for (int i = order - 1; i >= 1; --i)
            s += SignedTermText(c[static_cast<std::size_t>(i)]) + "*s^" + std::to_string(i);
        return s + SignedTermText(c[0]);
    };
    addLine("Передаточная функция:");
    addLine("Числитель:   " + poly(ContNum, XOrder));
    addLine("Знаменатель: " + poly(ContDen, YOrder));
    if (WithOffset)
        addLine("Смещение: " + FloatToText(ModelOffset));
}

// ---- array forms ----

namespace {

TFitStatus leastSquares(const TApproxTabl2& X, const TApproxTabl1& Y, int rows, int columns, bool freeTerm,
                        vector& K, double& meanError)
{
    if (columns < 1)
        return TFitStatus::NotMarked;
    const int size = freeTerm ? columns + 1 : columns;
    // Rows and columns have fixed limits, and the unknowns must fit a matrix.
    if (rows > kApproxMaxRows || columns > kApproxMaxColumns || size > uMatrix::kMaxDim)
        return TFitStatus::TooLarge;
    if (rows < size)
        return TFitStatus::Impossible;
    Regression f;
    for (int r = 1; r <= rows; ++r) {
        const auto& x = X[static_cast<std::size_t>(r)];
        // Element 0 of each row is ignored because arrays are read from 1.
        std::vector<double> row(x.begin() + 1, x.begin() + 1 + columns);
        if (freeTerm)
            row.push_back(1.0);
        f.add(std::move(row), Y[static_cast<std::size_t>(r)]);
    }
    vector k;
    // Regressors that read alike in X^T X refuse the fit before the solver runs.
    if (HasEqualRows(normalMatrix(f)) || solveLeastSquares(f, k) != TFitStatus::Done)
        return TFitStatus::Impossible;
    double sum = 0.0;
    for (int r = 1; r <= rows; ++r) {
        // The free term is the coefficient after the last column.
        double estimate = freeTerm ? k[columns + 1] : 0.0;
        for (int l = 1; l <= columns; ++l)
            estimate += k[l] * X[static_cast<std::size_t>(r)][static_cast<std::size_t>(l)];
        sum += RelativeError(Y[static_cast<std::size_t>(r)], estimate);
    }
    K = k;
    meanError = 100.0 / rows * sum;
    return TFitStatus::Done;
}

} // namespace

TFitStatus LeastSquares(const TApproxTabl2& X, const TApproxTabl1& Y, int rows, int columns, vector& K,
                        double& meanError)
{
    return leastSquares(X, Y, rows, columns, false, K, meanError);
}

TFitStatus LeastSquaresWithFreeTerm(const TApproxTabl2& X, const TApproxTabl1& Y, int rows, int columns, vector& K,
                                    double& freeTerm, double& meanError)
{
    const TFitStatus status = leastSquares(X, Y, rows, columns, true, K, meanError);
    // freeTerm is written only when the fit completes.
    if (status == TFitStatus::Done)
        freeTerm = K[columns + 1];
    return status;
}

void CorrelationOfArrays(const TApproxTabl2& X, const TApproxTabl1& Y, int rows, int columns, matrica& C, vector& r)
{
    // Sizes are clamped to the array limits. A negative row count becomes 0, which leaves the
    // results unfilled.
    const int n = std::min(columns, kApproxMaxColumns);
    const int N = std::clamp(rows, 0, kApproxMaxRows);
    correlations(
        n, N, [&](int row, int i) { return X[static_cast<std::size_t>(row)][static_cast<std::size_t>(i)]; },
        [&](int row) { return Y[static_cast<std::size_t>(row)]; }, C, r);
}

TFitStatus DifferenceEquationOfArrays(const TApproxTabl1& X, const TApproxTabl1& Y, int m, int n, int samples,
                                      vector& K, NumVector& num, NumVector& den, double& meanError)
{
    const int C = m + n + 1;
    if (m < 0 || n < 0 || C > uMatrix::kMaxDim || samples > kApproxMaxRows)
        return TFitStatus::TooLarge;
    const int a = std::max(m, n);
    Regression f;
    std::vector<double> xh(static_cast<std::size_t>(a) + 1, 0.0);
    std::vector<double> yh(static_cast<std::size_t>(a) + 1, 0.0);
    for (int s = 1; s <= samples; ++s) {
        // xh and yh act as shift registers: after the shift, xh[k] holds sample s-k. The first a
        // samples only fill them, so with a=2 the rows start at sample 3, giving samples - a
        // equations.
        for (int k = a; k >= 1; --k) {
            xh[static_cast<std::size_t>(k)] = xh[static_cast<std::size_t>(k - 1)];
            yh[static_cast<std::size_t>(k)] = yh[static_cast<std::size_t>(k - 1)];
        }
        xh[0] = X[static_cast<std::size_t>(s)];
        yh[0] = Y[static_cast<std::size_t>(s)];
        if (s <= a)
            continue;
        std::vector<double> row;
        for (int k = 1; k <= n; ++k)
            row.push_back(yh[static_cast<std::size_t>(k)]);
        for (int j = 0; j <= m; ++j)
            row.push_back(xh[static_cast<std::size_t>(j)]);
        // The target is the current output sample.
        f.add(std::move(row), yh[0]);
    }
    const int R = static_cast<int>(f.rows.size());
    if (R < C)
        return TFitStatus::Impossible;
    vector k;
    if (solveLeastSquares(f, k) != TFitStatus::Done)
        return TFitStatus::Impossible;
    double sum = 0.0;
    for (int r = 0; r < R; ++r) {
        double estimate = 0.0;
        for (int l = 1; l <= C; ++l)
            estimate += f.rows[static_cast<std::size_t>(r)][static_cast<std::size_t>(l - 1)] * k[l];
        sum += equationError(f.targets[static_cast<std::size_t>(r)], estimate);
    }
    // Only den[1..n] and num[0..m] are written. den[0] and later entries keep the caller's values.
    for (int i = 1; i <= n; ++i)
        den[static_cast<std::size_t>(i)] = -k[i];
    for (int j = 0; j <= m; ++j)
        num[static_cast<std::size_t>(j)] = k[n + 1 + j];
    K = k;
    meanError = 100.0 / R * sum;
    return TFitStatus::Done;
}

} // namespace mivo
