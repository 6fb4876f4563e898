// The archive export over a real store: files, values, period, column checks, failures.
#include "core/uFileReplace.h"
#include "core/uUtils.h"
#include "storage/database_fixture.h"
#include "storage/uExportArchive.h"
#include "storage/uExportMask.h"
#include "otherUser.h"
#include "threadFault.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <csignal>
#include <cstring>
#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>

namespace mivo::test {
namespace {

namespace fs = std::filesystem;
using Row = std::vector<std::string>;

enum { Proc = 0, VS = 1, EF = 2, RS = 3, Rule = 4, PV = 5 };

std::string fileText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Rows of a file this export wrote: BOM, ";" fields, "\r\n" rows, no quoting needed here.
std::vector<Row> csvRows(const std::string& path)
{
    std::string text = fileText(path);
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBB\xBF");
    text.erase(0, 3);
    std::vector<Row> rows;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find("\r\n", at);
        EXPECT_NE(end, std::string::npos);
        const std::string line = text.substr(at, end - at);
        Row row;
        std::size_t s = 0;
        for (;;) {
            const std::size_t e = line.find(';', s);
            row.push_back(line.substr(s, e == std::string::npos ? std::string::npos : e - s));
            if (e == std::string::npos)
                break;
            s = e + 1;
        }
        rows.push_back(std::move(row));
        at = end + 2;
    }
    return rows;
}

// Progress calls come at least every 50 ms while the export waits: this many make a second.
constexpr int kSecondOfCalls = 20;

double number(std::string text)
{
    for (char& c : text)
        if (c == ',')
            c = '.';
    double x = 0;
    const auto res = std::from_chars(text.data(), text.data() + text.size(), x);
    EXPECT_EQ(res.ec, std::errc()) << text;
    return x;
}

std::size_t filesIn(const std::string& folder)
{
    std::size_t n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(folder))
        ++n;
    return n;
}

class ExportTest : public DatabaseTest {
protected:
    void SetUp() override
    {
        DatabaseTest::SetUp();
        app = makeApp();
        runtime().decimalSep = ','; // after the script, which reads the locale's
        open().RegisterApp(*app);
        proc = app->Procs[0].get();
        out = root + "/out/";
        fs::create_directories(out);
        // Five cycles a minute apart; values that need all 17 digits.
        for (int i = 0; i < 5; ++i) {
            proc->LastCycleTime = kNoon + i * 60 * kSecond;
            for (std::size_t v = 0; v < proc->Vars.size(); ++v) {
                proc->Vars[v]->procvalue = (i + 1) / 3.0 + static_cast<double>(v) * 1e-7;
                proc->Vars[v]->calcvalue = -(i * 1e20 + 0.1);
            }
            proc->vescv = i + 0.5;
            proc->RuleSets[0]->Rules[1]->ResultA = i % 2 == 1;
            ASSERT_TRUE(db->WriteProcHistory(*proc));
        }
        mask.Reset();
    }

    // Why an export to target (a path) is refused; "" when it ran.
    std::string refusal(const std::string& target)
    {
        TExportRequest r;
        r.TargetFile = target;
        try {
            ExportArchive(*db, *proc, mask, r);
        } catch (const EMivoError& e) {
            return e.what();
        }
        return {};
    }

    TExportRequest request(const std::string& name = "arch.csv")
    {
        TExportRequest r;
        r.TargetFile = out + name;
        return r;
    }

    std::unique_ptr<TApp> app;
    TProc* proc = nullptr;
    std::string out;
    TMaskLists mask;
};

TEST_F(ExportTest, PeriodExportReadsBackValueForValue)
{
    mask.Shown[PV] = {"CalcValue", "ProcValue", "Role"};
    TExportRequest r = request();
    r.WithPeriod = true;
    r.PeriodStart = kNoon + 60 * kSecond; // both ends inclusive
    r.PeriodEnd = kNoon + 180 * kSecond;
    const TExportResult res = ExportArchive(*db, *proc, mask, r);
    EXPECT_EQ(res.Rows, 9);
    ASSERT_EQ(res.Files, std::vector<std::string>{out + "arch.csv"});

    const std::vector<Row> rows = csvRows(out + "arch.csv");
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows[0], (Row{"Время", "Компонент", "CalcValue", "ProcValue", "Role"}));
    // Compared with the store itself, row for row: time, then the processor's order.
    sql::Connection c(path(), false);
    sql::Statement st(c, "SELECT PV.Times, PVList.Name, CalcValue, ProcValue, Role FROM PV JOIN PVList ON PV.ID=PVList.ID "
                         "WHERE PV.Times>='2026-03-01 12:01:00' AND PV.Times<='2026-03-01 12:03:00' ORDER BY PV.Times, PV.ID;");
    std::size_t k = 1;
    while (st.step()) {
        ASSERT_LT(k, rows.size());
        const Row& row = rows[k++];
        const std::string t = st.text(0);
        EXPECT_EQ(row[0], t.substr(8, 2) + "." + t.substr(5, 2) + "." + t.substr(0, 4) + t.substr(10));
        EXPECT_EQ(row[1], st.text(1));
        EXPECT_EQ(number(row[2]), st.real(2));
        EXPECT_EQ(number(row[3]), st.real(3));
        EXPECT_EQ(row[4], std::to_string(st.int64(4)));
    }
    EXPECT_EQ(k, rows.size());
    EXPECT_EQ(rows[1][0], "01.03.2026 12:01:00");
    EXPECT_EQ(rows[1][1], "A");
    EXPECT_EQ(rows[1][3], "0,6666666666666666"); // decimal comma, full precision
    EXPECT_EQ(rows[1][2], "-1E20");
}

TEST_F(ExportTest, OneFilePerCategoryWithColumnsNamedAfterTheKeyword)
{
    mask.Shown[Proc] = {"VesCV"};
    mask.Shown[Rule] = {"ResultA"};
    mask.Shown[PV] = {"ProcValue"};
    const TExportResult res = ExportArchive(*db, *proc, mask, request());
    EXPECT_EQ(res.Files, (std::vector<std::string>{out + "arch.csv", out + "arch_Rule.csv", out + "arch_PV.csv"}));
    EXPECT_EQ(res.Rows, 5 + 10 + 15);
    const std::vector<Row> procRows = csvRows(out + "arch.csv");
    ASSERT_EQ(procRows.size(), 6u);
    EXPECT_EQ(procRows[5], (Row{"01.03.2026 12:04:00", "P1", "4,5"}));
    const std::vector<Row> ruleRows = csvRows(out + "arch_Rule.csv");
    ASSERT_EQ(ruleRows.size(), 11u);
    EXPECT_EQ(ruleRows[3], (Row{"01.03.2026 12:01:00", "R.r1", "0"}));
    EXPECT_EQ(ruleRows[4], (Row{"01.03.2026 12:01:00", "R.r2", "1"}));
    EXPECT_EQ(filesIn(out), 3u);
}

TEST_F(ExportTest, NamesThatAreNoColumnsAreSkippedWithALogLine)
{
    // Masks are hand-editable: whatever reaches the lists is checked again.
    mask.Shown[PV] = {"ProcValue\" FROM PV; DROP TABLE PV; --", "ProcValue", "NoSuchColumn"};
    mask.Shown[Proc] = {"GoProc"}; // on the list, but no history column
    const TExportResult res = ExportArchive(*db, *proc, mask, request());
    EXPECT_EQ(res.Files, std::vector<std::string>{out + "arch.csv"});
    EXPECT_EQ(csvRows(out + "arch.csv")[0], (Row{"Время", "Компонент", "ProcValue"}));
    EXPECT_EQ(count("SELECT count(*) FROM PV;"), 15);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_NE(log[0].find("GoProc"), std::string::npos);
    EXPECT_NE(log[1].find("DROP TABLE"), std::string::npos);
    EXPECT_NE(log[2].find("NoSuchColumn"), std::string::npos);
}

TEST_F(ExportTest, MaskWithoutAnyColumnIsRefused)
{
    mask.Shown[Proc] = {"GoProc"};
    EXPECT_THROW(ExportArchive(*db, *proc, mask, request()), EMivoError);
    EXPECT_TRUE(fs::is_empty(out));
}

TEST_F(ExportTest, CancelledOrFailedExportLeavesNoPartialFile)
{
    std::ofstream(out + "arch.csv") << "old";
    mask.Shown[Proc] = {"VesCV"};
    mask.Shown[PV] = {"ProcValue"};
    // Cancelled after the first of two files was complete.
    int calls = 0;
    EXPECT_THROW(ExportArchive(*db, *proc, mask, request(), [&](double) { return ++calls < 1; }), EExportCancelled);
    EXPECT_EQ(fileText(out + "arch.csv"), "old");
    EXPECT_EQ(filesIn(out), 1u);
    // A folder that does not exist.
    EXPECT_THROW(ExportArchive(*db, *proc, mask, request("none/arch.csv")), EMivoError);
    EXPECT_EQ(filesIn(out), 1u);
    // An inverted period.
    TExportRequest r = request();
    r.WithPeriod = true;
    r.PeriodStart = kNoon + kSecond;
    r.PeriodEnd = kNoon;
    EXPECT_THROW(ExportArchive(*db, *proc, mask, r), EMivoError);
    EXPECT_EQ(fileText(out + "arch.csv"), "old");
}

TEST_F(ExportTest, ProgressRisesToTheEnd)
{
    mask.Shown[PV] = {"ProcValue"};
    mask.Shown[VS] = {"VarN"};
    std::vector<double> seen;
    ExportArchive(*db, *proc, mask, request(), [&](double d) {
        seen.push_back(d);
        return true;
    });
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);
}

