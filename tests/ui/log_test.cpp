// The structured log writer and its sinks, the message sinks, the option
// records and the small text routines.
#include "desk_fixture.h"

#include "ui/model/ClassMivoLog.h"
#include "ui/model/MivoAppExceptions.h"
#include "ui/model/uPrint.h"
#include "ui/model/uStartup.h"

#include <fstream>

namespace mivo::test {
namespace {

// Checks the structured log writer and the helpers around it by way of small recording fakes. The
// memo, grid and status-bar fakes only store what the writer sends them, so each test can compare
// the stored lines, rows and panels with what a record should produce. The LogWriter fixture pins
// the runtime clock to one value and gives each test a fresh temporary folder, which it removes
// afterwards, so timestamps and written files are the same on every run. Other tests cover level
// names, one-line record formatting and parsing, file-name numbering, the message sinks' pause and
// fallback, and the small text and option routines.
struct Memo : TLogMemo {
    std::vector<std::string> lines;
    void Clear() override { lines.clear(); }
    void AddLine(const std::string& l) override { lines.push_back(l); }
    int LineCount() const override { return static_cast<int>(lines.size()); }
    // Drops the oldest line, which is how the writer trims the memo back to its limit.
    void DeleteFirstLine() override { lines.erase(lines.begin()); }
};

struct Grid : TLogGrid {
    std::vector<std::vector<std::string>> rows;
    void ClearRows() override { rows.clear(); }
    void AddRow(const std::vector<std::string>& c) override { rows.push_back(c); }
    int RowCount() const override { return static_cast<int>(rows.size()); }
    void DeleteFirstRow() override { rows.erase(rows.begin()); }
};

struct Bar : TLogStatusBar {
    // Holds two entries to match PanelCount; SetPanelText indexes it directly, so the writer may
    // only pass 0 or 1.
    std::vector<std::string> panels = std::vector<std::string>(2);
    int PanelCount() const override { return 2; }
    void SetPanelText(int i, const std::string& t) override { panels[static_cast<std::size_t>(i)] = t; }
};

class LogWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetRuntime();
        // With a fixed clock every record carries the same time, so the expected timestamp strings
        // never change.
        runtime().now = [] { return 46000.5; };
        // The folder is joined to file names by plain concatenation, as in folder + "a.log".
        folder = makeTempFolder();
    }
    void TearDown() override
    {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing during teardown.
        std::filesystem::remove_all(folder, ec);
        // Resetting again here keeps the pinned clock from leaking into later tests.
        resetRuntime();
    }
    std::string folder;
};

TEST_F(LogWriter, LevelsHaveTheirNamesBothWays)
{
    // Levels 1 to 4 have names, and 0 or any value outside that range, such as 9, falls back to
    // the undefined name.
    const std::pair<std::uint8_t, const char*> written[] = {
        {1, "ИНФОРМАЦИЯ"}, {2, "ВНИМАНИЕ"}, {3, "ОШИБКА"}, {4, "ОТЛАДКА"}, {0, "НЕОПРЕДЕЛЕНО"}, {9, "НЕОПРЕДЕЛЕНО"}};
    for (const auto& [level, name] : written)
        EXPECT_EQ(LogLevelName(level), name) << int(level);
    // Reading ignores case and accepts both the Russian and the English names. An unknown name
    // gives level 0.
    const std::pair<const char*, std::uint8_t> read[] = {{"информация", 1}, {"Info", 1},  {"ВнимаНие", 2},
                                                         {"WARNING", 2},    {"ошибка", 3}, {"error", 3},
                                                         {"Отладка", 4},    {"debug", 4},  {"прочее", 0}};
    for (const auto& [name, level] : read)
        EXPECT_EQ(LogLevelOf(name), level) << name;
}

TEST_F(LogWriter, ARecordIsOneLineThatReadsBack)
{
    const TLogsRecord r{46000.5, 2, "Печь", "температура; выше нормы"};
    const std::string line = TMivoLog::FormatRecord(r);
    EXPECT_EQ(line, "09.12.2025 12:00:00;     ВНИМАНИЕ; Печь; температура; выше нормы");
    // The message keeps its own "; " on the way back, so parsing splits only at the first three
    // separators.
    const auto back = TMivoLog::ParseRecord(line);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->Time, r.Time);
    EXPECT_EQ(back->Level, 2);
    EXPECT_EQ(back->Source, "Печь");
    EXPECT_EQ(back->Message, "температура; выше нормы");

    // A three-field line is rejected. An unreadable time, by contrast, still parses, with Time 0
    // and the level read as usual.
    EXPECT_FALSE(TMivoLog::ParseRecord("a; b; c"));
    const auto noTime = TMivoLog::ParseRecord("вчера; ОШИБКА; s; m");
    ASSERT_TRUE(noTime);
    EXPECT_EQ(noTime->Time, 0.0);
    EXPECT_EQ(noTime->Level, 3);
}

