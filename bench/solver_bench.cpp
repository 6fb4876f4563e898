// One automatic solve of a processor (optimiser and the model pass after it)
// for configurations of MV x CV = 2x2 up to 100x100 first-order cells, with
// every priority at one level (third argument 1) or spread over three.
// Reports the model passes per solve next to the time. The linear-program
// candidate is also timed alone. Processors of a plant's size, laid out as
// the demo's column, are solved too, with the plans their search tried.
#include "calc/mcSolven.h"
#include "calc/mcTune.h"
#include "calc/uExpr.h"
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcEF.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"

#include <benchmark/benchmark.h>

#include <string>
#include <stdexcept>

using namespace mivo;

namespace {

// A fresh runtime with one automatic processor, its variable set and a
// configuration over that set.
TProc& automaticProcessor(TVarSet*& set, TTune*& tune)
{
    resetRuntime();
    if (const std::string notice = LoadParamTables(MIVO_SOURCE_DIR "/data/settings/"); !notice.empty())
        throw std::runtime_error(notice);
    runtime().pause = [](int) {};
    runtime().seedRandom(1);
    TApp& app = AppAt(AddApp());
    app.ForceActive();
    TProc& proc = app.AddNewProcessor();
    proc.ForceActive();
    proc.controlmode = 1;
    set = static_cast<TVarSet*>(proc.AddRegisteredComponent(ctVarSet));
    set->ForceActive();
    tune = static_cast<TTune*>(proc.AddRegisteredComponent(ctTune));
    tune->ForceActive();
    tune->AssociatedVSOrder = set->Order;
    return proc;
}

// Solves of the plant from its start, with the model passes per solve.
template <class P>
void solveFromStart(benchmark::State& state, P& plant)
{
    std::uint64_t passes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        plant.start();
        const std::uint64_t before = solven::ModelPassCount();
        state.ResumeTiming();
        plant.proc->RunSolver();
        passes += solven::ModelPassCount() - before + 1; // and the pass of the cycle itself
    }
    state.counters["model_passes"] =
        benchmark::Counter(static_cast<double>(passes) / static_cast<double>(state.iterations()));
}

struct Plant {
    TProc* proc = nullptr;
    TTune* tune = nullptr;
    int mvs = 0;

    // exprShare: one cell in that many is an expression cell of the same gain.
    Plant(int inputs, int outputs, int levels, int exprShare = 0) : mvs(inputs)
    {
        TVarSet* set = nullptr;
        proc = &automaticProcessor(set, tune);
        for (int n = 0; n < inputs + outputs; ++n) {
            auto& v = static_cast<TVar&>(*proc->AddRegisteredComponent(ctVar));
            const bool input = n < inputs;
            v.SetAttr("role", input ? "MV" : "CV");
            v.SetName((input ? "MV" : "CV") + std::to_string(n));
            v.ForceActive();
            v.ReinitPending = false;
            v.validll = -1e6;
            v.validhl = 1e6;
            const int p = input ? ++tune->HVN : ++tune->VVN;
            (input ? tune->HVID : tune->VVID)[p] = n;
            (input ? tune->HVOrder : tune->VVOrder)[p] = v.Order;
            if (input) {
                tune->CreateInputRecords(p);
                v.limitmin = v.controll = v.controlmin = 0;
                v.limitmax = v.controlh = v.controlmax = 100;
                v.optimizationdirect = 0;
                v.priority = levels > 1 ? 1 + p % 2 : 1;
            } else {
                // A third each of MIN, LIM and SV outputs.
                v.limitmin = v.controll = v.controlmin = -1000;
                v.limitmax = v.controlh = v.controlmax = 1000;
                v.optimizationdirect = p % 3 == 0 ? 1 : (p % 3 == 1 ? 3 : 4);
                v.prioritycv = levels > 1 ? 1 + p % levels : 1;
                v.penalty = 10;
            }
        }
        for (int i = 1; i <= tune->HVN; ++i)
            for (int j = 1; j <= tune->VVN; ++j) {
                tune->CreateCell(i, j);
                tune->Ctrl[i][j] = 1;
                TETF& c = *tune->Cells[i][j];
                c.inputOrder = tune->HVOrder[i];
                c.OutputOrder = tune->VVOrder[j];
                c.ETFtyp = etfTF;
                c.k = 0.1 * (1 + (i + j) % 7) * ((i * j) % 3 == 0 ? -1.0 : 1.0);
                c.denum = std::to_string(2 + (i * j) % 9) + " 1";
                if (exprShare > 0 && (i * 7 + j * 3) % exprShare == 0) {
                    c.ETFtyp = etfFunction;
                    c.Expr->Source = std::to_string(c.k) + "*(MV" + std::to_string(i - 1) + " - 50)";
                }
            }
        runtime().etfInitMode = 1;
        tune->Prepare();
        runtime().etfInitMode = 0;
        tune->ResetOutputs();
        start();
        proc->CalcModel();
        // Setpoints a little off the starting point, limits around it.
        for (int j = 1; j <= tune->VVN; ++j) {
            TVar& v = proc->VarAt(tune->VVID[j]);
            v.sv = v.ssvalue + 1.0;
            v.controll = v.controlmin = v.ssvalue - 50;
            v.controlh = v.controlmax = v.ssvalue + 50;
        }
    }
    ~Plant() { resetRuntime(); }