TEST_F(ExportTest, MaskFileIsReadFromTheRequest)
{
    std::ofstream(out + "m.msk") << "pv\n1\nprocvalue\n";
    TExportRequest r = request();
    r.MaskFile = out + "m.msk";
    EXPECT_EQ(ExportArchive(*db, *proc, r).Rows, 15);
    EXPECT_EQ(csvRows(out + "arch.csv")[0][2], "ProcValue");
    r.MaskFile = out + "missing.msk";
    EXPECT_THROW(ExportArchive(*db, *proc, r), EMivoError);
}

TEST_F(ExportTest, NamesAndTextsWithSeparatorsAreQuotedAndFormulasShowAsText)
{
    // A name and a unit as the row of variable A carries them.
    struct Case {
        const char* name;
        const char* unit;
        const char* cells;
    } cases[] = {
        {"A;\"1\"", "т/ч; сухой", "\"A;\"\"1\"\"\";\"т/ч; сухой\""},
        {"=1+2", "=HYPERLINK(\"http://x\")", "\"'=1+2\";\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+A1", "@SUM(A1)", "\"'+A1\";\"'@SUM(A1)\""},
        {"-2+3", "=cmd|' /C calc'!A0", "\"'-2+3\";\"'=cmd|' /C calc'!A0\""},
        {"@x", "\tтаб", "\"'@x\";\"'\tтаб\""},
        {"-", "\rстрока", "\"'-\";\"'\rстрока\""},
        // Numbers read as numbers; a sign or an at inside a text is no formula.
        {"-5", "+1,5e3", "-5;+1,5e3"},
        {"T=1", "м3/ч", "T=1;м3/ч"},
    };
    mask.Shown[PV] = {"UnitStr"};
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        proc->Vars[0]->SetName(c.name);
        proc->Vars[0]->unitstr = c.unit;
        proc->LastCycleTime = kNoon + 3600.0 * kSecond * static_cast<double>(k + 1);
        ASSERT_TRUE(db->WriteProcHistory(*proc));
        TExportRequest r = request();
        r.WithPeriod = true;
        r.PeriodStart = r.PeriodEnd = proc->LastCycleTime;
        ExportArchive(*db, *proc, mask, r);
        const std::string text = fileText(out + "arch.csv");
        const std::string t = DateTimeToDBText(proc->LastCycleTime); // yyyy-MM-dd HH:mm:ss
        const std::string local = t.substr(8, 2) + "." + t.substr(5, 2) + "." + t.substr(0, 4) + t.substr(10);
        const std::string row = "\r\n" + local + ";" + c.cells + "\r\n";
        EXPECT_NE(text.find(row), std::string::npos) << c.name << "\n" << text;
        EXPECT_NE(text.find("\r\n" + local + ";B;\r\n"), std::string::npos) << text;
    }
}

TEST_F(ExportTest, RowsOfATimeStampFollowTheProcessorsOrderNotTheIds)
{
    std::swap(proc->Vars[0], proc->Vars[2]); // C (id 3) now first
    mask.Shown[PV] = {"ProcValue"};
    TExportRequest r = request();
    r.WithPeriod = true;
    r.PeriodStart = r.PeriodEnd = kNoon;
    ExportArchive(*db, *proc, mask, r);
    const std::vector<Row> rows = csvRows(out + "arch.csv");
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows[1][1], "C");
    EXPECT_EQ(rows[2][1], "B");
    EXPECT_EQ(rows[3][1], "A");
    EXPECT_EQ(number(rows[1][2]), 1 / 3.0 + 2e-7);
}

TEST_F(ExportTest, ALongExportKeepsTheOrderOfTimesAndTheProcessorAcrossItsWholeLength)
{
    // Thousands of stamps: the rows are turned into text in parts, side by side.
    for (int i = 5; i < 4000; ++i) {
        proc->LastCycleTime = kNoon + i * 60 * kSecond;
        for (std::size_t v = 0; v < proc->Vars.size(); ++v)
            proc->Vars[v]->procvalue = i + static_cast<double>(v) / 7.0;
        ASSERT_TRUE(db->WriteProcHistory(*proc));
    }
    mask.Shown[PV] = {"ProcValue"};
    for (bool swapped : {false, true}) {
        if (swapped)
            std::swap(proc->Vars[0], proc->Vars[2]);
        ExportArchive(*db, *proc, mask, request());
        const std::vector<Row> rows = csvRows(out + "arch.csv");
        ASSERT_EQ(rows.size(), 1 + 4000 * proc->Vars.size());
        std::size_t k = 1;
        for (int i = 0; i < 4000; ++i)
            for (std::size_t v = 0; v < proc->Vars.size(); ++v, ++k) {
                const TDateTime t = kNoon + i * 60 * kSecond;
                const std::string stamp = DateTimeToDBText(t);
                ASSERT_EQ(rows[k][0], stamp.substr(8, 2) + "." + stamp.substr(5, 2) + "." + stamp.substr(0, 4) +
                                          stamp.substr(10))
                    << k;
                ASSERT_EQ(rows[k][1], proc->Vars[v]->Name) << k;
                if (i >= 5) {
                    ASSERT_EQ(number(rows[k][2]), i + static_cast<double>(swapped && v != 1 ? 2 - v : v) / 7.0) << k;
                }
            }
    }
}

TEST_F(ExportTest, RowsOfOtherOwnersAndACrowdedTimeLeaveTheFileAsItWas)
{
    mask.Shown[PV] = {"ProcValue", "CalcValue"};
    ExportArchive(*db, *proc, mask, request());
    const std::string alone = fileText(out + "arch.csv");
    // Other processors' variables share the table: thousands of rows at
    // each of the stamps, more than the export reads at one go.
    {
        sql::Connection c(path(), false);
        sql::Transaction tr(c);
        sql::Statement st(c, "INSERT INTO PV (Times, ID, ProcValue) VALUES (:t, :id, :v);");
        for (int i = 0; i < 5; ++i)
            for (int k = 0; k < 9000; ++k) {
                st.reset();
                st.bind("t", DateTimeToDBText(kNoon + i * 60 * kSecond));
                st.bind("id", 10000 + k);
                st.bind("v", static_cast<double>(k));
                st.run();
            }
        tr.commit();
    }
    const TExportResult res = ExportArchive(*db, *proc, mask, request());
    EXPECT_EQ(res.Rows, 15);
    EXPECT_EQ(fileText(out + "arch.csv"), alone);
}

TEST_F(ExportTest, HistoryWrittenWhileTheExportRunsStaysOutOfIt)
{
    mask.Shown[Proc] = {"VesCV"};
    mask.Shown[PV] = {"ProcValue"};
    int calls = 0;
    const TExportResult res = ExportArchive(*db, *proc, mask, request(), [&](double) {
        // The cycle goes on meanwhile.
        if (calls++ == 0)
            for (int i = 5; i < 8; ++i) {
                proc->LastCycleTime = kNoon + i * 60 * kSecond;
                EXPECT_TRUE(db->WriteProcHistory(*proc));
            }
        return true;
    });
    EXPECT_EQ(res.Rows, 5 + 15);
    const std::vector<Row> rows = csvRows(out + "arch_PV.csv");
    ASSERT_EQ(rows.size(), 16u);
    EXPECT_EQ(rows.back()[0], "01.03.2026 12:04:00");
    EXPECT_EQ(ExportArchive(*db, *proc, mask, request()).Rows, 8 + 24);
}

TEST_F(ExportTest, AThreadThatCannotStartFailsTheExportAndLeavesTheOldFiles)
{
    std::ofstream(out + "arch.csv") << "old";
    std::ofstream(out + "arch_PV.csv") << "old PV";
    mask.Shown[Proc] = {"VesCV"};
    mask.Shown[PV] = {"ProcValue"};
    // The k-th thread of the export cannot be created, for every k.
    int k = 1;
    for (;; ++k) {
        int calls = 0;
        FailThreadStart(k, calls);
        try {
            ExportArchive(*db, *proc, mask, request());
        } catch (const EExportCancelled&) {
            FAIL() << "cancelled";
        } catch (const EMivoError& e) {
            EXPECT_NE(std::string(e.what()).find("Не удалось запустить поток"), std::string::npos) << e.what();
            EXPECT_EQ(fileText(out + "arch.csv"), "old") << k;
            EXPECT_EQ(fileText(out + "arch_PV.csv"), "old PV") << k;
            EXPECT_EQ(filesIn(out), 2u) << k;
            continue;
        }
        break; // every thread started
    }
    EXPECT_GE(k, 6); // a reader and the writer per file, at least
    EXPECT_EQ(csvRows(out + "arch_PV.csv").size(), 16u);
}

