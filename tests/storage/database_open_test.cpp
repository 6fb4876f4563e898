// A store that cannot be opened is refused, naming the file and what to do;
// a file of an earlier build, without the newer history indexes, opens
// wherever it cannot take them now and reads its history as before.
#include "otherUser.h"
#include "storage/database_fixture.h"

#include <algorithm>
#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mivo::test {
namespace {

namespace fs = std::filesystem;

// The bytes of a file; empty when there is none.
std::string contents(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Files of this process may grow no further than bytes; a write beyond fails.
void limitFileSize(rlim_t bytes)
{
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
    limit.rlim_cur = bytes;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
}

// Runs fn in a child process and gives back its text; the child may drop
// its rights or limit its files without touching this process.
std::string inChild(const std::function<std::string()>& fn)
{
    int p[2];
    if (pipe(p) != 0)
        return "no pipe";
    const pid_t child = fork();
    if (child < 0)
        return "no fork";
    if (child == 0) {
        close(p[0]);
        std::string out;
        try {
            out = fn();
        } catch (const std::exception& e) {
            out = std::string("raised: ") + e.what();
        }
        for (std::size_t at = 0; at < out.size();) {
            const ssize_t n = write(p[1], out.data() + at, out.size() - at);
            if (n <= 0)
                _exit(2);
            at += static_cast<std::size_t>(n);
        }
        _exit(0);
    }
    close(p[1]);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<std::size_t>(n));
    close(p[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        text += " (child ended with status " + std::to_string(status) + ")";
    return text;
}

// A start on a store that cannot be opened is refused naming the file, what
// went wrong and what to do; the file is left as it was found.
TEST_F(DatabaseTest, AStoreThatCannotBeOpenedIsRefusedNamingItsFileAndWhatToDo)
{
    {
        auto app = makeApp();
        open().RegisterApp(*app);
        app->Procs[0]->LastCycleTime = kNoon;
        ASSERT_TRUE(db->WriteProcHistory(*app->Procs[0]));
        db.reset();
    }
    const std::string store = root + "/store.db";
    fs::copy_file(path(), store);
    const std::uintmax_t bytes = fs::file_size(store);
    auto overwrite = [this](std::uintmax_t at, const std::string& text) {
        std::FILE* f = std::fopen(path().c_str(), "r+b");
        ASSERT_NE(f, nullptr);
        std::fseek(f, static_cast<long>(at), SEEK_SET);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    };
    const std::vector<std::string> damaged = {
        "Файл повреждён: закройте программу и переименуйте его (он останется для разбора) или верните на его место "
        "резервную копию; при следующем запуске программа создаст новый файл истории."};
    struct Case {
        const char* name;
        std::function<void()> damage;    // to the file
        std::function<void()> limit;     // in the child, before the store opens
        std::vector<std::string> said;   // one of them after the file's name
        std::vector<std::string> remedy; // one of them
    };
    const Case cases[] = {
        {"not a database", [&] { overwrite(0, std::string(100, '#')); }, {}, {"file is not a database"}, damaged},
        {"malformed",
         // The first page's tree header, after the file's own header.
         [&] { overwrite(100, std::string(12, '\xff')); },
         {},
         {"database disk image is malformed"},
         damaged},
        {"cut to half", [&] { fs::resize_file(path(), bytes / 2); }, {},
         {"файл усечён (" + std::to_string(bytes / 2) + " байт вместо " + std::to_string(bytes) + ")"},
         damaged},
        {"full disk",
         [this] { fs::remove(path()); },
         [this] {
             // A new store on a file system of the child's own with room for its shared memory only.
             if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                 mount("mivo", folder.c_str(), "tmpfs", 0, "size=64k") == 0)
                 return;
             // Without the rights to mount one, files may grow no further than 1 KiB.
             limitFileSize(1024);
         },
         {"database or disk is full", "disk I/O error"},
         {"На диске нет места: освободите место на диске с папкой " + folder,
          "проверьте диск и свободное место в папке " + folder}},
        {"write error",
         [this] { fs::remove(path()); },
         // A write beyond 1 KiB fails as an I/O error.
         [] { limitFileSize(1024); },
         {"disk I/O error"},
         {"Ошибка чтения или записи: проверьте диск и свободное место в папке " + folder}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::copy_file(store, path(), fs::copy_options::overwrite_existing);
        for (const char* suffix : {"-wal", "-shm"})
            fs::remove(path() + suffix);
        c.damage();
        const std::string found = contents(path());
        const std::string seen = inChild([&] {
            if (c.limit)
                c.limit();
            TMivoDatabase d(folder);
            return std::string("opened");
        });
        const std::string head = "raised: Не удалось открыть базу данных истории " + path() + ": ";
        EXPECT_EQ(seen.substr(0, head.size()), head) << seen;
        EXPECT_TRUE(std::any_of(c.said.begin(), c.said.end(),
                                [&](const std::string& s) { return seen.find(s, head.size()) == head.size(); }))
            << seen;
        EXPECT_TRUE(std::any_of(c.remedy.begin(), c.remedy.end(),
                                [&](const std::string& r) { return seen.find(r) != std::string::npos; }))
            << seen;
        if (!c.limit) {
            EXPECT_EQ(contents(path()), found);
        }
    }
}

class EarlierFileTest : public DatabaseTest {
protected:
    static constexpr int kStamps = 6000;

    void SetUp() override
    {
        DatabaseTest::SetUp();
        auto app = makeApp();
        open().RegisterApp(*app);
        // Enough history of the three variables that their index takes
        // more than the few pages a limited file may still grow by.
        db->Connection().exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                              std::to_string(kStamps - 1) +
                              ") INSERT INTO PV (Times, ID, ProcValue) SELECT strftime('%Y-%m-%d %H:%M:%S', "
                              "'2026-03-01 12:00:00', '+' || i || ' seconds'), v.id, i * 0.5 + v.id FROM n, "
                              "(SELECT 1 AS id UNION ALL SELECT 2 UNION ALL SELECT 3) v;");
        history = readHistory(*db);
        // As an earlier build left it: the plain index of the variables.
        db->Connection().exec("DROP INDEX PV_ID_Times_ProcValue; CREATE INDEX PV_ID_Times ON PV(ID, Times);");
        db.reset();
        log.clear();
    }

    // What the history reads give for variable B: every sample and a trend.
    static std::string readHistory(TMivoDatabase& d)
    {
        const auto rows = d.QueryHistory(2, "ProcValue", 0, kNoon, kNoon + kStamps * kSecond);
        double sum = 0;
        for (const auto& r : *rows)
            sum += std::stod(r->Value);
        const TTrendSeries trend = d.QueryTrend(ctVar, 2, "ProcValue", kNoon, kNoon + kStamps * kSecond);
        const std::string newest = d.QueryHistory(2, "ProcValue", 2, kNoon, kNoon + kStamps * kSecond)->at(0)->Value;
        return std::to_string(rows->size()) + " samples, sum " + std::to_string(sum) + ", trend " +
               std::to_string(trend.Values.size()) + ", newest " + newest;
    }

    static std::string pvIndexes(TMivoDatabase& d)
    {
        return d.Connection().scalarText("SELECT group_concat(name, ' ') FROM sqlite_master"
                                         " WHERE type='index' AND tbl_name='PV' AND sql IS NOT NULL;");
    }

    // Opens the store in a child that first sets its conditions up; tells
    // what it found: the history reads, the variables' index and the log
    // lines about it. Two failed writes make the store open the file again.
    std::string openInChild(const std::function<void()>& conditions)
    {
        return inChild([&] {
            conditions();
            TMivoDatabase d(folder);
            std::string out = readHistory(d) + "; index " + pvIndexes(d);
            TApp app;
            app.DBOrder = 1;
            for (int i = 0; i < 2; ++i) {
                clock = kNoon + i * kSecond;
                d.WriteAppHistory(app);
            }
            out += "; again " + readHistory(d) + "; log:";
            for (const std::string& line : log)
                if (line.find("индекс") != std::string::npos)
                    out += " " + line;
            return out;
        });
    }

    std::string history;
};

TEST_F(EarlierFileTest, OpensWhereItCannotTakeTheNewIndexAndReadsItsHistoryAsBefore)
{
    struct Case {
        const char* name;
        std::function<void()> conditions; // in the child, before the store opens
        std::vector<std::string> reasons; // one of them in the log line
        bool protectedFile = false;        // needs a file this process may not write
    };
    const Case cases[] = {
        {"read-only file",
         [this] {
             // The store's folder stays writable, as for a file the operator protected.
             ASSERT_EQ(chmod(path().c_str(), 0444), 0);
             if (geteuid() == 0) {
                 // Root writes whatever the mode says: open as another user.
                 for (const std::string& d : {root, folder})
                     ASSERT_EQ(chmod(d.c_str(), 0777), 0);
                 ASSERT_EQ(setgid(OtherUser), 0);
                 ASSERT_EQ(setuid(OtherUser), 0);
             }
         },
         {"readonly"},
         true},
        {"full disk",
         [this] {
             // A small file system of the child's own holds the file and
             // little more: the index's pages do not fit.
             const std::string copy = root + "/copy.db";
             fs::copy_file(path(), copy);
             const std::string size = "size=" + std::to_string(fs::file_size(copy) + 128 * 1024);
             if (unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                 mount("mivo", folder.c_str(), "tmpfs", 0, size.c_str()) == 0) {
                 fs::copy_file(copy, path());
                 return;
             }
             // Without the rights to mount one, files may grow no further
             // than 64 KiB (a write beyond fails as an I/O error).
             std::signal(SIGXFSZ, SIG_IGN);
             rlimit limit{};
             ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &limit), 0);
             limit.rlim_cur = 64 * 1024;
             ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
         },
         {"database or disk is full", "disk I/O error"}},
        {"another writer's transaction",
         [this] {
             static sql::Connection other(path(), false);
             other.exec("BEGIN IMMEDIATE; INSERT INTO PV (Times, ID) VALUES ('2027-01-01 00:00:00', 9);");
         },
         {"locked"}},
    };
    std::string leftOut;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.protectedFile && RootAlone()) {
            leftOut += std::string(leftOut.empty() ? "" : ", ") + c.name;
            continue;
        }
        const std::string seen = openInChild(c.conditions);
        // The next case finds the files writable again, also where the child stayed their owner.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            if (fs::exists(path() + suffix)) {
                ASSERT_EQ(chmod((path() + suffix).c_str(), 0644), 0);
            }
        }
        // The earlier index stays, and one line says why.
        const std::string expected = history + "; index PV_ID_Times; again " + history +
                                     "; log: База данных: индексы истории не обновлены (";
        EXPECT_EQ(seen.substr(0, expected.size()), expected) << seen;
        EXPECT_TRUE(std::any_of(c.reasons.begin(), c.reasons.end(),
                                [&](const std::string& r) { return seen.find(r, expected.size()) != std::string::npos; }))
            << seen;
        EXPECT_EQ(seen.find("База данных:", expected.size()), std::string::npos) << seen;
    }
    // Nothing of it was written: opened as usual, the file gets the index.
    EXPECT_EQ(openInChild([] {}), history + "; index PV_ID_Times_ProcValue; again " + history + "; log:");
    if (!leftOut.empty())
        GTEST_SKIP() << "not run (" << leftOut << "): root here cannot act as another user";
}

TEST_F(EarlierFileTest, AFileWithItsIndexesOpensUnderAnotherWritersTransaction)
{
    open();
    db.reset();
    sql::Connection other(path(), false);
    sql::Transaction hold(other);
    // No write lock is asked for: the file opens whatever another writer holds.
    TMivoDatabase& d = open();
    EXPECT_EQ(readHistory(d), history);
    EXPECT_EQ(pvIndexes(d), "PV_ID_Times_ProcValue");
    EXPECT_TRUE(log.empty());
}

} // namespace
} // namespace mivo::test
