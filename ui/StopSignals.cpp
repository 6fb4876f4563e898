/*
 * Turns SIGTERM, SIGINT and SIGHUP into a quit of the Qt event loop through a self-pipe. The
 * handler only writes the signal number as one byte to a nonblocking pipe; a notifier on the read
 * end wakes in the event loop, keeps the first number and calls QCoreApplication::exit(0). The
 * destructor gives back default handling to the signals that still point at this handler, then
 * closes the pipe.
 */
#include "ui/StopSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

namespace mivo {

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The pipe is at file scope because the handler can reach only global state, so one instance works
// at a time.
int pipeFds[2] = {-1, -1};

extern "C" void onStopSignal(int signal)
{
    // errno is saved and restored because write may change it under the interrupted code.
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // Full or closed: a stop is already on its way.
    [[maybe_unused]] const ssize_t n = ::write(pipeFds[1], &number, 1);
    errno = saved;
}

} // namespace

TStopSignals::TStopSignals()
{
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    notifier_ = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] {
        unsigned char number = 0;
        // All queued bytes are drained; only the first signal's number is kept in received_.
        while (::read(pipeFds[0], &number, 1) == 1)
            if (received_ == 0)
                received_ = number;
        QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART makes system calls interrupted by the signal resume instead of failing.
    action.sa_flags = SA_RESTART;
    // A signal ignored from the start (nohup) stays ignored.
    for (int s : kStopSignals) {
        struct sigaction was = {};
        if (::sigaction(s, nullptr, &was) == 0 && was.sa_handler != SIG_IGN)
            ::sigaction(s, &action, nullptr);
    }
}

TStopSignals::~TStopSignals()
{
    // Without a pipe the constructor installed nothing, so there is nothing to undo.
    if (pipeFds[0] < 0)
        return;
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int s : kStopSignals) {
        struct sigaction now = {};
        if (::sigaction(s, nullptr, &now) == 0 && now.sa_handler == onStopSignal)
            ::sigaction(s, &action, nullptr);
    }
    notifier_.reset();
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

} // namespace mivo
