// The cycle's history held in memory: written together once it is due, read
// through the store at once, kept through a failed write.
#include "core/uCoreHelper.h"
#include "storage/database_fixture.h"

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <set>

namespace mivo::test {
namespace {

// SQLite's default file system, counting the syncs of write-ahead files;
// the default while it lives.
class SyncCountingVfs {
public:
    SyncCountingVfs() : base_(sqlite3_vfs_find(nullptr))
    {
        offset_ = (base_->szOsFile + 15) / 16 * 16;
        vfs_ = *base_;
        vfs_.zName = "mivo-sync-count";
        vfs_.szOsFile = offset_ + static_cast<int>(sizeof(Extra));
        vfs_.pAppData = this;
        vfs_.xOpen = &open;
        sqlite3_vfs_register(&vfs_, 1);
    }
    ~SyncCountingVfs() { sqlite3_vfs_unregister(&vfs_); }
    SyncCountingVfs(const SyncCountingVfs&) = delete;
    SyncCountingVfs& operator=(const SyncCountingVfs&) = delete;

    int WalSyncs() const { return walSyncs_; }

private:
    // Behind the default file system's own file: its methods with our sync.
    struct Extra {
        sqlite3_io_methods methods;
        const sqlite3_io_methods* real;
        SyncCountingVfs* owner;
        bool wal;
    };
    static Extra* extra(sqlite3_file* f) { return reinterpret_cast<Extra*>(reinterpret_cast<char*>(f) + offset_); }
    static int open(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags)
    {
        auto* self = static_cast<SyncCountingVfs*>(vfs->pAppData);
        const int rc = self->base_->xOpen(self->base_, name, file, flags, outFlags);
        if (!file->pMethods)
            return rc;
        Extra* x = extra(file);
        *x = {*file->pMethods, file->pMethods, self, (flags & SQLITE_OPEN_WAL) != 0};
        x->methods.xSync = &sync;
        file->pMethods = &x->methods;
        return rc;
    }
    static int sync(sqlite3_file* file, int flags)
    {
        Extra* x = extra(file);
        x->owner->walSyncs_ += x->wal ? 1 : 0;
        return x->real->xSync(file, flags);
    }

    sqlite3_vfs* base_;
    sqlite3_vfs vfs_{};
    static inline int offset_ = 0;
    int walSyncs_ = 0;
};

class HeldHistoryTest : public RegisteredAppTest {
protected:
    // One second of the manager's cycle: the batch held, then the end of the tick.
    void tick(double valueA)
    {
        clock += kSecond;
        times.push_back(clock);
        proc->LastCycleTime = clock;
        proc->Vars[0]->procvalue = valueA;
        ASSERT_TRUE(db->HoldProcHistory(*proc));
        db->WriteDueHistory();
    }

    // Rows of a table as another process reads the file.
    int stored(const char* table) { return count(std::string("select count(*) from \"") + table + "\";"); }

