#include "core/stopwatch.h"

#include "core/mcCreate.h"

#include <cmath>

namespace mivo {

std::int64_t MonotonicNanoseconds()
{
    return static_cast<std::int64_t>(std::llround(runtime().monotonicMs() * 1.0e6));
}

TStopWatch TStopWatch::StartNew()
{
    TStopWatch w;
    w.Start();
    return w;
}

void TStopWatch::Reset()
{
    Stop();
    Elapsed = 0;
    StartTime = 0;
}

void TStopWatch::Start()
{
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
    Elapsed += MonotonicNanoseconds() - StartTime;
}

} // namespace mivo
