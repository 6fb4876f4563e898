// History rows of applications and processors, and the history queries.
#include "core/uCoreHelper.h"
#include "storage/database_fixture.h"

#include <sqlite3.h>

#include <cmath>
#include <fstream>
#include <functional>

namespace mivo::test {
namespace {

// Fixture over a registered application with one processor. Each test starts with the processor's
// cycle time at kNoon, so a batch written directly, without writeAt, is stamped at that instant.
class HistoryTest : public RegisteredAppTest {
protected:
    void SetUp() override
    {
        RegisteredAppTest::SetUp();
        // The batch's Times column comes from LastCycleTime and not from the clock, so this fixes
        // every row's time until a test moves it.
        proc->LastCycleTime = kNoon;
    }

    // The processor's batch at a time, the PV value of variable A set first.
    bool writeAt(TDateTime t, double valueA)
    {
        // The cycle time is set before writing because every row of the batch takes it. Two calls
        // in one second replace rows instead of adding them.
        proc->LastCycleTime = t;
        // Only the first variable changes, so the PV row with ID 1 carries valueA. The other rows
        // repeat their previous values.
        proc->Vars[0]->procvalue = valueA;
        // The result is false when the batch fails. The failure tests below rely on that rather
        // than on an exception.
        return db->WriteProcHistory(*proc);
    }
};

TEST_F(HistoryTest, BatchHasOneRowPerComponentAllWithTheCycleTime)
{
    // The clock is moved away from kNoon, but the rows must still read 12:00:00. That shows the
    // batch is stamped with LastCycleTime.
    clock = kNoon + 0.5; // the batch takes the cycle's time, not the clock
    ASSERT_TRUE(db->WriteProcHistory(*proc));
    struct Case {
        const char* table;
        int rows;
    } cases[] = {{"Proc", 1}, {"PV", 3}, {"VS", 1}, {"EF", 1}, {"RS", 1}, {"Rule", 2}, {"Script", 1}, {"App", 0}};
    for (const Case& c : cases) {
        const std::string t = c.table;
        // Table names are quoted as identifiers. With distinct, group_concat yields a single time
        // only if every row of the table shares it.
        EXPECT_EQ(count("select count(*) from \"" + t + "\";"), c.rows) << t;
        if (c.rows) {
            EXPECT_EQ(scalar("select group_concat(distinct Times) from \"" + t + "\";"), "2026-03-01 12:00:00") << t;
        }
    }
    // The IDs are the components' registered database ids, here 1 to 3 for the variables and 1 to
    // 2 for the rules.
    EXPECT_EQ(scalar("select group_concat(ID) from PV;"), "1,2,3");
    EXPECT_EQ(scalar("select group_concat(ID) from Rule;"), "1,2");
    // A write that succeeds adds nothing to the log.
    EXPECT_TRUE(log.empty());
}

TEST_F(HistoryTest, RowsCarryTheTypedFieldsNotDisplayTexts)
{
    TVar& a = *proc->Vars[0];
    a.eventtype = 3;          // displays as an event text
    // A local date-time text is stored in the database's year-first form with seconds, not as it
    // was typed.
    a.labtime = "01.03.2026 11:59:30"; // a local text with its own separators
    // An empty update time is stored as 0, as the LabTime check below shows.
    a.labupdatetime = "";
    // 0.1 + 0.2 is not exactly 0.3. The equality check below proves the real is stored bit for
    // bit, not passed through a rounded display text.
    a.procvalue = 0.1 + 0.2;
    a.Status = 12;
    a.hidden = true;
    // averagetime 4 is stored as KalmanSpeed 0.25, its reciprocal.
    a.averagetime = 4;
    a.unitstr = "т/ч";
    TVar& b = *proc->Vars[1];
    // A text that is no date at all is stored as empty text. The bracket check only gives [] for
    // empty text, since NULL would make the whole concatenation NULL.
    b.labtime = "вчера";
    // The EF row also records its output variable: its Order, and its database id 3, the third
    // variable.
    proc->EFs[0]->c = -2.5;
    proc->RuleSets[0]->Rules[1]->ResultC = true;
    // Active 1 becomes ActMode 1. With ResultA unset and ResultC true, the Rule row reads 1, 0, 1
    // concatenated.
    proc->RuleSets[0]->Rules[1]->Active = 1;
    proc->vescv = 12.25;
    // The Proc row holds these two values plus counts: PVN 3 variables and RSN 1 rule set.
    proc->ControlLimOut = 4;
    ASSERT_TRUE(db->WriteProcHistory(*proc));

    EXPECT_EQ(scalar("select typeof(EventType) || ':' || EventType from PV where ID=1;"), "integer:3");
    EXPECT_EQ(scalar("select LabTime || '|' || LabUpdateTime from PV where ID=1;"), "2026-03-01 11:59:30|0");
    EXPECT_EQ(scalar("select '[' || LabTime || ']' from PV where ID=2;"), "[]");
    EXPECT_EQ(scalar("select ProcValue = 0.1 + 0.2 from PV where ID=1;"), "1");
    // Status 12 followed by Hidden 1 concatenates to 121, then the speed and the unit text
    // unchanged.
    EXPECT_EQ(scalar("select VarStatus || Hidden || '|' || KalmanSpeed || '|' || UnitStr from PV where ID=1;"),
              "121|0.25|т/ч");
    EXPECT_EQ(scalar("select c || '|' || OutputOrder || '|' || OutputDBid from EF;"),
              "-2.5|" + std::to_string(proc->Vars[2]->Order) + "|3");
    EXPECT_EQ(scalar("select ActMode || ResultA || ResultC from Rule where ID=2;"), "101");
    EXPECT_EQ(scalar("select VesCV || '|' || ControlLimOut || '|' || PVN || '|' || RSN from Proc;"), "12.25|4|3|1");
    // The RS row carries the rule set's Order in its Orders column.
    EXPECT_EQ(scalar("select group_concat(Orders) from RS;"), std::to_string(proc->RuleSets[0]->Order));
}

TEST_F(HistoryTest, EmptyProcessorAndRuleSetWithoutRulesWriteTheirOwnRowsOnly)
{
    TProc& empty = app->AddNewProcessor();
    empty.SetName("P2");
    // A rule set added with no rules. It must still write its own RS row.
    auto* r = static_cast<TRuleSet*>(proc->AddRegisteredComponent(ctRuleSet));
    r->SetName("R2");
    // Registration gives the new processor and rule set database ids. Without it they would write
    // no row, as the next test shows.
    db->RegisterApp(*app);
    // The new processor's batch is stamped with its own cycle time, so that time must be set
    // first.
    empty.LastCycleTime = kNoon;
    ASSERT_TRUE(db->WriteProcHistory(empty));
    // A processor without components writes its Proc row and nothing else.
    EXPECT_EQ(count("select count(*) from Proc;"), 1);
    EXPECT_EQ(count("select count(*) from PV;"), 0);
    ASSERT_TRUE(db->WriteProcHistory(*proc));
    // Two RS rows now, but Rule stays at 2 because R2 contributes no Rule row.
    EXPECT_EQ(count("select count(*) from RS;"), 2);
    EXPECT_EQ(count("select count(*) from Rule;"), 2);
}

TEST_F(HistoryTest, UnregisteredComponentsWriteNoRow)
{
    // Components added after registration are skipped by the batch until the application is
    // registered again.
    proc->AddRegisteredComponent(ctVar)->SetName("new"); // DBOrder -1 until the next registration
    proc->AddRegisteredComponent(ctScript)->SetName("new script");
    ASSERT_TRUE(db->WriteProcHistory(*proc));
    EXPECT_EQ(count("select count(*) from PV;"), 3);
    EXPECT_EQ(count("select count(*) from Script;"), 1);

    // An application that was never registered writes no row, yet the call still reports success.
    TApp loose;
    EXPECT_TRUE(db->WriteAppHistory(loose));
    EXPECT_EQ(count("select count(*) from App;"), 0);
}

TEST_F(HistoryTest, SecondRowOfOneIdInOneSecondReplacesTheFirst)
{
    ASSERT_TRUE(writeAt(kNoon, 1));
    // Times is kept to the second, so kNoon plus 0.4 s falls in the same second as kNoon. The
    // second write replaces the first row of ID 1.
    ASSERT_TRUE(writeAt(kNoon + 0.4 * kSecond, 2)); // same second
    EXPECT_EQ(count("select count(*) from PV where ID=1;"), 1);
    // The surviving row is the second write, and its value reads back as a real.
    EXPECT_EQ(scalar("select ProcValue from PV where ID=1;"), "2.0");

    app->ReqMode = cmActive;
    ASSERT_TRUE(db->WriteAppHistory(*app));
    app->ReqMode = cmInactive;
    ASSERT_TRUE(db->WriteAppHistory(*app));
    // App rows follow the same rule: one row, holding the later write's mode, stored as 1.
    EXPECT_EQ(scalar("select count(*) || '|' || ReqMode from App;"), "1|1");
    EXPECT_TRUE(log.empty());
}

TEST_F(HistoryTest, ApplicationRowTakesTheCurrentTime)
{
    // Unlike processor batches, the application row is stamped with the clock, here ten seconds
    // after noon.
    clock = kNoon + 10 * kSecond;
    app->filestr = "/tmp/a.json";
    ASSERT_TRUE(db->WriteAppHistory(*app));
    EXPECT_EQ(scalar("select Times || '|' || ID || '|' || Version || '|' || ProcN || '|' || FileStr || '|' || "
                     "TimeUnit from App;"),
              "2026-03-01 12:00:10|1|3|1|/tmp/a.json|мин");
}

TEST_F(HistoryTest, FailingStatementInsideABatchLeavesNoRowAndIsLoggedOnce)
{
    {
        // The trigger is created through a separate connection on the same file, so the store's
        // own connection meets it when it next inserts into Script.
        sql::Connection c(path(), false);
        c.exec("CREATE TRIGGER no_scripts BEFORE INSERT ON Script BEGIN SELECT RAISE(ABORT, 'disk says no'); END;");
    }
    EXPECT_FALSE(writeAt(kNoon, 1));
    // A second failure with the same cause must not add another log line.
    EXPECT_FALSE(writeAt(kNoon + kSecond, 1));
    // The whole batch is rolled back together, so no table keeps a row, even those written before
    // Script.
    for (const char* t : {"Proc", "PV", "VS", "EF", "RS", "Rule", "Script"})
        EXPECT_EQ(count(std::string("select count(*) from \"") + t + "\";"), 0) << t;
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("disk says no"), std::string::npos);
    // LastWriteError keeps the failure text for callers, next to the single log line.
    EXPECT_NE(db->LastWriteError().find("disk says no"), std::string::npos);