    void start()
    {
        for (int i = 0; i < mvs; ++i) {
            TVar& v = proc->VarAt(i);
            v.ssvalue = v.calcvalue = v.corrvalue = 50;
        }
    }
};

void BM_AutomaticSolve(benchmark::State& state)
{
    Plant plant(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    solveFromStart(state, plant);
}
BENCHMARK(BM_AutomaticSolve)
    ->Args({2, 2, 1})
    ->Args({2, 2, 3})
    ->Args({10, 15, 1})
    ->Args({10, 15, 3})
    ->Args({20, 30, 1})
    ->Args({20, 30, 3})
    ->Args({50, 50, 1})
    ->Args({50, 50, 3})
    ->Args({100, 100, 1})
    ->Args({100, 100, 3})
    ->Unit(benchmark::kMillisecond);

// The same solves with one cell in ten an expression cell (fourth argument
// 10) next to the same configurations without (0).
void BM_AutomaticSolveExpressions(benchmark::State& state)
{
    Plant plant(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 1,
                static_cast<int>(state.range(2)));
    solveFromStart(state, plant);
}
BENCHMARK(BM_AutomaticSolveExpressions)
    ->Args({20, 30, 0})
    ->Args({20, 30, 10})
    ->Args({100, 100, 0})
    ->Args({100, 100, 10})
    ->Unit(benchmark::kMillisecond);

// One steady-state pass, with and without expression cells.
void BM_SteadyStatePass(benchmark::State& state)
{
    Plant plant(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 1,
                static_cast<int>(state.range(2)));
    for (auto _ : state)
        plant.tune->CalcSteadyState();
}
BENCHMARK(BM_SteadyStatePass)
    ->Args({20, 30, 0})
    ->Args({20, 30, 10})
    ->Args({100, 100, 0})
    ->Args({100, 100, 10})
    ->Unit(benchmark::kMicrosecond);

// One model pass alone, for scale.
void BM_ModelPass(benchmark::State& state)
{
    Plant plant(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), 1);
    for (auto _ : state)
        plant.proc->CalcModel();
}
BENCHMARK(BM_ModelPass)->Args({2, 2})->Args({20, 30})->Args({100, 100})->Unit(benchmark::kMicrosecond);

// The linear-program candidate alone: one lexicographic program over the
// processor's one subsystem, from the starting point.
void BM_LinearProgram(benchmark::State& state)
{
    Plant plant(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)), static_cast<int>(state.range(2)));
    solven::TSteadyState& st = solven::SteadyState();
    for (auto _ : state) {
        state.PauseTiming();
        plant.start();
        plant.proc->CalcModel();
        st.Proc = plant.proc;
        st.BuildSteadyStateProblem();
        st.SplitSubsystems();
        st.SelectSubsystem(1);
        st.BuildCandidateLists();
        state.ResumeTiming();
        if (!st.SolveLinearProgram())
            state.SkipWithError("no program solved");
    }
}
BENCHMARK(BM_LinearProgram)
    ->Args({2, 2, 1})
    ->Args({10, 15, 3})
    ->Args({20, 30, 1})
    ->Args({20, 30, 3})
    ->Args({50, 50, 3})
    ->Args({100, 100, 1})
    ->Args({100, 100, 3})
    ->Unit(benchmark::kMillisecond);

// A processor of a plant's size laid out as the demo's column: MVs and DVs
// into CVs held within limits at one priority, through one configuration of
// first- and second-order lags with dead times (the DV cells fixed); linear
// formulas of two CVs each into user variables, and user variables alone.
// The CVs' bands are centred where the first `moved` MVs (the first in the
// plan order) take other values, so the MV plans find the first plan that
// serves every CV at plan 2^moved - 1: early for a few, never before the
// last for all of them.
struct ScalePlant {
    TProc* proc = nullptr;

