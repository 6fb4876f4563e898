#include "core/mcCreate.h"

#include "storage/sortgrid.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace mivo {

namespace {
std::unique_ptr<Runtime>& holder()
{
    static std::unique_ptr<Runtime> rt = std::make_unique<Runtime>();
    return rt;
}
} // namespace

TDateTime systemNow()
{
    using namespace std::chrono;
    const auto t = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(t);
    std::tm local{};
    localtime_r(&secs, &local);
    const double ms = static_cast<double>(duration_cast<milliseconds>(t.time_since_epoch()).count() % 1000);
    // Unix epoch 1970-01-01 is day 25569 of the TDateTime scale.
    const double localSecs = static_cast<double>(secs) + static_cast<double>(local.tm_gmtoff);
    return 25569.0 + (localSecs + ms / 1000.0) / 86400.0;
}

double systemMonotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1.0e6;
}

Runtime::Runtime()
{
    now = systemNow;
    monotonicMs = systemMonotonicMs;
    pause = [](int ms) {
        if (ms > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    };
    seedRandom(0);
    for (auto* t : {&VarAttrTable, &VSAttrTable, &ProcAttrTable, &EFAttrTable, &RSAttrTable}) {
        *t = std::make_unique<TAttrEditor>();
        (*t)->Init();
    }
}

Runtime::~Runtime() = default;

void Runtime::seedRandom(std::uint64_t seed)
{
    rng_.seed(seed);
    random = [this] { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); };
}

Runtime& runtime() { return *holder(); }

void resetRuntime()
{
    holder() = std::make_unique<Runtime>();
}

} // namespace mivo
