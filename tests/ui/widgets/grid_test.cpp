// The component grid's editors: which cell opens which editor, what choosing
// in a list and Enter in the edit write back, and when they stay open.
#include "ui/gui_app.h"

#include "core/mcCreate.h"
#include "ui/widgets/StringGridBox.h"

#include <QHeaderView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace mivo::test {
namespace {

// Row 0 holds the headings "H0".."H4", and body cells read "col.row", so cell (2, 1) starts as
// "2.1".
class Grid : public ::testing::Test {
protected:
    void SetUp() override
    {
        guiApp();
        grid = std::make_unique<TStringGridComponents>();
        grid->resize(600, 200);
        grid->SetColCount(5);
        grid->SetRowCount(4);
        for (int c = 0; c < 5; ++c)
            grid->SetCell(c, 0, QString("H%1").arg(c));
        for (int r = 1; r < 4; ++r)
            for (int c = 0; c < 5; ++c)
                grid->SetCell(c, r, QString("%1.%2").arg(c).arg(r));
        grid->show();
        QCoreApplication::processEvents();
    }

    // Makes the cell current, as a click does; the editor opened or null.
    QWidget* select(int col, int row)
    {
        // Grid row 0 is the heading, so grid row r is view row r-1; row 1 maps to the first view
        // row.
        grid->setCurrentCell(row - 1, col);
        QCoreApplication::processEvents();
        // indexWidget gives the editor placed on that cell, or null when none was opened.
        return grid->indexWidget(grid->model()->index(row - 1, col));
    }

    std::unique_ptr<TStringGridComponents> grid;
};

TEST_F(Grid, CellsOpenTheEditorOfTheirBindingCellFirstThenColumnThenRow)
{
    // Cell (3,3) is bound both by column 3 and as a cell, and shows "c", so a cell binding wins
    // over a column binding; (0,2) falls to the row binding, and (2,3) has none.
    TStringBox* colBox = grid->AddColumnsCombobox({3}, {"a", "b"});
    grid->AddRowsCombobox({2}, {"r"});
    grid->AddCellsCombobox({{3, 3}}, {"c"});
    ASSERT_TRUE(grid->AddColumnsEdit({1}));

    struct Case {
        int col, row;
        const char* kind; // "box:<first item>", "edit" or "none"
    } cases[] = {{3, 1, "box:a"}, {3, 3, "box:c"}, {0, 2, "box:r"}, {1, 1, "edit"}, {0, 1, "none"}, {2, 3, "none"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.col) + "," + std::to_string(c.row));
        // Clearing the current cell first makes select a real change, even when the same cell is
        // picked twice in a row.
        grid->setCurrentCell(-1, -1);
        QWidget* w = select(c.col, c.row);
        const std::string kind(c.kind);
        if (kind == "none") {
            EXPECT_EQ(w, nullptr);
            continue;
        }
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(grid->CurCol, c.col);
        EXPECT_EQ(grid->CurRow, c.row);
        if (kind == "edit") {
            EXPECT_EQ(w, grid->Edit());
            EXPECT_EQ(grid->Edit()->text(), grid->Cell(c.col, c.row));
        } else {
            auto* box = qobject_cast<TStringBox*>(w);
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->itemText(0).toStdString(), kind.substr(4));
        }
    }
    // Binding column 3 again keeps only the later list.
    TStringBox* second = grid->AddColumnsCombobox({3}, {"x"});
    EXPECT_NE(second, colBox);
    // BindingAt(3,1) now returns the newer box, while the earlier pointer colBox stays distinct
    // from it.
    EXPECT_EQ(grid->BindingAt(3, 1)->Box, second);
}

TEST_F(Grid, NoEditorOpensWithoutComponentRowsOrOnACellNotWhollyInSight)
{
    grid->AddColumnsEdit({1, 4});
    // With component mode off, even a bound column opens nothing.
    grid->CellsComponentMode = false;
    EXPECT_EQ(select(1, 1), nullptr);
    grid->CellsComponentMode = true;
    // Widened to 500 the column can't fit in a 600-wide viewport after columns 0 to 3, so
    // CellFullyVisible is false and no editor opens.
    grid->setColumnWidth(4, 500); // column 4 runs past the right edge
    grid->setCurrentCell(-1, -1);
    EXPECT_FALSE(grid->CellFullyVisible(4, 1));
    EXPECT_EQ(select(4, 1), nullptr);
    EXPECT_EQ(grid->currentColumn(), 4) << "the grid still selects the cell";
}

TEST_F(Grid, ChoosingAnItemWritesItAndChoosingThePreselectedOneWritesNothing)
{
    // The cell already holds "b", so the list opens at index 1.
    grid->SetCell(3, 1, "b");
    TStringBox* box = grid->AddColumnsCombobox({3}, {"a", "b", "c"});
    int exits = 0;
    grid->OnExitCombobox = [&](TStringGridComponents*, int, int, TStringBox*) { ++exits; };
    ASSERT_EQ(select(3, 1), box);
    EXPECT_EQ(box->currentIndex(), 1) << "the cell's text is preselected";
    // Emitting activated directly stands for a user's choice in the open list.
    emit box->activated(1);
    EXPECT_EQ(grid->Cell(3, 1), "b");
    // Choosing the item already shown writes nothing new, counts as leaving (one OnExitCombobox
    // call) and clears CurBox.
    EXPECT_EQ(exits, 1) << "the same item counts as leaving";
    EXPECT_EQ(grid->CurBox, nullptr);

    grid->setCurrentCell(-1, -1);
    ASSERT_EQ(select(3, 1), box);
    box->setCurrentIndex(2);
    emit box->activated(2);
    EXPECT_EQ(grid->Cell(3, 1), "c");
    // A different item, "c", is written and the list hides, yet OnExitCombobox isn't called, so
    // exits stays 1 and CurCol goes back to -1.
    EXPECT_EQ(exits, 1) << "a choice closes without leaving";
    EXPECT_EQ(grid->CurCol, -1);
    EXPECT_FALSE(box->isVisible());

    // The owner's handler replaces the write and may keep the list open.
    grid->OnChangeCloseCombobox = [](TStringGridComponents* g, int col, int row, TStringBox* b, bool& close) {
        g->SetCell(col, row, "<" + b->currentText() + ">");
        close = false;
    };
    grid->setCurrentCell(-1, -1);
    ASSERT_EQ(select(3, 1), box);
    box->setCurrentIndex(0);
    emit box->activated(0);
    EXPECT_EQ(grid->Cell(3, 1), "<a>");
    // The handler wrote "<a>" in place of the plain text and set close to false, so CurBox still
    // holds the list.
    EXPECT_EQ(grid->CurBox, box);
}

