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
#include <cstring>
#include <filesystem>
#include <memory>
#include <unordered_map>

namespace mivo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFirstTime = "0000-01-01 00:00:00";
constexpr std::string_view kLastTime = "9999-12-31 23:59:59";
constexpr std::size_t kFlushBytes = 1 << 20;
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

// The value fields of a row, each after a ";".
void putValues(TCsvText& out, sqlite3_stmt* h, int first, int last, char sep)
{
    for (int k = first; k <= last; ++k) {
        out.put(';');
        switch (sqlite3_column_type(h, k)) {
        case SQLITE_INTEGER: out.integer(sqlite3_column_int64(h, k)); break;
        case SQLITE_FLOAT: out.number(sqlite3_column_double(h, k), sep); break;
        case SQLITE_NULL: break;
        default: {
            const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(h, k));
            out.text(std::string_view(p, static_cast<std::size_t>(sqlite3_column_bytes(h, k))));
            break;
        }
        }
    }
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

// Writes one category; returns its data rows.
std::int64_t writeCategory(sql::Connection& conn, const TProc& proc, const TCategoryColumns& cat,
                           const std::string& from, const std::string& to, TTempFile& file,
                           const std::function<bool(double)>& progress)
{
    const std::string table(MaskHistoryTable(cat.Category));
    const std::vector<TOwner> who = owners(proc, cat.Category);

    const char sep = runtime().decimalSep;
    TCsvText buf(kFlushBytes + 65536);
    buf.put("\xEF\xBB\xBF");
    buf.put("Время;Компонент");
    for (const std::string& c : cat.Columns) {
        buf.put(';');
        buf.text(c);
    }
    buf.put("\r\n");
    if (who.empty()) {
        file.Write(buf);
        return 0;
    }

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
    // Otherwise the rows of one time stamp are gathered per component and
    // written in the processor's order.
    std::vector<TCsvText> slots(idOrder ? 0 : who.size());
    std::vector<char> filled(slots.size(), 0);
    std::string now;
    TCsvText nowText(32);
    auto flushSlots = [&] {
        for (std::size_t i = 0; i < slots.size(); ++i) {
            if (!filled[i])
                continue;
            buf.append(nowText);
            buf.append(names[i]);
            buf.append(slots[i]);
            buf.put("\r\n");
            slots[i].clear();
            filled[i] = 0;
        }
    };

    // The share done is measured along the time axis, up to the last stored time.
    TDateTime t0 = 0, t1 = 0;
    bool timed = false;
    {
        sql::Statement last(conn, "SELECT max(Times) FROM " + sql::quoteIdent(table) + " WHERE Times<=:timesEnd;");
        last.bind("timesEnd", to);
        if (last.step() && !last.isNull(0))
            timed = DBTextToDateTime(last.text(0), t1);
    }

    sqlite3_stmt* h = st.handle();
    const int lastColumn = static_cast<int>(cat.Columns.size()) + 1;
    std::int64_t rows = 0;
    while (st.step()) {
        const std::string_view t = columnView(h, 0);
        if (t != now) {
            flushSlots();
            now = t;
            nowText.clear();
            localTime(nowText, now);
            if (rows == 0)
                timed = timed && DBTextToDateTime(now, t0) && t1 > t0;
            if (buf.size() >= kFlushBytes)
                file.Write(buf);
        }
        const auto found = slotOf.find(sqlite3_column_int64(h, 1));
        if (found == slotOf.end())
            continue;
        if (idOrder) {
            buf.append(nowText);
            buf.append(names[found->second]);
            putValues(buf, h, 2, lastColumn, sep);
            buf.put("\r\n");
        } else {
            TCsvText& out = slots[found->second];
            filled[found->second] = 1;
            putValues(out, h, 2, lastColumn, sep);
        }
        ++rows;
        if (rows % kRowsPerProgress == 0 && progress) {
            TDateTime at = 0;
            const double share = timed && DBTextToDateTime(now, at) ? std::clamp((at - t0) / (t1 - t0), 0.0, 1.0) : 0.0;
            if (!progress(share))
                throw EExportCancelled("Выгрузка архива прервана");
        }
    }
    flushSlots();
    file.Write(buf);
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