TEST_F(ExportTest, ATargetThatCannotBeWrittenLeavesEveryOtherTargetAsItWas)
{
    mask.Shown[Proc] = {"VesCV"};
    mask.Shown[Rule] = {"ResultA"};
    mask.Shown[PV] = {"ProcValue"};
    const auto makeFolder = [&](const std::string& name) {
        fs::remove(out + name);
        fs::create_directories(out + name);
    };
    const auto removeTemp = [&](const std::string& name) {
        for (auto& e : fs::directory_iterator(out))
            if (e.path().filename().string().starts_with(name + "."))
                fs::remove(e.path());
    };
    struct Case {
        const char* name;
        bool oldFiles; // the targets hold files of an earlier export
        const char* bad;
        std::function<void(const std::string&)> before, meanwhile; // meanwhile: once every file is written
    };
    const Case cases[] = {
        {"second target a folder", true, "arch_Rule.csv", makeFolder, {}},
        {"first target a folder", true, "arch.csv", makeFolder, {}},
        {"last target a folder, made while the export runs", true, "arch_PV.csv", {}, makeFolder},
        {"last target a folder, made while the export runs, no earlier files", false, "arch_PV.csv", {}, makeFolder},
        {"last file gone before it is put in place", true, "arch_PV.csv", {}, removeTemp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out);
        fs::create_directories(out);
        std::set<std::string> before;
        for (const char* name : {"arch.csv", "arch_Rule.csv", "arch_PV.csv"})
            if (c.oldFiles) {
                std::ofstream(out + name) << "old " << name;
                before.insert(name);
            }
        if (c.before)
            c.before(c.bad);
        try {
            ExportArchive(*db, *proc, mask, request(), [&](double done) {
                if (c.meanwhile && done >= ExportWrittenShare && done < 1.0)
                    c.meanwhile(c.bad);
                return true;
            });
            ADD_FAILURE() << "exported";
        } catch (const EMivoError& e) {
            EXPECT_NE(std::string(e.what()).find(out + c.bad), std::string::npos) << e.what();
        }
        // Every other target as it was; no temporary or backup file left.
        if (fs::is_directory(out + c.bad))
            before.erase(c.bad);
        std::set<std::string> after;
        for (auto& e : fs::directory_iterator(out))
            if (e.is_regular_file()) {
                const std::string name = e.path().filename().string();
                after.insert(name);
                EXPECT_EQ(fileText(e.path().string()), "old " + name);
            }
        EXPECT_EQ(after, before);
    }
}

TEST_F(ExportTest, HistoryWrittenFromTheFirstProgressCallIsInNoFile)
{
    mask.Shown[Proc] = {"VesCV"};
    mask.Shown[Rule] = {"ResultA"};
    mask.Shown[PV] = {"ProcValue"};
    ExportArchive(*db, *proc, mask, request("alone.csv"));
    int calls = 0;
    ExportArchive(*db, *proc, mask, request(), [&](double) {
        if (calls++ > 0)
            return true;
        // The cycle runs meanwhile: the last second written again with
        // other values, and a second between two stored ones.
        for (TDateTime t : {kNoon + 4 * 60 * kSecond, kNoon + 150 * kSecond}) {
            proc->LastCycleTime = t;
            proc->vescv = 99;
            proc->RuleSets[0]->Rules[0]->ResultA = true;
            for (auto& v : proc->Vars)
                v->procvalue = 99;
            EXPECT_TRUE(db->WriteProcHistory(*proc));
        }
        return true;
    });
    EXPECT_GE(calls, 3);
    for (const char* name : {".csv", "_Rule.csv", "_PV.csv"})
        EXPECT_EQ(fileText(out + "arch" + name), fileText(out + "alone" + name)) << name;
    // The next export has them.
    ExportArchive(*db, *proc, mask, request());
    EXPECT_EQ(csvRows(out + "arch.csv")[5], (Row{"01.03.2026 12:03:00", "P1", "3,5"}));
    EXPECT_EQ(csvRows(out + "arch.csv")[6], (Row{"01.03.2026 12:04:00", "P1", "99"}));
}

TEST_F(ExportTest, ProgressAndCancelStayAliveWhileTheRowsReadAreOtherProcessors)
{
    // A million rows of other processors' rule sets in a period where the
    // processor has none: slice after slice without a row of it. (The
    // export reads along the time key; the id index would only slow the filling.)
    db->Connection().exec(
        "DROP INDEX RS_ID_Times; "
        "WITH RECURSIVE t(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM t WHERE i < 9999), "
        "k(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM k WHERE j < 99) "
        "INSERT INTO RS (Times, ID, Orders, ActMode) SELECT s, 10000 + j, j, 0 FROM "
        "(SELECT strftime('%Y-%m-%d %H:%M:%S', '2026-03-01 13:00:00', '+' || i || ' seconds') AS s FROM t), k "
        "ORDER BY s, j;");
    mask.Shown[RS] = {"Orders"};
    TExportRequest r = request();
    r.WithPeriod = true;
    r.PeriodStart = kNoon + 3600 * kSecond;
    r.PeriodEnd = kNoon + 4 * 3600 * kSecond;
    std::vector<double> seen;
    const TExportResult res = ExportArchive(*db, *proc, mask, r, [&](double d) {
        seen.push_back(d);
        return true;
    });
    EXPECT_EQ(res.Rows, 0);
    // Told along the time of the rows read, before the end.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](double d) { return d > 0.0 && d < 1.0; }));
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    // A cancel while no row of the processor is read ends the export there.
    std::ofstream(out + "arch.csv") << "old";
    EXPECT_THROW(ExportArchive(*db, *proc, mask, r, [&](double d) { return d == 0.0 || d >= 1.0; }),
                 EExportCancelled);
    EXPECT_EQ(fileText(out + "arch.csv"), "old");
    EXPECT_EQ(filesIn(out), 1u);
}

// One row of 2016 before n stamps a second apart of every variable of the
// processor; the rows of the table in all.
std::int64_t fillOldAndRecent(TMivoDatabase& db, const TProc& p, int n)
{
    sql::Connection& c = db.Connection();
    c.exec("INSERT INTO PV (Times, ID, ProcValue) VALUES ('2016-05-01 08:00:00', " +
           std::to_string(p.Vars[0]->DBOrder) + ", 7);");
    for (const auto& v : p.Vars)
        c.exec("WITH RECURSIVE t(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM t WHERE i < " + std::to_string(n - 1) +
               ") INSERT INTO PV (Times, ID, ProcValue) SELECT strftime('%Y-%m-%d %H:%M:%S', '2026-03-02 00:00:00', "
               "'+' || i || ' seconds'), " +
               std::to_string(v->DBOrder) + ", i FROM t;");
    return std::stoll(c.scalarText("SELECT count(*) FROM PV;"));
}

TEST_F(ExportTest, OneOldRowLeavesProgressComingEveryFewRowsAndACancelThere)
{
    const std::int64_t rows = fillOldAndRecent(*db, *proc, 60000);
    mask.Shown[PV] = {"ProcValue"};
    // Told at least once per so many rows read, however the times lie:
    // counted, not timed.
    std::vector<double> seen;
    const TExportResult res = ExportArchive(*db, *proc, mask, request(), [&](double d) {
        seen.push_back(d);
        return true;
    });
    EXPECT_EQ(res.Rows, rows);
    EXPECT_GE(static_cast<std::int64_t>(seen.size()), rows / ExportProgressRows);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);

    // "Отмена" in the middle of it: the old file stays, nothing else.
    std::ofstream(out + "arch.csv") << "old";
    int calls = 0;
    EXPECT_THROW(ExportArchive(*db, *proc, mask, request(), [&](double) { return ++calls < 4; }),
                 EExportCancelled);
    // Answered at once: the calls while its threads end are a second's worth at most.
    EXPECT_GE(calls, 4);
    EXPECT_LE(calls, 4 + kSecondOfCalls);
    EXPECT_EQ(fileText(out + "arch.csv"), "old");
    EXPECT_EQ(filesIn(out), 1u);
}

TEST_F(ExportTest, AStoreLockedByAnotherWriterIsWaitedForInStepsThatCallBack)
{
    std::ofstream(out + "arch.csv") << "old";
    mask.Shown[PV] = {"ProcValue"};
    auto writer = std::make_unique<sql::Connection>(path(), false);
    auto lock = std::make_unique<sql::Transaction>(*writer, true);
    // Released after a few calls: the export goes on.
    int calls = 0;
    EXPECT_EQ(ExportArchive(*db, *proc, mask, request(), [&](double) {
                  if (++calls == 3)
                      lock.reset();
                  return true;
              }).Rows,
              15);
    EXPECT_GE(calls, 3);
    // Cancelled while it waits.
    lock = std::make_unique<sql::Transaction>(*writer, true);
    std::ofstream(out + "arch.csv") << "old";
    calls = 0;
    EXPECT_THROW(ExportArchive(*db, *proc, mask, request(), [&](double) { return ++calls < 2; }), EExportCancelled);
    EXPECT_EQ(calls, 2);
    // Never released: the export fails with the lock's reason, called back all along.
    calls = 0;
    try {
        ExportArchive(*db, *proc, mask, request(), [&](double) { return ++calls > 0; });
        ADD_FAILURE() << "exported";
    } catch (const EExportCancelled&) {
        ADD_FAILURE() << "cancelled";
    } catch (const EMivoError& e) {
        EXPECT_NE(std::string(e.what()).find("database is locked"), std::string::npos) << e.what();
    }
    EXPECT_GE(calls, 20);
    EXPECT_EQ(fileText(out + "arch.csv"), "old");
    EXPECT_EQ(filesIn(out), 1u);
}

// The folder's regular files and their texts.
std::map<std::string, std::string> folderFiles(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (auto& e : fs::directory_iterator(folder))
        if (e.is_regular_file())
            files[e.path().filename().string()] = fileText(e.path().string());
    return files;
}

