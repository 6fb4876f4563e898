#include "storage/uExportArchive.h"

#include "calc/mcRules.h"
#include "calc/uRule.h"
#include "core/mcEF.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "core/uFileReplace.h"
#include "core/uThreadGroup.h"
#include "core/uUtils.h"
#include "storage/moduleDatabase.h"
#include "storage/uDatabase.h"
#include "storage/uExportMask.h"
#include "storage/uSqlite.h"

#include <sqlite3.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

namespace mivo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFirstTime = "0000-01-01 00:00:00";
constexpr std::string_view kLastTime = "9999-12-31 23:59:59";
// How long a store locked by a writer is waited for, and in which steps.
constexpr int kLockWaitMs = 2000;
constexpr int kLockStepMs = 25;

// A history row owner: its database id and its name as the file shows it.
struct TOwner {
    std::int32_t Id;
    std::string Name;
};

std::vector<TOwner> owners(const TProc& p, int category)
{
    std::vector<TOwner> out;
    auto add = [&](const TMivoComponent& c) {
        if (c.DBOrder >= 0)
            out.push_back({c.DBOrder, c.Name});
    };
    switch (category) {
    case 0: add(p); break;
    case 1: for (auto& c : p.VarSets) add(*c); break;
    case 2: for (auto& c : p.EFs) add(*c); break;
    case 3: for (auto& c : p.RuleSets) add(*c); break;
    case 4:
        // Rule names are unique only within their set.
        for (auto& rs : p.RuleSets)
            for (auto& r : rs->Rules)
                if (r->ID >= 1)
                    out.push_back({r->ID, rs->Name + "." + r->Name});
        break;
    default: for (auto& c : p.Vars) add(*c); break;
    }
    return out;
}

// A growing text of CSV fields, written without a check per character.
class TCsvText {
public:
    explicit TCsvText(std::size_t capacity = 256) : data_(capacity) {}

    void put(char c)
    {
        need(1);
        data_[pos_++] = c;
    }
    void put(std::string_view s)
    {
        need(s.size());
        std::memcpy(data_.data() + pos_, s.data(), s.size());
        pos_ += s.size();
    }
    // A field quoted when it holds a separator, a quote or a line end. A
    // text a spreadsheet would take for a formula gets a leading apostrophe
    // inside the quotes, so that it shows as the text it is.
    void text(std::string_view s)
    {
        const bool formula = looksLikeFormula(s);
        if (!formula && s.find_first_of(";\"\r\n") == std::string_view::npos) {
            put(s);
            return;
        }
        need(s.size() * 2 + 3);
        data_[pos_++] = '"';
        if (formula)
            data_[pos_++] = '\'';
        for (char c : s) {
            if (c == '"')
                data_[pos_++] = '"';
            data_[pos_++] = c;
        }
        data_[pos_++] = '"';
    }
    // The shortest text that reads back to the same double, with the decimal separator given.
    void number(double x, char sep)
    {
        if (!std::isfinite(x)) {
            put(FloatToValueText(x));
            return;
        }
        need(32);
        char* const begin = data_.data() + pos_;
        char* const end = std::to_chars(begin, begin + 32, x).ptr;
        pos_ += static_cast<std::size_t>(end - begin);
        for (char* p = begin; p < end; ++p) {
            if (*p == '.') {
                *p = sep;
            } else if (*p == 'e') {
                // "1e+20" as "1E20", the way stored values are written elsewhere.
                *p = 'E';
                if (p[1] == '+') {
                    std::memmove(p + 1, p + 2, static_cast<std::size_t>(end - p - 2));
                    --pos_;
                }
                break;
            }
        }
    }
    void integer(std::int64_t n)
    {
        need(24);
        char* const begin = data_.data() + pos_;
        pos_ += static_cast<std::size_t>(std::to_chars(begin, begin + 24, n).ptr - begin);
    }
    void append(const TCsvText& other) { put(std::string_view(other.data_.data(), other.pos_)); }