    {
        sql::Connection c(path(), false);
        c.exec("DROP TRIGGER no_scripts;");
    }
    // Once the trigger is gone, the next batch succeeds and LastWriteError is cleared.
    EXPECT_TRUE(writeAt(kNoon + 2 * kSecond, 1));
    EXPECT_TRUE(db->LastWriteError().empty());
    EXPECT_EQ(count("select count(*) from PV;"), 3);
    // Recovery itself adds no log line.
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(HistoryTest, FullDiskFailsTheBatchCleanlyAndWritingResumes)
{
    ASSERT_TRUE(writeAt(kNoon, 1));
    // No page beyond the ones the file has now.
    const std::string pages = db->Connection().scalarText("PRAGMA page_count;");
    db->Connection().exec("PRAGMA max_page_count=" + pages + ";");
    int failed = 0;
    for (int i = 1; i <= 50; ++i)
        failed += writeAt(kNoon + i * kSecond, i) ? 0 : 1;
    ASSERT_GT(failed, 0);
    EXPECT_EQ(log.size(), 1u);
    // Every batch in the file is whole.
    EXPECT_EQ(count("select count(*) from Proc;") * 3, count("select count(*) from PV;"));
    EXPECT_EQ(count("select count(*) from Proc;") * 2, count("select count(*) from Rule;"));
    // Rows are the first write plus the successes among the 50: 51 writes minus the failures.
    EXPECT_EQ(count("select count(*) from Proc;"), 51 - failed);

    // Raising the limit far above the file's size lets writing go on.
    db->Connection().exec("PRAGMA max_page_count=1073741823;");
    EXPECT_TRUE(writeAt(kNoon + 100 * kSecond, 7));
    // 100 seconds after noon reads 12:01:40. All three PV rows of that batch must be there.
    EXPECT_EQ(count("select count(*) from PV where Times='2026-03-01 12:01:40';"), 3);
    EXPECT_EQ(scalar("PRAGMA integrity_check;"), "ok");
}

TEST_F(HistoryTest, LockedDatabaseFailsTheBatchAndWritingResumesWhenReleased)
{
    ASSERT_TRUE(writeAt(kNoon, 1));
    {
        sql::Connection other(path(), false);
        // An open write transaction on another connection holds the lock, so both writes fail.
        sql::Transaction hold(other); // another writer keeps the lock
        EXPECT_FALSE(writeAt(kNoon + kSecond, 1));
        EXPECT_FALSE(writeAt(kNoon + 2 * kSecond, 1));
    }
    ASSERT_EQ(log.size(), 1u);
    // The single log line names the lock as its cause.
    EXPECT_NE(log[0].find("locked"), std::string::npos) << log[0];
    EXPECT_TRUE(writeAt(kNoon + 3 * kSecond, 1));
    // After the holder's scope ends, writing resumes. The file has the kNoon and kNoon + 3 s
    // batches only.
    EXPECT_EQ(count("select count(*) from Proc;"), 2);
}

TEST_F(HistoryTest, DamagedTableFailsTheBatchAndWritingResumesWhenRepaired)
{
    ASSERT_TRUE(writeAt(kNoon, 1));
    // PV's real root page is saved so the damage can be undone later.
    const std::string root = scalar("select rootpage from sqlite_master where name='PV';");
    const std::string index = scalar("select rootpage from sqlite_master where name='sqlite_autoindex_AppList_1';");
    auto pointPVAt = [&](const std::string& page) {
        sql::Connection c(path(), false);
        // The schema version is raised after the rootpage edit. Other connections, the store's
        // among them, then reload the schema and see PV at the new page.
        const int version = std::stoi(c.scalarText("PRAGMA schema_version;"));
        c.exec("PRAGMA writable_schema=ON; UPDATE sqlite_master SET rootpage=" + page +
               " WHERE name='PV'; PRAGMA schema_version=" + std::to_string(version + 1) + ";");
    };
    // PV's root now points into the AppList unique index tree, so inserts into PV fail.
    pointPVAt(index); // the table's root is now a page of another tree
    EXPECT_FALSE(writeAt(kNoon + kSecond, 1));
    EXPECT_FALSE(writeAt(kNoon + 2 * kSecond, 1));
    ASSERT_EQ(log.size(), 1u);
    // Pointing PV back at its own root repairs the file. The next write succeeds and the integrity
    // check passes.
    pointPVAt(root);
    EXPECT_TRUE(writeAt(kNoon + 3 * kSecond, 1));
    EXPECT_EQ(count("select count(*) from Proc;"), 2);
    EXPECT_EQ(scalar("PRAGMA integrity_check;"), "ok");
}

TEST_F(HistoryTest, ReadersDoNotBlockTheWriter)
{
    ASSERT_TRUE(writeAt(kNoon, 1));
    sql::Connection reader(path(), false);
    sql::Transaction snapshot(reader, false);
    sql::Statement st(reader, "select count(*) from PV;");
    // Stepping the statement makes the read transaction take and hold a snapshot while the writer
    // commits.
    ASSERT_TRUE(st.step()); // the read transaction holds its snapshot
    // With a write-ahead file, a reader does not stop the writer, so the write succeeds without a
    // log line.
    EXPECT_TRUE(writeAt(kNoon + kSecond, 2));
    EXPECT_TRUE(log.empty());
}

// The store removed while the program runs, with its write-ahead and
// shared-memory files or alone while another reader has it open: the next
// write makes it again, with the registration of the loaded application
// under the ids its rows carry and nothing of the old file, and the log
// says so once.
TEST_F(HistoryTest, RemovedDatabaseFileIsMadeAgainWithItsRegistrationAndWritingResumes)
{
    // The application is handed to the fixture as the one loaded. The rebuilt registration below
    // must match it.
    loaded(std::move(app));
    // The registration as it stands now, to compare with what the remade file holds.
    const std::string registered = registry();
    // First round: the store's file and its -wal and -shm files are all removed. Second round:
    // only the main file is removed, while another connection reads it.
    for (const bool alone : {false, true}) {
        SCOPED_TRACE(alone ? "alone, under another reader" : "with its files");
        log.clear();
        // The rounds are a minute apart, so their rows never share a second.
        clock = kNoon + (alone ? 60 : 0) * kSecond;
        ASSERT_TRUE(writeAt(clock, 1));
        std::unique_ptr<sql::Connection> reader;
        std::unique_ptr<sql::Transaction> reading;
        if (alone) {
            reader = std::make_unique<sql::Connection>(path(), false);
            reading = std::make_unique<sql::Transaction>(*reader, false);
            // The reader sees 3 Proc rows. The remade file from round one holds two batches, and
            // this round's first write adds one.
            ASSERT_EQ(reader->scalarText("select count(*) from Proc;"), "3");
        }
        // In the second round, only the main file is removed.
        for (const char* suffix : {"", "-wal", "-shm"})
            if (!alone || !*suffix)
                std::filesystem::remove(path() + suffix);
        // The next write makes it again instead of writing into the removed one.
        clock += kSecond;
        EXPECT_TRUE(writeAt(clock, 2));
        // The remade file holds just the write that found the file gone, at the current clock.
        EXPECT_EQ(scalar("select group_concat(Times) from Proc;"), DateTimeToDBText(clock));
        // One batch gives exactly 3 PV rows.
        EXPECT_EQ(count("select count(*) from PV;"), 3);
        EXPECT_EQ(registry(), registered);
        EXPECT_EQ(scalar("PRAGMA integrity_check;"), "ok");
        ASSERT_EQ(log.size(), 1u);
        // The log names the last time written into the lost file, which is one second before the
        // write that noticed.
        EXPECT_EQ(log[0], "База данных: файл localStorage.db удалён или переименован при работе программы: история, "
                          "записанная в него по " +
                              LabDateTimeText(clock - kSecond) +
                              ", в новом файле отсутствует; файл создан заново, в него записана регистрация "
                              "приложений «Установка» под прежними номерами");
        // Later writes go on silently into the remade file.
        EXPECT_TRUE(writeAt(clock + kSecond, 1));
        EXPECT_EQ(log.size(), 1u);
    }
}

// The store cut or overwritten in place while the program runs (the same
// file, so the connection notices nothing): the next write sets it aside as
// it is, makes the store anew with the registration, writes there and says
// once what was lost.
TEST_F(HistoryTest, AFileCutOrOverwrittenUnderTheStoreIsSetAsideAndMadeAnewSaidOnce)
{
    loaded(std::move(app));
    ASSERT_TRUE(writeAt(kNoon, 1));
    const std::string registered = registry();
    const std::string text = "Отчёт смены: не база данных, записан поверх файла на его месте.";
    struct Case {
        const char* name;
        // Each damage returns how many bytes of the file remain.
        std::function<std::uintmax_t(std::uintmax_t bytes)> damage; // the length left
        std::string said;                                          // after the file's name
    };
    const Case cases[] = {
        {"cut to nothing", [&](std::uintmax_t) { std::filesystem::resize_file(path(), 0); return 0; },
         "усечён при работе программы ("},
        {"cut to half",
         [&](std::uintmax_t bytes) {
             std::filesystem::resize_file(path(), bytes / 2);
             return bytes / 2;
         },
         "усечён при работе программы ("},
        {"overwritten",
         [&](std::uintmax_t bytes) {
             std::FILE* f = std::fopen(path().c_str(), "r+b");
             EXPECT_NE(f, nullptr);
             if (f) {
                 std::fwrite(text.data(), 1, text.size(), f);
                 std::fclose(f);
             }
             return bytes;
         },
         "перестал быть базой данных при работе программы (его начало переписано"},
    };
    int minute = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.clear();
        ++minute;
        // Each case runs in its own minute, so the set-aside file names differ.
        clock = kNoon + minute * 60 * kSecond;
        // A write before the damage makes sure the file has content. Its size is measured right
        // after.
        ASSERT_TRUE(writeAt(clock, 1));
        const std::uintmax_t bytes = std::filesystem::file_size(path());
        const std::uintmax_t left = c.damage(bytes);
        clock += kSecond;
        // The write that finds the damage still succeeds, into the store made anew.
        ASSERT_TRUE(writeAt(clock, 2));

        // The set-aside name ends with the noticing write's hour, two-digit minute and second.
        // Minute 1 at second 1 gives 120101.
        const std::string aside = "localStorage.db.damaged-20260301-12" + std::string(minute < 10 ? "0" : "") +
                                  std::to_string(minute) + "01";
        std::string said = c.said;
        // For the cut cases the remaining and original lengths are appended. A file of 8192 bytes
        // cut to half would report 4096 and 8192.
        if (said.back() == '(')
            said += std::to_string(left) + " байт вместо " + std::to_string(bytes);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0], "База данных: файл localStorage.db " + said +
                              "): история, записанная в него по " + LabDateTimeText(clock - kSecond) +
                              ", утрачена полностью или частично, то, что от него осталось, сохранено как " + aside +
                              "; файл создан заново, в него записана регистрация приложений «Установка» под "
                              "прежними номерами");
        // Set aside as it was found, nothing written into it since.
        ASSERT_TRUE(std::filesystem::exists(folder + aside));
        EXPECT_EQ(std::filesystem::file_size(folder + aside), left);
        // An overwritten file keeps its length. Its first bytes must be the text written over it,
        // which shows the file was moved aside as found.
        if (left == bytes) {
            std::ifstream kept(folder + aside, std::ios::binary);
            std::string head(text.size(), '\0');
            kept.read(head.data(), static_cast<std::streamsize>(head.size()));
            EXPECT_EQ(head, text);
        }
        // The store made anew: sound, registered, and the write that noticed it in it.
        EXPECT_EQ(scalar("PRAGMA integrity_check;"), "ok");
        EXPECT_EQ(registry(), registered);
        EXPECT_EQ(scalar("select group_concat(Times) from Proc;"), DateTimeToDBText(clock));
        // The new store holds the noticing write's value, not an older one.
        EXPECT_EQ(scalar("select ProcValue from PV where ID=1;"), "2.0");
        ASSERT_TRUE(writeAt(clock + kSecond, 3));
        // One more write gives two batches in the new store and no new log line.
        EXPECT_EQ(count("select count(*) from Proc;"), 2);
        EXPECT_EQ(log.size(), 1u);
    }
}