TEST(ExportLeftovers, OnlyWhatAJournalNamesIsPutBackAndTemporaryFilesGo)
{
    using Files = std::map<std::string, std::string>;
    struct Case {
        const char* name;
        Files before;
        Files after;
        bool logged;
    };
    const std::string a = "arch.csv", b = "arch_PV.csv";
    const std::string ta = a + ".mivo-tmp.Ab12Cd", tb = b + ".mivo-tmp.Xy34Zw";
    const std::string ba = a + ".mivo-bak.Qq77Rr", bb = b + ".mivo-bak.Ss88Tt";
    const Case cases[] = {
        {"killed while writing", {{ta, "part"}, {tb, "part"}, {a, "old a"}, {b, "old b"}},
         {{a, "old a"}, {b, "old b"}}, true},
        // A backup name without a journal (an empty reservation, or a file of
        // an earlier build) never goes over a target.
        {"an empty backup name beside the intact file", {{ba, ""}, {a, "old a"}, {b, "old b"}},
         {{ba, ""}, {a, "old a"}, {b, "old b"}}, false},
        {"a backup no journal names beside a missing target", {{bb, "old b"}, {a, "old a"}},
         {{bb, "old b"}, {a, "old a"}}, false},
        // A journal that is not whole (cut short, or of an older build that
        // recorded no more than inodes) is left as it is, and told.
        {"a journal cut short", {{a + ".mivo-jnl.Jj11Kk", "mivo-swap 2\n2"}, {tb, "new b"}, {a, "old a"}, {b, "old b"}},
         {{a + ".mivo-jnl.Jj11Kk", "mivo-swap 2\n2"}, {a, "old a"}, {b, "old b"}}, true},
        {"an older build's journal", {{b + ".mivo-swap.Jj11Kk", std::string("mivo-swap 1\n1\0", 14)}, {b, "b"}},
         {{b + ".mivo-swap.Jj11Kk", std::string("mivo-swap 1\n1\0", 14)}, {b, "b"}}, true},
        {"only names alike", {{a, "a"}, {a + ".bak", "x"}, {a + ".mivo-tmp.toolong", "y"}, {a + ".backup", "z"},
                              {"other.csv.mivo-tmp.Ab12Cd", "w"}},
         {{a, "a"}, {a + ".bak", "x"}, {a + ".mivo-tmp.toolong", "y"}, {a + ".backup", "z"},
          {"other.csv.mivo-tmp.Ab12Cd", "w"}}, false},
    };
    char templ[] = "/tmp/mivo-leftovers-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string dir = std::string(templ) + "/";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directories(dir);
        for (const auto& [name, text] : c.before)
            std::ofstream(dir + name) << text;
        const std::string done = RecoverInterruptedSwap({dir + a, dir + b});
        EXPECT_EQ(!done.empty(), c.logged) << done;
        EXPECT_EQ(folderFiles(dir), c.after);
    }
    fs::remove_all(templ);
}

TEST_F(ExportTest, TheNextExportClearsUpAfterAKilledOneButNotAfterOneStillRunning)
{
    mask.Shown[Proc] = {"VesCV"};
    mask.Shown[PV] = {"ProcValue"};
    ExportArchive(*db, *proc, mask, request("alone.csv"));
    // Killed while it wrote: its temporary files stay behind.
    std::ofstream(out + "arch_PV.csv.mivo-tmp.Ab12Cd") << "new PV";
    std::ofstream(out + "arch.csv.mivo-tmp.Cd34Ef") << "new";
    // A live export elsewhere holds its temporary file locked: left alone.
    std::ofstream(out + "live.csv.mivo-tmp.Lv00Lv") << "live";
    const int fd = ::open((out + "live.csv.mivo-tmp.Lv00Lv").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    log.clear();
    EXPECT_EQ(RecoverInterruptedSwap({out + "live.csv"}), "");

    ExportArchive(*db, *proc, mask, request());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("arch_PV.csv.mivo-tmp.Ab12Cd"), std::string::npos) << log[0];
    for (const char* name : {".csv", "_PV.csv"})
        EXPECT_EQ(fileText(out + "arch" + name), fileText(out + "alone" + name)) << name;
    EXPECT_EQ(filesIn(out), 5u); // alone, arch (two files each), and the live one
    ::close(fd);
}

// The store's own files and the data folder's lock are no targets, however named.
TEST_F(ExportTest, TheFilesTheProgramHoldsAreRefusedBeforeAnythingIsWritten)
{
    mask.Shown[PV] = {"ProcValue"};
    const std::string store = db->Path();
    std::ofstream(folder + DataFolderLockName) << "";
    fs::create_directories(root + "/elsewhere");
    fs::create_symlink(store, root + "/elsewhere/link.db");
    fs::create_symlink(folder, root + "/elsewhere/data");
    fs::create_hard_link(store, root + "/elsewhere/second.db");
    const std::uintmax_t size = fs::file_size(store);
    const std::string rows = db->Connection().scalarText("SELECT count(*) FROM PV;");
    struct Case {
        const char* name;
        std::string target;
        const char* held;
    };
    const Case cases[] = {
        {"the store", store, "localStorage.db"},
        {"the store through ..", folder + "../" + fs::path(folder).parent_path().filename().string() +
                                     "/localStorage.db", "localStorage.db"},
        {"a link to the store", root + "/elsewhere/link.db", "localStorage.db"},
        {"the store through a linked folder", root + "/elsewhere/data/localStorage.db", "localStorage.db"},
        {"a second hard link of the store", root + "/elsewhere/second.db", "localStorage.db"},
        {"the write-ahead log", store + "-wal", "localStorage.db-wal"},
        {"the journal", store + "-journal", "localStorage.db-journal"},
        {"the shared memory", store + "-shm", "localStorage.db-shm"},
        {"the data folder's lock", folder + DataFolderLockName, DataFolderLockName},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = fs::exists(c.target) ? fs::file_size(c.target) : 0;
        const std::size_t inFolder = filesIn(folder);
        const std::string why = refusal(c.target);
        EXPECT_NE(why.find(c.held), std::string::npos) << why;
        EXPECT_NE(why.find("Выберите другой файл"), std::string::npos) << why;
        EXPECT_EQ(fs::exists(c.target) ? fs::file_size(c.target) : 0, before);
        EXPECT_EQ(filesIn(folder), inFolder);
    }
    EXPECT_EQ(fs::file_size(store), size);
    EXPECT_EQ(db->Connection().scalarText("SELECT count(*) FROM PV;"), rows);
    EXPECT_TRUE(db->WriteProcHistory(*proc));
    // A file of its own name elsewhere is an ordinary target.
    TExportRequest r;
    r.TargetFile = out + "localStorage.db";
    EXPECT_EQ(ExportArchive(*db, *proc, mask, r).Rows, 15);
}

// Every file name an export to target may write.
std::vector<std::string> exportNames(const std::string& target)
{
    std::vector<std::string> names{target};
    for (int k = 0; k < MaskCategoryCount; ++k)
        names.push_back(ExportFileName(target, k, false));
    return names;
}

// The targets' texts: name -> text, or no entry for a file that is not there.
std::map<std::string, std::string> targetTexts(const std::string& dir, const std::vector<std::string>& names)
{
    std::map<std::string, std::string> texts;
    for (const std::string& n : names)
        if (fs::exists(dir + n))
            texts[n] = fileText(dir + n);
    return texts;
}

// The export runs in a child process that dies (no clean-up of any kind)
// right after the given step of putting its files in place, or at its
// first progress call; then the targets are wholly old or wholly new, and
// the next export leaves the new set and nothing else.
// The next export may also be one to another set of files that shares one of
// them ("arch_PV.csv"): it leaves the killed swap to an export of its own
// files, whose clean-up then keeps the later file.
TEST_F(ExportTest, AKillAtAnyStepOfTheSwapLeavesEveryTargetWhollyOldOrWhollyNew)
{
    mask.Shown[Proc] = {"VesCV"};
    mask.Shown[PV] = {"ProcValue"};
    const std::vector<std::string> names{"arch.csv", "arch_PV.csv"};
    ExportArchive(*db, *proc, mask, request("ref.csv"));
    const std::map<std::string, std::string> fresh{{"arch.csv", fileText(out + "ref.csv")},
                                                   {"arch_PV.csv", fileText(out + "ref_PV.csv")}};
    const std::map<std::string, std::string> old{{"arch.csv", "old"}, {"arch_PV.csv", ""}}; // an empty old file too
    const std::map<std::string, std::string> none;
    constexpr int kKilled = 42;
    for (const bool hadOld : {true, false})
    for (const bool nextShares : {false, true}) {
        for (int k = 0;; ++k) {
            SCOPED_TRACE((hadOld ? "old files, killed at step " : "no old files, killed at step ") +
                         std::to_string(k) + (nextShares ? ", the next export to arch_PV.csv" : ""));
            fs::remove_all(out);
            fs::create_directories(out);
            for (const auto& [name, text] : hadOld ? old : none)
                std::ofstream(out + name) << text;
            std::string step;
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // Step 0 is the first progress call; the rest are the swap's.
                int seen = 0;
                FileSwapStepHook() = [&](const char*, std::size_t) {
                    if (++seen == k)
                        ::_exit(kKilled);
                };
                TMivoDatabase own(folder);
                try {
                    ExportArchive(own, *proc, mask, request(), [&](double) {
                        if (k == 0)
                            ::_exit(kKilled);
                        return true;
                    });
                } catch (...) {
                    ::_exit(1);
                }
                ::_exit(0);
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            ASSERT_TRUE(WIFEXITED(status));
            const bool killed = WEXITSTATUS(status) == kKilled;
            ASSERT_TRUE(killed || WEXITSTATUS(status) == 0) << WEXITSTATUS(status);

            if (nextShares) {
                // Its set is arch_PV.csv and arch_PV_PV.csv. The killed swap's
                // journal lies beside arch.csv, none of its files: it is left
                // for the next export to arch.csv.
                ExportArchive(*db, *proc, mask, request("arch_PV.csv"));
                EXPECT_EQ(fileText(out + "arch_PV.csv"), fresh.at("arch.csv"));
                EXPECT_EQ(fileText(out + "arch_PV_PV.csv"), fresh.at("arch_PV.csv"));
                const std::vector<std::string> arch = exportNames(out + "arch.csv");
                {
                    TFilesLock lock(arch);
                    RecoverInterruptedSwap(arch);
                }
                // That clean-up never takes the later export's file for the
                // killed one's: arch.csv is wholly old or new, arch_PV.csv stays
                // the later export's, and an old arch_PV.csv moved aside stays
                // under its backup name.
                const auto texts = targetTexts(out, {"arch.csv", "arch_PV.csv", "arch_PV_PV.csv"});
                auto first = [](const std::map<std::string, std::string>& m) {
                    return m.count("arch.csv") ? std::optional<std::string>(m.at("arch.csv")) : std::nullopt;
                };
                EXPECT_TRUE(first(texts) == first(hadOld ? old : none) || first(texts) == first(fresh));
                EXPECT_EQ(texts.at("arch_PV.csv"), fresh.at("arch.csv"));
                for (auto& e : fs::directory_iterator(out)) {
                    const std::string name = e.path().filename().string();
                    EXPECT_TRUE(texts.count(name) || (hadOld && name.starts_with("arch_PV.csv.mivo-bak.") &&
                                                      fileText(e.path()) == old.at("arch_PV.csv")))
                        << name;
                }
                if (!killed)
                    break;
                continue;
            }
            // As the killed export left them (a swap in its middle aside), then cleared up.
            {
                TFilesLock lock({out + "arch.csv", out + "arch_PV.csv"});
                RecoverInterruptedSwap({out + "arch.csv", out + "arch_PV.csv"});
            }
            const auto texts = targetTexts(out, names);
            EXPECT_TRUE(texts == (hadOld ? old : none) || texts == fresh) << texts.size();
            // Nothing else but the lock files of the dead export, which the next one takes and removes.
            for (auto& e : fs::directory_iterator(out)) {
                const std::string name = e.path().filename().string();
                EXPECT_TRUE(texts.count(name) || name.starts_with(".mivo-lock.")) << name;
            }

            // The next export: the new set, nothing else.
            ExportArchive(*db, *proc, mask, request());
            EXPECT_EQ(targetTexts(out, names), fresh);
            EXPECT_EQ(filesIn(out), 2u);
            if (!killed)
                break;
        }
    }
}

