#pragma once
// A thin RAII layer over the sqlite3 C API: a connection, a prepared
// statement bound by parameter name, and a transaction that rolls back
// unless it was committed. Every failure raises ESqliteError carrying
// SQLite's own message and result code.
#include "core/mcError.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace mivo::sql {

class ESqliteError : public EMivoError {
public:
    ESqliteError(const std::string& message, int code) : EMivoError(message), Code(code) {}
    // The extended SQLite result code.
    int Code;
    // The primary result code (SQLITE_FULL, SQLITE_CONSTRAINT, ...).
    int PrimaryCode() const { return Code & 0xff; }
};

class Connection {
public:
    // Opens (and, when create is set, creates) the database file. Raises on failure.
    explicit Connection(const std::string& path, bool create = true);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Runs one or more statements without parameters or results.
    void exec(const std::string& sql);
    // Raises ESqliteError when rc is an error; the message is the connection's.
    void check(int rc) const;
    void setBusyTimeout(int ms);
    // Whatever runs on the connection once *stop is set (from any thread)
    // fails with SQLite's interrupt error within a few thousand steps; null
    // lets it run. The flag must outlive the connection or the next call.
    void stopWhen(const std::atomic<bool>* stop);
    // True when the file was removed or renamed since it was opened.
    bool fileMoved() const;
    // The first column of the first row of a statement without parameters, as text ("" for none or NULL).
    std::string scalarText(const std::string& sql);

    sqlite3* handle() const { return db_.get(); }
    const std::string& path() const { return path_; }

private:
    struct Close {
        void operator()(sqlite3* db) const;
    };
    std::unique_ptr<sqlite3, Close> db_;
    std::string path_;
};

class Statement {
public:
    // Prepares the text on the connection; the connection must outlive the statement.
    Statement(Connection& conn, const std::string& sql);
    ~Statement();
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Index (from 1) of a named parameter, the name with or without its ":"
    // and compared without regard to ASCII case; a name the statement lacks raises.
    int index(std::string_view name) const;

    void bind(std::string_view name, std::int64_t v) { bind(index(name), v); }
    void bind(std::string_view name, int v) { bind(index(name), static_cast<std::int64_t>(v)); }
    void bind(std::string_view name, double v) { bind(index(name), v); }
    void bind(std::string_view name, bool v) { bind(index(name), static_cast<std::int64_t>(v ? 1 : 0)); }
    void bind(std::string_view name, const std::string& v) { bind(index(name), v); }
    void bind(std::string_view name, const char* v) { bind(index(name), std::string(v)); }
    void bindNull(std::string_view name) { bindNull(index(name)); }

    void bind(int index, std::int64_t v);
    void bind(int index, double v);
    void bind(int index, const std::string& v);
    void bindNull(int index);

    // Advances to the next row: true when a row is there, false when done.
    bool step();
    // Runs a statement without rows to the end.
    void run();
    // Ready to run again; bindings stay.
    void reset();
    void clearBindings();

    int columnCount() const;
    std::string columnName(int col) const;
    // Column of the current row by its name in the result, without regard to ASCII case; -1 when none.
    int column(std::string_view name) const;
    bool isNull(int col) const;
    // SQLITE_INTEGER, SQLITE_FLOAT, SQLITE_TEXT, SQLITE_BLOB or SQLITE_NULL.
    int type(int col) const;
    std::int64_t int64(int col) const;
    double real(int col) const;
    // The number of a numeric column; NaN for NULL, text and blobs.
    double number(int col) const;
    std::string text(int col) const;
    // The text without a copy; valid until the next step, reset or column call on it.
    std::string_view textView(int col) const;

    sqlite3_stmt* handle() const { return stmt_; }

private:
    Connection* conn_;
    sqlite3_stmt* stmt_ = nullptr;
    std::unordered_map<std::string, int> params_; // lower-cased name without ":" -> index
};

// BEGIN in the constructor; the destructor rolls back unless commit() ran.
class Transaction {
public:
    // immediate: take the write lock at once (writers), so a busy database
    // fails at the start rather than halfway.
    explicit Transaction(Connection& conn, bool immediate = true);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void commit();

private:
    Connection& conn_;
    bool done_ = false;
};

// Connections that all read the file as it stood at one moment, whatever is
// written meanwhile: each begins its read transaction while a write lock
// keeps every writer out (for a few milliseconds; a writer waits that long).
// A file that cannot be written here is read without the lock.
class SnapshotSet {
public:
    // A busy file is waited for busyMs in all, in steps of stepMs; between
    // two steps waiting() runs (it may raise to give up). Then the lock's
    // error is raised.
    SnapshotSet(const std::string& path, std::size_t count, int busyMs, int stepMs = 0,
                const std::function<void()>& waiting = {});
    ~SnapshotSet();
    SnapshotSet(const SnapshotSet&) = delete;
    SnapshotSet& operator=(const SnapshotSet&) = delete;

    // One connection is used by one thread at a time.
    Connection& operator[](std::size_t i) { return *readers_.at(i).Conn; }
    std::size_t size() const { return readers_.size(); }
    // Stops whatever runs on the connections now (from any thread): it fails
    // with SQLite's interrupt error.
    void Interrupt();

private:
    struct Reader {
        std::unique_ptr<Connection> Conn;
        std::unique_ptr<Transaction> Read;
    };
    std::vector<Reader> readers_;
};

// The name quoted as an SQL identifier ("a""b").
std::string quoteIdent(std::string_view name);

} // namespace mivo::sql
