// History store: one processor batch against the same rows inserted by a
// bare prepared-statement loop, trend reads over 30 days of minute rows, and
// the start-up on a large file of an earlier build.
#include "calc/mcRules.h"
#include "calc/mcScript.h"
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcEF.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "storage/moduleDatabase.h"
#include "storage/uDatabase.h"
#include "storage/uSqlite.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

using namespace mivo;

namespace {

constexpr TDateTime kStart = 46082.0; // 2026-03-01
// One second as a fraction of a day, since TDateTime counts days; 60 * kSecond is one minute.
constexpr TDateTime kSecond = 1.0 / 86400.0;

// Temporary folders, removed when the program ends.
struct TempFolders {
    std::vector<std::string> roots;
    ~TempFolders()
    {
        std::error_code ec;
        for (const std::string& r : roots)
            std::filesystem::remove_all(r, ec);
    }
};

// Each call makes a fresh folder under /tmp and records it for removal. It returns the path of a
// subfolder with a trailing slash, which this function does not create. A failed mkdtemp aborts
// the whole run.
std::string tempFolder(const char* name)
{
    // A function-local static, so the folders it records are removed when the program ends, after
    // every benchmark has run.
    static TempFolders folders;
    char templ[] = "/tmp/mivo-dbbench-XXXXXX";
    if (!mkdtemp(templ))
        std::abort();
    folders.roots.emplace_back(templ);
    return std::string(templ) + "/" + name + "/";
}

// 100 variables, 5 sets of 20, 10 formulas, 3 rule sets of 2 rules, 2 scripts.
std::unique_ptr<TApp> makeApp()
{
    auto app = std::make_unique<TApp>();
    app->SetName("Bench");
    TProc& p = app->AddNewProcessor();
    for (int i = 0; i < 100; ++i) {
        auto* v = static_cast<TVar*>(p.AddRegisteredComponent(ctVar));
        v->SetName("V" + std::to_string(i));
        v->procvalue = i * 0.37;
        v->labtime = "01.03.2026 10:00:00";
        v->labupdatetime = "01.03.2026 09:00:00";
    }
    for (int s = 0; s < 5; ++s) {
        auto* vs = static_cast<TVarSet*>(p.AddRegisteredComponent(ctVarSet));
        vs->SetName("S" + std::to_string(s));
        for (int k = 0; k < 20; ++k)
            vs->AddMember(s * 20 + k);
    }
    for (int f = 0; f < 10; ++f) {
        auto* ef = static_cast<TEF*>(p.AddRegisteredComponent(ctEF));
        ef->SetName("F" + std::to_string(f));
        ef->outputorder = p.Vars[static_cast<std::size_t>(f)]->Order;
    }
    for (int r = 0; r < 3; ++r) {
        auto* rs = static_cast<TRuleSet*>(p.AddRegisteredComponent(ctRuleSet));
        rs->SetName("R" + std::to_string(r));
        // Two rules in each of three rule sets make the six Rule rows counted below.
        rs->RuleAt(rs->AddRule()).SetName("a");
        rs->RuleAt(rs->AddRule()).SetName("b");
    }
    for (int c = 0; c < 2; ++c)
        p.AddRegisteredComponent(ctScript)->SetName("Sc" + std::to_string(c));
    return app;
}

void BM_ProcessorBatch(benchmark::State& state)
{
    resetRuntime();
    TMivoDatabase db(tempFolder("batch"));
    auto app = makeApp();
    db.RegisterApp(*app);
    TProc& p = *app->Procs[0];
    TDateTime t = kStart;
    for (auto _ : state) {
        // Each iteration moves the cycle time on by one second, so every batch is written with its
        // own time.
        p.LastCycleTime = t;
        t += kSecond;
        if (!db.WriteProcHistory(p))
            state.SkipWithError(db.LastWriteError().c_str());
    }
    // One Proc row, 100 PV, 5 VS, 10 EF, 3 RS, 6 Rule and 2 Script rows: 127 rows per batch.
    state.counters["rows"] = 1 + 100 + 5 + 10 + 3 + 6 + 2;
}
BENCHMARK(BM_ProcessorBatch)->Unit(benchmark::kMicrosecond);

// The same rows, their values gathered beforehand, bound by position in a
// plain loop of prepared statements inside one transaction.
void BM_BareInsertLoop(benchmark::State& state)
{
    resetRuntime();
    const std::string folder = tempFolder("bare");
    auto app = makeApp();
    std::vector<std::pair<TQuery, std::vector<std::variant<std::int64_t, double, std::string>>>> rows;
    {
        // Capture the processor's batch as the store writes it.
        TMivoDatabase db(folder);
        db.RegisterApp(*app);
        TProc& p = *app->Procs[0];
        p.LastCycleTime = kStart;
        db.WriteProcHistory(p);
        sql::Connection& c = db.Connection();
        const std::pair<TQuery, const char*> tables[] = {
            {TQuery::InsertProc, "Proc"}, {TQuery::InsertPV, "PV"}, {TQuery::InsertVS, "VS"},
            {TQuery::InsertEF, "EF"},     {TQuery::InsertRS, "RS"}, {TQuery::InsertRule, "Rule"},
            {TQuery::InsertScript, "Script"}};
        for (auto [q, table] : tables) {
            // The values are taken in the table's column order and later bound by that same
            // position to the insert query's parameters.
            sql::Statement st(c, std::string("SELECT * FROM \"") + table + "\" ORDER BY rowid;");
            while (st.step()) {
                std::vector<std::variant<std::int64_t, double, std::string>> row;
                for (int i = 0; i < st.columnCount(); ++i) {
                    // Integers and reals keep their types; any other column type is stored through
                    // text.
                    switch (st.type(i)) {
                    case SQLITE_INTEGER: row.emplace_back(st.int64(i)); break;
                    case SQLITE_FLOAT: row.emplace_back(st.real(i)); break;
                    default: row.emplace_back(st.text(i));
                    }
                }
                rows.emplace_back(q, std::move(row));
            }
            // The captured rows are deleted, so the bare loop's inserts do not follow a batch left
            // in the file.
            c.exec(std::string("DELETE FROM \"") + table + "\";");
        }
    }
    sql::Connection conn(folder + "localStorage.db", false);
    conn.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;");
    // One slot per query kind, indexed by the enum's value; each kind found in the rows is
    // prepared once, before the timed loop.
    std::vector<sqlite3_stmt*> stmts(static_cast<std::size_t>(TQuery::Count), nullptr);
    for (auto& [q, row] : rows) {
        auto& s = stmts[static_cast<std::size_t>(q)];
        if (!s)
            sqlite3_prepare_v2(conn.handle(), QueryText(q).c_str(), -1, &s, nullptr);
    }
    sqlite3* h = conn.handle();
    TDateTime t = kStart;
    for (auto _ : state) {
        const std::string stamp = DateTimeToDBText(t);
        t += kSecond;
        // BEGIN IMMEDIATE takes the write lock at once, and all 127 inserts commit together, as
        // one batch.
        sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (auto& [q, row] : rows) {
            sqlite3_stmt* s = stmts[static_cast<std::size_t>(q)];
            // Parameter 1 takes this iteration's time in place of the captured first column, which
            // is why the value loop starts at 1 and binds row[i] to parameter i+1.
            // SQLITE_TRANSIENT makes SQLite copy the bytes.
            sqlite3_bind_text(s, 1, stamp.data(), static_cast<int>(stamp.size()), SQLITE_TRANSIENT);
            for (std::size_t i = 1; i < row.size(); ++i) {
                const int at = static_cast<int>(i + 1);
                if (auto* n = std::get_if<std::int64_t>(&row[i]))
                    sqlite3_bind_int64(s, at, *n);
                else if (auto* d = std::get_if<double>(&row[i]))
                    sqlite3_bind_double(s, at, *d);
                else {
                    const std::string& txt = std::get<std::string>(row[i]);
                    sqlite3_bind_text(s, at, txt.data(), static_cast<int>(txt.size()), SQLITE_TRANSIENT);
                }
            }
            if (sqlite3_step(s) != SQLITE_DONE)
                state.SkipWithError(sqlite3_errmsg(h));
            // Resetting lets the same statement run for the next row; its bindings are overwritten
            // there.
            sqlite3_reset(s);
        }
        sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
    }
    // Slots of query kinds that never occurred are still null, and finalizing a null statement
    // does nothing.
    for (sqlite3_stmt* s : stmts)
        sqlite3_finalize(s);
    state.counters["rows"] = static_cast<double>(rows.size());
}
BENCHMARK(BM_BareInsertLoop)->Unit(benchmark::kMicrosecond);

// 30 days of one-minute rows of one variable.
struct TrendData {
    std::string folder = tempFolder("trend");
    std::unique_ptr<TMivoDatabase> db;
    std::vector<std::string> attrs = {"ProcValue", "CalcValue", "CorrValue", "SV",        "LimitMin",
                                      "LimitMax",  "ControlL",  "ControlH",  "CorrAverage", "PredictionValue"};

