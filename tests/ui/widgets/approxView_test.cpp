// The identification data table shown and marked on Qt widgets, offscreen.
#include "calc/uapprox.h"
#include "ui/widgets/ApproxTableView.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTableWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace mivo::test {
namespace {

// QApplication keeps a reference to argc and the argv pointer for its whole life, so both live at
// namespace scope and not on SetUpTestSuite's stack.
int argc = 1;
char arg0[] = "approx_view_test";
char* argv[] = {arg0, nullptr};

const std::string kFixtures = std::string(MIVO_FIXTURES_DIR) + "/analysis/";

class ApproxViewTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The offscreen platform is used unless the caller chose one, so the suite runs without a
        // display.
        if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // Only one QApplication may exist in a process; it is made once, never deleted, and reused
        // by any later suite.
        if (!QApplication::instance())
            new QApplication(argc, argv);
    }

    // A click on a cell as the mouse makes it.
    void click(int col, int row)
    {
        // The helper takes column first, but the model index is (row, column), so the arguments
        // are swapped here.
        const QRect r = table.visualRect(table.model()->index(row, col));
        QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, r.center());
    }

    QTableWidget table;
    QPlainTextEdit memo;
};

TEST_F(ApproxViewTest, LoadMarkAndRegressThroughTheWidgets)
{
    table.resize(600, 400);
    table.show();
    // The widgets are reached only through these wrappers bound to t, so the row and column counts
    // and the "x1" header below show what LoadFile wrote through the grid.
    TQtApproxGrid grid(&table);
    TQtApproxReport report(&memo);
    TApproxTable t;
    t.BindDataGrid(grid);
    t.BindReport(report);
    t.LoadFile(kFixtures + "regression.txt");
    ASSERT_TRUE(t.Loaded);
    EXPECT_EQ(table.rowCount(), 9);
    EXPECT_EQ(table.columnCount(), 4);
    EXPECT_EQ(table.item(1, 1)->text(), "x1");

    // Each click is read under the ClickMode and CurrentClass set just before it; CurrentClass
    // changes to 2 between column 2 and column 3.
    t.ClickMode = 1;
    click(1, 1);
    t.ClickMode = 2;
    click(1, 2);
    t.ClickMode = 3;
    t.CurrentClass = 1;
    click(1, 1);
    click(2, 1);
    t.CurrentClass = 2;
    click(3, 1);
    t.ClickMode = 0;
    grid.Repaint();
    // Marked columns are painted apart from unmarked cells.
    EXPECT_NE(table.item(3, 1)->background().color(), table.item(3, 0)->background().color());

    // The "K[1] = 2" text reaches the memo only through the bound report, and Clear empties that
    // same memo.
    ASSERT_EQ(t.LinearRegression(true), TFitStatus::Done);
    EXPECT_NEAR(t.Coefficients[1], 2, 1e-12);
    EXPECT_TRUE(memo.toPlainText().contains("K[1] = 2"));
    report.Clear();
    EXPECT_TRUE(memo.toPlainText().isEmpty());
}

} // namespace
} // namespace mivo::test
