// A writer killed at random moments, also after its write-ahead file was
// removed, leaves a sound file of whole batches.
#include "storage/database_fixture.h"

#include <algorithm>
#include <csignal>
#include <functional>
#include <filesystem>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace mivo::test {
namespace {

// A writer in a child process, killed by the test: it tells the test where
// it stands through a pipe, so the kill's moment does not depend on how
// fast the machine runs it.
class CrashTest : public DatabaseTest {
protected:
    // Starts body(fd, heard) in a child, which writes its news to fd until
    // it is killed and reads what the test tells it from heard.
    void startWriter(const std::function<void(int fd, int heard)>& body)
    {
        int news[2];
        int told[2];
        ASSERT_EQ(pipe(news), 0);
        ASSERT_EQ(pipe(told), 0);
        child_ = fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            close(news[0]);
            close(told[1]);
            body(news[1], told[0]);
            _exit(6);
        }
        close(news[1]);
        close(told[0]);
        said_ = news[0];
        tell_ = told[1];
    }
    // The writer's next news.
    char next()
    {
        char c = 0;
        EXPECT_EQ(read(said_, &c, 1), 1);
        return c;
    }
    // The writer's next text (sent by say).
    std::string nextText()
    {
        std::string text;
        for (char c; (c = next()) != 0;)
            text += c;
        return text;
    }
    void tell(char c) { EXPECT_EQ(write(tell_, &c, 1), 1); }
    void killWriter()
    {
        ASSERT_EQ(kill(child_, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child_, &status, 0), child_);
        close(said_);
        close(tell_);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself, status " << status;
    }
    // In the writer: a text for nextText, and waiting for what the test tells.
    static void say(int fd, const std::string& text)
    {
        if (write(fd, text.c_str(), text.size() + 1) != static_cast<ssize_t>(text.size() + 1))
            _exit(4);
    }
    static char hear(int heard)
    {
        char c = 0;
        if (read(heard, &c, 1) != 1)
            _exit(5);
        return c;
    }
    // The file is sound and every stored cycle has all of its rows, in every
    // table, for makeApp's processor with this many variables.
    void expectWholeCycles(int vars, const std::string& run)
    {
        ASSERT_EQ(scalar("PRAGMA integrity_check;"), "ok") << run;
        const int cycles = count("select count(*) from Proc;");
        const std::pair<const char*, int> perCycle[] = {{"PV", vars}, {"VS", 1}, {"EF", 1},
                                                        {"RS", 1},    {"Rule", 2}, {"Script", 1}};
        for (auto [table, rows] : perCycle) {
            const std::string t = std::string("\"") + table + "\"";
            EXPECT_EQ(count("select count(*) from " + t + ";"), rows * cycles) << table << ", " << run;
            EXPECT_EQ(count("select count(distinct Times) from " + t + ";"), cycles) << table << ", " << run;
        }
    }
    // Writes p's batches one second apart from t, saying 'b' after each and
    // then doing after(batch), until the writer is killed.
    [[noreturn]] static void writeBatches(TMivoDatabase& store, TProc& p, TDateTime t, int fd,
                                          const std::function<void(int batch)>& after = {})
    {
        for (int batch = 1;; ++batch) {
            p.LastCycleTime = t;
            t += kSecond;
            if (!store.WriteProcHistory(p))
                _exit(3);
            if (write(fd, "b", 1) != 1)
                _exit(4);
            if (after)
                after(batch);
        }
    }
    // makeApp's processor with 60 more variables: a kill often lands inside a batch.
    static TProc& widen(TApp& app)
    {
        TProc& p = *app.Procs[0];
        for (int i = 0; i < 60; ++i)
            p.AddRegisteredComponent(ctVar)->SetName("V" + std::to_string(i));
        return p;
    }

private:
    pid_t child_ = -1;
    int said_ = -1;
    int tell_ = -1;
};

TEST_F(CrashTest, WriterKilledAtRandomMomentsLeavesWholeBatches)
{
    auto app = makeApp();
    TProc& p = widen(*app);
    open().RegisterApp(*app);
    db.reset();

    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> delayUs(1000, 40000);
    for (int run = 0; run < 30; ++run) {
        // The child says when its store is open ('o') and after each whole batch ('b'),
        // writing batches one second apart until it is killed.
        ASSERT_NO_FATAL_FAILURE(startWriter([&](int fd, int) {
            TMivoDatabase store(folder);
            if (write(fd, "o", 1) != 1)
                _exit(4);
            writeBatches(store, p, kNoon + run * 100000 * kSecond, fd);
        }));
        char said = next();
        // Every third run waits for a whole batch first, so some are always stored.
        if (run % 3 == 0)
            while (said != 'b' && said != 0)
                said = next();
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ASSERT_NO_FATAL_FAILURE(killWriter());
        expectWholeCycles(p.GetVarCount(), "run " + std::to_string(run));
    }
    EXPECT_GT(count("select count(*) from Proc;"), 0);
}