    TrendData()
    {
        resetRuntime();
        db = std::make_unique<TMivoDatabase>(folder);
        sql::Connection& c = db->Connection();
        // All 43,200 rows go in under one transaction rather than one commit each.
        sql::Transaction tr(c);
        sql::Statement st(c, QueryText(TQuery::InsertPV));
        // 43,200 = 30 days × 1,440 minutes: one row each minute from kStart, all for ID 1.
        for (int m = 0; m < 43200; ++m) {
            st.reset();
            st.clearBindings();
            st.bind(1, DateTimeToDBText(kStart + m * 60 * kSecond));
            st.bind(2, static_cast<std::int64_t>(1));
            // Every value parameter from 3 to 103 gets m * 0.001 + col, so values differ both by
            // row and by column.
            for (int col = 3; col <= 103; ++col)
                st.bind(col, m * 0.001 + col);
            st.run();
        }
        tr.commit();
    }
};

TrendData& trendData()
{
    // Built on the first call and shared by both trend benchmarks, so the month of rows is written
    // once and outside their timed loops.
    static TrendData data;
    return data;
}

void BM_TrendQuery10Columns(benchmark::State& state)
{
    TrendData& d = trendData();
    for (auto _ : state) {
        // The range kStart to kStart + 30 covers the whole month, so all 43,200 minute rows must
        // come back; fewer marks the run as failed.
        TTrendColumns cols = d.db->QueryTrendColumns(ctVar, 1, d.attrs, kStart, kStart + 30);
        if (cols.Times.size() != 43200)
            state.SkipWithError("rows missing");
        benchmark::DoNotOptimize(cols);
    }
}
BENCHMARK(BM_TrendQuery10Columns)->Unit(benchmark::kMillisecond);

// The same ten attributes read one trend at a time.
void BM_TrendQuery10Single(benchmark::State& state)
{
    TrendData& d = trendData();
    for (auto _ : state) {
        for (const std::string& a : d.attrs) {
            // Ten separate reads of the same range, one attribute each, to compare with the single
            // ten-column read above.
            TTrendSeries s = d.db->QueryTrend(ctVar, 1, a, kStart, kStart + 30);
            benchmark::DoNotOptimize(s);
        }
    }
}
BENCHMARK(BM_TrendQuery10Single)->Unit(benchmark::kMillisecond);

// A file of an earlier build: 2 million rows of variables' history (100
// variables, 20 values each) under the plain (ID, Times) index only.
struct EarlierFile {
    static constexpr int kVars = 100;
    // 100 variables at each of 20,000 stamps one second apart make the 2,000,000 rows, about five
    // and a half hours of history.
    static constexpr int kStamps = 20000;
    std::string folder = tempFolder("earlier");

