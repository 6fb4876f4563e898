/*
 * Benchmarks the expression engine on one fixed model: a freshly reset runtime with one
 * application, one processor, five variables X1..X5 and a single expression over them, compiled
 * once when the Model is built. Each benchmark builds its own Model, so the runtime is reset on
 * entry and again on exit. It then times one operation in its loop: evaluation, linearisation into
 * indices, gains and a constant, or a full recompile of the same source.
 */
#include "calc/uExpr.h"

#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "core/mcVar.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

using namespace mivo;

namespace {

// A processor with X1..X5 and an expression over them, as a formula holds it.
struct Model {
    Model()
    {
        resetRuntime();
        proc = &AppAt(AddApp()).AddNewProcessor();
        for (int i = 1; i <= 5; ++i) {
            auto& v = static_cast<TVar&>(*proc->AddRegisteredComponent(ctVar));
            v.SetName("X" + std::to_string(i));
            // Worked values: X1 gets corrvalue -1.85 and ssvalue 0.5, and X5 gets corrvalue 3.15
            // and ssvalue 2.5.
            v.corrvalue = 1.25 * i - 3.1;
            v.ssvalue = 0.5 * i;
        }
        expr = std::make_unique<TExpression>(proc);
        expr->Source = "X1 = 0.35*X2 + 1.7*X3 - sqrt(abs(X4)) + X5*X5/12.5 + 4.2";
        expr->Recompile();
    }
    ~Model() { resetRuntime(); }
    TProc* proc = nullptr;
    std::unique_ptr<TExpression> expr;
};

void BM_ExpressionEvaluate(benchmark::State& state)
{
    Model m;
    for (auto _ : state)
        benchmark::DoNotOptimize(m.expr->Evaluate());
}
BENCHMARK(BM_ExpressionEvaluate);

void BM_ExpressionLinearise(benchmark::State& state)
{
    Model m;
    std::int32_t count = 0;
    std::vector<std::int32_t> indices;
    std::vector<double> gains;
    double constant = 0;
    for (auto _ : state) {
        m.expr->Linearise(count, indices, gains, constant);
        benchmark::DoNotOptimize(constant);
    }
}
BENCHMARK(BM_ExpressionLinearise);

void BM_ExpressionCompile(benchmark::State& state)
{
    Model m;
    for (auto _ : state)
        m.expr->Recompile();
}
BENCHMARK(BM_ExpressionCompile);

} // namespace