// The write-ahead file removed while the writer runs, then a kill: the
// registration and every batch the writer finished are in the files at
// their names.
TEST_F(CrashTest, AWriteAheadFileRemovedUnderTheWriterThenAKillLosesNothingWritten)
{
    for (int run = 0; run < 5; ++run) {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        // Registers, writes batches, removes its write-ahead file after the
        // tenth and writes on: 'b' after each batch, 'r' after the removal.
        ASSERT_NO_FATAL_FAILURE(startWriter([&](int fd, int) {
            TMivoDatabase store(folder);
            auto app = makeApp();
            TProc& p = widen(*app);
            store.RegisterApp(*app);
            writeBatches(store, p, kNoon, fd, [&](int batch) {
                if (batch == 10 && (!std::filesystem::remove(store.Path() + "-wal") || write(fd, "r", 1) != 1))
                    _exit(5);
            });
        }));
        // Batches written before the removal, and after it a few more each run.
        int batches = 0;
        bool removed = false;
        while (!removed || batches < 10 + 1 + run) {
            const char said = next();
            ASSERT_NE(said, 0);
            batches += said == 'b';
            removed = removed || said == 'r';
        }
        ASSERT_NO_FATAL_FAILURE(killWriter());

        const std::string trace = "run " + std::to_string(run);
        expectWholeCycles(63, trace);
        EXPECT_EQ(scalar("select Name from AppList;"), "Установка") << trace;
        EXPECT_EQ(count("select count(*) from PVList;"), 63) << trace;
        EXPECT_EQ(count("select count(*) from RuleList;"), 2) << trace;
        EXPECT_GE(count("select count(*) from Proc;"), batches) << trace;
    }
}

// The store cut to nothing, or removed with its write-ahead and shared-
// memory files, while the writer holds the cycle's history and writes what
// is due; then more cycles, a write of all it holds, and a kill. The files at
// the store's name hold the writer's registration and every row it still
// held at the loss or made after it (a write it reported done is all there),
// and its log said so once. Started again, the store gives another
// application ids that no row carries, and the first its own.
TEST_F(CrashTest, AStoreCutOrRemovedUnderTheWriterKeepsEveryRowItStillHeldAndItsRegistration)
{
    namespace fs = std::filesystem;
    struct Case {
        const char* name;
        std::function<void()> lose;
        std::string said; // the log line after the file's name
    };
    const Case cases[] = {
        {"cut to nothing", [this] { fs::resize_file(path(), 0); }, "усечён при работе программы (0 байт вместо "},
        {"removed",
         [this] {
             for (const char* suffix : {"", "-wal", "-shm"})
                 fs::remove(path() + suffix);
         },
         "удалён или переименован при работе программы: "},
    };
    constexpr int kCycles = 30;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::error_code ec;
        fs::remove_all(folder, ec);
        // The writer as the program drives it: each cycle's batch held, what
        // is due written at the tick's end. It says how many rows it holds
        // at the loss, waits for it, and at the end sends its log.
        ASSERT_NO_FATAL_FAILURE(startWriter([&](int fd, int heard) {
            TMivoDatabase store(folder);
            TApp& app = loaded(makeApp());
            TProc& p = widen(app);
            store.RegisterApp(app);
            auto cycles = [&](int from, int to) {
                for (int i = from; i < to; ++i) {
                    clock = kNoon + i * kSecond;
                    p.LastCycleTime = clock;
                    if (!store.HoldProcHistory(p))
                        _exit(3);
                    store.WriteDueHistory();
                }
            };
            cycles(0, kCycles);
            say(fd, std::to_string(store.HeldRows()));
            hear(heard);
            cycles(kCycles, 2 * kCycles);
            if (!store.WriteHeldHistory())
                _exit(3);
            std::string lines;
            for (const std::string& line : log)
                lines += line + "\n";
            say(fd, lines);
            hear(heard); // killed meanwhile
        }));
        const int heldAtLoss = std::stoi(nextText());
        const std::string registered = registry();
        c.lose();
        tell('g');
        const std::string said = nextText();
        ASSERT_NO_FATAL_FAILURE(killWriter());

        EXPECT_EQ(said.find("База данных: файл localStorage.db " + c.said), 0u) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        ASSERT_EQ(scalar("PRAGMA integrity_check;"), "ok");
        EXPECT_EQ(registry(), registered);
        // 63 variables, a set, a formula, a rule set of two rules, a script and the processor a cycle.
        constexpr int kRowsPerCycle = 70;
        int rows = 0;
        for (const char* t : {"Proc", "PV", "VS", "EF", "RS", "Rule", "Script"})
            rows += count(std::string("select count(*) from \"") + t + "\";");
        EXPECT_EQ(rows, heldAtLoss + kCycles * kRowsPerCycle);
        EXPECT_EQ(count("select count(*) from Proc where Times>='2026-03-01 12:00:30';"), kCycles);
        EXPECT_EQ(count("select count(*) from PV where Times>='2026-03-01 12:00:30';"), 63 * kCycles);

        // The next start: no component of another application reads the first one's rows.
        TMivoDatabase& store = open();
        auto other = makeApp("Другая");
        widen(*other);
        store.RegisterApp(*other);
        EXPECT_EQ(rowsOfApp(*other), 0);
        auto again = makeApp();
        widen(*again);
        store.RegisterApp(*again);
        EXPECT_EQ(rowsOfApp(*again), rows);
        db.reset();
    }
}

} // namespace
} // namespace mivo::test