// The file cut while a write commits: the rows went into a file that is
// lost, so the write goes again into the store made anew before it is
// reported done.
TEST_F(HistoryTest, AWriteIntoAFileCutUnderItGoesAgainIntoTheStoreMadeAnew)
{
    loaded(std::move(app));
    ASSERT_TRUE(writeAt(kNoon, 1));
    struct Cut {
        std::string path;
        int commits = 0;
    } cut{path()};
    // The commit hook runs inside the write's commit. Returning 0 lets that commit go ahead into a
    // file that has just been cut.
    sqlite3_commit_hook(
        db->Connection().handle(),
        [](void* data) {
            auto* c = static_cast<Cut*>(data);
            // Only the first commit cuts the file.
            if (c->commits++ == 0)
                std::filesystem::resize_file(c->path, 0);
            return 0;
        },
        &cut);
    clock = kNoon + kSecond;
    ASSERT_TRUE(writeAt(clock, 2));
    // The hook ran once: the repeated commit into the new store did not pass through it.
    EXPECT_EQ(cut.commits, 1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("усечён при работе программы"), std::string::npos) << log[0];
    // The batch is found in the new store at its own time, so it was written again there.
    EXPECT_EQ(scalar("select group_concat(Times) from Proc;"), "2026-03-01 12:00:01");
    EXPECT_EQ(scalar("select ProcValue from PV where ID=1;"), "2.0");
    EXPECT_EQ(scalar("PRAGMA integrity_check;"), "ok");
}

