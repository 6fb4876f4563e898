#pragma once
// The database's schema and its catalogue of statements, and the date-time
// texts of the history tables. Every statement the store runs is named here
// and prepared once per connection; values always go in as parameters.
#include "core/mcCreate.h"

#include <array>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mivo {

namespace sql {
class Connection;
class Statement;
} // namespace sql

// ---- Time stamps of the history tables: "yyyy-MM-dd HH:mm:ss" ----

// The text of a date-time, in whole seconds; empty when it has none (NaN, out of range).
std::string DateTimeToDBText(TDateTime t);
// A local date-time text ("dd.MM.yyyy HH:mm:ss") as a database text; "" or
// "0" gives "0", a text that does not read gives "".
std::string DateTextToDBText(const std::string& text);
// Reads a database time text; false when it is not one.
bool DBTextToDateTime(std::string_view text, TDateTime& result);

// ---- Schema ----

struct TColumnDef {
    std::string_view Name;
    std::string_view Type;
};

struct TTableDef {
    std::string_view Name;
    std::span<const TColumnDef> Columns;
    std::string_view Key; // the primary key's column list
};

// The nine list tables and the eight history tables, in creation order.
std::span<const TTableDef> SchemaTables();
const TTableDef& SchemaTable(std::string_view name);
// The CREATE statements of every table and the indexes of the queries.
std::string SchemaScript();
std::string IndexScript();
// The index of the variables' history that holds the column most trends read.
inline constexpr std::string_view kTrendIndex = "PV_ID_Times_ProcValue";
inline constexpr std::string_view kTrendIndexColumn = "ProcValue";

// ---- Statement catalogue ----

enum class TQuery : int {
    // History inserts, one per history table; columns in table order, parameters by column name.
    InsertApp,
    InsertProc,
    InsertPV,
    InsertVS,
    InsertEF,
    InsertRS,
    InsertRule,
    InsertScript,
    // List inserts.
    InsertAppList,
    InsertProcList,
    InsertPVList,
    InsertVSList,
    InsertVshasPv,
    InsertEFList,
    InsertRSList,
    InsertRuleList,
    InsertScriptList,
    // Registry reads and updates.
    GetAll,
    GetAppList,
    GetProcList,
    GetPVList,
    GetVSList,
    GetEfList,
    GetRSList,
    GetRuleList,
    GetScriptList,
    GetVShasPV,
    UpdateAppID,
    UpdateProcID,
    FindProc,
    FindVS,
    FindPV,
    FindEF,
    FindRS,
    FindScript,
    // History reads.
    LabHistory,
    EFBias,
    Count
};

// The text of a catalogue statement.
const std::string& QueryText(TQuery q);

// The data module: one connection and its prepared statements.
class TDataModule1 {
public:
    TDataModule1();
    ~TDataModule1();
    TDataModule1(const TDataModule1&) = delete;
    TDataModule1& operator=(const TDataModule1&) = delete;

    // Opens the file (creating it) in WAL mode with a busy time-out.
    void Open(const std::string& path);
    // Closes the connection. Without checkpoint, nothing of the write-ahead
    // file goes into the main file (one that is no longer a sound store),
    // and both files stay as they are.
    void Close(bool checkpoint = true);
    bool IsOpen() const { return conn_ != nullptr; }
    // The open connection; raises when closed.
    sql::Connection& Connection();

    // True when the database holds no table yet.
    bool IsEmpty();
    // Every table and index, in the caller's transaction.
    void CreateSchema();
    // True when the file has every index of the history reads (and not
    // the one they replace); a read only, no lock is taken.
    bool IndexesComplete();
    // The missing indexes, in one transaction that takes the write lock.
    void CreateIndexes();
    // Copies every commit of the write-ahead file into the main file and
    // syncs it, waiting for readers as long as the busy time-out; truncate
    // also empties the write-ahead file. True when every commit is in the
    // main file (and, with truncate, the write-ahead file was emptied).
    bool Checkpoint(bool truncate);

    // The prepared catalogue statement, reset and with its bindings cleared.
    sql::Statement& Query(TQuery q);
    // A statement prepared once per connection from a text the store builds
    // out of checked identifiers only.
    sql::Statement& Prepared(const std::string& text);

    // Ends every statement's run, so that none keeps a read snapshot open after an operation.
    void ResetAll();

    // The real columns of a table of the open database (cached per connection).
    const std::vector<std::string>& Columns(const std::string& table);

private:
    std::unique_ptr<sql::Connection> conn_;
    std::array<std::unique_ptr<sql::Statement>, static_cast<std::size_t>(TQuery::Count)> queries_;
    std::vector<std::pair<std::string, std::unique_ptr<sql::Statement>>> prepared_;
    std::vector<std::pair<std::string, std::vector<std::string>>> columns_;
};

} // namespace mivo