TEST_F(Grid, EnterWritesAChangedTextAndPassesAnUnchangedOneOn)
{
    grid->AddColumnsEdit({2});
    QString keys;
    // Every key that the edit passes on is appended here; after an unchanged Enter this is exactly
    // "\r".
    grid->OnKeyPressEdit = [&](TStringGridComponents*, QChar& c) { keys.append(c); };
    bool keepOpen = false;
    // The handler sees the old cell text, may rewrite the new text (trimmed here) and decides
    // through close whether the edit stays open.
    grid->OnWriteEdit = [&](TStringGridComponents*, int, int, TStringEdit*, const QString& cell, QString& text,
                            bool& close) {
        EXPECT_EQ(cell, "2.1");
        text = text.trimmed();
        close = !keepOpen;
    };
    TStringEdit* edit = grid->Edit();

    ASSERT_EQ(select(2, 1), edit);
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(grid->Cell(2, 1), "2.1");
    EXPECT_EQ(keys, QString("\r")) << "unchanged: nothing written, the key goes on";
    EXPECT_EQ(grid->CurRow, -1) << "and the editing ends all the same";
    EXPECT_FALSE(edit->isVisible());

    keepOpen = true;
    grid->setCurrentCell(-1, -1);
    ASSERT_EQ(select(2, 1), edit);
    edit->setText(" 7,5 ");
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(grid->Cell(2, 1), "7,5");
    // The cell gets the trimmed "7,5" while ShownText keeps the raw " 7,5 " still shown in the
    // open edit.
    EXPECT_EQ(edit->ShownText, " 7,5 ");
    EXPECT_EQ(grid->CurRow, 1) << "the handler kept the edit open";

    keepOpen = false;
    edit->setText("8");
    // Without a write handler the text goes in as typed and the edit closes.
    grid->OnWriteEdit = nullptr;
    QTest::keyClick(edit, Qt::Key_Return);
    EXPECT_EQ(grid->Cell(2, 1), "8");
    EXPECT_EQ(grid->CurRow, -1);

    // Escape leaves without writing.
    int exits = 0;
    // Escape leaves without writing: cell (2,2) keeps "2.2", and OnExitEdit runs once.
    grid->OnExitEdit = [&](TStringGridComponents*, int, int, TStringEdit*) { ++exits; };
    grid->setCurrentCell(-1, -1);
    ASSERT_EQ(select(2, 2), edit);
    edit->setText("9");
    QTest::keyClick(edit, Qt::Key_Escape);
    EXPECT_EQ(grid->Cell(2, 2), "2.2");
    EXPECT_EQ(exits, 1);
}

TEST_F(Grid, KeyFiltersKeepNumbersAndTurnBothSeparatorsIntoTheLocalOne)
{
    grid->AddColumnsEdit({2});
    TStringEdit* edit = grid->Edit();
    // Cases: with '.' as separator a typed ',' becomes '.' and the 'x' is dropped; with ',' the
    // float filter drops "-" and turns '.' into ','; the integer filter keeps the leading "-" but
    // drops 'a' and ','.
    struct Case {
        TKeyCheckEvent filter;
        char sep;
        const char* typed;
        const char* result;
    } cases[] = {{FloatKeyFilter, '.', "1,5x.2", "1.5.2"},
                 {FloatKeyFilter, ',', "-1.5", "1,5"},
                 {IntegerKeyFilter, '.', "-12a,3", "-123"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // decimalSep is shared runtime state, so it is set back to '.' after the loop for the
        // tests that follow.
        runtime().decimalSep = c.sep;
        grid->OnKeyPressEdit = c.filter;
        grid->setCurrentCell(-1, -1);
        ASSERT_EQ(select(2, 1), edit);
        edit->clear();
        QTest::keyClicks(edit, c.typed);
        EXPECT_EQ(edit->text().toStdString(), c.result);
        QTest::keyClick(edit, Qt::Key_Escape);
    }
    runtime().decimalSep = '.';
}

TEST_F(Grid, RowsCarryTheirComponentsAndRowZeroIsTheHeading)
{
    int a = 0;
    grid->SetRowObject(2, &a);
    EXPECT_EQ(grid->RowObject(2), &a);
    EXPECT_EQ(grid->RowObject(1), nullptr);
    // Both a row with no object (1) and a row past the end (9) give null.
    EXPECT_EQ(grid->RowObject(9), nullptr);
    // Cell row 0 reads from the horizontal header, the same text the model reports.
    EXPECT_EQ(grid->Cell(1, 0), "H1");
    EXPECT_EQ(grid->model()->headerData(1, Qt::Horizontal).toString(), "H1");
    EXPECT_EQ(grid->RowCount(), 4);
}

} // namespace
} // namespace mivo::test
