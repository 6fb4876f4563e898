// One steady-state pass and one cycle of configurations of 5x5, 20x30 and
// 100x100 cells: second-order cells with delays, and with one cell in ten
// (second argument 10) a function of its input.
#include "calc/mcTune.h"
#include "calc/uExpr.h"
#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"

#include <benchmark/benchmark.h>

#include <string>
#include <stdexcept>

using namespace mivo;

namespace {

// One processor holding a set, a tune and inputs + outputs variables, with one cell for each input
// and output pair.
struct Model {
    TProc* proc = nullptr;
    TTune* tune = nullptr;

    // functionShare is the percentage of cells made functions: 10 makes every tenth cell one.
    Model(int inputs, int outputs, int functionShare)
    {
        resetRuntime();
        if (const std::string notice = LoadParamTables(MIVO_SOURCE_DIR "/data/settings/"); !notice.empty())
            throw std::runtime_error(notice);
        TApp& app = AppAt(AddApp());
        app.ForceActive();
        proc = &app.AddNewProcessor();
        proc->ForceActive();
        // A set holds at most 100 members, so the positions are filled in
        // directly, as the application file does.
        auto& set = static_cast<TVarSet&>(*proc->AddRegisteredComponent(ctVarSet));
        set.ForceActive();
        tune = static_cast<TTune*>(proc->AddRegisteredComponent(ctTune));
        tune->ForceActive();
        // The tune is tied to its set through the set's Order.
        tune->AssociatedVSOrder = set.Order;
        for (int n = 0; n < inputs + outputs; ++n) {
            auto& v = static_cast<TVar&>(*proc->AddRegisteredComponent(ctVar));
            const bool input = n < inputs;
            v.SetAttr("role", input ? "MV" : "CV");
            v.SetName((input ? "MV" : "CV") + std::to_string(n));
            v.ForceActive();
            v.ReinitPending = false;
            // Positions are 1-based because the count is incremented before use. With five inputs,
            // MV0 to MV4 take input positions 1 to 5, and CV5 onward take output positions 1
            // onward.
            const int p = input ? ++tune->HVN : ++tune->VVN;
            (input ? tune->HVID : tune->VVID)[p] = n;
            (input ? tune->HVOrder : tune->VVOrder)[p] = v.Order;
            // Input records are created for input positions only.
            if (input)
                tune->CreateInputRecords(p);
        }
        int made = 0;
        for (int i = 1; i <= tune->HVN; ++i)
            for (int j = 1; j <= tune->VVN; ++j) {
                tune->CreateCell(i, j);
                tune->Ctrl[i][j] = 1;
                TETF& c = *tune->Cells[i][j];
                c.inputOrder = tune->HVOrder[i];
                c.OutputOrder = tune->VVOrder[j];
                // Cells are counted in row order: with a share of 10 the cells 0, 10, 20 and so on
                // are functions, three of the 25 cells in the 5x5 case. Each function reads
                // MV(i-1), the name of input i.
                if (functionShare > 0 && made++ % (100 / functionShare) == 0) {
                    c.ETFtyp = etfFunction;
                    c.Expr->Source = "0.5*MV" + std::to_string(i - 1) + " + 1";
                } else {
                    c.ETFtyp = etfTF;
                    // For i=2, j=3: the gain is 0.1*(1+5%7) = 0.6, the denominator "8 1" and the
                    // delay (2+6)%5 = 3.
                    c.k = 0.1 * (1 + (i + j) % 7);
                    c.denum = std::to_string(2 + (i * j) % 9) + " 1";
                    c.timeDelay = (i + 2 * j) % 5;
                }
            }
        // etfInitMode is 1 only for the duration of Prepare.
        runtime().etfInitMode = 1;
        tune->Prepare();
        runtime().etfInitMode = 0;
        tune->ResetOutputs();
        // Input i starts with a steady-state value of 0.5*i.
        for (int i = 1; i <= tune->HVN; ++i)
            proc->VarAt(tune->HVID[i]).ssvalue = 0.5 * i;
    }
    // Resets the runtime so the next Model starts clean.
    ~Model() { resetRuntime(); }
};

void BM_CalcSteadyState(benchmark::State& state)
{
    Model m(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
            static_cast<int>(state.range(2)));
    for (auto _ : state) {
        m.tune->CalcSteadyState();
        // The first output's steady-state value is kept so the pass cannot be optimised away.
        benchmark::DoNotOptimize(m.proc->VarAt(m.tune->VVID[1]).ssvalue);
    }
}
BENCHMARK(BM_CalcSteadyState)->Args({5, 5, 0})->Args({20, 30, 0})->Args({100, 100, 0})->Args({5, 5, 10})->Args({20, 30, 10})->Args({100, 100, 10})->Unit(benchmark::kMicrosecond);

void BM_Calculate(benchmark::State& state)
{
    Model m(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
            static_cast<int>(state.range(2)));
    for (auto _ : state) {
        m.tune->Calculate();
        // The first output's calculated value is kept so the cycle cannot be optimised away.
        benchmark::DoNotOptimize(m.proc->VarAt(m.tune->VVID[1]).calcvalue);
    }
}
BENCHMARK(BM_Calculate)->Args({5, 5, 0})->Args({20, 30, 0})->Args({100, 100, 0})->Args({5, 5, 10})->Args({20, 30, 10})->Args({100, 100, 10})->Unit(benchmark::kMicrosecond);

} // namespace
