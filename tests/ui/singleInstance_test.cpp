// One program per data folder: the lock itself, and the program started
// twice on one folder, offscreen, as separate processes.
#include "ui/model/uStartup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace mivo::test {
namespace {

namespace fs = std::filesystem;

std::string tempFolder()
{
    std::string pattern = (fs::temp_directory_path() / "mivo-lock-XXXXXX").string();
    const char* made = mkdtemp(pattern.data());
    return made ? std::string(made) : std::string();
}

TEST(DataFolderLock, ASecondHolderIsRefusedUntilTheFirstLetsGo)
{
    const std::string root = tempFolder();
    ASSERT_FALSE(root.empty());
    const std::string folder = root + "/data/";
    auto first = std::make_unique<TDataFolderLock>();
    ASSERT_TRUE(first->Acquire(folder)) << first->Error();
    EXPECT_TRUE(fs::exists(folder + "mivo-vqt.lock")) << "the folder is made when missing";

    TDataFolderLock second;
    EXPECT_FALSE(second.Acquire(folder));
    EXPECT_EQ(second.Error(), "Папка данных " + folder +
                                  " уже используется другой запущенной программой Mivo VQT Control. Повторный "
                                  "запуск отменён: закройте первую программу или запустите программу с другой папкой "
                                  "данных.");
    TDataFolderLock elsewhere;
    EXPECT_TRUE(elsewhere.Acquire(root + "/other/")) << "another folder is free";

    first.reset();
    EXPECT_TRUE(fs::exists(folder + "mivo-vqt.lock")) << "the file stays; the lock goes";
    EXPECT_TRUE(second.Acquire(folder)) << second.Error();
    std::error_code ec;
    fs::remove_all(root, ec);
}

#ifdef MIVO_PROGRAM

// A copy of the program in a folder of its own: its data folder is the
// copy's "data/". It runs offscreen from the build folder (the attribute tables).
class TwoPrograms : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = tempFolder();
        ASSERT_FALSE(root.empty());
        program = root + "/mivo-vqt";
        std::error_code ec;
        fs::copy_file(MIVO_PROGRAM, program, ec);
        ASSERT_FALSE(ec) << ec.message();
        data = root + "/data/";
    }
    void TearDown() override
    {
        for (pid_t pid : running) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(root, ec);
    }

    // Starts the copy; its error stream goes to a file of its own.
    pid_t start(const std::string& name)
    {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string err = root + "/" + name + ".err";
        posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen"};
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("QT_QPA_PLATFORM=", 0) != 0)
                env.emplace_back(*e);
        std::vector<char*> envp;
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {program.data(), nullptr};
        // The stop signals at their default, whatever this test ignores.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        sigset_t stops;
        sigemptyset(&stops);
        for (int signal : {SIGTERM, SIGINT, SIGHUP})
            sigaddset(&stops, signal);
        posix_spawnattr_setsigdefault(&attr, &stops);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv, envp.data());
        posix_spawnattr_destroy(&attr);
        posix_spawn_file_actions_destroy(&actions);
        EXPECT_EQ(rc, 0);
        if (rc == 0)
            running.push_back(pid);
        return pid;
    }
    std::string errors(const std::string& name) const
    {
        std::ifstream in(root + "/" + name + ".err");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Waits for a condition, a minute at most (a busy machine starts slowly).
    template <class F>
    static bool waitFor(F condition)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    bool alive(pid_t pid) const { return ::waitpid(pid, nullptr, WNOHANG) == 0; }
    // The folder's lock is held by some process.
    bool locked() const
    {
        const int fd = ::open((data + "mivo-vqt.lock").c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
        ::close(fd);
        return held;
    }
    // Every file of the data folder with its content.
    std::map<std::string, std::string> files() const
    {
        std::map<std::string, std::string> out;
        for (const auto& e : fs::directory_iterator(data)) {
            std::ifstream in(e.path(), std::ios::binary);
            out[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
        }
        return out;
    }
    void forget(pid_t pid) { running.erase(std::remove(running.begin(), running.end(), pid), running.end()); }

    std::string root, program, data;
    std::vector<pid_t> running;
};

// A service stop, Ctrl+C in the terminal or a closed terminal: the program
// ends through its own close path (the store writes what it holds and closes
// its file, leaving no write-ahead file), then by the signal itself.
TEST_F(TwoPrograms, AStopSignalClosesTheStoreBeforeTheProgramEndsByIt)
{
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const std::string wal = data + "localStorage.db-wal";
        const pid_t pid = start("stopped");
        ASSERT_TRUE(waitFor([&] { return locked() && fs::exists(wal); }))
            << "the program did not come up: " << errors("stopped");
        ::kill(pid, signal);
        int status = 0;
        ASSERT_TRUE(waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) << "the program did not end";
        forget(pid);
        ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status) << ": " << errors("stopped");
        EXPECT_EQ(WTERMSIG(status), signal);
        EXPECT_FALSE(fs::exists(wal)) << "the store was not closed";
        EXPECT_FALSE(locked());
    }
}

TEST_F(TwoPrograms, ASecondStartOnTheSameDataFolderIsRefusedAndTheFirstRunsOn)
{
    const pid_t first = start("first");
    ASSERT_TRUE(waitFor([&] { return locked() && fs::exists(data + "localStorage.db"); }))
        << "the first program did not come up: " << errors("first");
    ASSERT_TRUE(alive(first));
    // The first has done with its start-up writes once its files hold still for a second.
    auto before = files();
    ASSERT_TRUE(waitFor([&] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto now = files();
        const bool still = now == before;
        before = now;
        return still;
    }));

    const pid_t second = start("second");
    int status = 0;
    ASSERT_TRUE(waitFor([&] { return ::waitpid(second, &status, WNOHANG) == second; }))
        << "the second program was not refused";
    forget(second);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(errors("second").find("Папка данных " + data + " уже используется другой запущенной программой"),
              std::string::npos)
        << errors("second");
    EXPECT_TRUE(alive(first)) << "the first runs on";
    EXPECT_TRUE(locked());
    EXPECT_EQ(files(), before) << "the second touched nothing of the folder";

    // The first crashes: the lock goes with it, and the next start takes the folder over.
    ::kill(first, SIGKILL);
    ::waitpid(first, nullptr, 0);
    forget(first);
    EXPECT_FALSE(locked());
    ASSERT_TRUE(fs::exists(data + "mivo-vqt.lock"));
    const pid_t third = start("third");
    ASSERT_TRUE(waitFor([&] { return locked() || !alive(third); }));
    EXPECT_TRUE(alive(third)) << errors("third");
    EXPECT_TRUE(locked());
}

#endif

} // namespace
} // namespace mivo::test