// The write-ahead file removed while the store writes: what it held is
// written into the main file at the next operation (one log line each
// time), and the files at their names hold every row, as a start after a
// kill would find them.
TEST_F(HistoryTest, ARemovedWriteAheadFileHasWhatItHeldWrittenIntoTheStoreAndIsSaidOnce)
{
    int batches = 0;
    auto write = [&] {
        ++batches;
        // Each batch is one second later than the one before, and its value is its number.
        return writeAt(kNoon + batches * kSecond, batches);
    };
    for (int k = 0; k < 3; ++k)
        ASSERT_TRUE(write());
    const std::string copy = root + "/copy/";
    // The -wal file is removed twice. Each removal must add exactly one log line.
    for (std::size_t removal = 1; removal <= 2; ++removal) {
        SCOPED_TRACE(removal);
        // Removal returning true shows the -wal file existed at that moment.
        ASSERT_TRUE(std::filesystem::remove(path() + "-wal"));
        ASSERT_TRUE(write());
        ASSERT_TRUE(write());
        ASSERT_EQ(log.size(), removal);
        EXPECT_EQ(log.back(), "База данных: файл localStorage.db-wal удалён или заменён при работе программы; история "
                              "из него записана в localStorage.db, файл localStorage.db-wal создан заново");
        // The files as they are now, opened elsewhere.
        std::filesystem::remove_all(copy);
        std::filesystem::create_directories(copy);
        for (const char* suffix : {"", "-wal"})
            std::filesystem::copy_file(path() + suffix, copy + "localStorage.db" + suffix);
        sql::Connection c(copy + "localStorage.db", false);
        EXPECT_EQ(c.scalarText("PRAGMA integrity_check;"), "ok");
        // After the first removal, batches is 3 + 2 = 5, so 5 Proc and 15 PV rows. After the
        // second it is 7 and 21.
        EXPECT_EQ(c.scalarText("select count(*) from Proc;"), std::to_string(batches));
        EXPECT_EQ(c.scalarText("select count(*) from PV;"), std::to_string(3 * batches));
        // The registration's 3 PVList rows survive too.
        EXPECT_EQ(c.scalarText("select count(*) from PVList;"), "3");
    }
}

