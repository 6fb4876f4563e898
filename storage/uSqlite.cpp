/*
 * Wraps the sqlite3 C API so that each handle is released by a destructor and each failing result
 * code becomes an ESqliteError. Statements are prepared on a Connection and report their errors
 * through it, so the connection must stay alive while its statements do. SnapshotSet opens several
 * connections whose read transactions all start while an immediate transaction on a separate
 * connection holds writers out, and drops that lock once the last reader has its snapshot.
 * retryBusy lets the lock and each snapshot be tried again while the file is busy.
 */
#include "storage/uSqlite.h"

#include "core/uUtils.h"

#include <sqlite3.h>

#include <limits>
#include <utility>

namespace mivo::sql {

namespace {

std::string paramKey(std::string_view name)
{
    // One leading ':', '@' or '$' is dropped, so ":Name", "@name" and "name" all give the key
    // "name".
    if (!name.empty() && (name[0] == ':' || name[0] == '@' || name[0] == '$'))
        name.remove_prefix(1);
    return asciiLower(std::string(name));
}

[[noreturn]] void raise(sqlite3* db, int rc)
{
    // Example: a call fails with SQLITE_BUSY (5) while the connection still reports SQLITE_OK; the
    // primary codes differ, so the message comes from sqlite3_errstr(5) and the code is 5.
    const int code = db ? sqlite3_extended_errcode(db) : rc;
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // The connection's message can lag behind a code from another call.
    if ((code & 0xff) != (rc & 0xff))
        throw ESqliteError(sqlite3_errstr(rc), rc);
    throw ESqliteError(msg, code);
}

} // namespace

// ---- Connection ----

void Connection::Close::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Connection::Connection(const std::string& path, bool create) : path_(path)
{
    sqlite3* raw = nullptr;
    const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
    // Owned before rc is checked, so a handle that SQLite returns with a failed open is closed as
    // the exception unwinds.
    db_.reset(raw);
    if (rc != SQLITE_OK) {
        std::string msg = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
        throw ESqliteError(msg + ": " + path, rc);
    }
    sqlite3_extended_result_codes(raw, 1);
}

Connection::~Connection() = default;

void Connection::check(int rc) const
{
    // SQLITE_ROW and SQLITE_DONE are results of a step, not errors.
    if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
        raise(db_.get(), rc);
}

void Connection::exec(const std::string& sql)
{
    check(sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr));
}

void Connection::setBusyTimeout(int ms) { check(sqlite3_busy_timeout(db_.get(), ms)); }

void Connection::stopWhen(const std::atomic<bool>* stop)
{
    if (!stop) {
        sqlite3_progress_handler(db_.get(), 0, nullptr, nullptr);
        return;
    }
    // The handler runs about every 4096 virtual machine steps, and a nonzero return makes SQLite
    // interrupt the call; it replaces any earlier handler on the connection. The cast only fits
    // the void* parameter, since the flag is only loaded.
    sqlite3_progress_handler(
        db_.get(), 4096,
        [](void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(std::memory_order_relaxed) ? 1 : 0; },
        const_cast<std::atomic<bool>*>(stop));
}

bool Connection::fileMoved() const
{
    int moved = 0;
    return sqlite3_file_control(db_.get(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK && moved != 0;
}

std::string Connection::scalarText(const std::string& sql)
{
    Statement st(*this, sql);
    if (!st.step() || st.isNull(0))
        return {};
    return st.text(0);
}

// ---- Statement ----

Statement::Statement(Connection& conn, const std::string& sql) : conn_(&conn)
{
    const char* tail = nullptr;
    // The length includes the terminating zero, which lets SQLite use the text in place.
    conn.check(sqlite3_prepare_v3(conn.handle(), sql.c_str(), static_cast<int>(sql.size() + 1),
                                  SQLITE_PREPARE_PERSISTENT, &stmt_, &tail));
    // SQLite returns no statement and no error for text holding only whitespace or comments.
    if (!stmt_)
        throw ESqliteError("Пустой текст запроса", SQLITE_MISUSE);
    const int n = sqlite3_bind_parameter_count(stmt_);
    // Nameless ? parameters have no name and get no key; when two names give one key, as :a and $a
    // do, emplace keeps the first index.
    for (int i = 1; i <= n; ++i)
        if (const char* name = sqlite3_bind_parameter_name(stmt_, i))
            params_.emplace(paramKey(name), i);
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

Statement::Statement(Statement&& other) noexcept
    : conn_(other.conn_), stmt_(std::exchange(other.stmt_, nullptr)), params_(std::move(other.params_))
{
}

Statement& Statement::operator=(Statement&& other) noexcept
{
    if (this != &other) {
        // The statement held so far is finalized before the other's is taken; finalizing null, as
        // a moved-from destructor does, is harmless.
        sqlite3_finalize(stmt_);
        conn_ = other.conn_;
        stmt_ = std::exchange(other.stmt_, nullptr);
        params_ = std::move(other.params_);
    }
    return *this;
}

int Statement::index(std::string_view name) const
{
    auto it = params_.find(paramKey(name));
    if (it == params_.end())
        throw ESqliteError("Параметр " + std::string(name) + " не найден в запросе", SQLITE_RANGE);
    return it->second;
}

void Statement::bind(int index, std::int64_t v) { conn_->check(sqlite3_bind_int64(stmt_, index, v)); }
void Statement::bind(int index, double v) { conn_->check(sqlite3_bind_double(stmt_, index, v)); }
void Statement::bind(int index, const std::string& v)
{
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so v need not outlive the call.
    conn_->check(sqlite3_bind_text(stmt_, index, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT));
}
void Statement::bindNull(int index) { conn_->check(sqlite3_bind_null(stmt_, index)); }

bool Statement::step()
{
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    // The statement must be reset before the connection's message is read back
    // as this step's; keep the code of the step itself.
    sqlite3_reset(stmt_);
    raise(conn_->handle(), rc);
}

void Statement::run()
{
    while (step()) {
    }
}

void Statement::reset() { sqlite3_reset(stmt_); }
void Statement::clearBindings() { sqlite3_clear_bindings(stmt_); }

int Statement::columnCount() const { return sqlite3_column_count(stmt_); }

std::string Statement::columnName(int col) const
{
    const char* n = sqlite3_column_name(stmt_, col);
    return n ? n : "";
}

int Statement::column(std::string_view name) const
{
    const std::string key = asciiLower(std::string(name));
    const int n = columnCount();
    // With two columns of one name the first wins.
    for (int i = 0; i < n; ++i)
        if (asciiLower(columnName(i)) == key)
            return i;
    return -1;
}

bool Statement::isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }
int Statement::type(int col) const { return sqlite3_column_type(stmt_, col); }
std::int64_t Statement::int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::real(int col) const { return sqlite3_column_double(stmt_, col); }

double Statement::number(int col) const
{
    // One column fetch for both the type and the value.
    sqlite3_value* v = sqlite3_column_value(stmt_, col);
    const int t = sqlite3_value_type(v);
    if (t == SQLITE_INTEGER || t == SQLITE_FLOAT)
        return sqlite3_value_double(v);
    return std::numeric_limits<double>::quiet_NaN();
}

std::string Statement::text(int col) const
{
    // The text is fetched before its byte count so that the count is that of the text form; the
    // count keeps any zero bytes inside.
    const unsigned char* p = sqlite3_column_text(stmt_, col);
    if (!p)
        return {};
    return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
}

std::string_view Statement::textView(int col) const
{
    const unsigned char* p = sqlite3_column_text(stmt_, col);
    if (!p)
        return {};
    return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col))};
}

