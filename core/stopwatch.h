#pragma once
// Monotonic stopwatch for the cycle timing.
#include <cstdint>

namespace mivo {

struct TStopWatch {
    std::int64_t Elapsed = 0; // nanoseconds accumulated while running
    bool Running = false;
    std::int64_t StartTime = 0; // monotonic nanoseconds of the last start

    static TStopWatch StartNew();
    void Reset();
    void Start();
    void Stop();
    std::int64_t ElapsedMilliseconds() const { return Elapsed / 1000000; }
};

// The monotonic clock in nanoseconds, through the runtime's injectable clock.
std::int64_t MonotonicNanoseconds();

} // namespace mivo
