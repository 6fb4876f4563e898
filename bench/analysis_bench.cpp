/*
 * Times four numerical routines on fixed inputs: the roots of a tenth-degree polynomial, a
 * frequency-response table of a transfer function, a least-squares fit with a free term over 500
 * rows of 20 columns, and a loop simulation on the default settings. Each input is built before
 * its timed loop, so only the call is measured.
 */
#include "calc/tau2.h"
#include "calc/uapprox.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace mivo;

namespace {

// (s + 1)(s + 2) ... (s + 10)
void BM_RootsDegree10(benchmark::State& state)
{
    // Coefficients run lowest power first: 3628800 is 10! (1·2·…·10) and the final 1 belongs to
    // s^10, so the ten roots sought are -1 through -10.
    const PFVector a{3628800, 10628640, 12753576, 8409500, 3416930, 902055, 157773, 18150, 1320, 55, 1};
    PFComplexVector roots{};
    std::uint8_t count = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(RootsOfPolynomial(a, 10, roots, count));
        benchmark::DoNotOptimize(roots);
    }
    state.counters["roots"] = count;
}
BENCHMARK(BM_RootsDegree10)->Unit(benchmark::kMillisecond);

void BM_FrequencyResponse201(benchmark::State& state)
{
    TransferFunction W;
    W.Num = {1, 0.5};
    W.Den = {1, 4, 6, 4, 1};
    W.NumOrder = 1;
    W.DenOrder = 4;
    W.K = 2;
    W.Tau = 0.3;
    TablAFH table;
    for (auto _ : state) {
        // The table holds 200 entries after its unused entry 0.
        FrequencyResponse(201, 0, table, 0, 0.01, 0.05, W);
        benchmark::DoNotOptimize(table);
    }
    state.counters["points"] = table.Count;
}
BENCHMARK(BM_FrequencyResponse201)->Unit(benchmark::kMicrosecond);

void BM_Regression500x20(benchmark::State& state)
{
    auto X = std::make_unique<TApproxTabl2>();
    auto Y = std::make_unique<TApproxTabl1>();
    // Y is 3 plus the sum of c times column c, with rows and columns counted from 1, so the fit
    // has an exact answer: weight c on column c and a free term of 3.
    for (int r = 1; r <= 500; ++r) {
        double y = 3;
        for (int c = 1; c <= 20; ++c) {
            (*X)[r][c] = std::sin(0.37 * r * c + c);
            y += c * (*X)[r][c];
        }
        (*Y)[r] = y;
    }
    uMatrix::vector K;
    double freeTerm = 0, err = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(LeastSquaresWithFreeTerm(*X, *Y, 500, 20, K, freeTerm, err));
        benchmark::DoNotOptimize(K);
    }
}
BENCHMARK(BM_Regression500x20)->Unit(benchmark::kMillisecond);

void BM_LoopSimulation10001(benchmark::State& state)
{
    SetDefaultASRdata();
    const TASRdata settings = ASRdata();
    const double dt = SimulationTimeStep(settings);
    TablPK Y1, E1, U1, Y2, E2, U2;
    for (auto _ : state) {
        SimulateLoop(settings, dt, Y1, E1, U1, Y2, E2, U2);
        benchmark::DoNotOptimize(Y2);
    }
}
BENCHMARK(BM_LoopSimulation10001)->Unit(benchmark::kMicrosecond);

} // namespace