TEST_F(ExportTest, TwoExportsToTheSameFilesExcludeEachOther)
{
    mask.Shown[Proc] = {"VesCV"};
    mask.Shown[PV] = {"ProcValue"};
    ExportArchive(*db, *proc, mask, request("ref.csv"));
    std::ofstream(out + "arch.csv") << "old";
    struct Case {
        const char* name;
        std::string target; // of the second export
        std::string busy;   // the file it names
    };
    const Case cases[] = {
        {"the same target", out + "arch.csv", out + "arch.csv"},
        {"a target that is the first one's second file", out + "arch_PV.csv", out + "arch_PV.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int calls = 0;
        const TExportResult first = ExportArchive(*db, *proc, mask, request(), [&](double) {
            if (calls++ == 0) {
                const std::string why = refusal(c.target);
                EXPECT_NE(why.find("Файл " + c.busy + " уже записывается другой выгрузкой"), std::string::npos)
                    << why;
            }
            return true;
        });
        // The first one's files are there, whole.
        ASSERT_EQ(first.Files.size(), 2u);
        for (const char* name : {".csv", "_PV.csv"})
            EXPECT_EQ(fileText(out + "arch" + name), fileText(out + "ref" + name)) << name;
        EXPECT_EQ(filesIn(out), 4u);
    }
    // One after the other, both run.
    EXPECT_EQ(ExportArchive(*db, *proc, mask, request("arch_PV.csv")).Files.size(), 2u);
}

TEST_F(ExportTest, TheShareFollowsTheRowsOfAllFilesAndIsWholeOnlyWithTheFilesInPlace)
{
    fillOldAndRecent(*db, *proc, 40000);
    mask.Shown[Proc] = {"VesCV"}; // five rows before 120,001
    mask.Shown[PV] = {"ProcValue"};
    std::vector<double> seen;
    ExportArchive(*db, *proc, mask, request(), [&](double d) {
        seen.push_back(d);
        const bool there = fs::exists(out + "arch.csv") && fs::exists(out + "arch_PV.csv");
        EXPECT_EQ(there, d >= 1.0) << d;
        return true;
    });
    ASSERT_GE(seen.size(), 4u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_DOUBLE_EQ(seen.back(), 1.0);
    // The small first file is a small share: calls along the rows are spread over the whole range.
    const auto low = std::count_if(seen.begin(), seen.end(), [](double d) { return d < 0.5; });
    EXPECT_GE(low * 3, static_cast<long>(seen.size())) << seen.size();
}

// A processor of 20,000 variables: the statements of the export do not
// grow with them, so a cancel ends it at once.
TEST_F(ExportTest, CancelWithTwentyThousandVariablesIsAnsweredWithinASecondOfCalls)
{
    constexpr int kVars = 20000;
    for (int i = 0; i < kVars; ++i)
        proc->AddRegisteredComponent(ctVar)->SetName("W" + std::to_string(i));
    db->RegisterApp(*app);
    const std::int32_t low = proc->Vars[3]->DBOrder;
    db->Connection().exec("WITH RECURSIVE t(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM t WHERE i < 19), "
                          "v(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM v WHERE j < " +
                          std::to_string(kVars - 1) +
                          ") INSERT INTO PV (Times, ID, ProcValue) SELECT strftime('%Y-%m-%d %H:%M:%S', "
                          "'2026-03-02 00:00:00', '+' || i || ' seconds'), " +
                          std::to_string(low) + " + j, j FROM t, v;");
    mask.Shown[PV] = {"ProcValue", "CalcValue"};
    std::ofstream(out + "arch.csv") << "old";
    // Cancelled while the rows are counted, while the reading threads set
    // up, and while they read (at least one call per 16,384 rows of 400,015).
    for (const int at : {1, 4, 8}) {
        SCOPED_TRACE(at);
        int calls = 0;
        EXPECT_THROW(ExportArchive(*db, *proc, mask, request(), [&](double) { return ++calls < at; }),
                     EExportCancelled);
        EXPECT_GE(calls, at);
        EXPECT_LE(calls, at + kSecondOfCalls);
        EXPECT_EQ(fileText(out + "arch.csv"), "old");
        EXPECT_EQ(filesIn(out), 1u);
    }
    // And the whole of it, every variable by name.
    const TExportResult all = ExportArchive(*db, *proc, mask, request());
    EXPECT_EQ(all.Rows, 20 * kVars + 15);
    const std::vector<Row> rows = csvRows(out + "arch.csv");
    EXPECT_EQ(rows.back()[1], "W19999");
}

// Every entry of a folder: a file's text, a link's target, or what else it is.
std::map<std::string, std::string> everything(const std::string& dir)
{
    std::map<std::string, std::string> all;
    for (auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (e.is_symlink())
            all[name] = "-> " + fs::read_symlink(e.path()).string();
        else if (e.is_regular_file())
            all[name] = fileText(e.path());
        else
            all[name] = "(no file)";
    }
    return all;
}

// Runs body in a child process that dies, with no clean-up of any kind,
// right after the k-th step of a swap; true when it died there.
bool killedAfterStep(int k, const std::function<void()>& body)
{
    constexpr int kKilled = 42;
    const pid_t child = ::fork();
    if (child < 0)
        return false;
    if (child == 0) {
        int seen = 0;
        FileSwapStepHook() = [&](const char*, std::size_t) {
            if (++seen == k)
                ::_exit(kKilled);
        };
        try {
            body();
        } catch (...) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == kKilled;
}

// The name in dir that holds part ("" for none).
std::string nameWith(const std::string& dir, const std::string& part)
{
    for (auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().find(part) != std::string::npos)
            return e.path().string();
    return {};
}

std::size_t linesWith(const std::vector<std::string>& lines, const std::string& part)
{
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

// Journals planted in the export's folder, or left there by someone else:
// none leads to a rename or a removal of anything but the export's own
// files; each is left as it is and told once, and the export writes its
// targets.
TEST_F(ExportTest, APlantedOrForeignJournalIsLeftAsItIsAndTouchesNothing)
{
    mask.Shown[Proc] = {"VesCV"};
    mask.Shown[PV] = {"ProcValue"};
    ExportArchive(*db, *proc, mask, request("ref.csv"));
    const std::string refMain = fileText(out + "ref.csv"), refPV = fileText(out + "ref_PV.csv");
    const std::string home = root + "/home/";
    // A swap of the operator's own files killed in its middle (victim1
    // replaced, victim2 moved aside): obeying its journal would rename and
    // delete them.
    auto victimsJournal = [&] {
        std::vector<TFileSwap> swaps;
        for (int i = 1; i <= 3; ++i) {
            const std::string v = home + "victim" + std::to_string(i);
            std::ofstream(v) << "victim " << i;
            std::ofstream(v + ".new") << "replacement " << i;
            swaps.push_back({v + ".new", v});
        }
        EXPECT_TRUE(killedAfterStep(4, [&] { ReplaceFilesTogether(swaps); }));
        return nameWith(home, ".mivo-jnl.");
    };
    // An export to arch.csv killed in its middle (arch.csv new, arch_PV.csv moved aside).
    auto ownJournal = [&] {
        std::ofstream(out + "arch.csv") << "old";
        std::ofstream(out + "arch_PV.csv") << "old PV";
        EXPECT_TRUE(killedAfterStep(4, [&] {
            TMivoDatabase own(folder);
            ExportArchive(own, *proc, mask, request());
        }));
        return nameWith(out, ".mivo-jnl.");
    };
    auto suffix = [](const std::string& journal) { return journal.substr(journal.size() - 6); };
    struct Case {
        const char* name;
        bool own; // a journal of this export's files, else of the victims'
        std::function<void(const std::string& journal)> plant;
        bool told;
    };
    const Case cases[] = {
        {"entries naming files outside the targets", false,
         [&](const std::string& j) { fs::rename(j, out + "arch.csv.mivo-jnl." + suffix(j)); }, true},
        {"a journal of another name", false,
         [&](const std::string& j) {
             fs::copy_file(j, out + "notes.mivo-swap.txt");
             fs::copy_file(j, out + "arch.csv.mivo-jnl." + suffix(j) + "7");
             fs::rename(j, out + "old_arch.csv.mivo-jnl." + suffix(j));
         },
         false},
        {"a link at a journal's name", false,
         [&](const std::string& j) { fs::create_symlink(j, out + "arch.csv.mivo-jnl.Ln00Ln"); }, true},
        {"a garbled journal", true,
         [&](const std::string& j) {
             std::string text = fileText(j);
             text[text.size() / 2] ^= 0x01;
             std::ofstream(j, std::ios::binary | std::ios::trunc) << text;
         },
         true},
        {"a journal others may write", true, [&](const std::string& j) { ::chmod(j.c_str(), 0602); }, true},
        {"a journal with a second name", true,
         [&](const std::string& j) { fs::create_hard_link(j, home + "second"); }, true},
        {"backup names not the export's own", true,
         [&](const std::string& j) { fs::rename(j, out + "arch.csv.mivo-jnl.Zz99Zz"); }, true},
        {"a journal of another user", true,
         [&](const std::string& j) { ASSERT_EQ(::chown(j.c_str(), OtherUser, OtherUser), 0); }, true},
    };
    bool leftOut = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only root that may act as another user can give a file away.
        if (std::string(c.name) == "a journal of another user" && !RootActsAsOtherUser()) {
            leftOut = true;
            continue;
        }
        fs::remove_all(out);
        fs::remove_all(home);
        fs::create_directories(out);
        fs::create_directories(home);
        const std::string journal = c.own ? ownJournal() : victimsJournal();
        ASSERT_FALSE(journal.empty());
        c.plant(journal);
        // All but the targets, and the killed export's temporary and lock
        // files, which are the export's own.
        auto outside = [&] {
            auto all = everything(out);
            std::erase_if(all, [](const auto& e) {
                return e.first == "arch.csv" || e.first == "arch_PV.csv" ||
                       e.first.find(".mivo-tmp.") != std::string::npos || e.first.starts_with(".mivo-lock.");
            });
            return all;
        };
        const auto homeBefore = everything(home);
        const auto outBefore = outside();
        log.clear();
        ExportArchive(*db, *proc, mask, request());
        EXPECT_EQ(fileText(out + "arch.csv"), refMain);
        EXPECT_EQ(fileText(out + "arch_PV.csv"), refPV);
        EXPECT_EQ(everything(home), homeBefore);
        EXPECT_EQ(outside(), outBefore);
        EXPECT_EQ(linesWith(log, "оставлен без изменений"), c.told ? 1u : 0u) << ::testing::PrintToString(log);
        // Told once.
        log.clear();
        ExportArchive(*db, *proc, mask, request());
        EXPECT_EQ(linesWith(log, "оставлен без изменений"), 0u) << ::testing::PrintToString(log);
        EXPECT_EQ(everything(home), homeBefore);
        EXPECT_EQ(outside(), outBefore);
    }
    if (leftOut)
        GTEST_SKIP() << "not run (a journal of another user): only root that may act as another user gives a file away";
}

// Every one-byte change of a real journal leaves it unread: nothing is
// renamed or removed. The journal as written is obeyed.
TEST_F(ExportTest, AJournalChangedInAnyOneByteIsLeftAsItIs)
{
    mask.Shown[Proc] = {"VesCV"};
    mask.Shown[PV] = {"ProcValue"};
    std::ofstream(out + "arch.csv") << "old";
    std::ofstream(out + "arch_PV.csv") << "old PV";
    ASSERT_TRUE(killedAfterStep(4, [&] {
        TMivoDatabase own(folder);
        ExportArchive(own, *proc, mask, request());
    }));
    const std::string journal = nameWith(out, ".mivo-jnl.");
    ASSERT_FALSE(journal.empty());
    const std::string text = fileText(journal);
    // The killed export's temporary and lock files go with the first clear-up.
    for (const char* own : {".mivo-tmp.", ".mivo-lock."})
        while (!nameWith(out, own).empty())
            fs::remove(nameWith(out, own));
    const std::vector<std::string> names = exportNames(out + "arch.csv");
    auto clearUp = [&] {
        TFilesLock lock(names);
        return RecoverInterruptedSwap(names);
    };
    const auto before = everything(out);
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string garbled = text;
        garbled[i] = static_cast<char>(garbled[i] ^ 0x21);
        std::ofstream(journal, std::ios::binary | std::ios::trunc) << garbled;
        clearUp();
        auto now = everything(out);
        ASSERT_EQ(now[fs::path(journal).filename().string()], garbled) << i;
        now[fs::path(journal).filename().string()] = text;
        ASSERT_EQ(now, before) << "byte " << i;
    }
    std::ofstream(journal, std::ios::binary | std::ios::trunc) << text;
    EXPECT_NE(clearUp().find("восстановлены прежние файлы"), std::string::npos);
    EXPECT_EQ(everything(out), (std::map<std::string, std::string>{{"arch.csv", "old"}, {"arch_PV.csv", "old PV"}}));
}

// After a kill, a file a person puts at a target name is never taken for
// the killed export's: not when it has the inode the export's temporary
// file had, nor at a name the export had moved aside.
TEST_F(ExportTest, AFileAPersonPutsAtATargetNameAfterAKillIsNeverRemoved)
{
    mask.Shown[Proc] = {"VesCV"};
    ExportArchive(*db, *proc, mask, request("ref.csv"));
    const std::string ref = fileText(out + "ref.csv");
    struct Case {
        const char* name;
        bool hadOld;
        int step;
    };
    const Case cases[] = {
        {"a name that had no file, the person's file on the temporary file's inode", false, 1},
        {"a name moved aside, the person's file in its place", true, 4},
    };
    const std::string person = out + "arch_PV.csv";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out);
        fs::create_directories(out);
        if (c.hadOld) {
            std::ofstream(out + "arch.csv") << "old";
            std::ofstream(person) << "old PV";
        }
        mask.Shown[PV] = {"ProcValue"};
        ASSERT_TRUE(killedAfterStep(c.step, [&] {
            TMivoDatabase own(folder);
            ExportArchive(own, *proc, mask, request());
        }));
        if (!c.hadOld) {
            // The person removes the temporary file and saves a file of their
            // own that the system gives the same inode: here the temporary file
            // itself, rewritten and renamed.
            const std::string temp = nameWith(out, "arch_PV.csv.mivo-tmp.");
            ASSERT_FALSE(temp.empty());
            struct stat was, is;
            ASSERT_EQ(::stat(temp.c_str(), &was), 0);
            std::ofstream(temp, std::ios::binary | std::ios::trunc) << "the person's own";
            fs::rename(temp, person);
            ASSERT_EQ(::stat(person.c_str(), &is), 0);
            ASSERT_EQ(is.st_ino, was.st_ino);
        } else {
            ASSERT_FALSE(fs::exists(person));
            std::ofstream(person) << "the person's own";
        }
        // The next export to arch.csv, whose mask writes no arch_PV.csv.
        mask.Shown[PV].clear();
        log.clear();
        ExportArchive(*db, *proc, mask, request());
        EXPECT_EQ(fileText(person), "the person's own");
        EXPECT_EQ(fileText(out + "arch.csv"), ref);
        EXPECT_EQ(nameWith(out, ".mivo-jnl."), "") << "the swap is settled";
        const std::string backup = nameWith(out, "arch_PV.csv.mivo-bak.");
        if (c.hadOld) {
            // The old file stays under its backup name, and the log says where.
            ASSERT_FALSE(backup.empty());
            EXPECT_EQ(fileText(backup), "old PV");
            EXPECT_EQ(linesWith(log, "сохранен как " + backup), 1u) << ::testing::PrintToString(log);
        } else {
            EXPECT_EQ(backup, "");
        }
    }
}