    const char* data() const { return data_.data(); }
    std::size_t size() const { return pos_; }
    bool empty() const { return pos_ == 0; }
    void clear() { pos_ = 0; }

private:
    // Begins as a spreadsheet formula does ("=", "+", "-", "@", a tab or a
    // carriage return) and is not simply a number ("-5", "+1,5e3"), which a
    // spreadsheet reads as the number it is.
    static bool looksLikeFormula(std::string_view s)
    {
        if (s.empty() || std::string_view("=+-@\t\r").find(s.front()) == std::string_view::npos)
            return false;
        if (s.front() != '+' && s.front() != '-')
            return true;
        std::size_t i = 1;
        auto digits = [&] {
            const std::size_t from = i;
            while (i < s.size() && s[i] >= '0' && s[i] <= '9')
                ++i;
            return i > from;
        };
        bool any = digits();
        if (i < s.size() && (s[i] == '.' || s[i] == ',')) {
            ++i;
            any = digits() || any;
        }
        if (any && i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-'))
                ++i;
            any = digits();
        }
        return !any || i != s.size();
    }

    void need(std::size_t n)
    {
        if (pos_ + n > data_.size())
            data_.resize(std::max(data_.size() * 2, pos_ + n));
    }
    std::vector<char> data_;
    std::size_t pos_ = 0;
};

// "yyyy-MM-dd HH:mm:ss" as "dd.MM.yyyy HH:mm:ss"; another text as it stands.
void localTime(TCsvText& out, std::string_view t)
{
    if (t.size() != 19 || t[4] != '-' || t[7] != '-') {
        out.text(t);
        return;
    }
    const char local[19] = {t[8], t[9], '.', t[5], t[6], '.', t[0], t[1], t[2], t[3],
                            ' ', t[11], t[12], ':', t[14], t[15], ':', t[17], t[18]};
    out.put(std::string_view(local, sizeof local));
}

std::string_view columnView(sqlite3_stmt* st, int col)
{
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
    return p ? std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(st, col))) : std::string_view();
}

EExportCancelled exportCancelled() { return EExportCancelled("Выгрузка архива прервана"); }

// Raises when target names a file the program holds, however it is named.
void checkNotHeld(const std::string& target, const TMivoDatabase& db)
{
    const std::string held = db.HeldFileAt(target);
    if (!held.empty())
        throw EMivoError("Нельзя выгрузить архив в файл " + target + ": его использует программа (" + held +
                         "). Выберите другой файл.");
}

// One output file under a temporary name, removed unless it was put in place.
// It stays locked while this export lives, so that another export's clean-up
// leaves it alone.
class TTempFile {
public:
    explicit TTempFile(std::string target) : target_(std::move(target)), temp_(TempFilePattern(target_))
    {
        const int fd = ::mkstemp(temp_.data());
        if (fd < 0)
            throw EMivoError("Не удалось создать файл " + target_ + ": " + std::strerror(errno));
        ::fchmod(fd, 0644);
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
            lock_ = ::dup(fd);
        file_ = ::fdopen(fd, "wb");
        if (!file_) {
            const int err = errno;
            ::close(fd);
            std::remove(temp_.c_str());
            if (lock_ >= 0)
                ::close(lock_);
            throw EMivoError("Не удалось создать файл " + target_ + ": " + std::strerror(err));
        }
    }
    ~TTempFile()
    {
        if (file_)
            std::fclose(file_);
        if (!committed_)
            std::remove(temp_.c_str());
        if (lock_ >= 0)
            ::close(lock_);
    }
    TTempFile(const TTempFile&) = delete;
    TTempFile& operator=(const TTempFile&) = delete;

    void Write(TCsvText& buffer)
    {
        if (!buffer.empty() && std::fwrite(buffer.data(), 1, buffer.size(), file_) != buffer.size())
            fail(errno);
        buffer.clear();
    }
    // Flushes and closes the temporary file; the data are on disk after it.
    void Finish()
    {
        std::FILE* f = file_;
        file_ = nullptr;
        const bool ok = std::fflush(f) == 0 && ::fsync(::fileno(f)) == 0;
        const int err = errno;
        if (std::fclose(f) != 0 || !ok)
            fail(ok ? errno : err);
    }
    TFileSwap Swap() const { return {temp_, target_}; }
    // The file has been renamed into place.
    void Placed() { committed_ = true; }
    const std::string& Target() const { return target_; }

private:
    [[noreturn]] void fail(int err)
    {
        throw EMivoError("Не удалось записать файл " + target_ + ": " + std::strerror(err));
    }

    std::string target_;
    std::string temp_;
    std::FILE* file_ = nullptr;
    int lock_ = -1; // a second descriptor that holds the lock past Finish
    bool committed_ = false;
};

