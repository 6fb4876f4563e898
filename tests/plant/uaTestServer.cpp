/*
 * Runs the test OPC UA server as a child process through a node peer, inside a private temporary
 * folder that holds its write log and console output, and hands out loopback ports for connection
 * tests. start serializes first-time certificate creation with a file lock, then retries
 * startOnce, which launches server.js and takes the port from the first line the server prints.
 * The destructor stops the process before it removes the folder's files.
 */
#include "plant/uaTestServer.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mivo::test {

namespace {

// The wait for the ready line; when it runs out, startOnce reports a timeout and kills the
// process.
constexpr int readyTimeoutMs = 90'000;

std::string makeTempDir()
{
    std::string tmpl = "/tmp/mivo-ua-XXXXXX";
    // mkdtemp replaces the six X in place, so the returned string is the name of the folder it
    // created.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

int loopbackSocket(std::uint16_t& port, bool listening)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind failed");
    if (listening && ::listen(fd, 16) != 0) throw std::runtime_error("listen failed");
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

} // namespace

UaTestServer::UaTestServer(std::vector<std::string> args) : args_(std::move(args)), dir_(makeTempDir()) {}

UaTestServer::~UaTestServer()
{
    // The process is stopped first so it no longer writes the files removed next; rmdir only
    // succeeds once the folder is empty.
    stop();
    ::unlink((dir_ + "/writes.log").c_str());
    ::unlink((dir_ + "/server.out").c_str());
    ::rmdir(dir_.c_str());
}

std::string UaTestServer::url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }

bool UaTestServer::start(std::uint16_t port)
{
    char cwd[4096];
    const std::string pki = std::string(::getcwd(cwd, sizeof cwd) ? cwd : "/tmp") + "/opcua-pki";
    // The first start writes the server's certificate into the shared folder;
    // test programs running side by side must not race on it.
    int lockFd = -1;
    // The lock is taken only while the certificate is still missing; if the lock file cannot be
    // opened, the start goes ahead without a lock.
    if (::access((pki + "/own/own/certs/certificate.pem").c_str(), F_OK) != 0) {
        lockFd = ::open((pki + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
        if (lockFd >= 0)
            ::flock(lockFd, LOCK_EX);
    }
    // A free port picked by the server can be taken by another one before it
    // binds; such a start is tried again.
    bool ok = false;
    for (int attempt = 0; attempt < 3 && !ok; ++attempt)
        ok = startOnce(port, pki);
    // Closing the descriptor releases the flock after every attempt has finished, so a waiting
    // test program then finds the certificate.
    if (lockFd >= 0)
        ::close(lockFd);
    return ok;
}

bool UaTestServer::startOnce(std::uint16_t port, const std::string& pki)
{
    error_.clear();
    port_ = 0;
    std::vector<std::string> args = {std::string(MIVO_SOURCE_DIR) + "/tools/opcua-server/server.js",
                                     "--port", std::to_string(port), "--log", dir_ + "/writes.log", "--pki", pki};
    args.insert(args.end(), args_.begin(), args_.end());
    const std::string out = dir_ + "/server.out";
    // On failure the peer fills error_ with its own reason.
    if (!peer_.start(args, out, error_))
        return false;
    bool timedOut = false;
    const std::string line = peer_.readLine(readyTimeoutMs, &timedOut);
    // ReadyLinePort yields 0 for a line without a port; the branches below tell apart a timeout, a
    // server that ended early (empty line) and an unexpected line.
    port_ = ReadyLinePort(line);
    if (port_ != 0)
        return true;
    if (timedOut)
        error_ = "server did not announce its port in time";
    else if (line.empty())
        error_ = "server ended before it was ready (see " + out + ")";
    else
        error_ = "unexpected ready line: " + line;
    // The failed process is killed so that a retry starts from nothing.
    peer_.stop();
    return false;
}

void UaTestServer::stop() { peer_.stop(); }

void UaTestServer::pause() { peer_.signal(SIGSTOP); }

void UaTestServer::resume() { peer_.signal(SIGCONT); }

std::vector<std::string> UaTestServer::writes() const { return LogLines(dir_ + "/writes.log"); }

// The socket is closed at once, so the port is only likely to stay free; another process can take
// it in between.
std::uint16_t unusedLoopbackPort()
{
    std::uint16_t port = 0;
    const int fd = loopbackSocket(port, false);
    ::close(fd);
    return port;
}

// The socket listens but never accepts, so connects complete in the backlog and no byte ever comes
// back.
SilentListener::SilentListener() { fd_ = loopbackSocket(port_, true); }

SilentListener::~SilentListener()
{
    if (fd_ >= 0) ::close(fd_);
}

} // namespace mivo::test
