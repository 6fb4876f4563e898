#pragma once
// Monotonic stopwatch for the cycle timing.
#include <cstdint>

namespace mivo {

struct TStopWatch {
    std::int64_t Elapsed = 0; // nanoseconds accumulated while running
    bool Running = false;
    std::int64_t StartTime = 0; // monotonic nanoseconds of the last start

    // Asks the clock's resolution once per run, then a reset watch.
    static TStopWatch Create();
    static TStopWatch StartNew();
    void Reset();
    void Start();
    void Stop();
    std::int64_t ElapsedMilliseconds() const { return Elapsed / 1000000; }
    // Elapsed in ticks of the clock's resolution; raises "The StopWatch is
    // not initialized." before any watch was created.
    std::int64_t ElapsedTicks() const;
};

// The monotonic clock in nanoseconds, through the runtime's injectable clock.
std::int64_t MonotonicNanoseconds();

} // namespace mivo
