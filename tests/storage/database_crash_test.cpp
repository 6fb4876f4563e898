// A writer killed at random moments leaves a sound file of whole batches.
#include "storage/database_fixture.h"

#include <csignal>
#include <filesystem>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace mivo::test {
namespace {

TEST_F(DatabaseTest, WriterKilledAtRandomMomentsLeavesWholeBatches)
{
    auto app = makeApp();
    // Enough rows per batch that a kill often lands inside one.
    TProc& p = *app->Procs[0];
    for (int i = 0; i < 60; ++i)
        p.AddRegisteredComponent(ctVar)->SetName("V" + std::to_string(i));
    open().RegisterApp(*app);
    db.reset();
    const int vars = p.GetVarCount();

    std::mt19937 random(20261214);
    std::uniform_int_distribution<int> delayUs(1000, 40000);
    for (int run = 0; run < 30; ++run) {
        // The child says when its store is open ('o') and after each whole batch ('b'),
        // so the kill's moment does not depend on how fast the machine starts it.
        int pipeFd[2];
        ASSERT_EQ(pipe(pipeFd), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The child writes batches, one second apart, until it is killed.
            close(pipeFd[0]);
            TMivoDatabase store(folder);
            TDateTime t = kNoon + run * 100000 * kSecond;
            if (write(pipeFd[1], "o", 1) != 1)
                _exit(4);
            for (;;) {
                p.LastCycleTime = t;
                t += kSecond;
                if (!store.WriteProcHistory(p))
                    _exit(3);
                if (write(pipeFd[1], "b", 1) != 1)
                    _exit(4);
            }
        }
        close(pipeFd[1]);
        char said = 0;
        ASSERT_EQ(read(pipeFd[0], &said, 1), 1);
        // Every third run waits for a whole batch first, so some are always stored.
        if (run % 3 == 0) {
            while (said != 'b') {
                ASSERT_EQ(read(pipeFd[0], &said, 1), 1);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(pipeFd[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself, status " << status;

        ASSERT_EQ(scalar("PRAGMA integrity_check;"), "ok") << "run " << run;
        // Every stored cycle has all of its rows, in every table.
        const int cycles = count("select count(*) from Proc;");
        const std::pair<const char*, int> perCycle[] = {{"PV", vars}, {"VS", 1}, {"EF", 1},
                                                        {"RS", 1},    {"Rule", 2}, {"Script", 1}};
        for (auto [table, rows] : perCycle) {
            const std::string t = std::string("\"") + table + "\"";
            EXPECT_EQ(count("select count(*) from " + t + ";"), rows * cycles) << table << ", run " << run;
            EXPECT_EQ(count("select count(distinct Times) from " + t + ";"), cycles) << table << ", run " << run;
        }
    }
    EXPECT_GT(count("select count(*) from Proc;"), 0);
}

// The write-ahead file removed while the writer runs, then a kill: the
// registration and every batch the writer finished are in the files at
// their names.
TEST_F(DatabaseTest, AWriteAheadFileRemovedUnderTheWriterThenAKillLosesNothingWritten)
{
    for (int run = 0; run < 5; ++run) {
        SCOPED_TRACE(run);
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
        int pipeFd[2];
        ASSERT_EQ(pipe(pipeFd), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Registers, writes batches, removes its write-ahead file after
            // the tenth and writes on: 'b' after each batch, 'r' after the removal.
            close(pipeFd[0]);
            TMivoDatabase store(folder);
            auto app = makeApp();
            TProc& p = *app->Procs[0];
            for (int i = 0; i < 60; ++i)
                p.AddRegisteredComponent(ctVar)->SetName("V" + std::to_string(i));
            store.RegisterApp(*app);
            TDateTime t = kNoon;
            for (int batch = 1;; ++batch) {
                p.LastCycleTime = t;
                t += kSecond;
                if (!store.WriteProcHistory(p))
                    _exit(3);
                if (write(pipeFd[1], "b", 1) != 1)
                    _exit(4);
                if (batch == 10 && (!std::filesystem::remove(store.Path() + "-wal") || write(pipeFd[1], "r", 1) != 1))
                    _exit(5);
            }
        }
        close(pipeFd[1]);
        // Batches written before the removal, and after it a few more each run.
        int batches = 0;
        bool removed = false;
        char said = 0;
        while (!removed || batches < 10 + 1 + run) {
            ASSERT_EQ(read(pipeFd[0], &said, 1), 1);
            batches += said == 'b';
            removed = removed || said == 'r';
        }
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        close(pipeFd[0]);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer stopped by itself, status " << status;

        ASSERT_EQ(scalar("PRAGMA integrity_check;"), "ok");
        EXPECT_EQ(scalar("select Name from AppList;"), "Установка");
        EXPECT_EQ(count("select count(*) from PVList;"), 63);
        EXPECT_EQ(count("select count(*) from RuleList;"), 2);
        const int cycles = count("select count(*) from Proc;");
        EXPECT_GE(cycles, batches);
        EXPECT_EQ(count("select count(*) from PV;"), 63 * cycles);
        EXPECT_EQ(count("select count(distinct Times) from PV;"), cycles);
    }
}

} // namespace
} // namespace mivo::test
