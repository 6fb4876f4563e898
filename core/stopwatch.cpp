/*
 * Times intervals with the runtime's monotonic clock: Start records a time, Stop adds the open
 * interval to Elapsed, and Reset stops the watch and then zeroes it. Create sets the tick
 * frequency once per run and stores it in the runtime for ElapsedTicks.
 */
#include "core/stopwatch.h"

#include "core/mcCreate.h"
#include "core/mcError.h"

#include <cmath>
#include <time.h>

namespace mivo {

std::int64_t MonotonicNanoseconds()
{
    return static_cast<std::int64_t>(std::llround(runtime().monotonicMs() * 1.0e6));
}

TStopWatch TStopWatch::Create()
{
    std::int64_t& frequency = runtime().stopwatchFrequency;
    if (frequency == 0) {
        // A clock without a nanosecond resolution counts in nanoseconds.
        timespec res{};
        frequency = 1000000000;
        // A resolution of 100 ns gives 10,000,000 ticks per second; a failed call, a zero
        // resolution or a resolution of a second or more keeps the default.
        if (clock_getres(CLOCK_MONOTONIC, &res) == 0 && res.tv_sec == 0 && res.tv_nsec > 0)
            frequency = 1000000000 / res.tv_nsec;
    }
    TStopWatch w;
    w.Reset();
    return w;
}

TStopWatch TStopWatch::StartNew()
{
    TStopWatch w = Create();
    w.Start();
    return w;
}

std::int64_t TStopWatch::ElapsedTicks() const
{
    const std::int64_t frequency = runtime().stopwatchFrequency;
    if (frequency == 0)
        throw EMivoError("The StopWatch is not initialized.");
    // At 10,000,000 ticks per second, 2,500,000 ns of Elapsed is 25,000 ticks.
    return static_cast<std::int64_t>(static_cast<long double>(Elapsed) * frequency / 1.0e9L);
}

void TStopWatch::Reset()
{
    Stop();
    Elapsed = 0;
    StartTime = 0;
}

void TStopWatch::Start()
{
    // A second Start keeps the first start time.
    if (Running)
        return;
    Running = true;
    StartTime = MonotonicNanoseconds();
}

void TStopWatch::Stop()
{
    if (!Running)
        return;
    Running = false;
    // Elapsed grows only here, so while the watch runs it leaves out the open interval.
    Elapsed += MonotonicNanoseconds() - StartTime;
}

} // namespace mivo