    EarlierFile()
    {
        resetRuntime();
        TMivoDatabase db(folder);
        sql::Connection& c = db.Connection();
        // The insert names its twenty value columns explicitly and leaves every other PV column
        // out.
        std::string text = "INSERT INTO PV (Times, ID";
        std::string params = "?, ?";
        const std::vector<std::string> cols = {"ProcValue", "CalcValue", "CorrValue", "SSvalue", "SV",
                                               "EV", "LimitMin", "LimitMax", "ControlMin", "ControlMax",
                                               "Move", "MaxMoveUp", "MaxMoveDown", "ProcAverage", "CalcAverage",
                                               "PredictionValue", "PredictionError", "Innovation", "MVOutput",
                                               "OutputError"};
        for (const std::string& col : cols) {
            text += ", " + col;
            params += ", ?";
        }
        text += ") VALUES (" + params + ");";
        sql::Transaction tr(c);
        sql::Statement st(c, text);
        for (int m = 0; m < kStamps; ++m) {
            const std::string stamp = DateTimeToDBText(kStart + m * kSecond);
            for (int v = 1; v <= kVars; ++v) {
                st.reset();
                st.bind(1, stamp);
                st.bind(2, static_cast<std::int64_t>(v));
                for (int k = 0; k < static_cast<int>(cols.size()); ++k)
                    st.bind(3 + k, 100.0 * v + m * 0.001 + k);
                st.run();
            }
        }
        tr.commit();
        // A TRUNCATE checkpoint moves the write-ahead log into the database file and empties the
        // log, so the timed opens start from a file with no pending log.
        c.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    }

    // Back to the earlier build's index.
    void makeEarlier() const
    {
        sql::Connection c(folder + "localStorage.db", false);
        // The store's trend index is dropped and the plain (ID, Times) index put back, so every
        // timed open has to build the index again.
        c.exec("DROP INDEX IF EXISTS " + std::string(kTrendIndex) +
               "; CREATE INDEX IF NOT EXISTS PV_ID_Times ON PV(ID, Times); PRAGMA wal_checkpoint(TRUNCATE);");
    }
};

EarlierFile& earlierFile()
{
    static EarlierFile file;
    return file;
}

// The first start-up of this build on it: the store builds the variables' index.
void BM_OpenEarlierFile(benchmark::State& state)
{
    EarlierFile& f = earlierFile();
    for (auto _ : state) {
        // Restoring the earlier index is left out of the time; only the store's open, with its
        // index build, is measured.
        state.PauseTiming();
        f.makeEarlier();
        state.ResumeTiming();
        TMivoDatabase db(f.folder);
        benchmark::DoNotOptimize(db.PVN);
    }
    // 100 × 20,000 = 2,000,000 rows.
    state.counters["rows"] = static_cast<double>(EarlierFile::kVars) * EarlierFile::kStamps;
}
// Each repetition times a single open, as every open after the first would find the index already
// built.
BENCHMARK(BM_OpenEarlierFile)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

// Every later start-up: the indexes are there, nothing is written.
void BM_OpenWithItsIndexes(benchmark::State& state)
{
    EarlierFile& f = earlierFile();
    { TMivoDatabase made(f.folder); }
    for (auto _ : state) {
        TMivoDatabase db(f.folder);
        benchmark::DoNotOptimize(db.PVN);
    }
}
BENCHMARK(BM_OpenWithItsIndexes)->Unit(benchmark::kMillisecond);

} // namespace