// The file cut while the store reads it: the read fails with an error (a
// file mapped into memory would end the program there), and the next write
// sets the file aside and makes the store anew.
TEST_F(HistoryTest, AFileCutUnderAReadFailsTheReadAndTheNextWriteMakesTheStoreAnew)
{
    loaded(std::move(app));
    // Three hundred batches make the file large enough that the query reads many pages.
    for (int i = 0; i < 300; ++i)
        ASSERT_TRUE(writeAt(kNoon + i * kSecond, i));
    sql::Connection& c = db->Connection();
    // Every page in the main file and few in the cache: the read goes to the file.
    c.exec("PRAGMA wal_checkpoint(TRUNCATE); PRAGMA cache_size=10;");
    struct Cut {
        std::string path;
        bool done = false;
    } cut{path()};
    // The progress handler runs every 100 virtual machine steps of the query. On its first call it
    // cuts the file to 4096 bytes.
    sqlite3_progress_handler(
        c.handle(), 100,
        [](void* data) {
            auto* cut = static_cast<Cut*>(data);
            if (!cut->done)
                std::filesystem::resize_file(cut->path, 4096);
            cut->done = true;
            return 0;
        },
        &cut);
    // The query fails with EMivoError, and the test goes on past it.
    EXPECT_THROW(db->QueryHistory(1, "CalcValue", 0, kNoon, kNoon + 300 * kSecond), EMivoError);
    ASSERT_TRUE(cut.done);
    clock = kNoon + 400 * kSecond;
    // The next write notices the cut, sets the file aside and writes into a new store.
    ASSERT_TRUE(writeAt(clock, 1));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("усечён при работе программы (4096 байт вместо "), std::string::npos) << log[0];
    // Only this write's batch is in the new store.
    EXPECT_EQ(count("select count(*) from Proc;"), 1);
    EXPECT_EQ(scalar("PRAGMA integrity_check;"), "ok");
}