// One category's columns, checked against its history table.
struct TCategoryColumns {
    int Category;
    std::vector<std::string> Columns;
};

std::vector<TCategoryColumns> checkedColumns(TMivoDatabase& db, const TMaskLists& mask)
{
    std::vector<TCategoryColumns> out;
    for (int k = 0; k < MaskCategoryCount; ++k) {
        TCategoryColumns cat{k, {}};
        const std::string table(MaskHistoryTable(k));
        for (const std::string& name : mask.Shown[static_cast<std::size_t>(k)]) {
            try {
                std::string col = db.CheckedColumn(table, name);
                if (std::find(cat.Columns.begin(), cat.Columns.end(), col) == cat.Columns.end())
                    cat.Columns.push_back(std::move(col));
            } catch (const EMivoError& e) {
                if (runtime().addLog)
                    runtime().addLog("Выгрузка архива: " + std::string(e.what()) + ", столбец пропущен");
            }
        }
        if (!cat.Columns.empty())
            out.push_back(std::move(cat));
    }
    return out;
}

// The fields of the value columns of the current row, each after a ";".
void putValues(TCsvText& to, sqlite3_stmt* h, int first, int last, char sep)
{
    for (int k = first; k <= last; ++k) {
        to.put(';');
        switch (sqlite3_column_type(h, k)) {
        case SQLITE_INTEGER: to.integer(sqlite3_column_int64(h, k)); break;
        case SQLITE_FLOAT: to.number(sqlite3_column_double(h, k), sep); break;
        case SQLITE_NULL: break;
        default: to.text(columnView(h, k)); break;
        }
    }
}

// Rows of the history table (of every owner) per slice, and the slices the
// writer may finish between two progress calls.
constexpr std::int64_t kSliceRows = 8192;
constexpr std::size_t kPaceSlices = 2;
static_assert(kSliceRows * static_cast<std::int64_t>(kPaceSlices) == ExportProgressRows);

// Thrown into a reading thread that is told to stop.
struct TReadStopped {};

// The times of one slice: from From up to To, To itself only in the last slice.
struct TSliceRange {
    std::string From, To;
    bool Last = false;
};

// Reads a file's rows in slices of time on a few threads, each thread with a
// connection of its own, and writes their texts in slice order on a thread
// of its own, which also finishes the file. Slices are cut one after the
// other as threads ask for them; slices ahead of the one being written wait
// once a set amount of text is held, so memory stays bounded whatever the
// data. With a progress call the writer keeps at most kPaceSlices slices
// ahead of the calling thread's last call, so that call comes at least that
// often whatever the data and however busy the machine. The threads touch
// nothing but their connections, the texts and the temporary file; the
// calling thread only waits and reports progress.
class TSlicePipeline {
public:
    // Cuts the next slice on a reading thread (worker: the thread's number);
    // false when nothing is left, and at every later call.
    using Cutter = std::function<bool(std::size_t worker, TSliceRange& range)>;
    // Reads a slice on a reading thread and hands its text over through out.Put.
    using Reader =
        std::function<void(std::size_t worker, const TSliceRange& range, std::size_t slice, TSlicePipeline& out)>;
    // Tells the slices written so far; false cancels.
    using Progress = std::function<bool(std::size_t written)>;

    // A thread that cannot be started stops the others and raises.
    TSlicePipeline(sql::SnapshotSet& snapshot, Cutter cut, Reader read, TTempFile& file, Progress progress)
        : snapshot_(snapshot), cut_(std::move(cut)), read_(std::move(read)),
          file_(file), progress_(std::move(progress)), paced_(static_cast<bool>(progress_))
    {
        for (std::size_t w = 0; w < snapshot_.size(); ++w)
            start([this, w] { work(w); });
        start([this] { write(); });
    }
    ~TSlicePipeline() { stop(); }
    TSlicePipeline(const TSlicePipeline&) = delete;
    TSlicePipeline& operator=(const TSlicePipeline&) = delete;

    // On a reading thread: the text of its slice so far; text is left empty.
    void Put(std::size_t slice, TCsvText& text)
    {
        TCsvText block(0);
        std::unique_lock lock(m_);
        changed_.wait(lock, [&] { return stopping_ || slice == writing_ || held_ < kHeldBytes; });
        if (stopping_)
            throw TReadStopped{};
        if (!spare_.empty()) {
            block = std::move(spare_.back());
            spare_.pop_back();
        }
        std::swap(block, text);
        held_ += block.size();
        slices_[slice].Blocks.push_back(std::move(block));
        lock.unlock();
        changed_.notify_all();
    }

