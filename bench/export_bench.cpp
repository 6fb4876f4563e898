// Archive export: 30 days of one-minute history of a processor with 100
// variables (4.3 M rows) and one row of 2016 through a 20-column mask,
// against SQLite alone reading the same rows with the same query, and
// against a bare scan of the whole table. The export also reports the
// longest gap between two of its progress calls, where the desktop runs its
// events (the cycle's timer among them): "maxGapMs".
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "core/mcVar.h"
#include "storage/moduleDatabase.h"
#include "storage/uDatabase.h"
#include "storage/uExportArchive.h"
#include "storage/uExportMask.h"
#include "storage/uSqlite.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace mivo;

namespace {

constexpr TDateTime kStart = 46082.0; // 2026-03-01
constexpr int kMinutes = 30 * 24 * 60;
constexpr int kVars = 100;
const char* const kColumns[20] = {"ProcValue", "CalcValue", "CorrValue", "SSvalue", "SV", "EV", "LimitMin",
                                  "LimitMax", "ControlMin", "ControlMax", "Move", "MaxMoveUp", "MaxMoveDown",
                                  "ProcAverage", "CalcAverage", "PredictionValue", "PredictionError", "Innovation",
                                  "MVOutput", "OutputError"};

struct Fixture {
    std::string root;
    std::unique_ptr<TApp> app;
    std::unique_ptr<TMivoDatabase> db;
    TMaskLists mask;

    Fixture()
    {
        char templ[] = "/tmp/mivo-exportbench-XXXXXX";
        if (!mkdtemp(templ))
            std::abort();
        root = templ;
        app = std::make_unique<TApp>();
        app->SetName("Bench");
        TProc& p = app->AddNewProcessor();
        p.SetName("P");
        for (int i = 0; i < kVars; ++i)
            p.AddRegisteredComponent(ctVar)->SetName("V" + std::to_string(i));
        db = std::make_unique<TMivoDatabase>(root + "/data/");
        db->RegisterApp(*app);
        fill(p);
        mask.Reset();
        for (const char* c : kColumns)
            mask.Shown[5].push_back(c);
    }
    ~Fixture()
    {
        db.reset();
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }

    // Rows inserted directly: only the mask's columns hold values, as a
    // full-width row would make the file several gigabytes.
    void fill(const TProc& p)
    {
        sql::Connection& c = db->Connection();
        std::string text = "INSERT INTO PV (Times, ID";
        std::string params = "?, ?";
        for (const char* col : kColumns) {
            text += std::string(", ") + col;
            params += ", ?";
        }
        text += ") VALUES (" + params + ");";
        sql::Transaction tr(c);
        sql::Statement st(c, text);
        for (int m = 0; m < kMinutes; ++m) {
            const std::string stamp = DateTimeToDBText(kStart + m / 1440.0);
            for (int v = 0; v < kVars; ++v) {
                st.reset();
                st.bind(1, stamp);
                st.bind(2, static_cast<std::int64_t>(p.Vars[static_cast<std::size_t>(v)]->DBOrder));
                for (int k = 0; k < 20; ++k)
                    st.bind(3 + k, 100.0 * v + std::sin(m * 0.001 + k) * (k + 1) / 3.0);
                st.run();
            }
        }
        // One old row: a share of the work by time would stand still.
        st.reset();
        st.bind(1, std::string("2016-05-01 08:00:00"));
        st.bind(2, static_cast<std::int64_t>(p.Vars[0]->DBOrder));
        for (int k = 0; k < 20; ++k)
            st.bind(3 + k, 1.0);
        st.run();
        tr.commit();
        // As a store that has run a while: the rows in the database file, not in the write-ahead log.
        c.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    }
};

Fixture& fixture()
{
    static Fixture f;
    return f;
}

// The export's own query, stepped with every column read and nothing written.
void BM_SqliteRead(benchmark::State& state)
{
    Fixture& f = fixture();
    const TProc& p = *f.app->Procs[0];
    std::string text = "SELECT Times, ID";
    for (const char* col : kColumns)
        text += std::string(", ") + col;
    text += " FROM PV WHERE Times>=:a AND Times<=:b AND +ID IN (";
    for (std::size_t i = 0; i < p.Vars.size(); ++i)
        text += (i ? ", :id" : ":id") + std::to_string(i);
    text += ") ORDER BY Times, ID;";
    for (auto _ : state) {
        sql::Connection c(f.db->Path(), false);
        sql::Transaction tr(c, false);
        sql::Statement st(c, text);
        st.bind("a", std::string("0000-01-01 00:00:00"));
        st.bind("b", std::string("9999-12-31 23:59:59"));
        for (std::size_t i = 0; i < p.Vars.size(); ++i)
            st.bind("id" + std::to_string(i), p.Vars[i]->DBOrder);
        sqlite3_stmt* h = st.handle();
        std::int64_t rows = 0;
        double sum = 0;
        while (st.step()) {
            benchmark::DoNotOptimize(sqlite3_column_text(h, 0));
            sum += static_cast<double>(sqlite3_column_int64(h, 1));
            for (int k = 2; k <= 21; ++k)
                sum += sqlite3_column_double(h, k);
            ++rows;
        }
        benchmark::DoNotOptimize(sum);
        state.counters["rows"] = static_cast<double>(rows);
    }
}

void BM_SqliteScan(benchmark::State& state)
{
    Fixture& f = fixture();
    std::string text = "SELECT Times, ID";
    for (const char* col : kColumns)
        text += std::string(", ") + col;
    text += " FROM PV;";
    for (auto _ : state) {
        sql::Connection c(f.db->Path(), false);
        sql::Statement st(c, text);
        sqlite3_stmt* h = st.handle();
        std::int64_t rows = 0;
        double sum = 0;
        while (st.step()) {
            benchmark::DoNotOptimize(sqlite3_column_text(h, 0));
            for (int k = 2; k <= 21; ++k)
                sum += sqlite3_column_double(h, k);
            ++rows;
        }
        benchmark::DoNotOptimize(sum);
        state.counters["rows"] = static_cast<double>(rows);
    }
}

void BM_ExportArchive(benchmark::State& state)
{
    Fixture& f = fixture();
    TExportRequest r;
    r.TargetFile = f.root + "/arch.csv";
    for (auto _ : state) {
        using Clock = std::chrono::steady_clock;
        Clock::time_point last = Clock::now();
        Clock::duration gap{};
        const TExportResult res = ExportArchive(*f.db, *f.app->Procs[0], f.mask, r, [&](double) {
            const Clock::time_point now = Clock::now();
            gap = std::max(gap, now - last);
            last = now;
            return true;
        });
        gap = std::max(gap, Clock::now() - last);
        state.counters["rows"] = static_cast<double>(res.Rows);
        state.counters["maxGapMs"] = std::chrono::duration<double, std::milli>(gap).count();
        state.counters["MB"] = static_cast<double>(std::filesystem::file_size(r.TargetFile)) / 1e6;
    }
    std::filesystem::remove(r.TargetFile);
}

BENCHMARK(BM_SqliteRead)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_SqliteScan)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);
BENCHMARK(BM_ExportArchive)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

} // namespace
