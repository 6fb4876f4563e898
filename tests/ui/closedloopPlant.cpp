/*
 * Runs the demo plant script as a child process through NodePeer, in stepped mode with a fixed
 * seed. Its state file, write log and output live in a private temporary folder that the
 * destructor removes. start holds an exclusive lock on the shared certificate folder while it
 * makes up to three launches, each waiting for the ready line to learn the port. step and state
 * send one command line and parse one answer line. They return -1 or empty text when the peer is
 * down, the send fails or the answer lacks its prefix.
 */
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

// Waiting for readiness is given far longer than a single step or state answer.
constexpr int readyTimeoutMs = 90'000;
constexpr int stepTimeoutMs = 20'000;

std::string makeTempDir()
{
    std::string tmpl = "/tmp/mivo-plant-XXXXXX";
    // mkdtemp replaces the six X's in place, so tmpl itself becomes the folder's path.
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
    // Without a readable working directory, the folder falls back under /tmp.
    const std::string pki = std::string(::getcwd(cwd, sizeof cwd) ? cwd : "/tmp") + "/opcua-pki";
    // The first start writes the server's certificate into the shared folder,
    // which other test programs use too.
    int lockFd = ::open((pki + ".lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    // If the lock file cannot be opened, the start goes on without the lock.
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
    error_.clear();
    port_ = 0;
    const std::vector<std::string> args = {std::string(MIVO_SOURCE_DIR) + "/tools/demo-plant/plant.js",
                                           "--step", "--seed", "7", "--port", std::to_string(port),
                                           "--state", dir_ + "/plant.state", "--log", dir_ + "/writes.log",
                                           "--pki", pki};
    const std::string out = dir_ + "/plant.out";
    if (!peer_.start(args, out, error_))
        return false;
    const std::string line = peer_.readLine(readyTimeoutMs);
    port_ = ReadyLinePort(line);
    // Asking for 48500 and reading 48501 fails this attempt; with port 0, any nonzero port passes.
    if (port_ == 0 || (port != 0 && port_ != port)) {
        error_ = line.empty() ? "plant did not come up (see " + out + ")" : "unexpected ready line: " + line;
        peer_.stop();
        return false;
    }
    return true;
}

int DemoPlant::step(int n)
{
    if (!peer_.running() || !peer_.send("step " + std::to_string(n) + "\n"))
        return -1;
    const std::string line = peer_.readLine(stepTimeoutMs);
    // An answer of "STEPPED 12" gives 12; any other line gives -1.
    return line.compare(0, 8, "STEPPED ") == 0 ? std::atoi(line.c_str() + 8) : -1;
}

std::string DemoPlant::state()
{
    if (!peer_.running() || !peer_.send("state\n"))
        return {};
    const std::string line = peer_.readLine(stepTimeoutMs);
    return line.compare(0, 6, "STATE ") == 0 ? line.substr(6) : std::string();
}

void DemoPlant::stop() { peer_.stop(); }

void DemoPlant::forgetState() { ::unlink((dir_ + "/plant.state").c_str()); }

std::vector<std::string> DemoPlant::writes() const { return LogLines(dir_ + "/writes.log"); }

} // namespace mivo::test