// Whatever lies at a lock's name but a lock file (a link, a folder, a pipe,
// a second name of a file) refuses the export with its name, is left as it
// is, and nothing is made elsewhere. The tries at a lock are bounded, so
// the refusal comes at once.
TEST_F(ExportTest, ALinkOrAnythingStrangeAtALockNameIsARefusalNamingIt)
{
    mask.Shown[Proc] = {"VesCV"};
    mask.Shown[PV] = {"ProcValue"};
    const std::string elsewhere = root + "/elsewhere/";
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere + "kept") << "kept";
    const std::string lock = LockFileName(out + "arch_PV.csv");
    EXPECT_EQ(fs::path(lock).parent_path(), fs::path(out + "arch_PV.csv").parent_path());
    struct Case {
        const char* name;
        std::function<void()> plant;
    };
    const Case cases[] = {
        {"a link to a name that is not there", [&] { fs::create_symlink(elsewhere + "made", lock); }},
        {"a link to a file", [&] { fs::create_symlink(elsewhere + "kept", lock); }},
        {"a link to itself", [&] { fs::create_symlink(lock, lock); }},
        {"a folder", [&] { fs::create_directory(lock); }},
        {"a pipe", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0); }},
        {"a second name of a file", [&] { fs::create_hard_link(elsewhere + "kept", lock); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(out);
        fs::create_directories(out);
        std::ofstream(out + "arch.csv") << "old";
        c.plant();
        const auto before = everything(elsewhere);
        const auto outBefore = everything(out);
        const std::string why = refusal(out + "arch.csv");
        EXPECT_NE(why.find(lock + " не является обычным файлом блокировки"), std::string::npos) << why;
        EXPECT_EQ(everything(elsewhere), before);
        EXPECT_EQ(everything(out), outBefore);
    }
}