    std::vector<TDateTime> times; // of each tick
};

TEST_F(HeldHistoryTest, EachComponentsRowsOfASpanReachTheFileTogetherAtItsOwnTurnAndTheStoreReadsThemAtOnce)
{
    db->HoldSeconds = 5;
    for (int i = 1; i <= 4; ++i)
        tick(i);
    // The program's own reads see every cycle, whatever another process sees yet.
    auto list = db->QueryHistory(1, "procvalue", 0, kNoon, clock);
    ASSERT_EQ(list->size(), 4u);
    EXPECT_EQ((*list)[3]->Value, "4");
    EXPECT_EQ(db->HeldRows(), 0u);

    // Rows per cycle of each table; a component is a table's id.
    const std::pair<const char*, int> perCycle[] = {{"Proc", 1}, {"PV", 3}, {"VS", 1}, {"EF", 1},
                                                    {"RS", 1},   {"Rule", 2}, {"Script", 1}};
    auto storedById = [&] {
        std::map<std::pair<std::string, int>, int> out;
        sql::Connection c(path(), false);
        for (const auto& entry : perCycle) {
            const std::string table = entry.first;
            sql::Statement st(c, "select ID, count(*) from \"" + table + "\" group by ID;");
            while (st.step())
                out[{table, static_cast<int>(st.int64(0))}] = static_cast<int>(st.int64(1));
        }
        return out;
    };
    std::map<std::pair<std::string, int>, int> before = storedById();
    const std::size_t components = before.size();
    std::set<std::pair<std::string, int>> writtenInSpan, turns;
    for (int i = 5; i <= 34; ++i) {
        tick(i);
        const auto now = storedById();
        std::size_t written = 0;
        for (const auto& [key, rows] : now) {
            const int was = before[key];
            // Past its first turn, each write of a component carries its rows
            // of the whole span; no row is held longer than the span.
            const bool first = !turns.count(key);
            EXPECT_TRUE(rows == was || rows == was + 5 || (first && rows <= was + 6))
                << key.first << " " << key.second << " tick " << i;
            EXPECT_GE(rows, i - 5) << key.first << " " << key.second << " tick " << i;
            if (rows != was) {
                ++written;
                writtenInSpan.insert(key);
                turns.insert(key);
            }
        }
        // The components take turns: no tick writes them all.
        EXPECT_LT(written, components) << "tick " << i;
        if (i % 5 == 4) {
            if (i > 10) {
                EXPECT_EQ(writtenInSpan.size(), components) << "span to tick " << i;
            }
            writtenInSpan.clear();
        }
        before = now;
    }
    ASSERT_TRUE(db->WriteHeldHistory());
    std::string values = "1.0";
    for (int i = 2; i <= 34; ++i)
        values += "," + std::to_string(i) + ".0";
    EXPECT_EQ(scalar("select group_concat(ProcValue) from (select ProcValue from PV where ID=1 order by Times);"),
              values);
    for (auto [table, rows] : perCycle)
        EXPECT_EQ(stored(table), 34 * rows) << table;
    EXPECT_TRUE(log.empty());
}

TEST_F(HeldHistoryTest, AComponentsOwnRowsAreWrittenForItsReaderAndTheOthersStayHeld)
{
    db->HoldSeconds = 3600; // no component's turn comes in these seconds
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
    const std::size_t held = db->HeldRows();
    {
        sql::Connection other(path(), false);
        sql::Transaction hold(other); // another writer keeps the lock
        tick(3);
        EXPECT_EQ(db->HeldRows(), held + 10u);
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find("locked"), std::string::npos) << log[0];
        EXPECT_FALSE(db->LastWriteError().empty());
        tick(4); // tried again only HoldSeconds later
        EXPECT_EQ(log.size(), 1u);
        EXPECT_EQ(db->HeldRows(), held + 20u);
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

    // Room again: the held minute is written, and the log says what was lost in all.
    db->Connection().exec("PRAGMA max_page_count=1073741823;");
    tick(i++);
    EXPECT_EQ(db->HeldRows(), 0u);
    EXPECT_GE(stored("Proc"), written + 60);
    EXPECT_EQ(stored("PV"), 3 * stored("Proc"));
    const int lostTicks = i - stored("Proc");
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2], "Запись в базу данных возобновлена; история не записана и отброшена, всего " +
                          std::to_string(10 * lostTicks) + " строк истории циклов с " +
                          LabDateTimeText(times[static_cast<std::size_t>(written)]) + " по " +
                          LabDateTimeText(times[static_cast<std::size_t>(written + lostTicks - 1)]));
}

TEST_F(HeldHistoryTest, ADiskStillFullWhenTheStoreClosesSaysAllThatIsLost)
{
    db->HoldSeconds = 0;
    tick(0);
    db->Connection().exec("PRAGMA max_page_count=" + db->Connection().scalarText("PRAGMA page_count;") + ";");
    int i = 1;
    while (db->HeldRows() == 0 && i < 100)
        tick(i++);
    const int written = stored("Proc");
    for (int k = 0; k < 70; ++k)
        tick(i++);
    ASSERT_EQ(log.size(), 2u); // the full disk and the first drop
    db.reset();
    // Every tick not stored is named: those dropped and those still held.
    EXPECT_EQ(stored("Proc"), written);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2], "Ошибка записи в базу данных: при закрытии программы история не записана, потеряно " +
                          std::to_string(10 * (i - written)) + " строк истории циклов с " +
                          LabDateTimeText(times[static_cast<std::size_t>(written)]) + " по " + LabDateTimeText(clock));
    EXPECT_EQ(scalar("PRAGMA integrity_check;"), "ok");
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

// Each write is on the disk before the next one: the write-ahead file is
// synced once at every commit, so that a power loss, like a kill, loses no
// write reported done.
TEST_F(HeldHistoryTest, EveryWriteIsOnTheDiskBeforeTheNextOne)
{
    SyncCountingVfs syncs;
    // The store's connection closes before its file system goes.
    struct CloseFirst {
        std::unique_ptr<TMivoDatabase>& store;
        ~CloseFirst() { store.reset(); }
    } closeFirst{db};
    open();
    auto holdAndWrite = [&] {
        clock += kSecond;
        proc->LastCycleTime = clock;
        ASSERT_TRUE(db->HoldProcHistory(*proc));
        ASSERT_TRUE(db->WriteHeldHistory());
    };
    // The first write also starts the write-ahead file, with a sync of its own.
    ASSERT_NO_FATAL_FAILURE(holdAndWrite());
    ASSERT_GE(syncs.WalSyncs(), 1);
    for (int write = 2; write <= 4; ++write) {
        const int before = syncs.WalSyncs();
        ASSERT_NO_FATAL_FAILURE(holdAndWrite());
        EXPECT_EQ(syncs.WalSyncs() - before, 1) << "write " << write;
    }
    EXPECT_EQ(stored("Proc"), 4);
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
