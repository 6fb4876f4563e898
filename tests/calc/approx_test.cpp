/*
 * Tests the approximation table and its array-level fitting functions. TApproxTable loads a data
 * file into a bound grid. Clicks routed through the grid's click hook mark the heading row, the
 * data row and the input and output columns. Linear regression, correlation analysis and
 * difference-equation identification then read only the marked columns and write lines to a bound
 * report. MemoryGrid keeps cells in a map and records the draw and click hooks the table installs,
 * so tests call them directly; MemoryReport collects report lines. Before each test the fixture
 * resets the shared runtime and captures its messages.
 */
#include "calc/uapprox.h"

#include "calc/tau2.h"
#include "core/mcCreate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

using namespace mivo;

namespace {

// Fixture files sit under a directory fixed at build time by MIVO_FIXTURES_DIR.
const std::string kFixtures = std::string(MIVO_FIXTURES_DIR) + "/analysis/";
// The exact last report line of an impossible fit; FitStatusText(TFitStatus::Impossible) returns
// the same text, as checked at the end of ArrayFitsAndTheirLimits.
const char* const kImpossible = "Из-за наличия сильно коррелирующих переменных расчет невозможен!";

// A grid held in memory, as the desktop's grid would hold it.
class MemoryGrid : public TApproxGrid {
public:
    // rows and cols bound every read and write of cells; repaints only counts Repaint calls.
    int rows = 0, cols = 0, repaints = 0;
    // Cells are keyed by (column, row); a key never written reads back as empty text.
    std::map<std::pair<int, int>, std::string> cells;
    // Set only through SetHooks, so a grid must be bound to a table before tests call draw or
    // click on it.
    DrawHook draw;
    ClickHook click;

    int RowCount() const override { return rows; }
    int ColCount() const override { return cols; }
    void SetRowCount(int n) override { rows = n; }
    void SetColCount(int n) override { cols = n; }
    // Reads outside the current size return empty text rather than failing, so a test can probe
    // any cell after a load.
    std::string Cell(int c, int r) const override
    {
        if (c < 0 || r < 0 || c >= cols || r >= rows)
            return "";
        const auto it = cells.find({c, r});
        return it == cells.end() ? "" : it->second;
    }
    // Writes outside the current size are dropped, so the row and column counts must be set before
    // cells are written, as Fill does.
    void SetCell(int c, int r, const std::string& text) override
    {
        if (c >= 0 && r >= 0 && c < cols && r < rows)
            cells[{c, r}] = text;
    }
    void Repaint() override { ++repaints; }
    void SetHooks(DrawHook d, ClickHook c) override
    {
        draw = std::move(d);
        click = std::move(c);
    }
    // Rows of values from grid row 1, column 1 on, with numbered headings.
    void Fill(const std::vector<std::vector<double>>& data)
    {
        rows = static_cast<int>(data.size()) + 1;
        cols = static_cast<int>(data[0].size()) + 1;
        for (int r = 1; r < rows; ++r) {
            SetCell(0, r, std::to_string(r));
            for (int c = 1; c < cols; ++c)
                SetCell(c, r, FloatToValueText(data[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(c - 1)]));
        }
    }
};

class MemoryReport : public TApproxReport {
public:
    std::vector<std::string> lines;
    void Clear() override { lines.clear(); }
    void AddLine(const std::string& line) override { lines.push_back(line); }
    // Compares whole lines only, so a test must give a report line exactly.
    bool Has(const std::string& line) const
    {
        for (const auto& l : lines)
            if (l == line)
                return true;
        return false;
    }
};

class ApproxTest : public ::testing::Test {
protected:
    // runtime() is shared state: resetting it keeps one test's change, such as the decimal
    // separator, out of the next. Its messages are stored rather than shown.
    void SetUp() override
    {
        resetRuntime();
        runtime().showMessage = [this](const std::string& m) { messages.push_back(m); };
    }

    // Marks the columns as the user clicks them.
    void mark(TApproxTable& t, std::uint8_t cls, std::initializer_list<int> columns)
    {
        t.ClickMode = 3;
        t.CurrentClass = cls;
        for (int c : columns)
            grid.click(c, 1);
        t.ClickMode = 0;
    }

    MemoryGrid grid;
    MemoryGrid results;
    MemoryReport report;
    std::vector<std::string> messages;
};

} // namespace

// ---- the data table ----