    ScalePlant(int mvCount, int dvCount, int cvCount, int uvCount, int moved)
    {
        TVarSet* set = nullptr;
        TTune* tune = nullptr;
        proc = &automaticProcessor(set, tune);
        auto add = [&](TVarRole role, const std::string& name) -> TVar& {
            auto& v = static_cast<TVar&>(*proc->AddRegisteredComponent(ctVar));
            v.SetAttr("role", VarRoleText(role));
            v.SetName(name);
            v.ForceActive();
            v.ReinitPending = false;
            v.validll = -1e6;
            v.validhl = 1e6;
            v.optimizationdirect = 3;
            v.penalty = 10;
            v.limited = true;
            return v;
        };
        for (int n = 0; n < mvCount + dvCount; ++n) {
            const bool mv = n < mvCount;
            TVar& v = add(mv ? vrMV : vrDV, (mv ? "FIC" : "FI") + std::to_string(100 + n));
            const int p = ++tune->HVN;
            tune->HVID[p] = n;
            tune->HVOrder[p] = v.Order;
            tune->CreateInputRecords(p);
            v.limitmin = v.controll = v.controlmin = 0;
            v.limitmax = v.controlh = v.controlmax = 100;
        }
        for (int n = 0; n < cvCount; ++n) {
            TVar& v = add(vrCV, "TI" + std::to_string(300 + n));
            const int p = ++tune->VVN;
            tune->VVID[p] = mvCount + dvCount + n;
            tune->VVOrder[p] = v.Order;
        }
        // Gains of either sign, none alike: a small generator of its own.
        std::uint32_t seed = 12345;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return static_cast<double>(seed >> 8) / 16777216.0;
        };
        for (int i = 1; i <= tune->HVN; ++i)
            for (int j = 1; j <= tune->VVN; ++j) {
                tune->CreateCell(i, j);
                tune->Ctrl[i][j] = i <= mvCount ? 1 : 2;
                TETF& c = *tune->Cells[i][j];
                c.inputOrder = tune->HVOrder[i];
                c.OutputOrder = tune->VVOrder[j];
                c.ETFtyp = etfTF;
                c.k = (next() < 0.3 ? -1.0 : 1.0) * (0.05 + 0.45 * next());
                const int t1 = 10 + (i * 7 + j * 13) % 50;
                const int t2 = 5 + (i * 3 + j * 5) % 20;
                c.denum = (i + j) % 2 == 0 ? std::to_string(t1) + " 1"
                                           : std::to_string(t1 * t2) + " " + std::to_string(t1 + t2) + " 1";
                c.timeDelay = (i + 2 * j) % 6;
            }
        for (int n = 0; n < uvCount; ++n) {
            TVar& v = add(vrUV, "UV" + std::to_string(n));
            v.optimizationdirect = 0;
            v.limited = false;
            if (2 * n + 1 >= cvCount)
                continue;
            auto& ef = static_cast<TEF&>(*proc->AddRegisteredComponent(ctEF));
            ef.ForceActive();
            ef.EFtyp = 1;
            ef.pvnum = 2;
            ef.pvorder[1] = proc->VarAt(mvCount + dvCount + 2 * n).Order;
            ef.pvorder[2] = proc->VarAt(mvCount + dvCount + 2 * n + 1).Order;
            ef.k[1] = 0.5;
            ef.k[2] = 0.5;
            ef.outputorder = v.Order;
            ef.Prepare();
        }
        for (int n = 0; n < mvCount + dvCount + cvCount; ++n)
            set->AddMember(n);
        set->Prepare();
        runtime().etfInitMode = 1;
        tune->Prepare();
        runtime().etfInitMode = 0;
        start();
        tune->ResetOutputs();
        // Bands of 4 (soft deltas 0.4) around the CVs where the moved MVs
        // put them.
        for (int i = 0; i < moved; ++i)
            proc->VarAt(i).ssvalue = 50 + 30 * (next() - 0.5);
        proc->CalcModel();
        for (int j = 1; j <= tune->VVN; ++j) {
            TVar& v = proc->VarAt(tune->VVID[j]);
            v.limitmin = v.ssvalue - 50;
            v.limitmax = v.ssvalue + 50;
            v.controll = v.controlmin = v.ssvalue - 2;
            v.controlh = v.controlmax = v.ssvalue + 2;
            v.softdeltamin = v.softdeltamax = 0.4;
        }
        start();
        proc->CalcModel();
    }
    ~ScalePlant() { resetRuntime(); }

    void start()
    {
        for (int i = 0; i < proc->GetVarCount(); ++i) {
            TVar& v = proc->VarAt(i);
            if (v.role == vrMV || v.role == vrDV)
                v.ssvalue = v.calcvalue = v.corrvalue = v.initvalue = 50;
        }
    }
};

// One automatic solve of a plant-size processor: arguments MVs, DVs, CVs,
// user variables and MVs moved. The first is one of the ten processors of a
// 10 x 100 application, the second the 30-MV case, whose MV plans never
// serve every CV before the last.
void BM_PlantScaleSolve(benchmark::State& state)
{
    ScalePlant plant(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                     static_cast<int>(state.range(2)), static_cast<int>(state.range(3)),
                     static_cast<int>(state.range(4)));
    solveFromStart(state, plant);
    const solven::TSteadyState& st = solven::SteadyState();
    state.counters["plans"] = benchmark::Counter(static_cast<double>(st.PlansTried));
    state.counters["cut"] = benchmark::Counter(st.PlansCut ? 1.0 : 0.0);
}
BENCHMARK(BM_PlantScaleSolve)
    ->Args({20, 10, 30, 40, 5})
    ->Args({20, 10, 30, 40, 20})
    ->Args({30, 15, 55, 100, 30})
    ->Unit(benchmark::kMillisecond);

} // namespace