    // On the calling thread: waits until the file is written and finished,
    // telling progress after every slice written and at least every 50 ms
    // (also while the slices hold no rows to write); raises a reader's or
    // the writer's error, or EExportCancelled.
    void Run()
    {
        std::unique_lock lock(m_);
        for (;;) {
            changed_.wait_for(lock, std::chrono::milliseconds(50),
                              [&] { return finished_ || failed_ || (paced_ && writing_ != told_); });
            if (failed_) {
                lock.unlock();
                stop();
                std::rethrow_exception(error_);
            }
            if (finished_)
                break;
            if (paced_) {
                told_ = writing_;
                const std::size_t written = told_;
                lock.unlock();
                changed_.notify_all();
                const bool go = progress_(written);
                lock.lock();
                if (!go) {
                    lock.unlock();
                    stop();
                    throw exportCancelled();
                }
            }
        }
        lock.unlock();
        stop();
    }

private:
    static constexpr std::size_t kHeldBytes = 64 << 20;

    struct TSlice {
        std::deque<TCsvText> Blocks;
        bool Read = false;
    };

    // Counts the thread among the live ones until its body has ended.
    void start(std::function<void()> body)
    {
        {
            std::lock_guard lock(m_);
            ++live_;
        }
        threads_.Start([this, body = std::move(body)] {
            struct TEnd {
                TSlicePipeline& P;
                ~TEnd()
                {
                    {
                        std::lock_guard lock(P.m_);
                        --P.live_;
                    }
                    P.changed_.notify_all();
                }
            } end{*this};
            body();
        });
    }

    // An error that leaves a thread's body reaches fail through the thread group.
    void work(std::size_t w)
    {
        TSliceRange range;
        for (;;) {
            std::size_t i = 0;
            {
                // Slices are cut and numbered in one order.
                std::lock_guard cutting(cutting_);
                {
                    std::lock_guard lock(m_);
                    if (stopping_)
                        return;
                }
                if (!cut_(w, range)) {
                    std::lock_guard lock(m_);
                    allCut_ = true;
                    changed_.notify_all();
                    return;
                }
                std::lock_guard lock(m_);
                if (stopping_)
                    return;
                i = slices_.size();
                slices_.emplace_back();
            }
            changed_.notify_all();
            try {
                read_(w, range, i, *this);
            } catch (const TReadStopped&) {
                return;
            }
            {
                std::lock_guard lock(m_);
                slices_[i].Read = true;
            }
            changed_.notify_all();
        }
    }
    void write()
    {
        std::unique_lock lock(m_);
        for (;;) {
            changed_.wait(lock, [&] {
                return stopping_ || ((writing_ < slices_.size() || allCut_) &&
                                     (!paced_ || writing_ < told_ + kPaceSlices));
            });
            if (stopping_)
                return;
            if (writing_ == slices_.size())
                break; // every slice cut and written
            TSlice& s = slices_[writing_];
            changed_.wait(lock, [&] { return stopping_ || s.Read || !s.Blocks.empty(); });
            if (stopping_)
                return;
            if (s.Blocks.empty()) {
                ++writing_;
                lock.unlock();
                changed_.notify_all();
                lock.lock();
                continue;
            }
            TCsvText text = std::move(s.Blocks.front());
            s.Blocks.pop_front();
            held_ -= text.size();
            lock.unlock();
            changed_.notify_all();
            file_.Write(text);
            lock.lock();
            spare_.push_back(std::move(text));
        }
        lock.unlock();
        // The flush to disk, too, is kept off the calling thread.
        file_.Finish();
        lock.lock();
        finished_ = true;
        lock.unlock();
        changed_.notify_all();
    }
    void fail(std::exception_ptr e)
    {
        {
            std::lock_guard lock(m_);
            if (!failed_)
                error_ = std::move(e);
            failed_ = true;
            stopping_ = true;
        }
        changed_.notify_all();
    }
    // Tells the threads to finish, ends their statements unless the file
    // is complete, and joins them, telling progress (its answer no longer
    // counts) every 50 ms while one still runs: the window's events run on.
    void stop()
    {
        bool cut = false;
        std::unique_lock lock(m_);
        stopping_ = true;
        cut = !finished_;
        lock.unlock();
        changed_.notify_all();
        if (cut)
            snapshot_.Interrupt();
        lock.lock();
        while (!changed_.wait_for(lock, std::chrono::milliseconds(50), [&] { return live_ == 0; })) {
            const std::size_t written = told_;
            lock.unlock();
            if (progress_) {
                try {
                    progress_(written);
                } catch (...) {
                    // Only the events of the wait; the export ends all the same.
                }
            }
            lock.lock();
        }
        lock.unlock();
        threads_.Wait();
    }

