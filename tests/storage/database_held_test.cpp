// The cycle's history held in memory: written together once it is due, read
// through the store at once, kept through a failed write.
#include "core/uCoreHelper.h"
#include "storage/database_fixture.h"

#include <filesystem>

namespace mivo::test {
namespace {

class HeldHistoryTest : public RegisteredAppTest {
protected:
    // One second of the manager's cycle: the batch held, then the end of the tick.
    void tick(double valueA)
    {
        clock += kSecond;
        proc->LastCycleTime = clock;
        proc->Vars[0]->procvalue = valueA;
        ASSERT_TRUE(db->HoldProcHistory(*proc));
        db->WriteDueHistory();
    }

    // Rows of a table as another process reads the file.
    int stored(const char* table) { return count(std::string("select count(*) from \"") + table + "\";"); }
};

TEST_F(HeldHistoryTest, RowsReachTheFileTogetherOnceDueAndTheStoreReadsThemAtOnce)
{
    db->HoldSeconds = 5;
    for (int i = 1; i <= 4; ++i)
        tick(i);
    // Another process sees nothing yet; the program's own reads see every cycle.
    EXPECT_EQ(stored("PV"), 0);
    EXPECT_EQ(db->HeldRows(), 4u * 10u);
    auto list = db->QueryHistory(1, "procvalue", 0, kNoon, clock);
    ASSERT_EQ(list->size(), 4u);
    EXPECT_EQ((*list)[3]->Value, "4");
    EXPECT_EQ(db->HeldRows(), 0u);

    // Written when the oldest held row is HoldSeconds old, all at once.
    for (int i = 5; i <= 10; ++i) {
        tick(i);
        EXPECT_EQ(stored("Proc"), i < 10 ? 4 : 10) << "tick " << i;
    }
    const std::pair<const char*, int> perCycle[] = {{"Proc", 1}, {"PV", 3}, {"VS", 1}, {"EF", 1},
                                                    {"RS", 1},   {"Rule", 2}, {"Script", 1}};
    for (auto [table, rows] : perCycle)
        EXPECT_EQ(stored(table), 10 * rows) << table;
    EXPECT_EQ(scalar("select group_concat(ProcValue) from (select ProcValue from PV where ID=1 order by Times);"),
              "1.0,2.0,3.0,4.0,5.0,6.0,7.0,8.0,9.0,10.0");
    EXPECT_TRUE(log.empty());
}

TEST_F(HeldHistoryTest, AComponentsOwnRowsAreWrittenForItsReaderAndTheOthersStayHeld)
{
    tick(1);
    tick(2);
    sql::Connection& c = db->ConnectionFor({{"PV", 1}, {"Rule", 2}});
    EXPECT_EQ(c.scalarText("select count(*) from PV where ID=1;"), "2");
    EXPECT_EQ(stored("PV"), 2);
    EXPECT_EQ(stored("Rule"), 2);
    EXPECT_EQ(db->HeldRows(), 2u * 10u - 4u);
    // The rest, with the second one's rows, follow whole.
    ASSERT_TRUE(db->WriteHeldHistory());
    EXPECT_EQ(stored("PV"), 6);
    EXPECT_EQ(stored("Rule"), 4);
}

TEST_F(HeldHistoryTest, AFailedWriteKeepsEveryRowAndTheNextWriteStoresThemAll)
{
    db->HoldSeconds = 2;
    tick(1);
    tick(2);
    {
        sql::Connection other(path(), false);
        sql::Transaction hold(other); // another writer keeps the lock
        tick(3);
        EXPECT_EQ(db->HeldRows(), 30u);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find("locked"), std::string::npos) << log[0];
        EXPECT_FALSE(db->LastWriteError().empty());
        tick(4); // tried again only HoldSeconds later
        EXPECT_EQ(log.size(), 1u);
        EXPECT_EQ(db->HeldRows(), 40u);
    }
    tick(5);
    EXPECT_EQ(db->HeldRows(), 0u);
    EXPECT_TRUE(db->LastWriteError().empty());
    EXPECT_EQ(scalar("select group_concat(ProcValue) from (select ProcValue from PV where ID=1 order by Times);"),
              "1.0,2.0,3.0,4.0,5.0");
    EXPECT_EQ(stored("Rule"), 10);
}

TEST_F(HeldHistoryTest, AFullDiskLosesNothingWrittenKeepsAMinuteAndSaysWhatItDropped)
{
    db->HoldSeconds = 0; // every tick writes
    tick(0);
    ASSERT_EQ(stored("Proc"), 1);
    // No page beyond the ones the file has now: the file is full.
    const std::string pages = db->Connection().scalarText("PRAGMA page_count;");
    db->Connection().exec("PRAGMA max_page_count=" + pages + ";");
    int i = 1;
    while (db->HeldRows() == 0 && i < 100)
        tick(i++);
    ASSERT_GT(db->HeldRows(), 0u) << "the file never filled";
    const int written = stored("Proc");
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("full"), std::string::npos) << log[0];
    // A full minute and more: only the last minute stays held, once said.
    for (int k = 0; k < 90; ++k)
        tick(i++);
    EXPECT_LE(db->HeldRows(), 61u * 10u);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].find("отброшена"), std::string::npos) << log[1];
    // Everything written before is still there, whole.
    EXPECT_EQ(stored("Proc"), written);
    EXPECT_EQ(stored("PV"), 3 * written);
    EXPECT_EQ(scalar("PRAGMA integrity_check;"), "ok");

    // Room again: the held minute is written.
    db->Connection().exec("PRAGMA max_page_count=1073741823;");
    tick(i++);
    EXPECT_EQ(db->HeldRows(), 0u);
    EXPECT_GE(stored("Proc"), written + 60);
    EXPECT_EQ(stored("PV"), 3 * stored("Proc"));
}

TEST_F(HeldHistoryTest, TheHeldRowsReachTheFileWhenTheStoreCloses)
{
    tick(1);
    tick(2);
    EXPECT_EQ(stored("PV"), 0);
    db.reset();
    EXPECT_EQ(stored("PV"), 6);
    EXPECT_EQ(stored("Script"), 2);
}

TEST_F(HeldHistoryTest, ABatchThatCannotBeMadeHoldsNothingOfIt)
{
    tick(1);
    proc->LastCycleTime = std::nan("");
    EXPECT_FALSE(db->HoldProcHistory(*proc));
    EXPECT_EQ(db->HeldRows(), 10u);
    ASSERT_EQ(log.size(), 1u);
    ASSERT_TRUE(db->WriteHeldHistory());
    EXPECT_EQ(stored("Proc"), 1);
}

} // namespace
} // namespace mivo::test