// ---- Queries ----

TEST_F(HistoryTest, QueryHistoryByKindOverFilledAndEmptyRanges)
{
    // Five batches one minute apart, with values 10 to 14. The range from +60 s to +180 s covers
    // 11, 12 and 13, both ends included.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(writeAt(kNoon + i * 60 * kSecond, 10 + i));
    const TDateTime from = kNoon + 60 * kSecond;
    const TDateTime to = kNoon + 180 * kSecond;
    struct Case {
        std::uint8_t kind;
        TDateTime from, to;
        std::vector<std::string> values;
    } cases[] = {
        {1, from, to, {"11"}},
        {2, from, to, {"13"}},
        {0, from, to, {"11", "12", "13"}},
        {7, from, to, {"11", "12", "13"}},
        {1, kNoon + 1, kNoon + 2, {}},
        {2, kNoon + 1, kNoon + 2, {}},
        {0, kNoon + 1, kNoon + 2, {}},
    };
    for (const Case& c : cases) {
        auto list = db->QueryHistory(1, "ProcValue", c.kind, c.from, c.to);
        ASSERT_NE(list, nullptr);
        std::vector<std::string> got;
        for (auto& r : *list)
            got.push_back(r->Value);
        EXPECT_EQ(got, c.values) << int(c.kind);
    }
    // The attribute name matches regardless of case.
    auto newest = db->QueryHistory(1, "procvalue", 2, from, to);
    ASSERT_EQ(newest->size(), 1u);
    EXPECT_EQ(DateTimeToDBText((*newest)[0]->Time), "2026-03-01 12:03:00");
    EXPECT_DOUBLE_EQ((*newest)[0]->Time, kNoon + 180 * kSecond);
    // Another variable's rows are not in the answer.
    EXPECT_EQ(db->QueryHistory(2, "procvalue", 0, from, to)->size(), 3u);
    EXPECT_EQ(db->QueryHistory(99, "procvalue", 0, from, to)->size(), 0u);
}

