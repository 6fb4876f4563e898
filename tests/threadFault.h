#pragma once
// Fault injection for our own threads: the k-th thread started from now on
// cannot be created, as when the system has no thread left to give.
#include "core/mcCreate.h"

#include <cerrno>
#include <system_error>

namespace mivo::test {

// calls counts the threads asked for; it must outlive the hook (resetRuntime drops it).
inline void FailThreadStart(int k, int& calls)
{
    calls = 0;
    runtime().threadStarting = [k, &calls] {
        if (++calls == k)
            throw std::system_error(EAGAIN, std::generic_category(), "pthread_create");
    };
}

} // namespace mivo::test
