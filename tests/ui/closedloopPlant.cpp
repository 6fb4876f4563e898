#include "ui/closedloopPlant.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mivo::test {

namespace {

constexpr int readyTimeoutMs = 90'000;
constexpr int stepTimeoutMs = 20'000;

std::string makeTempDir()
{
    std::string tmpl = "/tmp/mivo-plant-XXXXXX";
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    return tmpl;
}

} // namespace

DemoPlant::DemoPlant() : dir_(makeTempDir())
{
    // A plant that died must not end the test through a write to its stdin.
    std::signal(SIGPIPE, SIG_IGN);
}

DemoPlant::~DemoPlant()
{
    stop();
    ::unlink((dir_ + "/writes.log").c_str());
    ::unlink((dir_ + "/plant.out").c_str());
    ::unlink((dir_ + "/plant.state").c_str());
    ::rmdir(dir_.c_str());
}

bool DemoPlant::start(std::uint16_t port)
{
    char cwd[4096];
    const std::string pki = std::string(::getcwd(cwd, sizeof cwd) ? cwd : "/tmp") + "/opcua-pki";
    // The first start writes the server's certificate into the shared folder,
    // which other test programs use too.
    int lockFd = ::open((pki + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (lockFd >= 0)
        ::flock(lockFd, LOCK_EX);
    bool ok = false;
    // A free port picked by the plant can be taken before it binds; try again.
    for (int attempt = 0; attempt < 3 && !ok; ++attempt)
        ok = startOnce(port, pki);
    if (lockFd >= 0)
        ::close(lockFd);
    return ok;
}

bool DemoPlant::startOnce(std::uint16_t port, const std::string& pki)
{
    stop();
    error_.clear();
    int ready[2];
    int input[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(input, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return false;
    }
    const std::string script = std::string(MIVO_SOURCE_DIR) + "/tools/demo-plant/plant.js";
    std::vector<std::string> argv = {"node", script, "--step", "--seed", "7", "--port", std::to_string(port),
                                     "--state", dir_ + "/plant.state", "--log", dir_ + "/writes.log", "--pki", pki};
    const std::string out = dir_ + "/plant.out";
    const pid_t pid = ::fork();
    if (pid < 0) {
        error_ = "fork failed";
        return false;
    }
    if (pid == 0) {
        ::dup2(input[0], 0);
        ::dup2(ready[1], 3);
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
    ::close(ready[1]);
    ::close(input[0]);
    pid_ = pid;
    in_ = input[1];
    out_ = ready[0];
    pending_.clear();
    const std::string line = readLine(readyTimeoutMs);
    if (line.compare(0, 5, "PORT ") == 0)
        port_ = static_cast<std::uint16_t>(std::atoi(line.c_str() + 5));
    if (port_ == 0 || (port != 0 && port_ != port)) {
        error_ = line.empty() ? "plant did not come up (see " + out + ")" : "unexpected ready line: " + line;
        stop();
        return false;
    }
    return true;
}

std::string DemoPlant::readLine(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (true) {
        const auto nl = pending_.find('\n');
        if (nl != std::string::npos) {
            std::string line = pending_.substr(0, nl);
            pending_.erase(0, nl + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || out_ < 0)
            return {};
        pollfd p{out_, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0)
            continue;
        char buf[4096];
        const ssize_t n = ::read(out_, buf, sizeof buf);
        if (n <= 0)
            return {};
        pending_.append(buf, static_cast<std::size_t>(n));
    }
}

int DemoPlant::step(int n)
{
    if (pid_ <= 0)
        return -1;
    const std::string command = "step " + std::to_string(n) + "\n";
    if (::write(in_, command.data(), command.size()) != static_cast<ssize_t>(command.size()))
        return -1;
    const std::string line = readLine(stepTimeoutMs);
    return line.compare(0, 8, "STEPPED ") == 0 ? std::atoi(line.c_str() + 8) : -1;
}

std::string DemoPlant::state()
{
    if (pid_ <= 0)
        return {};
    const std::string command = "state\n";
    if (::write(in_, command.data(), command.size()) != static_cast<ssize_t>(command.size()))
        return {};
    const std::string line = readLine(stepTimeoutMs);
    return line.compare(0, 6, "STATE ") == 0 ? line.substr(6) : std::string();
}

void DemoPlant::stop()
{
    if (in_ >= 0)
        ::close(in_);
    if (out_ >= 0)
        ::close(out_);
    in_ = out_ = -1;
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

std::vector<std::string> DemoPlant::writes() const
{
    std::vector<std::string> lines;
    std::ifstream in(dir_ + "/writes.log");
    std::string line;
    while (std::getline(in, line))
        if (!line.empty()) lines.push_back(line);
    return lines;
}

} // namespace mivo::test
