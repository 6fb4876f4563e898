// The expression evaluator: the compiled form next to the text scan it
// replaces, on a typical formula and on hostile texts.
#include "calc/uEvaluator.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// A formula as it reaches the evaluator after its variables were substituted.
const char* const kFormula =
    "0.85*12.3456789012345+SQRT(4.25)*(1-0.2)-(-3.5)/2+LIMIT(105.5)*0.01+EXP(0.5)>=7.5";
// The same formula with its variables as slots (#).
const char* const kSlotFormula = "0.85*#+SQRT(#)*(1-0.2)-(-3.5)/2+LIMIT(#)*0.01+EXP(#)>=7.5";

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

// The text scan, as every evaluation ran before the compiled form.
void BM_ScanPrepared(benchmark::State& state)
{
    const std::string prepared = mivo::PrepareExpression(kFormula);
    for (auto _ : state) {
        long double v = 0;
        benchmark::DoNotOptimize(mivo::EvaluateExpressionScan(prepared, v));
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_ScanPrepared);

// Compiled once, evaluated as often: the form formulas and scripts keep.
void BM_CompiledEvaluate(benchmark::State& state)
{
    const mivo::TCompiledExpression compiled(mivo::PrepareExpression(kFormula));
    for (auto _ : state) {
        long double v = 0;
        benchmark::DoNotOptimize(compiled.Evaluate(v));
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_CompiledEvaluate);

void BM_CompiledEvaluateSlots(benchmark::State& state)
{
    std::string text = mivo::PrepareExpression(kSlotFormula);
    std::replace(text.begin(), text.end(), '#', mivo::TCompiledExpression::SlotMark);
    const mivo::TCompiledExpression compiled(text);
    long double slots[] = {12.3456789012345L, 4.25L, 105.5L, 0.5L};
    for (auto _ : state) {
        long double v = 0;
        benchmark::DoNotOptimize(compiled.Evaluate(v, slots));
        benchmark::DoNotOptimize(v);
        slots[0] += 1e-9L;
    }
}
BENCHMARK(BM_CompiledEvaluateSlots);

void BM_Compile(benchmark::State& state)
{
    std::string text = mivo::PrepareExpression(kSlotFormula);
    std::replace(text.begin(), text.end(), '#', mivo::TCompiledExpression::SlotMark);
    for (auto _ : state) {
        const mivo::TCompiledExpression compiled(text);
        benchmark::DoNotOptimize(compiled.Size());
    }
}
BENCHMARK(BM_Compile);

std::string repeat(const std::string& s, std::size_t n)
{
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += s;
    return out;
}

struct Hostile {
    std::string name;
    std::string text;
};

// Hostile texts as found, and the fuzz seeds (among them the slowest inputs
// for the scan the fuzz target kept) repeated to 4 KB.
std::vector<Hostile> hostileTexts(bool scaled)
{
    std::vector<Hostile> out;
    const std::string n20(20, 'N');
    out.push_back({"N20", n20});
    out.push_back({"X<>x20", "3" + repeat("<>", 20)});
    out.push_back({"digits+N20", "(" + std::string(scaled ? 4000 : 40, '7') + ")" + n20});
    if (!scaled)
        return out;
    out.push_back({"N4000", std::string(4000, 'N')});
    out.push_back({"1N1N", repeat("1N", 2000) + "1"});
    out.push_back({"1NN", repeat("1NN", 1360)});
    out.push_back({"(1N(1N", repeat("(1N", 600) + "1" + repeat(")", 600)});
    out.push_back({"2PNPN3", "2" + repeat("PN", 2040) + "3"});
    out.push_back({"SIN(SIN(", repeat("SIN(", 800) + "1" + repeat(")", 800)});
    out.push_back({"1/0N", repeat("1/0N", 1000) + "1"});
    out.push_back({"1+1+", repeat("1+", 2040) + "1"});
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(MIVO_SOURCE_DIR "/tests/fixtures/evaluator", ec)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        text = text.substr(0, text.find('\0'));
        if (text.empty())
            continue;
        std::string big;
        while (big.size() < 4096)
            big += text;
        out.push_back({"seed:" + entry.path().filename().string(), big.substr(0, 4096)});
    }
    return out;
}

// Preparation, compilation and evaluation of a hostile text of about 4 KB.
void BM_HostileCompiled(benchmark::State& state)
{
    const std::vector<Hostile> all = hostileTexts(true);
    if (static_cast<std::size_t>(state.range(0)) >= all.size()) {
        state.SkipWithError("no such text");
        return;
    }
    const Hostile h = all[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(h.name + " " + std::to_string(h.text.size()) + " B");
    for (auto _ : state) {
        long double v = 0;
        benchmark::DoNotOptimize(mivo::EvaluateText(h.text, v));
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_HostileCompiled)->DenseRange(0, 24)->Unit(benchmark::kMicrosecond);

// The text scan on the hostile texts as found (4 KB of digits in the third).
void BM_HostileScan(benchmark::State& state)
{
    const Hostile h = hostileTexts(false)[static_cast<std::size_t>(state.range(0))];
    const std::string text = state.range(1) ? "(" + std::string(4000, '7') + ")" + std::string(20, 'N') : h.text;
    state.SetLabel(h.name + " " + std::to_string(text.size()) + " B");
    const std::string prepared = mivo::PrepareExpression(text);
    for (auto _ : state) {
        long double v = 0;
        benchmark::DoNotOptimize(mivo::EvaluateExpressionScan(prepared, v));
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_HostileScan)->Args({0, 0})->Args({1, 0})->Args({2, 0})->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HostileScan)->Args({2, 1})->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
