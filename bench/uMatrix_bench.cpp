/*
 * Times matrix inversion and linear solving on 1-based n x n matrices of size 10 and 100. Each
 * diagonal entry, 2n + i, outweighs the sum of its row's n - 1 sine terms, each at most 1 in size,
 * so every row is strictly diagonally dominant and the matrix is nonsingular.
 */
#include "calc/uMatrix.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

using namespace mivo::uMatrix;

namespace {

std::unique_ptr<matrica> dominant(int n)
{
    auto m = std::make_unique<matrica>();
    m->setSize(n, n);
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
            (*m)(i, j) = i == j ? 2.0 * n + i : std::sin(i * 7.0 + j);
    return m;
}

void BM_MatrixInvert(benchmark::State& state)
{
    const auto src = dominant(static_cast<int>(state.range(0)));
    auto m = std::make_unique<matrica>();
    for (auto _ : state) {
        // MatrixInvert is given only m, so the copy puts the original matrix back before each
        // inversion.
        MatrixAssign(*m, *src);
        MatrixInvert(*m);
        benchmark::DoNotOptimize(m.get());
    }
}
BENCHMARK(BM_MatrixInvert)->Arg(10)->Arg(100);

void BM_SolveWith(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const auto m = dominant(n);
    vector v;
    v.setLength(n);
    for (int k = 1; k <= n; ++k)
        v[k] = k;
    vector x;
    for (auto _ : state) {
        SolveWith(*m, v, x);
        benchmark::DoNotOptimize(x);
    }
}
BENCHMARK(BM_SolveWith)->Arg(10)->Arg(100);

} // namespace
