#pragma once
// The SQLite store: the registry of loaded applications (a stable database id
// for every component), the per-cycle history rows and the history queries.
// Opened once and kept open in WAL mode; every operation is one transaction
// that rolls back on failure. The cycle's history may be held in memory for
// a few seconds and written together (HoldProcHistory); every read through
// the store writes what it holds first.
#include "core/mcCreate.h"
#include "core/mcProc.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace mivo {

class TApp;
class TDataModule1;
class THeldHistory;

namespace sql {
class Connection;
}

using TTimeValueArrayList = std::vector<std::unique_ptr<TTimeValueArrayRecord>>;

// One history series of a trend: times and values (NaN where the column is NULL or not a number).
struct TTrendSeries {
    std::vector<TDateTime> Times;
    std::vector<double> Values;
};

// Several attributes of one component's history, one row per stored cycle.
struct TTrendColumns {
    std::vector<std::string> Columns; // as the table names them
    std::vector<TDateTime> Times;
    std::vector<std::vector<double>> Values; // Values[column][row]
};

// The file whose lock keeps a second program off the data folder.
inline constexpr const char* DataFolderLockName = "mivo-vqt.lock";

// A component's history: its history table ("PV", "Proc", ...) and its database id.
struct THistoryKey {
    std::string Table;
    std::int32_t ID = 0;
};

// ---- History keys ----
// A component's history is keyed by its kind, its owner and its name as the
// registry keeps it: the first 100 bytes, cut at a whole character. Two
// components of one kind and one owner whose histories would share one key:
struct THistoryKeyClash {
    std::string Section;  // their section of an application file ("PVs", ...; "Procs")
    std::string Kinds;    // "переменные", "правила", ...
    std::int32_t First = -1; // their places in the owner's list, from 0
    std::int32_t Second = -1;
    std::string FirstName;
    std::string SecondName;
    // For two rules: their rule set and its place.
    std::int32_t RuleSet = -1;
    const TMivoComponent* RuleSetItem = nullptr;

    explicit operator bool() const { return Second >= 0; }
    // "переменные № 1 «A» и № 2 «A» получили бы одну историю: ..."
    std::string Text() const;
};
// The first clash among the processor's variables, sets, formulas, rule sets
// and scripts, then among the rules of each rule set.
THistoryKeyClash FindHistoryKeyClash(const TProc& proc);
// The first clash among the application's processors.
THistoryKeyClash FindHistoryKeyClash(const TApp& app);
// The loaded application other than app whose history app would share; none when none.
const TApp* FindLoadedAppClash(const TApp& app);
// Why two names of one history key share it: "их имена совпадают", or, for
// names that differ only past the key, what the key keeps of them.
std::string HistoryKeyAgreement(const std::string& first, const std::string& second);

class TMivoDatabase {
public:
    // Opens folder + fileName, creating the folder, the file and every table
    // when missing. Raises EMivoError when the database cannot be opened (or
    // the file is shorter than its header says), naming the file and what to
    // do. A file of an earlier build gets the indexes of the history reads;
    // when it cannot take them now, it opens without them (one log line).
    //
    // Before each operation, and after each write, the store checks that the
    // file at its name is still the one it writes, whole: removed, renamed,
    // cut or overwritten, it is made anew before anything more is written
    // (a damaged one is set aside first), with the registration of every
    // loaded application under the ids its rows carry; the log says so once.
    // A write that went into a file lost under it is written again.
    TMivoDatabase(const std::string& folder, const std::string& fileName = "localStorage.db");
    ~TMivoDatabase();
    TMivoDatabase(const TMivoDatabase&) = delete;
    TMivoDatabase& operator=(const TMivoDatabase&) = delete;

    // Highest id used so far per list table; the next new id is the counter plus 1.
    std::int32_t AppN = 0;
    std::int32_t ProcN = 0;
    std::int32_t VSN = 0;
    std::int32_t PVN = 0;
    std::int32_t EFN = 0;
    std::int32_t RSN = 0;
    std::int32_t RuleN = 0;
    std::int32_t ScriptN = 0;