// ---- Transaction ----

Transaction::Transaction(Connection& conn, bool immediate) : conn_(conn)
{
    conn_.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction()
{
    // SQLite may already have rolled back by itself (a full disk, an I/O error).
    if (!done_ && !sqlite3_get_autocommit(conn_.handle()))
        sqlite3_exec(conn_.handle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

void Transaction::commit()
{
    conn_.exec("COMMIT");
    // Set only after COMMIT succeeds; a failed COMMIT leaves the destructor to roll back if the
    // transaction is still open.
    done_ = true;
}

// ---- SnapshotSet ----

namespace {

// Runs step until it gets past a busy file, each try waiting stepMs, busyMs
// in all; waiting() between two tries.
template <typename Step>
void retryBusy(Connection& conn, int busyMs, int stepMs, const std::function<void()>& waiting, Step step)
{
    // Without a usable step, one try waits the whole busyMs.
    if (stepMs <= 0 || stepMs >= busyMs) {
        conn.setBusyTimeout(busyMs);
        step();
        return;
    }
    conn.setBusyTimeout(stepMs);
    // Example: busyMs 1000 and stepMs 300 give tries ending at 300, 600, 900 and 1200 ms, and a
    // busy error on the fourth is raised. Any other error is raised at once.
    for (int waited = stepMs;; waited += stepMs) {
        try {
            step();
            break;
        } catch (const ESqliteError& e) {
            if (e.PrimaryCode() != SQLITE_BUSY || waited >= busyMs)
                throw;
        }
        if (waiting)
            waiting();
    }
}

} // namespace

SnapshotSet::SnapshotSet(const std::string& path, std::size_t count, int busyMs, int stepMs,
                         const std::function<void()>& waiting)
{
    Connection first(path, false);
    // Declared after first, so it is destroyed first: at the end of the constructor, or when it
    // raises, the write transaction rolls back before its connection closes.
    std::unique_ptr<Transaction> writersOut;
    // A read-only file cannot take a write lock, so its readers start without one.
    if (!sqlite3_db_readonly(first.handle(), "main"))
        retryBusy(first, busyMs, stepMs, waiting,
                  [&] { writersOut = std::make_unique<Transaction>(first, true); });
    for (std::size_t i = 0; i < count; ++i) {
        Reader r;
        r.Conn = std::make_unique<Connection>(path, false);
        retryBusy(*r.Conn, busyMs, stepMs, waiting, [&] {
            // A retry first drops the transaction of the failed try, rolling it back, so BEGIN
            // does not run inside an open transaction.
            r.Read.reset();
            r.Read = std::make_unique<Transaction>(*r.Conn, false);
            // A read transaction takes its snapshot at its first read.
            r.Conn->scalarText("SELECT count(*) FROM sqlite_master;");
        });
        // The short timeout of each try gives way to the full one for the reader's later use.
        r.Conn->setBusyTimeout(busyMs);
        readers_.push_back(std::move(r));
    }
}

void SnapshotSet::Interrupt()
{
    for (Reader& r : readers_)
        sqlite3_interrupt(r.Conn->handle());
}

SnapshotSet::~SnapshotSet() = default;

std::string quoteIdent(std::string_view name)
{
    // Each double quote inside is doubled: my"col becomes "my""col".
    std::string out = "\"";
    for (char c : name) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
    return out;
}

} // namespace mivo::sql
