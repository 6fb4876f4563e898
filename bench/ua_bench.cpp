// OPC UA client on loopback: connect, a group of 200 doubles read in one
// call against 200 single reads, and node-opcua's client as the reference.
#include "plant/ua/uaClient.h"
#include "plant/uaTestServer.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using namespace mivo::ua;

namespace {

// Set in main to the started test server before any benchmark runs; every benchmark connects to
// its URL.
mivo::test::UaTestServer* server = nullptr;

// Settings shared by all client benchmarks; each call builds a fresh copy with a 5000 ms timeout.
ClientConfig config()
{
    ClientConfig c;
    c.applicationName = {"ru-RU", "MivoVQT Client"};
    c.timeoutMs = 5000;
    return c;
}

// The 200 nodes that both read benchmarks use: namespace 1, numeric ids 3000 through 3199.
std::vector<ReadValueId> group()
{
    std::vector<ReadValueId> ids;
    for (std::uint32_t k = 0; k < 200; ++k) ids.push_back({NodeId(1, 3000 + k)});
    return ids;
}

// Each pass builds, connects and disconnects its own client, so the time covers the whole session
// setup and teardown.
void BM_Connect(benchmark::State& state)
{
    for (auto _ : state) {
        Client client(config());
        if (client.connect(server->url()) != Status::Good) state.SkipWithError("connect failed");
        client.disconnect();
    }
}
BENCHMARK(BM_Connect)->Unit(benchmark::kMillisecond);

void BM_Read200OneCall(benchmark::State& state)
{
    Client client(config());
    if (client.connect(server->url()) != Status::Good) state.SkipWithError("connect failed");
    const auto ids = group();
    std::vector<DataValue> results;
    for (auto _ : state) {
        // A bad status or a result count other than 200 both mark the run as failed.
        if (client.read(ids, results) != Status::Good || results.size() != 200) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(results.data());
    }
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_Read200OneCall)->Unit(benchmark::kMillisecond);

void BM_Read200SingleCalls(benchmark::State& state)
{
    Client client(config());
    if (client.connect(server->url()) != Status::Good) state.SkipWithError("connect failed");
    const auto ids = group();
    Variant v;
    // Two hundred round trips per pass over the same nodes as the grouped read; only the last
    // value read stays in v.
    for (auto _ : state) {
        for (const auto& id : ids)
            if (client.readValue(id.nodeId, v) != Status::Good) state.SkipWithError("read failed");
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_Read200SingleCalls)->Unit(benchmark::kMillisecond);

} // namespace

// The test server lives on main's stack for the whole run and must start before the benchmarks.
// Afterwards stdout is flushed so the benchmark table comes before the reference client's output,
// and the exit code is 0 only when that client's command succeeds.
int main(int argc, char** argv)
{
    mivo::test::UaTestServer s;
    if (!s.start()) {
        std::fprintf(stderr, "test server: %s\n", s.error().c_str());
        return 1;
    }
    server = &s;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(stdout);
    // The reference: node-opcua's own client, same server, same nodes.
    const std::string cmd = "node " MIVO_SOURCE_DIR "/tools/opcua-server/bench-client.js " + s.url();
    return std::system(cmd.c_str()) == 0 ? 0 : 1;
}
