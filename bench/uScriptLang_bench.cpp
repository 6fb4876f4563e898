#include "calc/uScriptLang.h"

#include "core/mcCreate.h"

#include <benchmark/benchmark.h>

#include <string>

using namespace mivo;

namespace {

// One run of a script with a loop, a condition and a block call per pass.
void BM_ScriptRun(benchmark::State& state)
{
    resetRuntime();
    TScriptProgram prog;
    prog.Compile({"tf G", "num=[1]", "denum=[10 1]", "k=2", "end", "s=0", "for i=1:100", "if i>50",
                  "y=G(i)", "end", "s=s+y*0.5-sqrt(i)", "end"});
    for (auto _ : state)
        benchmark::DoNotOptimize(prog.Execute());
    state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_ScriptRun);

// The budget a runaway run may use before it is stopped.
void BM_RunawayRun(benchmark::State& state)
{
    resetRuntime();
    TScriptProgram prog;
    prog.Compile({"for i=1:0:2", "n=n+1", "end"});
    for (auto _ : state)
        benchmark::DoNotOptimize(prog.Execute());
}
BENCHMARK(BM_RunawayRun)->Unit(benchmark::kMillisecond);

// Runs without end over statements of every weight: each stops when its work
// budget is spent.
void BM_RunawayHeavy(benchmark::State& state)
{
    std::string comparisons = "x=1";
    for (int i = 0; i < 1300; ++i)
        comparisons += "<>1";
    std::string functions = "x=";
    for (int i = 0; i < 60; ++i)
        functions += "sin(exp(";
    functions += "i";
    for (int i = 0; i < 120; ++i)
        functions += ")";
    std::string powers = "x=2";
    for (int i = 0; i < 500; ++i)
        powers += "^0.5";
    const std::string bodies[] = {comparisons, functions, "x=1700!+fact(1750)", powers, "x=x+sqrt(i)*ln(i+1)"};
    const std::string& body = bodies[static_cast<std::size_t>(state.range(0))];
    state.SetLabel(body.substr(0, 24));
    resetRuntime();
    TScriptProgram prog;
    prog.Compile({"for i=1:0:2", body, "end"});
    for (auto _ : state)
        benchmark::DoNotOptimize(prog.Execute());
}
BENCHMARK(BM_RunawayHeavy)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_Compile(benchmark::State& state)
{
    resetRuntime();
    TScriptProgram prog;
    const std::vector<std::string> source = {"a=1", "b=a*2+sin(a)", "for i=1:10", "for j=1:10",
                                             "if i>j", "c=c+i*j", "end", "end", "end"};
    for (auto _ : state) {
        prog.Compile(source);
        benchmark::DoNotOptimize(prog.Ops.size());
    }
}
BENCHMARK(BM_Compile);

} // namespace
