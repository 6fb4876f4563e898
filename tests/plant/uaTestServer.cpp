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

constexpr int readyTimeoutMs = 90'000;

std::string makeTempDir()
{
    std::string tmpl = "/tmp/mivo-ua-XXXXXX";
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
    if (lockFd >= 0)
        ::close(lockFd);
    return ok;
}

bool UaTestServer::startOnce(std::uint16_t port, const std::string& pki)
{
    stop();
    error_.clear();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return false;
    }
    const std::string script = std::string(MIVO_SOURCE_DIR) + "/tools/opcua-server/server.js";
    std::vector<std::string> argv = {"node", script, "--port", std::to_string(port), "--log", dir_ + "/writes.log",
                                     "--pki", pki};
    argv.insert(argv.end(), args_.begin(), args_.end());
    const std::string out = dir_ + "/server.out";

    const pid_t pid = ::fork();
    if (pid < 0) {
        error_ = "fork failed";
        ::close(fds[0]);
        ::close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // Child: the ready line goes to fd 3, everything else to a file.
        ::dup2(fds[1], 3);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (o >= 0) {
            ::dup2(o, 1);
            ::dup2(o, 2);
        }
        std::vector<char*> cargv;
        for (auto& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        ::execvp("node", cargv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    pid_ = pid;

    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(readyTimeoutMs);
    bool ok = false;
    while (true) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            error_ = "server did not announce its port in time";
            break;
        }
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) {
            error_ = "server ended before it was ready (see " + out + ")";
            break;
        }
        line.append(buf, static_cast<std::size_t>(n));
        const auto nl = line.find('\n');
        if (nl != std::string::npos) {
            if (line.compare(0, 5, "PORT ") == 0) {
                port_ = static_cast<std::uint16_t>(std::atoi(line.c_str() + 5));
                ok = port_ != 0;
            }
            if (!ok) error_ = "unexpected ready line: " + line;
            break;
        }
    }
    ::close(fds[0]);
    if (!ok) stop();
    return ok;
}

void UaTestServer::stop()
{
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

void UaTestServer::pause()
{
    if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void UaTestServer::resume()
{
    if (pid_ > 0) ::kill(pid_, SIGCONT);
}

std::vector<std::string> UaTestServer::writes() const
{
    std::vector<std::string> lines;
    std::ifstream in(dir_ + "/writes.log");
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

std::uint16_t unusedLoopbackPort()
{
    std::uint16_t port = 0;
    const int fd = loopbackSocket(port, false);
    ::close(fd);
    return port;
}

SilentListener::SilentListener() { fd_ = loopbackSocket(port_, true); }

SilentListener::~SilentListener()
{
    if (fd_ >= 0) ::close(fd_);
}

} // namespace mivo::test
