#pragma once
// For the benches of the desktop: the process's memory as /proc/self/status
// tells it, and a main that runs the benchmarks under the program's
// application object, offscreen unless a platform is set.
#include "ui/MivoApplication.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace mivo::bench {

// A line of /proc/self/status in MB ("RssAnon", "RssFile"); -1 when missing.
inline double statusMB(const std::string& key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::atof(line.c_str() + key.size() + 1) / 1024.0;
    return -1;
}

inline int runOffscreen(int argc, char** argv)
{
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    TMivoApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

} // namespace mivo::bench