    sql::SnapshotSet& snapshot_;
    Cutter cut_;
    Reader read_;
    TTempFile& file_;
    Progress progress_;
    const bool paced_;
    std::mutex cutting_;
    std::deque<TSlice> slices_;
    std::vector<TCsvText> spare_; // written texts, for reuse
    std::mutex m_;
    std::condition_variable changed_;
    std::size_t writing_ = 0; // the slice being written; the ones before it are done
    std::size_t told_ = 0;    // the slices done at the last progress call
    std::size_t held_ = 0;    // bytes of text waiting for the writer
    std::size_t live_ = 0;    // threads whose body has not ended
    bool allCut_ = false;
    bool finished_ = false;
    bool stopping_ = false;
    bool failed_ = false;
    std::exception_ptr error_;
    // Last: its threads are joined before anything they use goes.
    TThreadGroup threads_{[this](std::exception_ptr e) { fail(std::move(e)); }};
};

constexpr std::size_t kBlockBytes = 1 << 20;

// What one file reads: the first and the last stored time of its table
// within the period and the rows between them (of every owner: the slices
// are cut by them).
struct TFilePlan {
    bool Any = false;
    std::string First, Last;
    std::int64_t Rows = 0;
};

TFilePlan filePlan(sql::Connection& conn, const std::string& table, const std::string& from, const std::string& to)
{
    TFilePlan plan;
    auto edge = [&](const char* aggregate, std::string& out) {
        sql::Statement st(conn, std::string("SELECT ") + aggregate + "(Times) FROM " + sql::quoteIdent(table) +
                                    " WHERE Times>=:timesStart AND Times<=:timesEnd;");
        st.bind("timesStart", from);
        st.bind("timesEnd", to);
        if (!st.step() || st.isNull(0))
            return false;
        out = st.text(0);
        return true;
    };
    plan.Any = edge("min", plan.First) && edge("max", plan.Last);
    if (plan.Any) {
        sql::Statement st(conn, "SELECT count(*) FROM " + sql::quoteIdent(table) +
                                    " WHERE Times>=:timesStart AND Times<=:timesEnd;");
        st.bind("timesStart", plan.First);
        st.bind("timesEnd", plan.Last);
        plan.Rows = st.step() ? st.int64(0) : 0;
    }
    return plan;
}

// Runs body on a thread of its own while this thread tells progress at
// least every 50 ms, so that the window's events run. A cancel interrupts
// the snapshot's statements (body sees stop set between its own); the
// calling thread goes on telling progress until the thread has ended, then
// raises EExportCancelled. Raises what body let out.
void runBeside(sql::SnapshotSet& snapshot, const std::function<void(const std::atomic<bool>& stop)>& body,
               const std::function<bool()>& tell)
{
    std::mutex m;
    std::condition_variable ended;
    bool done = false;
    std::atomic<bool> stop{false};
    TThreadGroup thread;
    thread.Start([&] {
        struct TDone {
            std::mutex& M;
            std::condition_variable& Ended;
            bool& Done;
            ~TDone()
            {
                {
                    std::lock_guard lock(M);
                    Done = true;
                }
                Ended.notify_all();
            }
        } mark{m, ended, done};
        body(stop);
    });
    std::unique_lock lock(m);
    while (!ended.wait_for(lock, std::chrono::milliseconds(50), [&] { return done; })) {
        lock.unlock();
        const bool go = !tell || tell() || stop;
        if (!go && !stop) {
            stop = true;
            snapshot.Interrupt();
        }
        lock.lock();
    }
    lock.unlock();
    if (stop) {
        thread.Wait();
        throw exportCancelled();
    }
    thread.Join();
}

