// A writer killed at random moments, also after its write-ahead file was
// removed, leaves a sound file of whole batches.
#include "storage/database_fixture.h"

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
    // Starts body(fd) in a child, which writes its news to fd until it is killed.
    void startWriter(const std::function<void(int fd)>& body)
    {
        int pipeFd[2];
        ASSERT_EQ(pipe(pipeFd), 0);
        child_ = fork();
        ASSERT_GE(child_, 0);
        if (child_ == 0) {
            close(pipeFd[0]);
            body(pipeFd[1]);
            _exit(6);
        }
        close(pipeFd[1]);
        said_ = pipeFd[0];
    }
    // The writer's next news.
    char next()
    {
        char c = 0;
        EXPECT_EQ(read(said_, &c, 1), 1);
        return c;
    }
    void killWriter()
    {
        ASSERT_EQ(kill(child_, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child_, &status, 0), child_);
        close(said_);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself, status " << status;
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
        ASSERT_NO_FATAL_FAILURE(startWriter([&](int fd) {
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
        ASSERT_NO_FATAL_FAILURE(startWriter([&](int fd) {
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

} // namespace
} // namespace mivo::test
