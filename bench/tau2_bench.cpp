/*
 * Times one step of a block2 configured once and one push through a blockT line set up by Init(30,
 * 0); each loop feeds the result back as the next input.
 */
#include "calc/tau2.h"

#include <benchmark/benchmark.h>

using namespace mivo;

namespace {

void BM_Block2Step(benchmark::State& state)
{
    block2 b;
    b.Configure(2, 1, 3, 2, 1.5, 0.7, 0.2, 0, 0, 0, 0);
    double x = 1;
    for (auto _ : state) {
        x = b.Step(x) * 0.5 + 1;
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_Block2Step);

void BM_DelayPush(benchmark::State& state)
{
    blockT line;
    line.Init(30, 0);
    double x = 1;
    for (auto _ : state) {
        x = line.Push(x) + 1;
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_DelayPush);

} // namespace