TEST_F(HistoryTest, QueryHistoryGivesFullPrecisionTextsAndEmptyForNull)
{
    ASSERT_TRUE(writeAt(kNoon, 0.1 + 0.2));
    // NaN is stored as NULL, and a NULL value comes back as empty text.
    ASSERT_TRUE(writeAt(kNoon + kSecond, std::nan("")));
    auto list = db->QueryHistory(1, "procvalue", 0, kNoon, kNoon + kSecond);
    ASSERT_EQ(list->size(), 2u);
    // The text converts back to exactly 0.1 + 0.2, so no digits are lost.
    EXPECT_EQ(TextToFloat((*list)[0]->Value), 0.1 + 0.2);
    EXPECT_EQ((*list)[1]->Value, "");
    // A text column is returned as stored. A range of one instant still finds its row.
    EXPECT_EQ((*db->QueryHistory(1, "unitstr", 1, kNoon, kNoon))[0]->Value, proc->Vars[0]->unitstr);
}

TEST_F(HistoryTest, QueryFailingHalfwayLeavesNoSnapshotBehind)
{
    ASSERT_TRUE(writeAt(kNoon, 1));
    {
        sql::Connection raw(path(), false);
        // A time with a fraction of a second makes the query's conversion throw midway through the
        // rows.
        raw.exec("INSERT INTO PV(Times, ID, ProcValue) VALUES ('2026-03-01 12:00:00.5', 1, 2);");
    }
    EXPECT_THROW(db->QueryHistory(1, "procvalue", 0, kNoon, kNoon + kSecond), EConvertError);
    {
        sql::Connection raw(path(), false);
        // Another connection commits after the failed query. A snapshot the query left open would
        // then be out of date, and the store's next write would be refused.
        raw.exec("INSERT INTO App(Times, ID) VALUES ('2026-03-01 12:00:00', 5);");
    }
    // A snapshot still open from the query would refuse this write.
    EXPECT_TRUE(writeAt(kNoon + 2 * kSecond, 3)) << db->LastWriteError();
}

TEST_F(HistoryTest, ProcessorsQueryTheStoreThroughTheirEvent)
{
    ASSERT_TRUE(writeAt(kNoon, 42));
    // The processor's history query event is routed to the store, as a running application would
    // do.
    proc->OnHistoryQuery = [this](std::int32_t id, const std::string& attr, std::uint8_t kind, TDateTime from,
                                  TDateTime to) { return db->QueryHistory(id, attr, kind, from, to); };
    runtime().getEFBias = [this](std::int32_t ef, std::int32_t out, TDateTime t) { return db->GetEFBias(ef, out, t); };
    // The end of each cycle writes the processor's batch.
    proc->OnCycleDone = [this](TProc& p) { db->WriteProcHistory(p); };

    // The helper goes through OnHistoryQuery. Kind 2 returns the newest row, the value 42.
    auto list = TProcHelper::CallArchiveQuery(*proc, 1, "procvalue", 2, kNoon - 1, kNoon);
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0]->Value, "42");
    // EF 1's bias for output 3 at kNoon is the default 0 written in the batch.
    EXPECT_EQ(runtime().getEFBias(1, 3, kNoon), 0.0);

    proc->LastCycleTime = kNoon + kSecond;
    // Firing the cycle-done event writes a second batch through the store.
    proc->FireCycleDone();
    EXPECT_EQ(count("select count(*) from Proc;"), 2);
}

TEST_F(HistoryTest, TrendSeriesOfAnyKindWithNullAsNaN)
{
    for (int i = 0; i < 3; ++i) {
        proc->kpipr = i * 1.5;
        // The values written are 0, NaN and 2, while kpipr steps 0, 1.5, 3.
        ASSERT_TRUE(writeAt(kNoon + i * kSecond, i == 1 ? std::nan("") : i));
    }
    TTrendSeries s = db->QueryTrend(ctVar, 1, "procvalue", kNoon, kNoon + 2 * kSecond);
    ASSERT_EQ(s.Values.size(), 3u);
    EXPECT_EQ(s.Values[0], 0);
    // A NULL stored for NaN comes back as NaN in the series.
    EXPECT_TRUE(std::isnan(s.Values[1]));
    EXPECT_EQ(s.Values[2], 2);
    EXPECT_DOUBLE_EQ(s.Times[2], kNoon + 2 * kSecond);

    // Column names are matched regardless of case and returned as the table spells them. Values
    // holds one series per column.
    TTrendColumns c = db->QueryTrendColumns(ctProc, 1, {"kpipr", "pvn"}, kNoon, kNoon + kSecond);
    EXPECT_EQ(c.Columns, (std::vector<std::string>{"KPIPr", "PVN"}));
    EXPECT_EQ(c.Values[0], (std::vector<double>{0, 1.5}));
    EXPECT_EQ(c.Values[1], (std::vector<double>{3, 3}));
    // A range with no rows gives an empty series.
    EXPECT_TRUE(db->QueryTrend(ctScript, 1, "actmode", kNoon + 1, kNoon + 2).Times.empty());
}

