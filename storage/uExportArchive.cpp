#include "storage/uExportArchive.h"

#include "calc/mcRules.h"
#include "calc/uRule.h"
#include "core/mcEF.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "core/uUtils.h"
#include "storage/moduleDatabase.h"
#include "storage/uDatabase.h"
#include "storage/uExportMask.h"
#include "storage/uSqlite.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
constexpr int kRowsPerProgress = 4096;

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
    // A field quoted when it holds a separator, a quote or a line end.
    void text(std::string_view s)
    {
        if (s.find_first_of(";\"\r\n") == std::string_view::npos) {
            put(s);
            return;
        }
        need(s.size() * 2 + 2);
        data_[pos_++] = '"';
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

// One output file under a temporary name until Commit renames it.
class TTempFile {
public:
    explicit TTempFile(std::string target) : target_(std::move(target)), temp_(target_ + ".XXXXXX")
    {
        const int fd = ::mkstemp(temp_.data());
        if (fd < 0)
            throw EMivoError("Не удалось создать файл " + target_ + ": " + std::strerror(errno));
        ::fchmod(fd, 0644);
        file_ = ::fdopen(fd, "wb");
        if (!file_) {
            const int err = errno;
            ::close(fd);
            std::remove(temp_.c_str());
            throw EMivoError("Не удалось создать файл " + target_ + ": " + std::strerror(err));
        }
    }
    ~TTempFile()
    {
        if (file_)
            std::fclose(file_);
        if (!committed_)
            std::remove(temp_.c_str());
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
    void Commit()
    {
        if (std::rename(temp_.c_str(), target_.c_str()) != 0)
            fail(errno);
        committed_ = true;
    }
    const std::string& Target() const { return target_; }

private:
    [[noreturn]] void fail(int err)
    {
        throw EMivoError("Не удалось записать файл " + target_ + ": " + std::strerror(err));
    }

    std::string target_;
    std::string temp_;
    std::FILE* file_ = nullptr;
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

// The rows of some time stamps as read, before they are turned into text.
struct TRowChunk {
    struct Cell {
        int Type;
        double Real;
        std::int64_t Int;
        std::uint32_t Off, Len; // a text in Texts
    };
    std::vector<std::string> Stamps;  // "dd.MM.yyyy HH:mm:ss" of each stamp
    std::vector<std::uint32_t> Stamp; // per row: index into Stamps
    std::vector<std::uint32_t> Slot;  // per row: the owner
    std::vector<Cell> Cells;          // per row: one per column
    std::string Texts;

    std::size_t rows() const { return Slot.size(); }
    void clear()
    {
        Stamps.clear();
        Stamp.clear();
        Slot.clear();
        Cells.clear();
        Texts.clear();
    }
};

// Copies the value columns of the current row.
void takeCells(TRowChunk& chunk, sqlite3_stmt* h, int first, int last)
{
    for (int k = first; k <= last; ++k) {
        TRowChunk::Cell c{sqlite3_column_type(h, k), 0, 0, 0, 0};
        switch (c.Type) {
        case SQLITE_INTEGER: c.Int = sqlite3_column_int64(h, k); break;
        case SQLITE_FLOAT: c.Real = sqlite3_column_double(h, k); break;
        case SQLITE_NULL: break;
        default: {
            const std::string_view v = columnView(h, k);
            c.Off = static_cast<std::uint32_t>(chunk.Texts.size());
            c.Len = static_cast<std::uint32_t>(v.size());
            chunk.Texts.append(v);
            break;
        }
        }
        chunk.Cells.push_back(c);
    }
}

// The text of a chunk, as the rows of its stamps appear in the file: in the
// order read, or gathered per stamp in the processor's order.
void formatChunk(const TRowChunk& chunk, std::size_t columns, const std::vector<TCsvText>& names, bool idOrder,
                 char sep, TCsvText& out)
{
    std::vector<TCsvText> slots(idOrder ? 0 : names.size());
    std::vector<char> filled(slots.size(), 0);
    const std::string* now = nullptr;
    auto flushSlots = [&] {
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (!filled[i])
                continue;
            out.put(*now);
            out.append(names[i]);
            out.append(slots[i]);
            out.put("\r\n");
            slots[i].clear();
            filled[i] = 0;
        }
    };
    auto values = [&](TCsvText& to, std::size_t row) {
        const TRowChunk::Cell* c = chunk.Cells.data() + row * columns;
        for (std::size_t k = 0; k < columns; ++k, ++c) {
            to.put(';');
            switch (c->Type) {
            case SQLITE_INTEGER: to.integer(c->Int); break;
            case SQLITE_FLOAT: to.number(c->Real, sep); break;
            case SQLITE_NULL: break;
            default: to.text(std::string_view(chunk.Texts).substr(c->Off, c->Len)); break;
            }
        }
    };
    for (std::size_t r = 0; r < chunk.rows(); ++r) {
        const std::string* stamp = &chunk.Stamps[chunk.Stamp[r]];
        if (stamp != now) {
            if (now)
                flushSlots();
            now = stamp;
        }
        const std::size_t slot = chunk.Slot[r];
        if (idOrder) {
            out.put(*now);
            out.append(names[slot]);
            values(out, r);
            out.put("\r\n");
        } else {
            filled[slot] = 1;
            values(slots[slot], r);
        }
    }
    if (now)
        flushSlots();
}

// Turns chunks into text on a few threads and writes the texts in the order
// the chunks were read, on a thread of its own; the reading thread only
// steps the query. The threads touch nothing but the chunks, their texts
// and the temporary file.
class TFormatPipeline {
public:
    using Format = std::function<void(const TRowChunk&, TCsvText&)>;

    TFormatPipeline(Format format, TTempFile& file, std::size_t workers)
        : format_(std::move(format)), file_(file), slots_(workers * 2 + 2)
    {
        for (std::size_t i = 0; i < workers; ++i)
            threads_.emplace_back([this] { work(); });
        threads_.emplace_back([this] { write(); });
    }
    ~TFormatPipeline() { stop(); }
    TFormatPipeline(const TFormatPipeline&) = delete;
    TFormatPipeline& operator=(const TFormatPipeline&) = delete;

    // A free chunk to fill; waits while every chunk is on its way.
    TRowChunk& Take()
    {
        std::unique_lock lock(m_);
        changed_.wait(lock, [&] { return failed_ || slots_[next_ % slots_.size()].State == Free; });
        rethrow();
        Slot& s = slots_[next_ % slots_.size()];
        s.Chunk.clear();
        return s.Chunk;
    }
    // The chunk given by Take is full.
    void Submit()
    {
        {
            std::lock_guard lock(m_);
            Slot& s = slots_[next_ % slots_.size()];
            s.State = Filled;
            s.Seq = next_++;
            queue_.push_back(&s);
        }
        changed_.notify_all();
    }
    // Waits until every chunk is written; raises the writer's error.
    void Finish()
    {
        std::unique_lock lock(m_);
        changed_.wait(lock, [&] { return failed_ || written_ == next_; });
        rethrow();
        lock.unlock();
        stop();
    }

private:
    enum TState { Free, Filled, Formatting, Formatted };
    struct Slot {
        TRowChunk Chunk;
        TCsvText Text{1 << 20};
        TState State = Free;
        std::size_t Seq = 0;
    };

    void work()
    {
        std::unique_lock lock(m_);
        for (;;) {
            changed_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (stopping_)
                return;
            Slot* s = queue_.front();
            queue_.pop_front();
            s->State = Formatting;
            lock.unlock();
            s->Text.clear();
            format_(s->Chunk, s->Text);
            lock.lock();
            s->State = Formatted;
            changed_.notify_all();
        }
    }
    void write()
    {
        std::unique_lock lock(m_);
        for (;;) {
            Slot* s = nullptr;
            changed_.wait(lock, [&] {
                if (stopping_)
                    return true;
                Slot& n = slots_[written_ % slots_.size()];
                if (written_ < next_ && n.State == Formatted && n.Seq == written_)
                    s = &n;
                return s != nullptr;
            });
            if (stopping_)
                return;
            lock.unlock();
            try {
                file_.Write(s->Text);
            } catch (...) {
                lock.lock();
                error_ = std::current_exception();
                failed_ = true;
                changed_.notify_all();
                return;
            }
            lock.lock();
            s->State = Free;
            ++written_;
            changed_.notify_all();
        }
    }
    void rethrow()
    {
        if (failed_)
            std::rethrow_exception(error_);
    }
    void stop()
    {
        {
            std::lock_guard lock(m_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& t : threads_)
            if (t.joinable())
                t.join();
        threads_.clear();
    }

    Format format_;
    TTempFile& file_;
    std::vector<Slot> slots_;
    std::deque<Slot*> queue_;
    std::vector<std::thread> threads_;
    std::mutex m_;
    std::condition_variable changed_;
    std::size_t next_ = 0;    // chunks taken so far
    std::size_t written_ = 0; // chunks written so far
    bool stopping_ = false;
    bool failed_ = false;
    std::exception_ptr error_;
};

constexpr std::size_t kChunkRows = 8192;

// Writes one category; returns its data rows.
std::int64_t writeCategory(sql::Connection& conn, const TProc& proc, const TCategoryColumns& cat,
                           const std::string& from, const std::string& to, TTempFile& file,
                           const std::function<bool(double)>& progress)
{
    const std::string table(MaskHistoryTable(cat.Category));
    const std::vector<TOwner> who = owners(proc, cat.Category);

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
    if (who.empty())
        return 0;

    // One pass along the (Times, ID) key: the rows come in the file's order
    // of pages, with no sort. "+ID" keeps the planner off the (ID, Times)
    // index, whose per-component reads jump about the whole file.
    std::string select = "SELECT Times, ID";
    for (const std::string& c : cat.Columns)
        select += ", " + sql::quoteIdent(c);
    select += " FROM " + sql::quoteIdent(table) + " WHERE Times>=:timesStart AND Times<=:timesEnd AND +ID IN (";
    for (std::size_t i = 0; i < who.size(); ++i)
        select += (i ? ", :id" : ":id") + std::to_string(i);
    select += ") ORDER BY Times, ID;";
    sql::Statement st(conn, select);
    st.bind("timesStart", from);
    st.bind("timesEnd", to);
    std::unordered_map<std::int64_t, std::size_t> slotOf;
    bool idOrder = true; // the processor's order is the order of the ids
    for (std::size_t i = 0; i < who.size(); ++i) {
        st.bind("id" + std::to_string(i), who[i].Id);
        slotOf.emplace(who[i].Id, i);
        if (i > 0 && who[i].Id <= who[i - 1].Id)
            idOrder = false;
    }

    std::vector<TCsvText> names(who.size());
    for (std::size_t i = 0; i < who.size(); ++i) {
        names[i].put(';');
        names[i].text(who[i].Name);
    }

    // The share done is measured along the time axis, up to the last stored time.
    TDateTime t0 = 0, t1 = 0;
    bool timed = false;
    {
        sql::Statement last(conn, "SELECT max(Times) FROM " + sql::quoteIdent(table) + " WHERE Times<=:timesEnd;");
        last.bind("timesEnd", to);
        if (last.step() && !last.isNull(0))
            timed = DBTextToDateTime(last.text(0), t1);
    }

    const std::size_t columns = cat.Columns.size();
    const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, 5) - 1;
    TFormatPipeline pipeline(
        [&](const TRowChunk& c, TCsvText& out) { formatChunk(c, columns, names, idOrder, sep, out); }, file,
        workers);

    sqlite3_stmt* h = st.handle();
    const int lastColumn = static_cast<int>(columns) + 1;
    std::int64_t rows = 0;
    std::string now;
    TCsvText nowText(32);
    TRowChunk* chunk = &pipeline.Take();
    while (st.step()) {
        const std::string_view t = columnView(h, 0);
        if (t != now) {
            // A chunk ends between stamps: the rows of one stamp are gathered together.
            if (chunk->rows() >= kChunkRows) {
                pipeline.Submit();
                chunk = &pipeline.Take();
            }
            now = t;
            nowText.clear();
            localTime(nowText, now);
            chunk->Stamps.emplace_back(nowText.data(), nowText.size());
            if (rows == 0)
                timed = timed && DBTextToDateTime(now, t0) && t1 > t0;
        }
        const auto found = slotOf.find(sqlite3_column_int64(h, 1));
        if (found == slotOf.end())
            continue;
        chunk->Stamp.push_back(static_cast<std::uint32_t>(chunk->Stamps.size() - 1));
        chunk->Slot.push_back(static_cast<std::uint32_t>(found->second));
        takeCells(*chunk, h, 2, lastColumn);
        ++rows;
        if (rows % kRowsPerProgress == 0 && progress) {
            TDateTime at = 0;
            const double share = timed && DBTextToDateTime(now, at) ? std::clamp((at - t0) / (t1 - t0), 0.0, 1.0) : 0.0;
            if (!progress(share))
                throw EExportCancelled("Выгрузка архива прервана");
        }
    }
    pipeline.Submit();
    pipeline.Finish();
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

    // A connection of its own: a read snapshot that the store's writes do not disturb.
    sql::Connection conn(db.Path(), false);
    conn.setBusyTimeout(2000);
    sql::Transaction snapshot(conn, false);

    TExportResult result;
    std::vector<std::unique_ptr<TTempFile>> files;
    const double parts = static_cast<double>(cats.size());
    for (std::size_t i = 0; i < cats.size(); ++i) {
        files.push_back(std::make_unique<TTempFile>(ExportFileName(request.TargetFile, cats[i].Category, i == 0)));
        std::function<bool(double)> share;
        if (progress)
            share = [&, i](double d) { return progress((static_cast<double>(i) + d) / parts); };
        result.Rows += writeCategory(conn, proc, cats[i], from, to, *files.back(), share);
        files.back()->Finish();
        if (progress && !progress((static_cast<double>(i) + 1) / parts))
            throw EExportCancelled("Выгрузка архива прервана");
    }
    for (auto& f : files) {
        f->Commit();
        result.Files.push_back(f->Target());
    }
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