    const std::string& Folder() const { return folder_; }
    const std::string& FileName() const { return fileName_; }
    std::string Path() const { return folder_ + fileName_; }
    // The files the program holds in the store's folder: the store, its
    // journal, write-ahead log and shared memory, and the folder's lock
    // (DataFolderLockName). No export may write over them.
    std::vector<std::string> HeldFiles() const;
    // The held file that path names ("" for none): the same name in the
    // same folder, however the folder is reached (links, "..", a second
    // mount: the folder's device and inode count, not its path), whether
    // the file is there or not; a link at path is followed; or, for a file
    // that is there, the same device and inode (another hard link).
    std::string HeldFileAt(const std::string& path) const;

    // ---- Registry ----

    // Gives every component of the application its database id (DBOrder,
    // rules their ID): found by name among the stored rows of its owner, or
    // new, above every id a list or a history row holds. One transaction: on failure nothing is stored, no id changes, and
    // the error is raised. Refused, naming both, when two components would
    // share a history key (FindHistoryKeyClash), or another loaded
    // application has the same key. Once committed the registration is
    // checkpointed into the main file, so that it never lives in the
    // write-ahead file alone.
    void RegisterApp(TApp& app);
    // An outline (names only) of the stored application with the same name, or null.
    std::unique_ptr<TApp> FindStoredApp(const TApp& app);

    // ---- History rows ----
    // The writers never raise: a failed write is rolled back whole, logged once
    // per distinct error (runtime().addLog) and reported as false.

    // One App row stamped with the current time.
    bool WriteAppHistory(TApp& app);
    // The processor's batch, every row stamped with its last cycle time:
    // Proc, then PV, VS, EF, RS with its Rule rows, Script. Components
    // without a database id write no row.
    bool WriteProcHistory(TProc& proc);
    // The text of the last failed write; empty after a write that succeeded.
    const std::string& LastWriteError() const { return lastWriteError_; }

    // ---- Held history ----
    // Every new row of an id costs the id's index a page of its own on
    // disk, so the cycle's batches are held and each component's rows of
    // HoldSeconds are written together. The components take turns through
    // the span: a quarter of them every quarter of it.

    // Rows held for HoldSeconds (the runtime clock) at most, unless a write fails.
    double HoldSeconds = 20;
    // Rows of a write that failed are tried again HoldSeconds later; each
    // failed try drops the rows older than KeepSeconds (one log line).
    double KeepSeconds = 60;
    // The processor's batch as WriteProcHistory makes it, held. False (and
    // logged) only for a batch that cannot be made.
    bool HoldProcHistory(TProc& proc);
    // At the end of a tick: writes, in one transaction, the held rows of the
    // components whose turn in the span has come since their oldest row was
    // made (everything when the clock went back).
    void WriteDueHistory();
    // Every held row (or those of the components) now, in one transaction.
    // On failure the rows stay held; false, logged once per distinct error.
    // Rows dropped meanwhile are counted, and the first write that succeeds
    // after them logs how many and when they were made.
    bool WriteHeldHistory();
    bool WriteHeldHistory(const std::vector<THistoryKey>& components);
    // Rows held now.
    std::size_t HeldRows() const;
    // The last write before the program closes (the destructor runs it too):
    // rows it cannot write are lost, and the log says how many and when they
    // were made, with those dropped before.
    void WriteHeldOnClose();

    // ---- History queries ----
    // Raise EMivoError on failure, and for a column the table does not have.

    // kind 1 the oldest sample of the range, 2 the newest, any other value
    // every sample oldest first. Values as text ("" for NULL). The signature
    // of TProc::OnHistoryQuery.
    std::unique_ptr<TTimeValueList> QueryHistory(std::int32_t id, const std::string& attribute, std::uint8_t kind,
                                                 TDateTime from, TDateTime to);
    // One record per distinct laboratory update time in (from, to], oldest
    // first: "lablastvalue" and "labcalibrationoldval" as texts, "NONE" for NULL.
    std::unique_ptr<TTimeValueArrayList> GetLabHistory(std::int32_t id, TDateTime from, TDateTime to);
    // The bias "c" of the formula's row at exactly that second for that
    // output; raises unless exactly one row matches. Serves runtime().getEFBias.
    double GetEFBias(std::int32_t efId, std::int32_t outputId, TDateTime time);