TEST_F(LogWriter, EachRecordReachesEverySinkInItsOrderWithinTheLimit)
{
    TMivoLog log(7);
    Memo memo;
    Grid grid;
    Bar bar;
    // Each pair picks and orders the fields a sink shows. Here 3 is the message, 2 the source and
    // 1 the level, so {3, 2} gives "m2; s2" and {1, 3} gives level then message.
    log.AttachMemo(&memo, {3, 2});
    log.AttachGrid(&grid, {1, 3});
    log.AttachStatusBar(&bar);
    // A limit of 2 trims the first of the three records from the memo and the grid. The file is
    // not trimmed and keeps all three.
    log.Limit = 2;
    log.FileName = folder + "a.log";
    std::intptr_t told = 0;
    log.OnRecord = [&](TMivoLog&, std::intptr_t data) { told += data; };
    log.Info("s1", "m1");
    log.Error("s2", "m2");
    // SetRecord takes the level as a number; 4 is the debug level.
    log.SetRecord(4, "s3", "m3");
    EXPECT_EQ(memo.lines, (std::vector<std::string>{"m2; s2", "m3; s3"}));
    ASSERT_EQ(grid.rows.size(), 2u);
    EXPECT_EQ(grid.rows[1], (std::vector<std::string>{"ОТЛАДКА", "m3"}));
    EXPECT_EQ(bar.panels, (std::vector<std::string>{"ОТЛАДКА", "s3"}));
    EXPECT_EQ(told, 21);
    std::ifstream f(log.FileName);
    std::string first;
    // Starts at 1 because the first line is read on its own before the loop.
    int lines = 1;
    std::getline(f, first);
    for (std::string l; std::getline(f, l);)
        ++lines;
    EXPECT_EQ(first, "09.12.2025 12:00:00;   ИНФОРМАЦИЯ; s1; m1");
    EXPECT_EQ(lines, 3) << "the file keeps every record";

    // ClearAll empties every sink, blanks both status panels and truncates the file to zero bytes.
    log.ClearAll();
    EXPECT_TRUE(memo.lines.empty());
    EXPECT_TRUE(grid.rows.empty());
    EXPECT_EQ(bar.panels, (std::vector<std::string>{"", ""}));
    EXPECT_EQ(std::filesystem::file_size(log.FileName), 0u);
}

TEST_F(LogWriter, TheFileNameTakesTheFirstFreeNumberAndGivesUpAfterTen)
{
    TMivoLog log;
    const std::string base = folder + "apps";
    // The name is base + "_NN.log", and with no files present numbering starts at 00.
    EXPECT_EQ(log.PickFileName(base), base + "_00.log");
    for (int n = 0; n < 10; ++n) {
        char name[16];
        // "%.2d" pads to two digits, so n = 4 gives "_04.log".
        std::snprintf(name, sizeof name, "_%.2d.log", n);
        std::ofstream(base + name) << "x";
        if (n == 4) {
            // With 00 to 04 present, the first free number is 05.
            EXPECT_EQ(log.PickFileName(base), base + "_05.log");
        }
    }
    // Once all ten names from 00 to 09 exist, the pick gives up: the name is empty and writing to
    // a file is switched off.
    EXPECT_EQ(log.PickFileName(base), "");
    EXPECT_FALSE(log.WriteToFile);
}

TEST(MessageSinks, PrintWhileActiveAndShowTheTextWhenTheCallbackFails)
{
    std::vector<std::string> printed, boxed;
    TPrnI prn([&](std::int32_t code, const std::string& t) {
        // A negative code makes the callback throw, which tests the fallback to MessageBox.
        if (code < 0)
            throw EMivoError("нет");
        printed.push_back(std::to_string(code) + ":" + t);
    });
    prn.MessageBox = [&](const std::string& t) { boxed.push_back(t); };
    prn.Print(1, "a");
    // Prints while paused are dropped, not queued: "2:b" never appears, even after Resume.
    prn.Pause();
    prn.Print(2, "b");
    prn.Resume();
    // The callback throws, so only the text "c", without its code, goes to MessageBox.
    prn.Print(-1, "c");
    EXPECT_EQ(printed, (std::vector<std::string>{"1:a"}));
    EXPECT_EQ(boxed, (std::vector<std::string>{"c"}));

    // With no callback a TPrn stays inactive and Print does nothing.
    TPrn plain;
    plain.Print("nothing happens without a callback");
    EXPECT_FALSE(plain.Active);
}

TEST(DeskUtilities, TextRoutinesOptionsAndErrors)
{
    // Removes the folders and everything from the name's first dot on, so "файл.tar.gz" gives
    // "файл". The dot in the folder "b.c" does not count, and backslashes also separate folders.
    EXPECT_EQ(FileNameOnly("/a/b.c/файл.tar.gz"), "файл");
    EXPECT_EQ(FileNameOnly("C:\\dir\\name"), "name");
    EXPECT_EQ(TextAfterLastDot("a.b.json"), "json");
    // With no dot the whole text comes back.
    EXPECT_EQ(TextAfterLastDot("none"), "none");

    const TStyleOptions style;
    // Default colors are packed with the first component in the low byte and the others shifted by
    // 8 and 16. Slot 6 repeats slot 1.
    EXPECT_EQ(style.Colors[1], 98 | 92 << 8 | 135 << 16);
    EXPECT_EQ(style.Colors[2], 54 | 48 << 8 | 98 << 16);
    EXPECT_EQ(style.Colors[4], 249 | 148 << 8 | 23 << 16);
    EXPECT_EQ(style.Colors[6], style.Colors[1]);
    EXPECT_EQ(style.Colors[7], 0xE0FFE0);
    EXPECT_EQ(style.Colors[14], 0xDCDCDE);
    // Built as root + "data/logs/" + the clock value's day as eight digits (year, month, day) +
    // ".log".
    EXPECT_EQ(DayLogFileName("/opt/mivo/", 46000.5), "/opt/mivo/data/logs/20251209.log");

    const TLogOptions opts;
    EXPECT_EQ(opts.Limit, 50);
    EXPECT_TRUE(opts.FileName.ends_with("/appslog.log"));

    try {
        // Caught as EMivoComponentException, so ELoadAppException derives from it. what() gives
        // the first argument and Extra keeps the second.
        throw ELoadAppException("не загружено", "файл.json");
    } catch (const EMivoComponentException& e) {
        EXPECT_STREQ(e.what(), "не загружено");
        EXPECT_EQ(e.Extra, "файл.json");
    }
}

} // namespace
} // namespace mivo::test
