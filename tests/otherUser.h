#pragma once
// Tests that need a file this process may not write: root reads and writes
// whatever a file's mode says, so as root they act as user 65534. Root in a
// user namespace that maps no other user (unshare -r, as some CI runners do)
// cannot, and such a test or case is skipped, as a root-only test is
// skipped without root.
#include <sys/wait.h>
#include <unistd.h>

namespace mivo::test {

// The user and group root acts as.
constexpr uid_t OtherUser = 65534;

// Whether this process is root and may act as OtherUser (found once, by a
// child that tries).
inline bool RootActsAsOtherUser()
{
    static const bool can = [] {
        if (::geteuid() != 0)
            return false;
        const pid_t child = ::fork();
        if (child == 0)
            ::_exit(::setgid(OtherUser) == 0 && ::setuid(OtherUser) == 0 ? 0 : 1);
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return can;
}

// Root that cannot act as another user: a file's mode keeps it from nothing.
inline bool RootAlone() { return ::geteuid() == 0 && !RootActsAsOtherUser(); }

} // namespace mivo::test