// One reading thread's statements on its connection of the export's
// snapshot, kept across its slices.
struct TSliceReader {
    sql::Connection* Conn = nullptr;
    std::unique_ptr<sql::Statement> Inner, Last; // a slice before the last, the last slice
    std::unique_ptr<sql::Statement> Ahead, After; // the time some rows on, the next time
    std::vector<TCsvText> Slots;                  // the rows of one stamp, by owner
    std::vector<char> Filled;
    TCsvText Out{kBlockBytes + 65536};
    std::int64_t Rows = 0;
};

// Writes one category, read on the connections of the export's snapshot
// (one thread each); returns its data rows.
std::int64_t writeCategory(sql::SnapshotSet& snapshot, const std::vector<TOwner>& who, const TCategoryColumns& cat,
                           const TFilePlan& plan, TTempFile& file,
                           const std::function<bool(std::int64_t rowsRead)>& progress)
{
    const std::string table(MaskHistoryTable(cat.Category));

    const char sep = runtime().decimalSep;
    TCsvText buf(65536);
    buf.put("\xEF\xBB\xBF");
    buf.put("Время;Компонент");
    for (const std::string& c : cat.Columns) {
        buf.put(';');
        buf.text(c);
    }
    buf.put("\r\n");
    file.Write(buf);
    const std::string& first = plan.First;
    const std::string& last = plan.Last;
    if (who.empty() || !plan.Any) {
        file.Finish();
        return 0;
    }

    // Each slice is one pass along the (Times, ID) key: its rows come in the
    // file's order of pages, with no sort. "+ID" keeps the planner off the
    // (ID, Times) index, whose per-component reads jump about the whole file.
    // The statement bounds the ids only: with a parameter per component its
    // preparation would grow with the square of the components (seconds for
    // 20,000 variables). The rows are matched to the owners here.
    const std::string quoted = sql::quoteIdent(table);
    std::string select = "SELECT Times, ID";
    for (const std::string& c : cat.Columns)
        select += ", " + sql::quoteIdent(c);
    select += " FROM " + quoted + " WHERE Times>=:timesStart AND Times";
    const std::string ids = ":timesEnd AND +ID BETWEEN :idLow AND :idHigh ORDER BY Times, ID;";
    std::unordered_map<std::int64_t, std::size_t> slotOf;
    bool idOrder = true; // the processor's order is the order of the ids
    std::int64_t idLow = who[0].Id, idHigh = who[0].Id;
    for (std::size_t i = 0; i < who.size(); ++i) {
        slotOf.emplace(who[i].Id, i);
        idLow = std::min<std::int64_t>(idLow, who[i].Id);
        idHigh = std::max<std::int64_t>(idHigh, who[i].Id);
        if (i > 0 && who[i].Id <= who[i - 1].Id)
            idOrder = false;
    }

    std::vector<TCsvText> names(who.size());
    for (std::size_t i = 0; i < who.size(); ++i) {
        names[i].put(';');
        names[i].text(who[i].Name);
    }

    const std::size_t workers = snapshot.size();
    const int lastColumn = static_cast<int>(cat.Columns.size()) + 1;
    std::vector<TSliceReader> readers(workers);

    auto reader = [&](std::size_t w) -> TSliceReader& {
        TSliceReader& r = readers[w];
        if (r.Conn)
            return r;
        r.Conn = &snapshot[w];
        r.Inner = std::make_unique<sql::Statement>(*r.Conn, select + "<" + ids);
        r.Last = std::make_unique<sql::Statement>(*r.Conn, select + "<=" + ids);
        for (sql::Statement* st : {r.Inner.get(), r.Last.get()}) {
            st->bind("idLow", idLow);
            st->bind("idHigh", idHigh);
        }
        r.Ahead = std::make_unique<sql::Statement>(*r.Conn, "SELECT Times FROM " + quoted +
                                                                " WHERE Times>=:timesStart AND Times<=:timesEnd"
                                                                " ORDER BY Times LIMIT 1 OFFSET :rows;");
        r.Ahead->bind("rows", kSliceRows);
        r.After = std::make_unique<sql::Statement>(
            *r.Conn, "SELECT min(Times) FROM " + quoted + " WHERE Times>:timesStart AND Times<=:timesEnd;");
        r.Slots.assign(idOrder ? 0 : who.size(), TCsvText());
        r.Filled.assign(r.Slots.size(), 0);
        return r;
    };

    // The next slice starts where the last one ended and ends at the time
    // some rows on, or at the next time when one time holds more rows.
    std::string start = first;
    bool done = false;
    auto cut = [&](std::size_t w, TSliceRange& range) {
        if (done)
            return false;
        TSliceReader& r = reader(w);
        auto timeOf = [&](sql::Statement& st) {
            st.reset();
            st.bind("timesStart", start);
            st.bind("timesEnd", last);
            std::string t = st.step() && !st.isNull(0) ? st.text(0) : std::string();
            st.reset();
            return t;
        };
        std::string end = timeOf(*r.Ahead);
        if (end == start)
            end = timeOf(*r.After);
        range.From = start;
        range.Last = end.empty();
        range.To = range.Last ? last : end;
        done = range.Last;
        start = end;
        return true;
    };

    auto read = [&](std::size_t w, const TSliceRange& range, std::size_t slice, TSlicePipeline& pipeline) {
        TSliceReader& r = reader(w);
        sql::Statement& st = range.Last ? *r.Last : *r.Inner;
        st.reset();
        st.bind("timesStart", range.From);
        st.bind("timesEnd", range.To);
        sqlite3_stmt* h = st.handle();
        TCsvText& out = r.Out;
        std::string now;
        bool any = false;
        TCsvText nowText(32);
        // The rows of one stamp in the processor's order.
        auto flushSlots = [&] {
            for (std::size_t i = 0; i < r.Slots.size(); ++i) {
                if (!r.Filled[i])
                    continue;
                out.append(nowText);
                out.append(names[i]);
                out.append(r.Slots[i]);
                out.put("\r\n");
                r.Slots[i].clear();
                r.Filled[i] = 0;
            }
        };
        while (st.step()) {
            const std::string_view t = columnView(h, 0);
            if (!any || t != now) {
                if (any) {
                    flushSlots();
                    if (out.size() >= kBlockBytes)
                        pipeline.Put(slice, out);
                }
                any = true;
                now = t;
                nowText.clear();
                localTime(nowText, now);
            }
            const auto found = slotOf.find(sqlite3_column_int64(h, 1));
            if (found == slotOf.end())
                continue;
            if (idOrder) {
                out.append(nowText);
                out.append(names[found->second]);
                putValues(out, h, 2, lastColumn, sep);
                out.put("\r\n");
            } else {
                r.Filled[found->second] = 1;
                putValues(r.Slots[found->second], h, 2, lastColumn, sep);
            }
            ++r.Rows;
        }
        st.reset();
        flushSlots();
        // Also a slice without rows of the processor counts as done.
        pipeline.Put(slice, out);
    };

    // The share done is the share of the period's rows written, whatever
    // times they hold (one old row would hold a share by time still).
    TSlicePipeline::Progress told;
    if (progress)
        told = [&](std::size_t written) {
            return progress(std::min(static_cast<std::int64_t>(written) * kSliceRows, plan.Rows));
        };
    TSlicePipeline(snapshot, cut, read, file, told).Run();
    std::int64_t rows = 0;
    for (const TSliceReader& r : readers)
        rows += r.Rows;
    return rows;
}

} // namespace

