#include "calc/uEvaluator.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// A formula as it reaches the evaluator after its variables were substituted.
const char* const kFormula =
    "0.85*12.3456789012345+SQRT(4.25)*(1-0.2)-(-3.5)/2+LIMIT(105.5)*0.01+EXP(0.5)>=7.5";

void BM_EvaluatePrepared(benchmark::State& state)
{
    const std::string prepared = mivo::PrepareExpression(kFormula);
    for (auto _ : state) {
        long double v = 0;
        benchmark::DoNotOptimize(mivo::EvaluateExpression(prepared, v));
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_EvaluatePrepared);

void BM_PrepareAndEvaluate(benchmark::State& state)
{
    for (auto _ : state) {
        long double v = 0;
        benchmark::DoNotOptimize(mivo::EvaluateText(kFormula, v));
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_PrepareAndEvaluate);

} // namespace
