/*
 * Tests the attribute-table loader TAttrEditor and the grid helpers. Each test writes ini text
 * into its own scratch folder, loads it into a fresh table, and checks the cells, counts, flag
 * letters, display mode and column widths that result. Parameter lines are split at '|' into four
 * cells. Comment lines, control lines and empty lines are skipped, and control lines set the
 * display mode and the column widths. The fixture resets the runtime before and after each test,
 * so a message sink or a shared table set by one test does not reach the next.
 */
#include "core/sortgrid.h"

#include "core/mcCreate.h"
#include "core/mcError.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

using namespace mivo;
namespace fs = std::filesystem;

namespace {

// A scratch folder per test, removed afterwards.
class TempDir {
public:
    // The folder name joins suite, test and process id so separate tests and parallel runs never
    // share a folder; remove_all first clears anything left by an earlier run that stopped before
    // its destructor.
    TempDir()
    {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = fs::temp_directory_path() /
                ("mivo_sortgrid_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                 std::to_string(::getpid()));
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    // Removes the whole tree, including folders a test makes inside it such as folder.ini.
    ~TempDir() { fs::remove_all(path_); }
    // Binary mode writes the text byte for byte, so a "\r" in a CRLF case reaches the loader
    // unchanged; an existing file is overwritten, which lets each case reuse "t.ini".
    std::string write(const std::string& name, const std::string& text) const
    {
        const fs::path p = path_ / name;
        std::ofstream(p, std::ios::binary) << text;
        return p.string();
    }
    // With the default name this gives the folder itself, as LoadParamTables and the expected
    // messages need.
    std::string path(const std::string& name = "") const { return (path_ / name).string(); }

private:
    fs::path path_;
};

// Cell takes the column first and the row second; this reads the four cells of row r.
std::vector<std::string> row(const TAttrEditor& t, int r)
{
    return {t.Cell(0, r), t.Cell(1, r), t.Cell(2, r), t.Cell(3, r)};
}

// A negative mode keeps whatever Init sets; with that default the column widths stay untouched, as
// they do for a hidden table.
TAttrEditor loaded(const TempDir& dir, const std::string& text, int mode = -1)
{
    TAttrEditor t;
    t.Init();
    if (mode >= 0)
        t.Mode = static_cast<unsigned char>(mode);
    t.LoadFromFile(dir.write("t.ini", text));
    return t;
}

class SortGrid : public ::testing::Test {
protected:
    // Resetting on both sides drops message sinks and attribute tables installed by a test.
    void SetUp() override { resetRuntime(); }
    void TearDown() override { resetRuntime(); }
    TempDir dir;
};

} // namespace

// kind and access are the first and second letters of the flag field, or ' ' where that letter is
// missing.
struct RowCase {
    const char* what;
    std::string line;
    std::vector<std::string> cells; // columns 0..3 of the parameter row
    char kind;
    char access;
};

// Row 0 is the header, so a single parameter gives ParamCount 1 and RowCount 2.
TEST_F(SortGrid, ParameterRowsAreCutAtSeparators)
{
    // Four named fields plus 150 more make 154 fields; only the first four survive.
    std::string many = "key|title|value|rw";
    for (int i = 0; i < 150; ++i)
        many += "|x" + std::to_string(i);
    // Empty fields are dropped before the cells are filled, so in "key||5|ra" the value 5 moves
    // into the title column and the last cell stays empty; a '-' is dropped only as the last
    // field.
    const RowCase cases[] = {
        {"four fields", "ProcValue|Значение|0|ra", {"ProcValue", "Значение", "0", "ra"}, 'r', 'a'},
        {"empty title shifts the value", "key||5|ra", {"key", "5", "ra", ""}, ' ', ' '},
        {"last field minus is dropped", "key|title|5|-", {"key", "title", "5", ""}, ' ', ' '},
        {"minus before the end is a value", "key|title|-|ra", {"key", "title", "-", "ra"}, 'r', 'a'},
        {"fewer fields leave cells empty", "key|title", {"key", "title", "", ""}, ' ', ' '},
        {"one flag letter", "key|title|1|r", {"key", "title", "1", "r"}, 'r', ' '},
        {"extra fields are cut", "key|title|1|rw|more|-|rest", {"key", "title", "1", "rw"}, 'r', 'w'},
        {"outer separators add no field", "|key|title|1|rw|", {"key", "title", "1", "rw"}, 'r', 'w'},
        {"runs of separators count as one", "key|||title||1|||rw", {"key", "title", "1", "rw"}, 'r', 'w'},
        {"carriage return of a CRLF line", "key|title|1|rw\r", {"key", "title", "1", "rw"}, 'r', 'w'},
        {"a blank is a field", "key|title| |sa", {"key", "title", " ", "sa"}, 's', 'a'},
        {"more than 101 fields", many, {"key", "title", "value", "rw"}, 'r', 'w'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rewrites t.ini and loads it into a fresh table.
        const TAttrEditor t = loaded(dir, c.line + "\n");
        ASSERT_EQ(t.ParamCount, 1);
        ASSERT_EQ(t.RowCount(), 2);
        EXPECT_EQ(t.ColCount(), 4);
        EXPECT_EQ(row(t, 1), c.cells);
        EXPECT_EQ(t.GetKind(1), c.kind);
        EXPECT_EQ(t.GetAccess(1), c.access);
    }
}

// Lines starting with "//", "/", "+++" or "-" and lines holding only empty fields add no row, so
// four rows remain from eleven lines.
TEST_F(SortGrid, CommentsControlLinesAndEmptyLinesAreSkipped)
{
    const TAttrEditor t = loaded(dir,
                                 "// comment|with|fields\n"
                                 "\n"
                                 "a|A|1|rw\n"
                                 "+++n\n"
                                 "|||\n"
                                 "/x\n"
                                 "-\n"
                                 "b|B|2|sa\n"
                                 "   \n"
                                 "c|C|3|rr\n"
                                 "\n\n");
    EXPECT_EQ(t.ParamCount, 4);
    EXPECT_EQ(t.Count(), 4);
    // The header row holds fixed column titles, and its fourth column stays empty.
    EXPECT_EQ(row(t, 0), (std::vector<std::string>{"Параметр", "Название", "Значение", ""}));
    EXPECT_EQ(t.GetParamName(1), "a");
    EXPECT_EQ(t.GetParamName(2), "b");
    // A line of blanks is a parameter row of its own: only empty fields are dropped.
    EXPECT_EQ(t.GetParamName(3), "   ");
    EXPECT_EQ(t.GetParamName(4), "c");
}

// With no parameter lines, the last control line read still becomes ControlLine, here "-+-n" after
// "+++a".
TEST_F(SortGrid, OnlyCommentsAndControlLinesGiveAnEmptyTable)
{
    const TAttrEditor t = loaded(dir, "// nothing here\n+++a\n-+-n\n/|x|y\n");
    EXPECT_EQ(t.ParamCount, 0);
    EXPECT_EQ(t.Count(), 0);
    EXPECT_EQ(t.ControlLine, "-+-n");
    // IndexOf answers 0 when nothing is found, since row 0 is the header; "/|x|y" therefore made
    // no row.
    EXPECT_EQ(t.IndexOf("x"), 0);
    const TAttrEditor empty = loaded(dir, "");
    EXPECT_EQ(empty.ParamCount, 0);
    EXPECT_EQ(empty.Count(), 0);
}

// The fourth letter of a "+++" line picks the mode: n gives 0 and drops rows flagged h and rows
// with a single flag letter, s gives 1 and keeps only access w, a gives 2 and keeps all, h gives 4
// and fixes it. Trace for "+++a\n+++s\n": mode 2, then 1, leaving only w1.
TEST_F(SortGrid, ControlLinesSetTheDisplayMode)
{
    const std::string rows = "w1|t|1|rw\nh1|t|1|rh\na1|t|1|ra\nshort|t|1|r\n";
    struct Case {
        const char* what;
        int startMode;
        std::string controls;
        unsigned char mode;
        std::vector<std::string> names;
    } cases[] = {
        {"hidden table ignores the letter s", 4, "+++s\n", 4, {"w1", "h1", "a1", "short"}},
        {"hidden table ignores the letter n", 4, "+++n\n", 4, {"w1", "h1", "a1", "short"}},
        {"n drops hidden and short rows", 0, "+++n\n", 0, {"w1", "a1"}},
        {"s keeps only w rows", 0, "+++s\n", 1, {"w1"}},
        {"a keeps every row", 0, "+++a\n", 2, {"w1", "h1", "a1", "short"}},
        {"h hides the table for good", 0, "+++h\n+++n\n", 4, {"w1", "h1", "a1", "short"}},
        {"unknown letter keeps the mode", 2, "+++x\n", 2, {"w1", "h1", "a1", "short"}},
        {"short control line keeps the mode", 2, "+++\n", 2, {"w1", "h1", "a1", "short"}},
        {"the last letter wins", 0, "+++a\n+++s\n", 1, {"w1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const TAttrEditor t = loaded(dir, c.controls + rows, c.startMode);
        EXPECT_EQ(t.Mode, c.mode);
        std::vector<std::string> names;
        for (int r = 1; r < t.RowCount(); ++r)
            names.push_back(t.GetParamName(r));
        EXPECT_EQ(names, c.names);
        // Dropped rows leave the table entirely, so ParamCount matches Count.
        EXPECT_EQ(t.ParamCount, t.Count());
        for (const auto& n : c.names)
            EXPECT_GT(t.IndexOf(n), 0) << n;
    }
}

// The first three characters of the control line map to columns 0 to 2: '-' gives width 0 and '+'
// gives 160, which is 2.5 times the default 64.
TEST_F(SortGrid, ControlLineShowsAndHidesColumnsOfAVisibleTable)
{
    TAttrEditor t = loaded(dir, "-+-n\nk|t|1|ra\n", 0);
    EXPECT_EQ(t.ControlLine, "-+-n");
    ASSERT_EQ(t.ColWidths.size(), 4u);
    EXPECT_EQ(t.ColWidths[0], 0);
    EXPECT_EQ(t.ColWidths[1], 160); // 2.5 x 64
    EXPECT_EQ(t.ColWidths[2], 0);

    const TAttrEditor hidden = loaded(dir, "-+-n\nk|t|1|ra\n");
    EXPECT_EQ(hidden.ControlLine, "-+-n");
    EXPECT_EQ(hidden.ColWidths, (std::vector<int>{64, 64, 64, 64}));
}

// A missing file is reported through runtime().showMessage and leaves cells, counts, ControlLine
// and flags as they were.
TEST_F(SortGrid, MissingFileIsReportedAndChangesNothing)
{
    std::vector<std::string> messages;
    runtime().showMessage = [&](const std::string& m) { messages.push_back(m); };
    TAttrEditor t = loaded(dir, "+++a\nk|t|1|ra\n");
    const auto cellsBefore = t.Cells;

    const std::string missing = dir.path("нет.ini");
    t.LoadFromFile(missing);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Файл " + missing + " на указанном месте не обнаружено!");
    EXPECT_EQ(t.Cells, cellsBefore);
    EXPECT_EQ(t.ParamCount, 1);
    EXPECT_EQ(t.ControlLine, "+++a");
    EXPECT_EQ(t.GetAccessByName("k"), 'a');

    // Without a sink the report goes nowhere.
    runtime().showMessage = nullptr;
    TAttrEditor fresh;
    fresh.Init();
    fresh.LoadFromFile(missing);
    EXPECT_EQ(fresh.ParamCount, 0);
    EXPECT_EQ(fresh.Count(), 0);
    EXPECT_EQ(fresh.GetAccessByName("k"), ' ');
}

// A directory at the path exists but cannot be read as a file; this raises EMivoError instead of
// sending a message, again with the table unchanged.
TEST_F(SortGrid, UnreadableFileRaisesAndChangesNothing)
{
    TAttrEditor t = loaded(dir, "k|t|1|ra\n");
    const auto cellsBefore = t.Cells;
    fs::create_directories(dir.path("folder.ini"));
    EXPECT_THROW(t.LoadFromFile(dir.path("folder.ini")), EMivoError);
    EXPECT_EQ(t.Cells, cellsBefore);
    EXPECT_EQ(t.ParamCount, 1);
}

// Latin letters match regardless of case, Cyrillic ones only exactly. Of the duplicates dup and
// DUP, "Dup" finds row 3, the first. A line without flags gives access ' ', and the empty name
// finds nothing.
TEST_F(SortGrid, LookupsFoldLatinLettersOnly)
{
    const TAttrEditor t = loaded(dir,
                                 "ProcValue|Значение|0|ra\n"
                                 "Параметр|Кириллица|1|rw\n"
                                 "dup|first|1|ra\n"
                                 "DUP|second|2|rr\n"
                                 "noflags|t|3\n");
    struct Case {
        const char* name;
        int row;
        char access;
    } cases[] = {
        {"ProcValue", 1, 'a'}, {"PROCVALUE", 1, 'a'}, {"procvalue", 1, 'a'}, {"Параметр", 2, 'w'},
        {"ПАРАМЕТР", 0, ' '},  {"параметр", 0, ' '},  {"Dup", 3, 'a'},       {"noflags", 5, ' '},
        {"absent", 0, ' '},    {"", 0, ' '},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(t.IndexOf(c.name), c.row);
        EXPECT_EQ(t.GetAccessByName(c.name), c.access);
    }
    EXPECT_EQ(t.GetKindByName("procVALUE"), 'r');
    EXPECT_EQ(t.GetKindByName("absent"), ' ');
    EXPECT_EQ(t.GetTitle(4), "second");
    EXPECT_EQ(t.GetValue(4), "2");

    std::string name, value;
    // Starting at 'x' shows that GetRow overwrites access.
    char access = 'x';
    t.GetRow(1, name, value, access);
    EXPECT_EQ(name, "ProcValue");
    EXPECT_EQ(value, "0");
    EXPECT_EQ(access, 'a');
}

TEST_F(SortGrid, SetValueWritesTheValueCell)
{
    TAttrEditor t = loaded(dir, "k|t|1|ra\n");
    t.SetValue(1, "42");
    EXPECT_EQ(t.GetValue(1), "42");
    EXPECT_EQ(t.GetTitle(1), "t");
    // Row 2 lies past the last row, since RowCount is 2, so SetValue raises EListIndexError.
    EXPECT_THROW(t.SetValue(2, "x"), EListIndexError);
}

// Only p2proc.ini and p2rs.ini exist. The three missing tables are each reported in the order var,
// vs, ef, then named together in the returned text. A missing table stays empty, and p2ef.ini's
// table keeps mode 4.
TEST_F(SortGrid, LoadParamTablesFillsTheFiveTablesInOrder)
{
    std::vector<std::string> messages;
    runtime().showMessage = [&](const std::string& m) { messages.push_back(m); };
    dir.write("p2proc.ini", "heIsAlive|Эхо|0|ia\n");
    dir.write("p2rs.ini", "Active|Режим|0|ca\n");
    // The missing ones are named once more, with where they were looked for and what to do.
    EXPECT_EQ(LoadParamTables(dir.path()), "Не найдены таблицы атрибутов p2var.ini, p2vs.ini, p2ef.ini в папке " +
                                               dir.path() + "; " + AttrTablesRemedy() +
                                               ". Без таблицы атрибутов переменных приложения не загружаются.");
    EXPECT_EQ(messages, (std::vector<std::string>{
                            "Файл " + dir.path("p2var.ini") + " на указанном месте не обнаружено!",
                            "Файл " + dir.path("p2vs.ini") + " на указанном месте не обнаружено!",
                            "Файл " + dir.path("p2ef.ini") + " на указанном месте не обнаружено!",
                        }));
    EXPECT_EQ(runtime().ProcAttrTable->GetAccessByName("HEISALIVE"), 'a');
    EXPECT_EQ(runtime().RSAttrTable->GetAccessByName("active"), 'a');
    EXPECT_EQ(runtime().VarAttrTable->Count(), 0);
    EXPECT_EQ(runtime().VSAttrTable->GetAccessByName("heisalive"), ' ');
    EXPECT_EQ(runtime().EFAttrTable->Mode, 4);
}

// Fields split at blanks and tabs, with leading blanks ignored. Row 0 and column 0 hold numbers,
// an inner empty line gives an empty row, and trailing empty lines are dropped: three data rows of
// at most three fields give a 4 by 4 grid.
TEST_F(SortGrid, LoadTableToGridNumbersRowsAndColumns)
{
    TSortedStringGrid g;
    ASSERT_TRUE(LoadTableToGrid(dir.write("data.txt", "1.5 2\t3\n\n  4 \t  5\n\n\n"), g));
    ASSERT_EQ(g.RowCount(), 4);
    ASSERT_EQ(g.ColCount(), 4);
    const std::vector<std::vector<std::string>> expected = {
        {"", "1", "2", "3"},
        {"1", "1.5", "2", "3"},
        {"2", "", "", ""},
        {"3", "4", "5", ""},
    };
    EXPECT_EQ(g.Cells, expected);
    // Unlike LoadFromFile, a missing file here raises EMivoError.
    EXPECT_THROW(LoadTableToGrid(dir.path("absent.txt"), g), EMivoError);
}
