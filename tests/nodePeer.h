#pragma once
// A node.js peer of a test (an OPC UA server of tools/): its output goes to a
// file, its answer lines come on its fd 3, its stdin is a pipe the test can
// write to; stop() kills it and waits for it.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace mivo::test {

class NodePeer {
public:
    NodePeer() = default;
    ~NodePeer() { stop(); }
    NodePeer(const NodePeer&) = delete;
    NodePeer& operator=(const NodePeer&) = delete;

    // Runs "node" with args; false with the reason in error.
    bool start(const std::vector<std::string>& args, const std::string& outFile, std::string& error)
    {
        stop();
        int answers[2];
        int input[2];
        if (::pipe2(answers, O_CLOEXEC) != 0)
            return error = "pipe failed", false;
        if (::pipe2(input, O_CLOEXEC) != 0) {
            ::close(answers[0]);
            ::close(answers[1]);
            return error = "pipe failed", false;
        }
        std::vector<std::string> argv = {"node"};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = ::fork();
        if (pid < 0) {
            for (int fd : {answers[0], answers[1], input[0], input[1]})
                ::close(fd);
            return error = "fork failed", false;
        }
        if (pid == 0) {
            ::dup2(input[0], 0);
            ::dup2(answers[1], 3);
            const int o = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (o >= 0) {
                ::dup2(o, 1);
                ::dup2(o, 2);
            }
            std::vector<char*> cargv;
            for (auto& a : argv)
                cargv.push_back(a.data());
            cargv.push_back(nullptr);
            ::execvp("node", cargv.data());
            ::_exit(127);
        }
        ::close(answers[1]);
        ::close(input[0]);
        pid_ = pid;
        in_ = input[1];
        out_ = answers[0];
        pending_.clear();
        return true;
    }

    // The next answer line without its end; empty when none came within the
    // time (timedOut set) or the peer closed its end.
    std::string readLine(int timeoutMs, bool* timedOut = nullptr)
    {
        if (timedOut)
            *timedOut = false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (true) {
            const auto nl = pending_.find('\n');
            if (nl != std::string::npos) {
                std::string line = pending_.substr(0, nl);
                pending_.erase(0, nl + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0 || out_ < 0) {
                if (timedOut)
                    *timedOut = out_ >= 0;
                return {};
            }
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

    // Writes a command line to the peer's stdin.
    bool send(const std::string& line)
    {
        return in_ >= 0 && ::write(in_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    }

    void signal(int sig)
    {
        if (pid_ > 0)
            ::kill(pid_, sig);
    }

    void stop()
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

    bool running() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string pending_;
};

// The port of a ready line "PORT <n>"; 0 for any other line.
inline std::uint16_t ReadyLinePort(const std::string& line)
{
    return line.compare(0, 5, "PORT ") == 0 ? static_cast<std::uint16_t>(std::atoi(line.c_str() + 5)) : 0;
}

// The non-empty lines of a peer's log file, oldest first.
inline std::vector<std::string> LogLines(const std::string& path)
{
    std::vector<std::string> lines;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line))
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

} // namespace mivo::test