// A lock file this user may not open for writing, left by an export of
// another user that was killed, refuses the export naming the lock file and
// what to do; once it is removed, the export runs. One such export still
// running is told as running. Root opens any file, so as root the export
// runs as another user (the lock file is root's).
TEST_F(ExportTest, ALockFileOfAnotherUserIsNamedWithWhatToDo)
{
    if (RootAlone())
        GTEST_SKIP() << "root here cannot act as another user, and opens any lock file";
    mask.Shown[Proc] = {"VesCV"};
    mask.Shown[PV] = {"ProcValue"};
    const bool asRoot = ::geteuid() == 0;
    if (asRoot) {
        // The other user reaches the folder and may make files in it.
        ASSERT_EQ(::chmod(root.c_str(), 0711), 0);
        ASSERT_EQ(::chmod(out.c_str(), 0777), 0);
    }
    // Why an export by a user who may not open the lock refuses; "" when it ran.
    auto refusalByOther = [&](const std::string& target) {
        if (!asRoot)
            return refusal(target);
        EXPECT_EQ(::setegid(OtherUser), 0);
        EXPECT_EQ(::seteuid(OtherUser), 0);
        std::string why = refusal(target);
        EXPECT_EQ(::seteuid(0), 0);
        EXPECT_EQ(::setegid(0), 0);
        return why;
    };
    std::ofstream(out + "arch.csv") << "old";
    const std::string lock = LockFileName(out + "arch.csv");
    std::ofstream(lock) << "";
    if (!asRoot) {
        ASSERT_EQ(::chmod(lock.c_str(), 0444), 0);
    }

    {
        // Another export holds it.
        const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
        const std::string why = refusalByOther(out + "arch.csv");
        ::close(fd);
        EXPECT_NE(why.find("Файл " + out + "arch.csv уже записывается другой выгрузкой"), std::string::npos) << why;
        EXPECT_NE(why.find(lock), std::string::npos) << why;
    }

    // Left behind.
    const std::string why = refusalByOther(out + "arch.csv");
    for (const std::string& part :
         std::vector<std::string>{"Не удалось записать файл " + out + "arch.csv: файл блокировки " + lock,
                                  std::strerror(EACCES), "удалите " + lock, "повторите выгрузку"})
        EXPECT_NE(why.find(part), std::string::npos) << part << "\n" << why;
    EXPECT_EQ(fileText(out + "arch.csv"), "old");
    EXPECT_TRUE(fs::exists(lock));
    EXPECT_EQ(filesIn(out), 2u) << "nothing else is left";

    // Done as told.
    fs::remove(lock);
    EXPECT_EQ(refusalByOther(out + "arch.csv"), "");
    EXPECT_NE(fileText(out + "arch.csv"), "old");
    EXPECT_EQ(filesIn(out), 2u);
}

// A held file reached through a second mount of the data folder, there or
// not, is refused all the same: the folder's identity counts, not its path.
TEST_F(ExportTest, AHeldFileThroughASecondMountOfTheDataFolderIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a second mount of the data folder needs root (in a mount namespace of its own)";
    mask.Shown[PV] = {"ProcValue"};
    const std::string bind = root + "/bind";
    fs::create_directories(bind);
    constexpr int kNoMount = 77;
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(folder.c_str(), bind.c_str(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(kNoMount);
        int failed = 0;
        try {
            TMivoDatabase own(folder);
            const std::vector<std::string> held{"localStorage.db-journal", "localStorage.db-wal",
                                                "localStorage.db-shm", "localStorage.db", DataFolderLockName};
            for (const std::string& name : held) {
                const std::string target = bind + "/" + name;
                const bool there = fs::exists(target);
                TExportRequest r;
                r.TargetFile = target;
                try {
                    ExportArchive(own, *proc, mask, r);
                    failed |= 1; // accepted
                } catch (const EMivoError& e) {
                    if (std::string(e.what()).find("его использует программа (" + name + ")") == std::string::npos)
                        failed |= 2; // refused for another reason
                }
                if (fs::exists(target) != there)
                    failed |= 4; // a file made or removed
            }
        } catch (...) {
            failed |= 8;
        }
        ::_exit(failed);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kNoMount)
        GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: accepted, 2: refused for another reason, 4: a file made, 8: failed";
}

// A target name as long as one that exported before the lock files came
// (its temporary name 16 bytes longer within the system's 255) exports
// again, also over old files; for a category file its own name counts.
TEST_F(ExportTest, TheLongestNamesThatExportedBeforeExportAgain)
{
    if (::pathconf(out.c_str(), _PC_NAME_MAX) != 255)
        GTEST_SKIP() << "the folder's file names are not of 255 bytes";
    auto letters = [](int n) {
        std::string s;
        for (int i = 0; i < n; ++i)
            s += "ж";
        return s;
    };
    struct Case {
        const char* name;
        std::string target;
        bool withProc;
        std::string longest;
    };
    const std::string first = letters(117) + "x.csv";
    const std::string second = letters(116) + ".csv";
    const Case cases[] = {
        {"the target itself", first, false, first},
        {"a category file", second, true, letters(116) + "_PV.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.longest.size(), 239u);
        mask.Reset();
        if (c.withProc)
            mask.Shown[Proc] = {"VesCV"};
        mask.Shown[PV] = {"ProcValue"};
        fs::remove_all(out);
        fs::create_directories(out);
        const TExportResult ref = ExportArchive(*db, *proc, mask, request("ref.csv"));
        for (int run = 0; run < 2; ++run) {
            const TExportResult res = ExportArchive(*db, *proc, mask, request(c.target));
            ASSERT_EQ(res.Files.size(), ref.Files.size());
            for (std::size_t i = 0; i < res.Files.size(); ++i)
                EXPECT_EQ(fileText(res.Files[i]), fileText(ref.Files[i])) << res.Files[i];
            EXPECT_EQ(res.Files.back(), out + c.longest);
            EXPECT_EQ(filesIn(out), 2 * ref.Files.size()) << "run " << run;
        }
    }
}

// While an export runs, each of its lock files is held on a descriptor open
// for writing: NFS takes an exclusive flock for a write lock, which a
// read-only descriptor cannot have.
TEST_F(ExportTest, TheLockFilesAreHeldOnDescriptorsOpenForWriting)
{
    mask.Shown[Proc] = {"VesCV"};
    mask.Shown[PV] = {"ProcValue"};
    std::map<std::string, int> access; // lock file -> access mode of its descriptor
    bool looked = false;
    ExportArchive(*db, *proc, mask, request(), [&](double) {
        if (looked)
            return true;
        looked = true;
        for (auto& e : fs::directory_iterator("/proc/self/fd")) {
            std::error_code ec;
            const fs::path to = fs::read_symlink(e.path(), ec);
            int fd = -1;
            const std::string n = e.path().filename().string();
            std::from_chars(n.data(), n.data() + n.size(), fd);
            if (!ec && to.filename().string().starts_with(".mivo-lock."))
                access[to.string()] = ::fcntl(fd, F_GETFL) & O_ACCMODE;
        }
        return true;
    });
    ASSERT_TRUE(looked);
    for (const std::string& name : exportNames(out + "arch.csv")) {
        const std::string lock = fs::weakly_canonical(LockFileName(name)).string();
        ASSERT_TRUE(access.count(lock)) << lock;
        EXPECT_EQ(access.at(lock), O_RDWR) << lock;
    }
    EXPECT_EQ(filesIn(out), 2u) << "the lock files go with the export";
}

// A swap killed while it writes its journal (its file size limit reached,
// the process ended by the signal) leaves no journal name behind: the cut
// journal is a temporary file, which the first clear-up removes and names
// once; the targets stay as they were.
TEST(ExportLeftovers, AJournalCutShortAtItsBirthIsClearedOnce)
{
    char templ[] = "/tmp/mivo-journal-birth-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string dir = std::string(templ) + "/";
    const std::vector<std::string> names{dir + "arch.csv", dir + "arch_PV.csv"};
    for (const rlim_t limit : {rlim_t(0), rlim_t(12), rlim_t(100)}) {
        SCOPED_TRACE("journal cut at " + std::to_string(limit) + " bytes");
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::vector<TFileSwap> swaps;
        for (const std::string& n : names) {
            std::ofstream(n) << "old " << fs::path(n).filename().string();
            std::string temp = TempFilePattern(n);
            const int fd = ::mkstemp(temp.data());
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, "new", 3), 3);
            ::close(fd);
            swaps.push_back({temp, n});
        }
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const struct rlimit none{0, 0}, size{limit, limit};
            ::setrlimit(RLIMIT_CORE, &none);
            ::setrlimit(RLIMIT_FSIZE, &size);
            try {
                ReplaceFilesTogether(swaps);
            } catch (...) {
                ::_exit(1);
            }
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
        EXPECT_EQ(nameWith(dir, ".mivo-jnl."), "");
        auto clearUp = [&] {
            TFilesLock lock(names);
            return RecoverInterruptedSwap(names);
        };
        const std::string first = clearUp();
        // The cut journal and the temporary file of arch.csv.
        EXPECT_EQ(first.find("удалены файлы"), 0u) << first;
        std::size_t named = 0;
        for (std::size_t at = first.find("arch.csv.mivo-tmp."); at != std::string::npos;
             at = first.find("arch.csv.mivo-tmp.", at + 1))
            ++named;
        EXPECT_EQ(named, 2u) << first;
        EXPECT_EQ(first.find("оставлен"), std::string::npos) << first;
        EXPECT_EQ(folderFiles(dir), (std::map<std::string, std::string>{{"arch.csv", "old arch.csv"},
                                                                         {"arch_PV.csv", "old arch_PV.csv"}}));
        EXPECT_EQ(clearUp(), "");
    }
    fs::remove_all(templ);
}