TEST_F(HistoryTest, LabHistoryOnePerUpdateTimeWithNoneForNull)
{
    TVar& c = *proc->Vars[2];
    // Only the third variable's lab fields change. Each call writes one batch in its own second.
    auto write = [&](int second, const char* updateTime, double last) {
        c.labupdatetime = updateTime;
        c.lablastvalue = last;
        ASSERT_TRUE(writeAt(kNoon + second * kSecond, 0));
    };
    write(0, "01.03.2026 11:00:00", 5);
    write(1, "01.03.2026 11:00:00", 5);    // the same analysis again
    write(2, "01.03.2026 11:30:00", std::nan(""));
    // An empty update time means no analysis, so this row yields no entry.
    write(3, "", 6);                        // stored as "0": no analysis
    write(4, "01.03.2026 11:45:00", 7);

    const TDateTime twoHours = 7200 * kSecond;
    auto list = db->GetLabHistory(3, kNoon - twoHours, kNoon);
    // Three entries remain, at 11:00, 11:30 and 11:45. Repeats of an update time collapse into one
    // entry.
    ASSERT_EQ(list->size(), 3u);
    EXPECT_EQ(DateTimeToDBText((*list)[0]->Time), "2026-03-01 11:00:00");
    // The second value defaults to 0 while nothing has set it.
    EXPECT_EQ((*list)[0]->Values, (std::vector<std::string>{"5", "0"}));
    // A NaN last value comes back as NONE.
    EXPECT_EQ((*list)[1]->Values[0], "NONE");
    EXPECT_EQ((*list)[2]->Values[0], "7");

    // The start is left out, the end kept.
    EXPECT_EQ(db->GetLabHistory(3, kNoon - twoHours, kNoon - 1800 * kSecond)->size(), 2u);
    EXPECT_EQ(db->GetLabHistory(3, kNoon - 1800 * kSecond, kNoon)->size(), 1u);
    EXPECT_EQ(db->GetLabHistory(3, kNoon - 3600 * kSecond, kNoon)->size(), 2u);
    EXPECT_TRUE(db->GetLabHistory(3, kNoon + 1, kNoon + 2)->empty());

    // NULL in the second value too.
    {
        sql::Connection raw(path(), false);
        // Clearing the second value in every row of ID 3 through a raw connection.
        raw.exec("UPDATE PV SET LabCalibrationOldVal=NULL WHERE ID=3;");
    }
    EXPECT_EQ((*db->GetLabHistory(3, kNoon - twoHours, kNoon))[2]->Values[1], "NONE");
}

TEST_F(HistoryTest, BiasIsFoundOnlyAtItsExactSecond)
{
    proc->EFs[0]->c = 1.25;
    ASSERT_TRUE(writeAt(kNoon, 0));
    EXPECT_EQ(db->GetEFBias(1, 3, kNoon), 1.25);
    // A fraction of a second still falls in the bias's own second.
    EXPECT_EQ(db->GetEFBias(1, 3, kNoon + 0.3 * kSecond), 1.25);

    struct Case {
        std::int32_t ef, out;
        TDateTime t;
    } missing[] = {{1, 3, kNoon + kSecond}, {1, 2, kNoon}, {2, 3, kNoon}};
    for (const Case& c : missing) {
        try {
            db->GetEFBias(c.ef, c.out, c.t);
            // The call must throw. Returning any value is a failure.
            ADD_FAILURE() << "no error";
        } catch (const EMivoError& e) {
            EXPECT_EQ(std::string(e.what()),
                      "Калибровка не проведена. Не найдено значение bias на дату " + LabDateTimeText(c.t));
        }
    }
}

TEST_F(HistoryTest, BiasWithTwoRowsAtOneTimeIsRefused)
{
    // A file whose EF table has lost its key holds two rows of one second.
    {
        sql::Connection raw(path(), false);
        // The table is recreated without its key, so two rows of one EF can share a second.
        raw.exec("DROP TABLE EF;"
                 "CREATE TABLE EF (Times timestamp, ID int, Orders int, ActMode byte, ReqMode byte, Status byte,"
                 " PVNum int, c real, OutputOrder int, OutputDBid int, OutputValue real, Typ byte);"
                 "INSERT INTO EF(Times, ID, c, OutputDBid) VALUES ('2026-03-01 12:00:00', 1, 1.0, 3),"
                 " ('2026-03-01 12:00:00', 1, 2.0, 3);");
    }
    // The store is reopened so it sees the replaced table.
    open();
    try {
        // With two rows at one time there is no single bias, and the call throws the same error as
        // when none is found.
        db->GetEFBias(1, 3, kNoon);
        FAIL() << "no error";
    } catch (const EMivoError& e) {
        EXPECT_STREQ(e.what(), "Калибровка не проведена. Не найдено значение bias на дату 01.03.2026 12:00:00");
    }
}

} // namespace
} // namespace mivo::test