    // The history of one attribute of a component of the given kind (the
    // trend charts), the range inclusive, oldest first.
    TTrendSeries QueryTrend(TComponentType kind, std::int32_t id, const std::string& attribute, TDateTime from,
                            TDateTime to);
    // Several attributes of one component in one pass.
    TTrendColumns QueryTrendColumns(TComponentType kind, std::int32_t id, const std::vector<std::string>& attributes,
                                    TDateTime from, TDateTime to);

    // The column as the history table of the kind names it, for a name
    // compared without regard to ASCII case; raises EMivoError for a kind
    // without history table or a name that is not one of its columns.
    std::string CheckedColumn(TComponentType kind, const std::string& name);
    // The same for a history table by its name ("App", "Proc", "PV", "VS",
    // "EF", "RS", "Rule", "Script"): the rule rows have no component kind.
    std::string CheckedColumn(const std::string& table, const std::string& name);
    // The history table of a component kind; empty for kinds without one.
    static std::string HistoryTable(TComponentType kind);

    // The open connection (opened again after a failure that closed it),
    // every held row written first: what is read through it is the whole history.
    sql::Connection& Connection();
    // The same with only the held rows of these components written first.
    sql::Connection& ConnectionFor(const std::vector<THistoryKey>& components);

private:
    std::string folder_;
    std::string fileName_;
    std::unique_ptr<TDataModule1> module_;
    std::string lastWriteError_;
    std::string lastLoggedError_;

    bool indexLogged_ = false;
    std::unique_ptr<THeldHistory> held_;
    TDateTime nextTry_ = 0; // after a failed write of the held rows
    bool dropLogged_ = false;
    // Rows dropped since the last write that succeeded: how many, and when the first and last were made.
    struct TLostRows {
        std::size_t Rows = 0;
        TDateTime From = 0;
        TDateTime To = 0;
        void add(std::size_t rows, TDateTime held);
        // "N строк с … по …"
        std::string text() const;
    };
    TLostRows lost_;
    // The write-ahead file as the connection opened it: gone from its name,
    // or another file there, means it was removed or replaced meanwhile.
    struct TFileId {
        bool Known = false;
        std::uint64_t Dev = 0;
        std::uint64_t Ino = 0;
    };
    TFileId wal_;
    bool walLogged_ = false;
    // The main file as last found sound: its identity, its length, and
    // whether it began as a database. Shorter, or no longer beginning as
    // one, it was cut or overwritten in place.
    struct TStoreFile {
        bool Known = false;
        std::uint64_t Dev = 0;
        std::uint64_t Ino = 0;
        std::uint64_t Bytes = 0;
        bool Header = false;
        // What was seen of another file says nothing of this one.
        bool Is(std::uint64_t dev, std::uint64_t ino) const { return Known && Dev == dev && Ino == ino; }
    };
    TStoreFile main_;
    bool opened_ = false;      // opened once: a file made later gets the registration back
    std::string remade_;       // why the next open makes the file anew ("" for none)
    std::string aside_;        // the name the damaged file was kept under
    bool remadeLogged_ = false; // a failure to make it said
    TDateTime lastWrite_ = 0;  // the last write into the file (runtime clock)

    sql::Connection& open();
    bool fileLost();
    void closeAfterError();
    void setAside(const std::string& event);
    std::string restoreRegistry();
    void writeTransaction(const std::function<void()>& writes);
    bool walMoved();
    void rescueWal();
    bool writeHeld(std::uint32_t slots, const std::vector<THistoryKey>* components);
    void dropExpired();
    void openDatabase();
    void buildIndexes();
    void readCounters();
    void writeFailed(const std::string& message, bool reopen);
    void writeSucceeded();
};

} // namespace mivo