// Copies every file of dir away and back to its place with its mode and
// times, as a folder restored from a copy: each file on a new inode.
void copyAwayAndBack(const std::string& dir, const std::string& away)
{
    fs::remove_all(away);
    fs::create_directories(away);
    for (auto& e : fs::directory_iterator(dir)) {
        struct stat st;
        ASSERT_EQ(::lstat(e.path().c_str(), &st), 0);
        ASSERT_TRUE(S_ISREG(st.st_mode)) << e.path();
        const std::string to = away + "/" + e.path().filename().string();
        fs::copy_file(e.path(), to);
        ASSERT_EQ(::chmod(to.c_str(), st.st_mode & 07777), 0);
        const struct timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
    }
    fs::remove_all(dir);
    fs::rename(away, fs::path(dir).parent_path());
}

// How a clear-up left a killed swap of arch.csv and arch_PV.csv in dir:
// "" when the targets are wholly old or wholly new and nothing else is left,
// or when the swap's journal is kept, the old files are all there (at their
// targets or under backup names, the targets old or new), and the clear-up's
// text says the journal is kept and names every backup. Otherwise what is wrong.
std::string settledOrExplained(const std::string& dir, const std::string& told,
                               const std::map<std::string, std::string>& old,
                               const std::map<std::string, std::string>& fresh)
{
    const std::vector<std::string> names{"arch.csv", "arch_PV.csv"};
    const auto texts = targetTexts(dir, names);
    const auto all = everything(dir);
    const std::string journal = nameWith(dir, ".mivo-jnl.");
    if (journal.empty()) {
        if (texts != old && texts != fresh)
            return "the targets are neither wholly old nor wholly new, and no journal is left";
        for (const auto& e : all)
            if (!texts.count(e.first))
                return e.first + " is left beside settled targets";
        return {};
    }
    if (told.find("журнал " + journal + " оставлен без изменений") == std::string::npos)
        return "the journal is kept without a word: " + told;
    const std::string suffix = journal.substr(journal.size() - 6);
    bool oldKept = true;
    for (const std::string& n : names) {
        const std::string backup = dir + n + ".mivo-bak." + suffix;
        const auto aside = all.find(fs::path(backup).filename().string());
        if (aside != all.end() && (!old.count(n) || aside->second != old.at(n)))
            return backup + " holds no old file";
        if (aside != all.end() && told.find(backup) == std::string::npos)
            return "the text does not name " + backup + ": " + told;
        const auto at = texts.find(n);
        if (at == texts.end() ? old.count(n) && aside == all.end()
                              : (!old.count(n) || old.at(n) != at->second) && fresh.at(n) != at->second)
            return n + " is neither old, nor new, nor missing beside its old file";
        oldKept = oldKept && (!old.count(n) || aside != all.end() || (at != texts.end() && at->second == old.at(n)));
    }
    // The old files are gone only once every new one is in place.
    if (!oldKept && texts != fresh)
        return "an old file is gone while the new set is not whole";
    for (const auto& [name, text] : all)
        if (std::find(names.begin(), names.end(), name) == names.end() && !name.ends_with(suffix) &&
            name.find(".mivo-tmp.") == std::string::npos)
            return "a stray file " + name;
    return {};
}

// The set an export to arch.csv writes, and two old sets to kill it over
// (one with an empty old file, one with none).
struct TKilledSwaps {
    std::map<std::string, std::string> fresh;
    std::vector<std::map<std::string, std::string>> olds{{{"arch.csv", "old"}, {"arch_PV.csv", ""}}, {}};
    // Steps of a swap of two files over old ones or none, each killed after.
    static int steps(const std::map<std::string, std::string>& old) { return old.empty() ? 6 : 8; }
};

// A swap killed at any step, then its folder copied away and back with its
// times (every file on a new inode): no file is taken for the old or the new
// one by its size and time alone, so the clear-up either finds nothing to
// rename or remove and settles the swap, or keeps the journal and every
// file and names the old files' backups. The next export writes its set and
// keeps what the journal holds.
TEST_F(ExportTest, AKilledSwapWhoseFolderIsCopiedBackIsSettledOrKeptWithItsBackupsNamed)
{
    mask.Shown[Proc] = {"VesCV"};
    mask.Shown[PV] = {"ProcValue"};
    ExportArchive(*db, *proc, mask, request("ref.csv"));
    TKilledSwaps sets;
    sets.fresh = {{"arch.csv", fileText(out + "ref.csv")}, {"arch_PV.csv", fileText(out + "ref_PV.csv")}};
    for (const auto& old : sets.olds) {
        int kept = 0;
        for (int k = 1; k <= TKilledSwaps::steps(old); ++k) {
            SCOPED_TRACE((old.empty() ? "no old files, killed after step " : "old files, killed after step ") +
                         std::to_string(k));
            fs::remove_all(out);
            fs::create_directories(out);
            for (const auto& [name, text] : old)
                std::ofstream(out + name) << text;
            ASSERT_TRUE(killedAfterStep(k, [&] {
                TMivoDatabase own(folder);
                ExportArchive(own, *proc, mask, request());
            }));
            copyAwayAndBack(out, root + "/away");
            std::string told;
            {
                TFilesLock lock(exportNames(out + "arch.csv"));
                told = RecoverInterruptedSwap(exportNames(out + "arch.csv"));
            }
            EXPECT_EQ(settledOrExplained(out, told, old, sets.fresh), "");
            const std::string journal = nameWith(out, ".mivo-jnl.");
            kept += !journal.empty();
            std::map<std::string, std::string> aside;
            for (const auto& [name, text] : everything(out))
                if (name.find(".mivo-bak.") != std::string::npos)
                    aside[name] = text;

            // The next export writes the new set; a kept journal and its
            // backups stay as they are.
            ExportArchive(*db, *proc, mask, request());
            EXPECT_EQ(targetTexts(out, {"arch.csv", "arch_PV.csv"}), sets.fresh);
            EXPECT_EQ(nameWith(out, ".mivo-jnl."), journal);
            for (const auto& [name, text] : aside)
                EXPECT_EQ(fileText(out + name), text) << name;
        }
        // Killed with a file moved aside, the copy is never settled.
        EXPECT_GT(kept, 0);
    }
}

// A swap killed at any step, then its folder reached anew: remounted on
// another device number (an overlay mounted at its own place, as overlayfs,
// NFS and btrfs do across a remount or reboot), or through a bind mount at
// another place. The files keep their inodes, sizes and times, so the
// clear-up settles every swap: the targets wholly old or wholly new, no
// journal, backup or temporary file left.
TEST_F(ExportTest, AKilledSwapWhoseFolderIsRemountedIsSettled)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting the export's folder anew needs root (in a mount namespace of its own)";
    mask.Shown[Proc] = {"VesCV"};
    mask.Shown[PV] = {"ProcValue"};
    ExportArchive(*db, *proc, mask, request("ref.csv"));
    TKilledSwaps sets;
    sets.fresh = {{"arch.csv", fileText(out + "ref.csv")}, {"arch_PV.csv", fileText(out + "ref_PV.csv")}};
    const std::string outDir = fs::path(out).parent_path().string();
    const std::string bind = root + "/bind", upper = root + "/upper", work = root + "/work";
    struct Case {
        const char* name;
        std::string at; // where the clear-up reaches the folder
        std::function<int()> mountIt;
    };
    const Case cases[] = {
        {"an overlay at its own place", outDir,
         [&] {
             const std::string options = "lowerdir=" + outDir + ",upperdir=" + upper + ",workdir=" + work;
             return ::mount("overlay", outDir.c_str(), "overlay", 0, options.c_str());
         }},
        {"a bind mount at another place", bind,
         [&] { return ::mount(outDir.c_str(), bind.c_str(), nullptr, MS_BIND, nullptr); }},
    };
    constexpr int kNoMount = 77;
    for (const Case& c : cases)
    for (const auto& old : sets.olds)
    for (int k = 1; k <= TKilledSwaps::steps(old); ++k) {
        SCOPED_TRACE(std::string(c.name) + (old.empty() ? ", no old files" : ", old files") +
                     ", killed after step " + std::to_string(k));
        fs::remove_all(out);
        for (const std::string& d : {out, bind, upper, work})
            fs::create_directories(d);
        for (const auto& [name, text] : old)
            std::ofstream(out + name) << text;
        ASSERT_TRUE(killedAfterStep(k, [&] {
            TMivoDatabase own(folder);
            ExportArchive(own, *proc, mask, request());
        }));
        int verdict[2];
        ASSERT_EQ(::pipe(verdict), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(verdict[0]);
            if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                c.mountIt() != 0)
                ::_exit(kNoMount);
            std::string what;
            try {
                const std::string dir = c.at + "/";
                std::string told;
                {
                    TFilesLock lock(exportNames(dir + "arch.csv"));
                    told = RecoverInterruptedSwap(exportNames(dir + "arch.csv"));
                }
                what = settledOrExplained(dir, told, old, sets.fresh);
                if (what.empty() && !nameWith(dir, ".mivo-jnl.").empty())
                    what = "the journal is kept: " + told;
            } catch (const std::exception& e) {
                what = e.what();
            }
            ::umount2(c.at.c_str(), 0);
            [[maybe_unused]] const ssize_t n = ::write(verdict[1], what.data(), what.size());
            ::_exit(0);
        }
        ::close(verdict[1]);
        std::string what;
        char buf[4096];
        for (ssize_t n; (n = ::read(verdict[0], buf, sizeof buf)) > 0;)
            what.append(buf, static_cast<std::size_t>(n));
        ::close(verdict[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == kNoMount)
            GTEST_SKIP() << "mounting (" << c.name << ") is not permitted here";
        EXPECT_EQ(what, "");
        fs::remove_all(upper);
        fs::remove_all(work);
    }
}

} // namespace
} // namespace mivo::test
