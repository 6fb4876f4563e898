// Saving and loading a plant-sized application: 10 processors, each with
// 200 variables, 5 variable sets, 20 formulas, a 20 x 30 configuration, an
// OPC UA and an OPC DA server with links and watchdogs, and three trend
// pages. Then the plant's links alone at two sizes: 10 processors of 100
// variables with a read link each and the MVs' write links and watchdogs,
// and one processor of 36,000 links on 3,000 servers of 12 links each
// (distinct, and the same 12 on every server). Reports the file size and
// the heap peak of one save and one load.
#include "calc/mcTune.h"
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcEF.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "plant/mcLink.h"
#include "plant/mcServer.h"
#include "storage/classTrend.h"
#include "storage/classTrends.h"
#include "storage/uFileC.h"

#include "linkShapes.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <unistd.h>
#include <stdexcept>

// Heap in use and its peak, counted by the global allocation functions.
namespace {
std::atomic<std::size_t> heapNow{0};
std::atomic<std::size_t> heapPeak{0};
}

void* operator new(std::size_t n)
{
    void* p = std::malloc(n + 16);
    if (!p)
        throw std::bad_alloc();
    *static_cast<std::size_t*>(p) = n;
    const std::size_t now = heapNow += n;
    std::size_t peak = heapPeak.load();
    while (now > peak && !heapPeak.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char*>(p) + 16;
}

// The block came from malloc in operator new above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept
{
    if (!p)
        return;
    char* base = static_cast<char*>(p) - 16;
    heapNow -= *reinterpret_cast<std::size_t*>(base);
    std::free(base);
}
#pragma GCC diagnostic pop

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

using namespace mivo;
using namespace mivo::bench;

namespace {

constexpr int Procs = 10;
constexpr int VarsPerProc = 200;
constexpr int Inputs = 20; // 15 MVs and 5 DVs
constexpr int Outputs = 30;

void buildPlant(TTrendsList& trends)
{
    TApp& app = AppAt(AddApp());
    app.SetName("Завод");
    app.appid = 1;
    for (int pi = 0; pi < Procs; ++pi) {
        TProc& p = app.AddProcessor();
        app.AssignOrder(p);
        p.SetName("Процессор " + std::to_string(pi));
        for (int n = 0; n < VarsPerProc; ++n) {
            auto& v = static_cast<TVar&>(*p.AddRegisteredComponent(ctVar));
            v.SetName("PV" + std::to_string(pi) + "_" + std::to_string(n));
            v.role = n < 15 ? 2 : n < Inputs ? 3 : n < Inputs + Outputs ? 1 : 0;
            v.procvalue = 100.0 / (n + 1) + pi;
            v.sv = 1234.5678 + n;
        }
        for (int s = 0; s < 5; ++s) {
            auto& vs = static_cast<TVarSet&>(*p.AddRegisteredComponent(ctVarSet));
            vs.SetName("Набор " + std::to_string(s));
            const int first = s == 0 ? 0 : 40 * s;
            const int count = s == 0 ? Inputs + Outputs : 40;
            for (int n = first; n < first + count && n < VarsPerProc; ++n)
                vs.AddMember(n);
        }
        for (int f = 0; f < 20; ++f) {
            auto& ef = static_cast<TEF&>(*p.AddRegisteredComponent(ctEF));
            ef.SetName("Формула " + std::to_string(f));
            ef.pvnum = 3;
            for (int k = 1; k <= 3; ++k) {
                const int idx = (f * 7 + k * 13) % VarsPerProc;
                ef.pvid[k] = idx;
                ef.pvorder[k] = p.VarAt(idx).Order;
                ef.k[k] = 0.1 * k;
            }
            ef.outputid = 100 + f;
            ef.outputorder = p.VarAt(100 + f).Order;
        }
        auto& t = static_cast<TTune&>(*p.AddRegisteredComponent(ctTune));
        t.SetName("Модель");
        t.BindToVarSet(0);
        for (int i = 1; i <= t.HVN; ++i)
            for (int j = 1; j <= t.VVN; ++j) {
                t.CreateCell(i, j);
                t.Ctrl[i][j] = 1;
                TETF& c = *t.Cells[i][j];
                c.ETFtyp = (i + j) % 2 ? etfLinear : etfTF;
                c.k = 0.01 * i + 0.001 * j;
                c.denum = "5 1";
                c.inputOrder = t.HVOrder[i];
                c.OutputOrder = t.VVOrder[j];
            }
        const int ua = p.AddServer(skUA);
        p.ServerAt(ua).SetEndpoint("opc.tcp://127.0.0.1:4840");
        const int da = p.AddServer(skDA);
        for (int n = 0; n < VarsPerProc; ++n) {
            TMivoLink& l = p.AddLink();
            l.SetServerID(n % 10 == 9 ? da : ua);
            l.SetComponentType(ctVar);
            l.SetComponentOrder(p.VarAt(n).Order);
            l.SetLinkDir(ldRead);
            if (l.ServerID == ua)
                l.ParseNodeId("ns=2;i=" + std::to_string(1000 + n));
            else
                l.SetTag("Plant.Tag" + std::to_string(n));
        }
        for (int n = 0; n < 15; ++n) {
            TMivoLink& l = p.AddLink();
            l.SetServerID(ua);
            l.SetComponentType(ctVar);
            l.SetComponentOrder(p.VarAt(n).Order);
            l.SetAttr("SV");
            l.SetLinkDir(ldWrite);
            l.ParseNodeId("ns=2;s=Plant.MV" + std::to_string(n) + ".SP");
            TWDLink& wd = p.AddWDLink();
            wd.SetServerID(ua);
            wd.SetVarOrder(p.VarAt(n).Order);
            wd.ValueLink.ParseNodeId("ns=2;i=" + std::to_string(5000 + n));
            wd.ReqModeLink.ParseNodeId("ns=2;i=" + std::to_string(6000 + n));
        }
        p.WDProc->SetServerID(ua);
        TTrends& tr = trends.AddTrends(&p);
        for (int page = 0; page < 3; ++page) {
            auto pg = std::make_unique<TPage>(&p);
            for (int k = 0; k < 10; ++k) {
                auto trend = std::make_unique<TTrend>(&p, -100.0, 100.0);
                trend->Component = &p.VarAt(page * 10 + k);
                trend->Attr = "ProcValue";
                pg->AddTrend(trend);
            }
            tr.SetPage(page, std::move(pg));
        }
    }
}

// An application built, saved once and kept loaded while the benchmarks
// save it again and load its file.
struct Saved {
    TTrendsList trends;
    std::unique_ptr<TMivoAppFileC> file;
    std::string path;

    template <typename Build>
    explicit Saved(Build build)
    {
        resetRuntime();
        if (const std::string notice = LoadParamTables(MIVO_SOURCE_DIR "/data/settings/"); !notice.empty())
            throw std::runtime_error(notice);
        file = std::make_unique<TMivoAppFileC>(trends);
        path = (std::filesystem::temp_directory_path() / ("mivo-appfile-bench-" + std::to_string(::getpid()) + ".json"))
                   .string();
        build(trends);
        if (!file->SaveToFile(0, path))
            throw std::runtime_error(file->LastError);
    }
    ~Saved()
    {
        std::filesystem::remove(path);
        trends.Clear();
        resetRuntime();
    }
};

constexpr int KindPlant = 0;
constexpr int KindPlantLinks = 1;      // 10 x 100, a read link on each variable
constexpr int KindLinks36000 = 2;      // one processor of 1000 variables, 3000 servers of 12 links each
constexpr int KindRepeated36000 = 3;   // as KindLinks36000, every server with the same 12 links

// One application at a time, as the runtime is process-wide. The holder
// touches the runtime before it is made, so it goes before the runtime does.
Saved& saved(int kind)
{
    static struct Holder {
        Holder() { resetRuntime(); }
        std::unique_ptr<Saved> s;
        int kind = -1;
    } held;
    if (held.kind != kind) {
        held.s.reset();
        held.kind = kind;
        if (kind == KindPlant)
            held.s = std::make_unique<Saved>([](TTrendsList& t) { buildPlant(t); });
        else
            held.s = std::make_unique<Saved>([kind](TTrendsList&) {
                buildLinks(kind == KindPlantLinks ? LinkShape{10, 100, 1, 100}
                                                  : LinkShape{1, 1000, 3000, 12, kind == KindRepeated36000});
            });
    }
    return *held.s;
}

void fileCounters(benchmark::State& state, const Saved& s, std::size_t peak)
{
    std::int64_t links = 0;
    for (const auto& p : AppAt(0).Procs)
        links += p->GetLinkCount();
    state.counters["links"] = static_cast<double>(links);
    state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(s.path)) / 1e6;
    state.counters["heap_peak_MB"] = static_cast<double>(peak) / 1e6;
}

void BM_Save(benchmark::State& state, int kind)
{
    Saved& s = saved(kind);
    std::size_t peak = 0;
    for (auto _ : state) {
        // The last save's report goes first: its text would hide the peak.
        s.file->Report = std::string();
        const std::size_t before = heapNow.load();
        heapPeak = before;
        if (!s.file->SaveToFile(0, s.path)) {
            state.SkipWithError(s.file->LastError.c_str());
            break;
        }
        peak = std::max(peak, heapPeak.load() - before);
    }
    fileCounters(state, s, peak);
}

void BM_Load(benchmark::State& state, int kind)
{
    Saved& s = saved(kind);
    // The application saved stays loaded for the save benchmark; its id
    // steps aside while the file is loaded again.
    AppAt(0).appid = 2;
    std::size_t peak = 0;
    for (auto _ : state) {
        const std::size_t before = heapNow.load();
        heapPeak = before;
        const std::int32_t i = s.file->LoadFromFile(s.path);
        if (i < 0) {
            state.SkipWithError(s.file->LastError.c_str());
            break;
        }
        peak = std::max(peak, heapPeak.load() - before);
        state.PauseTiming();
        s.trends.RemoveTrendsOf(AppAt(i));
        DeleteApp(i);
        state.ResumeTiming();
    }
    fileCounters(state, s, peak);
    AppAt(0).appid = 1;
}

void BM_SavePlant(benchmark::State& state) { BM_Save(state, KindPlant); }
BENCHMARK(BM_SavePlant)->Unit(benchmark::kMillisecond);
void BM_LoadPlant(benchmark::State& state) { BM_Load(state, KindPlant); }
BENCHMARK(BM_LoadPlant)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Save, plant_10x100_links, KindPlantLinks)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, plant_10x100_links, KindPlantLinks)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Save, links_36000, KindLinks36000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, links_36000, KindLinks36000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Save, links_36000_repeated, KindRepeated36000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Load, links_36000_repeated, KindRepeated36000)->Unit(benchmark::kMillisecond);

} // namespace
