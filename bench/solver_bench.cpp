// One automatic solve of a processor (optimiser and the model pass after it)
// for configurations of MV x CV = 2x2 up to 100x100 first-order cells, with
// every priority at one level (third argument 1) or spread over three.
// Reports the model passes per solve next to the time. The linear-program
// candidate is also timed alone.
#include "calc/mcSolven.h"
#include "calc/mcTune.h"
#include "calc/uExpr.h"
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace mivo;

namespace {

struct Plant {
    TProc* proc = nullptr;
    TTune* tune = nullptr;
    int mvs = 0;

    // exprShare: one cell in that many is an expression cell of the same gain.
    Plant(int inputs, int outputs, int levels, int exprShare = 0) : mvs(inputs)
    {
        resetRuntime();
        LoadParamTables(MIVO_SOURCE_DIR "/data/settings/");
        runtime().pause = [](int) {};
        runtime().seedRandom(1);
        TApp& app = AppAt(AddApp());
        app.ForceActive();
        proc = &app.AddNewProcessor();
        proc->ForceActive();
        proc->controlmode = 1;
        auto& set = static_cast<TVarSet&>(*proc->AddRegisteredComponent(ctVarSet));
        set.ForceActive();
        tune = static_cast<TTune*>(proc->AddRegisteredComponent(ctTune));
        tune->ForceActive();
        tune->AssociatedVSOrder = set.Order;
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
    std::uint64_t passes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        plant.start();
        const std::uint64_t before = solven::ModelPassCount();
        state.ResumeTiming();
        plant.proc->RunSolver();
        passes += solven::ModelPassCount() - before + 1;
    }
    state.counters["model_passes"] =
        benchmark::Counter(static_cast<double>(passes) / static_cast<double>(state.iterations()));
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

} // namespace