std::string ExportFileName(const std::string& target, int category, bool first)
{
    if (first)
        return target;
    const fs::path p(target);
    const std::string folder = p.has_parent_path() ? p.parent_path().string() + "/" : std::string();
    return folder + p.stem().string() + "_" + std::string(MaskKeyword(category)) + p.extension().string();
}

TExportResult ExportArchive(TMivoDatabase& db, const TProc& proc, const TMaskLists& mask,
                            const TExportRequest& request, const TExportProgress& progress)
{
    // The reading threads' buffers are freed, but their malloc arenas keep
    // the pages (the memory in use stays flat over exports, the process's
    // grows by the arenas' free space): give them back once the threads are
    // gone, however the export ends.
    struct TTrim {
        ~TTrim()
        {
#ifdef __GLIBC__
            ::malloc_trim(0);
#endif
        }
    } trim;
    if (request.TargetFile.empty())
        throw EMivoError("Не задан файл выгрузки архива");
    std::string from(kFirstTime), to(kLastTime);
    if (request.WithPeriod) {
        if (request.PeriodEnd < request.PeriodStart)
            throw EMivoError("Дата и время начала периода не может быть больше Дата и время конца периода!");
        from = DateTimeToDBText(request.PeriodStart);
        to = DateTimeToDBText(request.PeriodEnd);
        if (from.empty() || to.empty())
            throw EMivoError("Неверный период выгрузки архива");
    }
    const std::vector<TCategoryColumns> cats = checkedColumns(db, mask);
    if (cats.empty())
        throw EMivoError("Маска выгрузки не содержит ни одного столбца таблиц истории");

    // A target that cannot be replaced, or that is a file the program holds,
    // fails the export before it writes or reads anything.
    for (std::size_t i = 0; i < cats.size(); ++i) {
        const std::string name = ExportFileName(request.TargetFile, cats[i].Category, i == 0);
        checkNotHeld(name, db);
        CheckReplaceable(name);
    }

    // Every file name an export to this target can have, whatever its mask:
    // held against another export for the whole of this one, and cleared of
    // what a killed export of them left.
    std::vector<std::string> targets{request.TargetFile};
    for (int k = 0; k < MaskCategoryCount; ++k)
        targets.push_back(ExportFileName(request.TargetFile, k, false));
    const TFilesLock lock(targets);
    const std::string recovered = RecoverInterruptedSwap(targets);
    if (!recovered.empty() && runtime().addLog)
        runtime().addLog("Выгрузка архива: остатки прерванной выгрузки: " + recovered);

    // The owners are taken now: events run while the export does.
    std::vector<std::vector<TOwner>> who;
    for (const TCategoryColumns& cat : cats)
        who.push_back(owners(proc, cat.Category));

    // Every file is read from one snapshot, on connections of its own, taken
    // now: what the store writes meanwhile stays out of all of them. A busy
    // store is waited for in short steps, each followed by a progress call.
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency() / 2, 2, 4);
    std::function<void()> waiting;
    if (progress)
        waiting = [&] {
            if (!progress(0.0))
                throw exportCancelled();
        };
    // The history the cycle holds goes to the file first.
    db.WriteHeldHistory();
    sql::SnapshotSet snapshot(db.Path(), workers, kLockWaitMs, kLockStepMs, waiting);

    // The rows of every file, counted beside: the share done is the share of
    // all rows written (a file without rows counts as one).
    std::vector<TFilePlan> plans(cats.size());
    runBeside(
        snapshot,
        [&](const std::atomic<bool>& stop) {
            for (std::size_t i = 0; i < cats.size() && !stop; ++i)
                plans[i] = filePlan(snapshot[0], std::string(MaskHistoryTable(cats[i].Category)), from, to);
        },
        progress ? std::function<bool()>([&] { return progress(0.0); }) : std::function<bool()>());
    double all = 0;
    for (const TFilePlan& p : plans)
        all += static_cast<double>(p.Rows + 1);
    double before = 0;
    auto share = [&](double rows) { return ExportWrittenShare * (before + rows) / all; };

    TExportResult result;
    std::vector<std::unique_ptr<TTempFile>> files;
    for (std::size_t i = 0; i < cats.size(); ++i) {
        files.push_back(std::make_unique<TTempFile>(ExportFileName(request.TargetFile, cats[i].Category, i == 0)));
        std::function<bool(std::int64_t)> rowsRead;
        if (progress)
            rowsRead = [&](std::int64_t rows) { return progress(share(static_cast<double>(rows))); };
        result.Rows += writeCategory(snapshot, who[i], cats[i], plans[i], *files.back(), rowsRead);
        before += static_cast<double>(plans[i].Rows + 1);
        if (progress && !progress(share(0)))
            throw exportCancelled();
    }
    std::vector<TFileSwap> swaps;
    for (const auto& f : files)
        swaps.push_back(f->Swap());
    ReplaceFilesTogether(swaps);
    for (auto& f : files) {
        f->Placed();
        result.Files.push_back(f->Target());
    }
    if (progress)
        progress(1.0);
    return result;
}

TExportResult ExportArchive(TMivoDatabase& db, const TProc& proc, const TExportRequest& request,
                            const TExportProgress& progress)
{
    TMaskLists mask;
    LoadMaskFile(request.MaskFile, mask);
    return ExportArchive(db, proc, mask, request, progress);
}

} // namespace mivo