TEST_F(ApproxTest, TableLoadsOnlyWithAGridAndAKnownExtension)
{
    // A fresh table has nothing bound, and a load with no data grid leaves Loaded false.
    TApproxTable t;
    EXPECT_FALSE(t.DataGridBound);
    EXPECT_FALSE(t.ResultGridBound);
    EXPECT_FALSE(t.ReportBound);
    t.LoadFile(kFixtures + "regression.txt");
    EXPECT_FALSE(t.Loaded);

    t.BindDataGrid(grid);
    t.LoadFile(kFixtures + "regression.txt");
    EXPECT_TRUE(t.Loaded);
    EXPECT_EQ(t.FileName, kFixtures + "regression.txt");
    // 9 rows and 4 columns hold the file's 8 lines of 3 fields, plus heading row 0 and heading
    // column 0.
    EXPECT_EQ(grid.RowCount(), 9);
    EXPECT_EQ(grid.ColCount(), 4);
    EXPECT_EQ(grid.Cell(1, 1), "x1");
    EXPECT_EQ(grid.Cell(3, 1), "y");
    EXPECT_EQ(grid.Cell(2, 3), "1"); // a tab and blanks separate alike
    EXPECT_EQ(grid.Cell(1, 8), "0,5");
    EXPECT_EQ(grid.Cell(0, 5), "5");
    EXPECT_EQ(grid.Cell(2, 0), "2");

    // Capitals in the extension: not loaded, Loaded keeps its value.
    const auto dir = std::filesystem::temp_directory_path() / ("approx_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string upper = (dir / "DATA.TXT").string();
    std::filesystem::copy_file(kFixtures + "step.dat", upper, std::filesystem::copy_options::overwrite_existing);
    t.LoadFile(upper);
    EXPECT_TRUE(t.Loaded);
    EXPECT_EQ(grid.Cell(1, 1), "");
    std::filesystem::remove_all(dir);

    // A file that does not exist resets Loaded and FileName and raises exactly one message through
    // runtime().showMessage.
    t.LoadFile(kFixtures + "missing.txt");
    EXPECT_FALSE(t.Loaded);
    EXPECT_EQ(t.FileName, "");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Файла " + kFixtures + "missing.txt на указанном месте не обнаружено!");

    // Clearing unbinds the grid: the next load needs a new binding.
    t.Clear();
    EXPECT_FALSE(t.DataGridBound);
    // After Clear the grid is cut down to one row, and a load without a new binding leaves it at
    // that size.
    EXPECT_EQ(grid.RowCount(), 1);
    t.LoadFile(kFixtures + "step.dat");
    EXPECT_EQ(grid.RowCount(), 1);
}

TEST_F(ApproxTest, ClicksMarkHeadingsDataAndColumns)
{
    TApproxTable t;
    t.BindDataGrid(grid);
    t.LoadFile(kFixtures + "step.dat");

    // ClickMode 1 makes the clicked row the heading row, labels its column-0 cell, and returns
    // ClickMode to 0.
    t.ClickMode = 1;
    grid.click(2, 1);
    EXPECT_EQ(t.HeaderRow, 1);
    EXPECT_EQ(grid.Cell(0, 1), "Загол.");
    EXPECT_EQ(t.ClickMode, 0);
    t.ClickMode = 2;
    grid.click(1, 3);
    // The mode is set again before the second data-row click. Moving DataRow from 3 to 2 restores
    // row 3's number label.
    t.ClickMode = 2;
    grid.click(1, 2);
    EXPECT_EQ(t.DataRow, 2);
    EXPECT_EQ(grid.Cell(0, 2), "Данные");
    EXPECT_EQ(grid.Cell(0, 3), "3");

    // Trace: column 1 becomes an input, then column 2; the third click removes column 1, leaving
    // one entry, column 2 of class 1.
    mark(t, 1, {1, 2, 1});        // an input, another, then the first removed
    EXPECT_EQ(t.EntryCount, 1);
    EXPECT_EQ(t.ClassOfColumn(2), 1);
    EXPECT_EQ(t.ClassOfColumn(1), 0);
    // Column 3 becomes the output. The click on column 1 under class 2 adds nothing, because only
    // one output is allowed, so EntryCount is 2.
    mark(t, 2, {3, 1});           // one output only: the second is ignored
    EXPECT_EQ(t.EntryCount, 2);
    EXPECT_EQ(t.ClassCount[2], 1);
    // Clicking column 2 under class 2 removes it even though it is an input, which leaves no
    // inputs and one entry.
    mark(t, 2, {2});              // a listed column goes whatever its class
    EXPECT_EQ(t.ClassCount[1], 0);
    EXPECT_EQ(t.EntryCount, 1);

    // The draw hook gives different backgrounds to an output data cell, an unmarked data cell, a
    // heading-row cell and a heading-column cell, and returns the cell's value text.
    EXPECT_EQ(grid.draw(3, 4).Background, 0xE0FFE0u);
    EXPECT_EQ(grid.draw(2, 4).Background, 0xFFFFFFu);
    EXPECT_EQ(grid.draw(3, 1).Background, 0xB0B0FFu);
    EXPECT_EQ(grid.draw(0, 4).Background, 0xD0D0D0u);
    EXPECT_EQ(grid.draw(3, 4).Text, "0.5");
}

TEST_F(ApproxTest, ColumnListNamesAndClasses)
{
    TApproxTable t;
    t.BindDataGrid(grid);
    // One row of six values fills columns 1 to 6, and ToggleColumn marks columns without going
    // through clicks.
    grid.Fill({{1, 2, 3, 4, 5, 6}});
    t.CurrentClass = 2;
    t.ToggleColumn(4);
    t.CurrentClass = 1;
    t.ToggleColumn(5);
    t.ToggleColumn(3);
    t.ToggleColumn(6);
    EXPECT_EQ(t.EntryCount, 4);
    // PrepareColumns puts the output first in Names, as "y". It names inputs "x" plus their
    // column, in marking order: 5, then 3, then 6. Columns holds inputs at 1..InputCount and the
    // output column 4 right after them.
    t.PrepareColumns();
    EXPECT_EQ(t.InputCount, 3);
    EXPECT_EQ(t.Names[0], "y");
    EXPECT_EQ(t.Names[1], "x5");
    EXPECT_EQ(t.Names[2], "x3");
    EXPECT_EQ(t.Columns[4], 4);

    // Indices 0 and 5 lie outside the four entries and are ignored. RemoveEntry(1) drops the first
    // input, column 5, so column 3 shifts into slot 1.
    t.RemoveEntry(0);
    t.RemoveEntry(5);
    EXPECT_EQ(t.EntryCount, 4);
    t.RemoveEntry(1);
    EXPECT_EQ(t.Columns[1], 3);
    EXPECT_EQ(t.ClassCount[1], 2);

    // No input left: the count keeps its previous value, and no fit reads
    // the output or unlisted columns as inputs.
    t.ClearClasses();
    t.CurrentClass = 2;
    t.ToggleColumn(2);
    t.PrepareColumns();
    EXPECT_EQ(t.InputCount, 3);
    // With no input marked the fit is refused before the stored coefficients are touched.
    EXPECT_EQ(t.LinearRegression(true), TFitStatus::NotMarked);
    EXPECT_EQ(t.Coefficients.length(), 0);
    // A class-0 toggle on an unmarked column adds no entry.
    t.CurrentClass = 0;
    t.ToggleColumn(1);
    EXPECT_EQ(t.EntryCount, 1);
}

// ---- regression ----

TEST_F(ApproxTest, RegressionRecoversAnExactPlane)
{
    TApproxTable t;
    t.BindDataGrid(grid);
    t.BindReport(report);
    t.LoadFile(kFixtures + "regression.txt");
    // Row 1 holds names and row 2 starts the data, so 7 of the file's 8 lines are data.
    t.ClickMode = 1;
    grid.click(1, 1);
    t.ClickMode = 2;
    grid.click(1, 2);
    mark(t, 1, {1, 2});
    mark(t, 2, {3});

    // The data lie on y = 2*x1 + 3*x2 + 1. With the free term, the coefficient vector has one
    // entry per input plus the free term last, which also goes to ModelOffset.
    ASSERT_EQ(t.LinearRegression(true), TFitStatus::Done);
    EXPECT_EQ(t.DataRowCount, 7);
    EXPECT_NEAR(t.Coefficients[1], 2, 1e-12);
    EXPECT_NEAR(t.Coefficients[2], 3, 1e-12);
    EXPECT_NEAR(t.Coefficients[3], 1, 1e-12);
    EXPECT_NEAR(t.ModelOffset, 1, 1e-12);
    EXPECT_NEAR(t.MeanError, 0, 1e-10);
    EXPECT_TRUE(report.Has("Количество строк таблицы: 7"));
    EXPECT_TRUE(report.Has("Входные параметры берутся из колонок: 1, 2"));
    EXPECT_TRUE(report.Has("Имена входных переменных: x1, x2"));
    EXPECT_TRUE(report.Has("Значения функции берутся из колонки: 3 (переменная y)"));
    EXPECT_TRUE(report.Has("K[1] = 2"));
    EXPECT_TRUE(report.Has("K[2] = 3"));
    EXPECT_TRUE(report.Has("Свободный член =1"));
    // On failure, the third line from the end is printed to show how the equation was written.
    EXPECT_TRUE(report.Has("y = 2*x1 + 3*x2 + 1")) << report.lines[report.lines.size() - 3];
    EXPECT_TRUE(report.Has("Средняя погрешность 0 %"));
    // Every successful regression report ends with a rule of 68 '=' characters.
    EXPECT_EQ(report.lines.back(), std::string(68, '='));

    // Without the free term the plane through the origin is fitted.
    ASSERT_EQ(t.LinearRegression(false), TFitStatus::Done);
    EXPECT_EQ(t.ModelOffset, 0);
    EXPECT_GT(t.MeanError, 0);
    EXPECT_EQ(t.Coefficients.length(), 2);

    // Correlations is an inputs-by-inputs matrix, 1-based, with a unit diagonal.
    // OutputCorrelations holds each input against the output.
    t.CorrelationAnalysis();
    EXPECT_EQ(t.Correlations.rows(), 2);
    EXPECT_NEAR(t.Correlations(1, 1), 1, 1e-12);
    EXPECT_GT(t.OutputCorrelations[2], 0.9);
}

TEST_F(ApproxTest, TinyCoefficientsAreMarked)
{
    TApproxTable t;
    t.BindDataGrid(grid);
    t.BindReport(report);
    // Each row obeys y = 2*x1 + 5e-8*x2 exactly; for example, x = (2, 3) gives 4 + 1.5e-7.
    grid.Fill({{1, 0, 2}, {0, 1, 5e-8}, {1, 1, 2.00000005}, {2, 3, 4.00000015}});
    mark(t, 1, {1, 2});
    mark(t, 2, {3});
    ASSERT_EQ(t.LinearRegression(false), TFitStatus::Done);
    EXPECT_NEAR(t.Coefficients[2], 5e-8, 1e-15);
    ASSERT_GE(report.lines.size(), 3u);
    // The line is found by its prefix, because how 5e-8 is printed is not pinned down.
    const auto k2 = std::find_if(report.lines.begin(), report.lines.end(),
                                 [](const std::string& l) { return l.rfind("K[2] = ", 0) == 0; });
    ASSERT_NE(k2, report.lines.end());
    EXPECT_TRUE(k2->ends_with(" - малозначащий")) << *k2;
    EXPECT_TRUE(report.Has("K[1] = 2"));
}

TEST_F(ApproxTest, RelativeErrorsDivideByTheSignedReference)
{
    struct Case {
        double a, b, e;
    };
    // The cases fit |a − b| / a for the nonzero references; for example, (−2, −3) gives 1 / −2 =
    // −0.5. With a zero or 1e-8 reference, the results are the listed 0 or 1.
    const Case cases[] = {{2, 1, 0.5},   {-2, -1, -0.5}, {-2, -3, -0.5}, {4, 6, 0.5},
                          {0, 5e-8, 0}, {0, 1e-6, 1},   {1e-8, 2, 1}};
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(RelativeError(c.a, c.b), c.e) << c.a << " " << c.b;

    // Negative outputs give a negative mean error, in the table and over arrays.
    TApproxTable t;
    t.BindDataGrid(grid);
    grid.Fill({{1, -1}, {2, -3}, {3, -2.5}, {4, -4}});
    mark(t, 1, {1});
    mark(t, 2, {2});
    ASSERT_EQ(t.LinearRegression(true), TFitStatus::Done);
    EXPECT_LT(t.MeanError, 0);
    // The array forms are 1-based: row r is at index r and input j at index j, so the same four
    // rows run through LeastSquaresWithFreeTerm must give the table's mean error exactly.
    auto X = std::make_unique<TApproxTabl2>();
    auto Y = std::make_unique<TApproxTabl1>();
    const double ys[] = {-1, -3, -2.5, -4};
    for (int r = 1; r <= 4; ++r) {
        (*X)[r][1] = r;
        (*Y)[r] = ys[r - 1];
    }
    uMatrix::vector K;
    double free = 0, err = 0;
    ASSERT_EQ(LeastSquaresWithFreeTerm(*X, *Y, 4, 1, K, free, err), TFitStatus::Done);
    EXPECT_DOUBLE_EQ(err, t.MeanError);

    // The difference-equation fit over a negative output: its per-row errors
    // carry the sign, the table's mean error is their magnitude.
    auto x = std::make_unique<TApproxTabl1>();
    auto y = std::make_unique<TApproxTabl1>();
    // The input cycles through 0, 1, 2 and the output stays below −10, so each relative error is
    // divided by a negative reference.
    for (int s = 1; s <= 20; ++s) {
        (*x)[s] = s % 3;
        (*y)[s] = -10.0 - s - 0.1 * (s % 4);
    }
    NumVector num{}, den{};
    double arrErr = 0;
    // Input order 0, output order 1, over samples 1 to 20.
    ASSERT_EQ(DifferenceEquationOfArrays(*x, *y, 0, 1, 20, K, num, den, arrErr), TFitStatus::Done);
    EXPECT_LT(arrErr, 0);
    MemoryGrid g;
    TApproxTable d;
    d.BindDataGrid(g);
    std::vector<std::vector<double>> data;
    for (int s = 1; s <= 20; ++s)
        data.push_back({(*x)[s], (*y)[s]});
    g.Fill(data);
    d.ClickMode = 3;
    d.CurrentClass = 1;
    g.click(1, 1);
    d.CurrentClass = 2;
    g.click(2, 1);
    ASSERT_EQ(d.IdentifyDifferenceEquation(0, 1, false, 1), TFitStatus::Done);
    // The table's mean error equals the array error with its sign dropped, since arrErr is
    // negative here.
    EXPECT_NEAR(d.MeanError, -arrErr, 1e-9);
}

TEST_F(ApproxTest, ImpossibleRegressionsStoreNothing)
{
    struct Case {
        const char* name;
        std::vector<std::vector<double>> data; // x1 x2 y
        bool withOffset;
        std::vector<std::string> lines;        // expected in the report
    };
    // The cases are: two equal input columns, reported by their column numbers; x2 = 2*x1 with a
    // free term; two rows for two inputs and a free term; and an all-zero input.
    const Case cases[] = {
        {"twin columns", {{1, 1, 2}, {2, 2, 3}, {3, 3, 7}, {4, 4, 9}}, false,
         {"Значения колонок 1 и 2 сильно коррелируют!", kImpossible}},
        {"proportional columns", {{1, 2, 2}, {2, 4, 3}, {3, 6, 7}, {4, 8, 9}}, true, {kImpossible}},
        {"too few rows", {{1, 2, 2}, {2, 1, 3}}, true, {kImpossible}},
        {"a zero column", {{1, 0, 2}, {2, 0, 3}, {3, 0, 5}}, false, {kImpossible}},
    };
    for (const auto& c : cases) {
        MemoryGrid g;
        MemoryReport r;
        TApproxTable t;
        t.BindDataGrid(g);
        t.BindReport(r);
        g.Fill(c.data);
        t.ClickMode = 3;
        t.CurrentClass = 1;
        g.click(1, 1);
        g.click(2, 1);
        t.CurrentClass = 2;
        g.click(3, 1);
        // A sentinel coefficient proves that a refused fit leaves the stored vector unchanged.
        t.Coefficients.setLength(1);
        t.Coefficients[1] = 42;
        EXPECT_EQ(t.LinearRegression(c.withOffset), TFitStatus::Impossible) << c.name;
        for (const auto& line : c.lines)
            EXPECT_TRUE(r.Has(line)) << c.name << ": " << line;
        EXPECT_EQ(r.lines.back(), kImpossible) << c.name;
        EXPECT_EQ(t.Coefficients.length(), 1) << c.name;
        EXPECT_EQ(t.Coefficients[1], 42) << c.name;
    }
}

TEST_F(ApproxTest, RegressionNeedsAnOutputColumn)
{
    TApproxTable t;
    t.BindDataGrid(grid);
    t.BindReport(report);
    grid.Fill({{1, 2, 3}, {2, 3, 5}, {4, 1, 3}, {5, 5, 9}});
    mark(t, 1, {1, 2}); // two inputs, no output: the row numbers are never read as y
    EXPECT_EQ(t.LinearRegression(true), TFitStatus::NotMarked);
    EXPECT_EQ(report.lines.back(), FitStatusText(TFitStatus::NotMarked));
    t.ClearClasses();
    mark(t, 2, {3});
    // Only the output is marked, which is one entry and no input.
    EXPECT_EQ(t.LinearRegression(true), TFitStatus::NotMarked); // one entry only
}

TEST_F(ApproxTest, CorrelationsOfProportionalInputs)
{
    TApproxTable t;
    t.BindDataGrid(grid);
    t.BindResultGrid(results);
    // x2 = 2*x1, so the inputs correlate exactly.
    grid.Fill({{1, 2, 1}, {2, 4, 3}, {3, 6, 2}, {5, 10, 6}});
    mark(t, 1, {1, 2});
    mark(t, 2, {3});
    t.LinearRegression(true); // impossible, but it sets the rows and columns
    t.CorrelationAnalysis();
    EXPECT_NEAR(t.Correlations(1, 2), 1, 1e-12);
    EXPECT_NEAR(t.Correlations(2, 1), 1, 1e-12);
    EXPECT_NEAR(t.OutputCorrelations[1], t.OutputCorrelations[2], 1e-12);
    // The result grid has heading row 0, one row per input and a row for y; labels are x1 at (0,1)
    // and y at (3,0).
    EXPECT_EQ(results.RowCount(), 4);
    EXPECT_EQ(results.Cell(1, 1), "1");
    // The diagonal cell reads "1", while the off-diagonal 1 is written with four decimals in a
    // padded field.
    EXPECT_EQ(results.Cell(1, 2), "  1.0000");
    EXPECT_EQ(results.Cell(0, 1), "x1");
    EXPECT_EQ(results.Cell(3, 0), "y");
    EXPECT_EQ(results.Cell(3, 3), "1");
    EXPECT_EQ(results.draw(0, 2).Background, 0xD0D0D0u);
    EXPECT_EQ(results.draw(1, 2).Text, "  1.0000");
}

// ---- difference equations ----

TEST_F(ApproxTest, FirstOrderLagIsIdentified)
{
    TApproxTable t;
    t.BindDataGrid(grid);
    t.BindReport(report);
    t.LoadFile(kFixtures + "step.dat");
    // The data start at row 2, the output is column 3 and the input is column 2.
    t.ClickMode = 2;
    grid.click(1, 2);
    mark(t, 2, {3});
    mark(t, 1, {2});

    // Arguments are input order 0, output order 1, no free term. Coefficients[1] is the y[i-1]
    // factor and Coefficients[2] is b0. ArxDen holds the negated output factor and ArxNum holds
    // b0. The static gain is 0.5 / (1 − 0.5) = 1, which matches ContNum[0] over ContDen[0].
    ASSERT_EQ(t.IdentifyDifferenceEquation(0, 1, false, 1), TFitStatus::Done);
    EXPECT_EQ(t.CoefficientCount, 2);
    EXPECT_NEAR(t.Coefficients[1], 0.5, 1e-12);
    EXPECT_NEAR(t.Coefficients[2], 0.5, 1e-12);
    EXPECT_NEAR(t.ArxDen[1], -0.5, 1e-12);
    EXPECT_NEAR(t.ArxNum[0], 0.5, 1e-12);
    EXPECT_NEAR(t.MeanError, 0, 1e-9);
    EXPECT_TRUE(report.Has("Вид разностного уравнения:"));
    EXPECT_TRUE(report.Has("y[i] = 0.5*y[i-1] + 0.5*x[i-0]"));
    EXPECT_TRUE(report.Has("Входные параметры берутся из колонки: 2, выходные - из колонки 3"));
    EXPECT_TRUE(report.Has("Степень по Х: 0. Степень по Y: 1"));
    EXPECT_NEAR(t.ContNum[0], 1, 1e-12);
    EXPECT_NEAR(t.ContDen[0], 1, 1e-12);
    EXPECT_NEAR(t.ContDen[1], 1, 1e-12);
    report.Clear();
    // TransferFunctionText writes three lines: a first line the test does not check, then the
    // numerator and the denominator.
    t.TransferFunctionText();
    ASSERT_EQ(report.lines.size(), 3u);
    EXPECT_EQ(report.lines[1], "Числитель:   1");
    EXPECT_EQ(report.lines[2], "Знаменатель: 1*s^1 + 1");

    // The system's decimal separator is used for the equation's numbers.
    runtime().decimalSep = ',';
    report.Clear();
    t.DifferenceEquationText();
    EXPECT_EQ(report.lines[1], "y[i] = 0,5*y[i-1] + 0,5*x[i-0]");
}

TEST_F(ApproxTest, AStaticGainHasNoOutputTermInItsEquation)
{
    // With no output order the first coefficient is b0: writing it as the
    // factor of y[i-1] would name a term the model does not have.
    TApproxTable t;
    t.BindDataGrid(grid);
    t.BindReport(report);
    std::vector<std::vector<double>> data;
    // Eight rows on y = 2x, so both orders at 0 give a single coefficient, b0 = 2.
    for (int r = 1; r <= 8; ++r)
        data.push_back({static_cast<double>(r), 2.0 * r});
    grid.Fill(data);
    mark(t, 1, {1});
    mark(t, 2, {2});
    ASSERT_EQ(t.IdentifyDifferenceEquation(0, 0, false, 1), TFitStatus::Done);
    EXPECT_NEAR(t.Coefficients[1], 2, 1e-12);
    report.Clear();
    t.DifferenceEquationText();
    ASSERT_EQ(report.lines.size(), 2u);
    EXPECT_EQ(report.lines[1], "y[i] = 2*x[i-0]");
}

TEST_F(ApproxTest, FreeTermGivesTheSteadyOffset)
{
    TApproxTable t;
    t.BindDataGrid(grid);
    t.BindReport(report);
    t.LoadFile(kFixtures + "offset.txt");
    mark(t, 1, {1});
    mark(t, 2, {2});
    // With the free term there are three coefficients: the y[i-1] factor, b0 and, last, the free
    // term. ModelOffset holds the separate steady offset, which TransferFunctionText prints as the
    // report's last line.
    ASSERT_EQ(t.IdentifyDifferenceEquation(0, 1, true, 1), TFitStatus::Done);
    EXPECT_EQ(t.CoefficientCount, 3);
    EXPECT_NEAR(t.Coefficients[3], 1, 1e-10);
    EXPECT_NEAR(t.ModelOffset, 2, 1e-10);
    report.Clear();
    t.TransferFunctionText();
    EXPECT_EQ(report.lines.back(), "Смещение: 2");
}

TEST_F(ApproxTest, EquationsReadTheirRowsFromTheOrders)
{
    TApproxTable t;
    t.BindDataGrid(grid);
    std::vector<std::vector<double>> data;
    for (int r = 1; r <= 12; ++r)
        data.push_back({100.0 + r, 200.0 + r});
    grid.Fill(data);
    mark(t, 1, {1});
    mark(t, 2, {2});
    // Trace: with DataRow 3 and largest order 2, sample 1 maps to grid row 5. Its target is y at
    // row 5, 205. Its regressors are y[i-1] = 204, then x at rows 5, 4 and 3: 105, 104 and 103. No
    // lag reaches above DataRow.
    t.DataRow = 3;
    t.XOrder = 2;
    t.YOrder = 1;
    EXPECT_EQ(t.TargetValue(1), 205);
    EXPECT_EQ(t.RegressorValue(1, 1), 204);
    EXPECT_EQ(t.RegressorValue(1, 2), 105);
    EXPECT_EQ(t.RegressorValue(1, 3), 104);
    EXPECT_EQ(t.RegressorValue(1, 4), 103);
}

TEST_F(ApproxTest, IdentificationRefusals)
{
    struct Case {
        const char* name;
        std::vector<std::pair<std::uint8_t, int>> marks; // class, column
        int rows, m, n;
        TFitStatus status;
    };
    const Case cases[] = {
        {"two inputs", {{1, 1}, {1, 2}, {2, 3}}, 10, 0, 1, TFitStatus::NotMarked},
        {"no input", {{2, 3}}, 10, 0, 1, TFitStatus::NotMarked},
        {"too few rows", {{1, 1}, {2, 3}}, 4, 2, 2, TFitStatus::Impossible},
        {"orders too high", {{1, 1}, {2, 3}}, 10, 50, 50, TFitStatus::TooLarge},
        {"negative order", {{1, 1}, {2, 3}}, 10, -1, 1, TFitStatus::TooLarge},
        {"output all zero", {{1, 2}, {2, 4}}, 10, 0, 1, TFitStatus::Impossible},
    };
    for (const auto& c : cases) {
        MemoryGrid g;
        MemoryReport r;
        TApproxTable t;
        t.BindDataGrid(g);
        t.BindReport(r);
        std::vector<std::vector<double>> data;
        for (int i = 1; i <= c.rows; ++i)
            data.push_back({static_cast<double>(i % 3), 1.0, std::sin(i), 0.0});
        g.Fill(data);
        t.ClickMode = 3;
        for (const auto& [cls, col] : c.marks) {
            t.CurrentClass = cls;
            g.click(col, 1);
        }
        EXPECT_EQ(t.IdentifyDifferenceEquation(c.m, c.n, false, 1), c.status) << c.name;
        // Only cases with both an input and an output marked have their report line compared.
        if (c.marks.size() > 1) {
            ASSERT_FALSE(r.lines.empty()) << c.name;
            const std::string expected = c.status == TFitStatus::NotMarked
                                             ? "Для идентификации отметьте одну входную и одну выходную колонку"
                                             : FitStatusText(c.status);
            EXPECT_EQ(r.lines.back(), expected) << c.name;
        }
        EXPECT_EQ(t.Coefficients.length(), 0) << c.name;
    }
}

// ---- array forms ----

TEST_F(ApproxTest, ArrayFitsAndTheirLimits)
{
    auto X = std::make_unique<TApproxTabl2>();
    auto Y = std::make_unique<TApproxTabl1>();
    // Y follows 1.5*X1 − 2*X2 + 0.25*X3 + 7 exactly, so the fit with the free term has zero error
    // and the fit without it does not.
    for (int r = 1; r <= 30; ++r) {
        (*X)[r][1] = r;
        (*X)[r][2] = std::cos(r);
        (*X)[r][3] = r % 4;
        (*Y)[r] = 1.5 * r - 2 * std::cos(r) + 0.25 * (r % 4) + 7;
    }
    uMatrix::vector K;
    double free = 0, err = -1;
    ASSERT_EQ(LeastSquaresWithFreeTerm(*X, *Y, 30, 3, K, free, err), TFitStatus::Done);
    EXPECT_NEAR(K[1], 1.5, 1e-9);
    EXPECT_NEAR(K[2], -2, 1e-9);
    EXPECT_NEAR(K[3], 0.25, 1e-9);
    EXPECT_NEAR(free, 7, 1e-9);
    EXPECT_NEAR(err, 0, 1e-9);
    ASSERT_EQ(LeastSquares(*X, *Y, 30, 3, K, err), TFitStatus::Done);
    EXPECT_GT(err, 0);

    K.setLength(0);
    // Trace of the limits: 501 rows, 101 inputs, or 100 inputs with the free term are too large.
    // Two rows for three inputs is impossible.
    EXPECT_EQ(LeastSquares(*X, *Y, 501, 3, K, err), TFitStatus::TooLarge);
    EXPECT_EQ(LeastSquares(*X, *Y, 30, 101, K, err), TFitStatus::TooLarge);
    EXPECT_EQ(LeastSquaresWithFreeTerm(*X, *Y, 30, 100, K, free, err), TFitStatus::TooLarge);
    EXPECT_EQ(LeastSquares(*X, *Y, 2, 3, K, err), TFitStatus::Impossible);
    // Column 3 becomes twice column 1, so the fit is impossible and K stays empty.
    for (int r = 1; r <= 30; ++r)
        (*X)[r][3] = 2 * (*X)[r][1];
    EXPECT_EQ(LeastSquares(*X, *Y, 30, 3, K, err), TFitStatus::Impossible);
    EXPECT_EQ(K.length(), 0);
    EXPECT_EQ(FitStatusText(TFitStatus::Impossible), kImpossible);

    uMatrix::matrica C;
    uMatrix::vector rr;
    CorrelationOfArrays(*X, *Y, 30, 3, C, rr);
    EXPECT_NEAR(C(1, 3), 1, 1e-12);
    // With zero inputs, the correlation matrix comes back with no rows.
    CorrelationOfArrays(*X, *Y, 30, 0, C, rr);
    EXPECT_EQ(C.rows(), 0);
}

TEST_F(ApproxTest, DifferenceEquationOverArrays)
{
    TApproxTabl1 x{}, y{};
    for (int s = 1; s <= 40; ++s) {
        // The input is zero for the first four samples; y[0] is zero because the arrays are
        // value-initialized.
        x[s] = s < 5 ? 0 : std::sin(0.3 * s) + 1;
        y[s] = 0.7 * y[s - 1] + 0.2 * x[s] + 0.1 * x[s - 1];
    }
    uMatrix::vector K;
    NumVector num{}, den{};
    double err = -1;
    // With orders 1 and 1 there are three coefficients: den[1] is the negated y[s-1] factor, and
    // num holds the x[s] and x[s-1] factors.
    ASSERT_EQ(DifferenceEquationOfArrays(x, y, 1, 1, 40, K, num, den, err), TFitStatus::Done);
    EXPECT_EQ(K.length(), 3);
    EXPECT_NEAR(den[1], -0.7, 1e-9);
    EXPECT_NEAR(num[0], 0.2, 1e-9);
    EXPECT_NEAR(num[1], 0.1, 1e-9);
    EXPECT_NEAR(err, 0, 1e-7);
    // 501 samples is too large; 3 samples cannot support three coefficients.
    EXPECT_EQ(DifferenceEquationOfArrays(x, y, 1, 1, 501, K, num, den, err), TFitStatus::TooLarge);
    EXPECT_EQ(DifferenceEquationOfArrays(x, y, 1, 1, 3, K, num, den, err), TFitStatus::Impossible);
}

// ---- ill-conditioned fits ----

namespace {

// Rows of numbers written to a data file as the shortest texts that read
// back to the same doubles, and loaded into the grid as a user loads them.
void loadRows(TApproxTable& t, const std::vector<std::vector<double>>& data)
{
    // A per-process directory is used. The inner block closes the stream, so the file is complete
    // before LoadFile reads it. The file can go once loaded, because the grid then holds the
    // values.
    const auto dir = std::filesystem::temp_directory_path() / ("approx_ill_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string name = (dir / "data.dat").string();
    {
        std::ofstream out(name);
        for (const auto& row : data) {
            for (double v : row)
                out << FloatToValueText(v) << '\t';
            out << '\n';
        }
    }
    t.LoadFile(name);
    std::filesystem::remove_all(dir);
}

} // namespace

// Nearby columns square their conditioning in the normal equations, which
// lost every digit; the fits give the answer the data were made from.
TEST_F(ApproxTest, IllConditionedFitsGiveTheirExactAnswers)
{
    // The separator is pinned so the written value texts and the loader agree for this test.
    runtime().decimalSep = '.';
    {
        // An 8th-order plant with poles 0.8, 0.82, ..., 0.94 and a static
        // gain of 2, noise-free, fitted with its own orders (before: a
        // static gain of 6e-6 and coefficients off by 41, reported Done).
        std::vector<double> den{1}; // 1 - a1/z - ... - a8/z^8
        // Each pass multiplies the polynomial by (1 − p/z); the first pass turns {1} into {1,
        // −0.8}.
        for (int k = 0; k < 8; ++k) {
            const double p = 0.8 + 0.02 * k;
            std::vector<double> d(den.size() + 1, 0.0);
            for (std::size_t j = 0; j < den.size(); ++j) {
                d[j] += den[j];
                d[j + 1] -= p * den[j];
            }
            den = d;
        }
        // sum is the denominator at z = 1. Eight equal b's sum to 2*sum, so the static gain 8b/sum
        // is 2.
        double sum = 0;
        for (double d : den)
            sum += d;
        const double b = 2 * sum / 8; // b0 = ... = b7
        std::vector<double> x(301, 0.0), y(301, 0.0);
        std::vector<std::vector<double>> data;
        for (int i = 1; i <= 300; ++i) {
            x[static_cast<std::size_t>(i)] = std::sin(0.37 * i * i);
            double v = 0;
            // Samples before i = 1 count as zero, which the bounds in both loops enforce.
            for (int j = 0; j < 8 && i - j >= 1; ++j)
                v += b * x[static_cast<std::size_t>(i - j)];
            for (int k = 1; k <= 8 && i - k >= 1; ++k)
                v -= den[static_cast<std::size_t>(k)] * y[static_cast<std::size_t>(i - k)];
            y[static_cast<std::size_t>(i)] = v;
            data.push_back({x[static_cast<std::size_t>(i)], v});
        }
        TApproxTable t;
        t.BindDataGrid(grid);
        loadRows(t, data);
        mark(t, 1, {1});
        mark(t, 2, {2});
        // Input order 7 and output order 8. Coefficients 1..8 are the output factors, −den[k], and
        // 9..16 are b0..b7.
        ASSERT_EQ(t.IdentifyDifferenceEquation(7, 8, false, 1), TFitStatus::Done);
        double a = 0, bs = 0;
        for (int k = 1; k <= 8; ++k) {
            EXPECT_NEAR(t.Coefficients[k], -den[static_cast<std::size_t>(k)], 1e-6) << "a" << k;
            a += t.Coefficients[k];
        }
        for (int j = 0; j <= 7; ++j) {
            EXPECT_NEAR(t.Coefficients[9 + j], b, 1e-6) << "b" << j;
            bs += t.Coefficients[9 + j];
        }
        // The static gain is sum(b) / (1 − sum(a)), which should come back as 2.
        EXPECT_NEAR(bs / (1 - a), 2, 1e-6);
        EXPECT_NEAR(t.ContNum[0], 2, 1e-6); // the continuous model's static gain
        EXPECT_LT(t.MeanError, 1e-6);
    }
    {
        // Two inputs near 1e5 with a free term: y = 1.5 x1 - 0.5 x2 + 3
        // (before: a free term of 0.51).
        std::vector<std::vector<double>> data;
        for (int r = 1; r <= 40; ++r) {
            // Both inputs stay within 1 of 1e5, so they are nearly collinear with the constant
            // column the free term adds.
            const double x1 = 1e5 + std::sin(r), x2 = 1e5 + 0.5 * std::cos(1.7 * r);
            data.push_back({x1, x2, 1.5 * x1 - 0.5 * x2 + 3});
        }
        TApproxTable t;
        t.BindDataGrid(grid);
        loadRows(t, data);
        mark(t, 1, {1, 2});
        mark(t, 2, {3});
        ASSERT_EQ(t.LinearRegression(true), TFitStatus::Done);
        EXPECT_NEAR(t.Coefficients[1], 1.5, 1e-9);
        EXPECT_NEAR(t.Coefficients[2], -0.5, 1e-9);
        EXPECT_NEAR(t.ModelOffset, 3, 1e-6);
    }
}
