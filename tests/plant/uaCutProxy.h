#pragma once
// A hostile peer on 127.0.0.1: it passes a connection through to a server
// and, when told to, lets only the first bytes of the server's next answer
// through and then goes silent on that connection, or puts an abort chunk
// in the place of the next answer; or rewrites bytes in every answer.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace mivo::test {

class CutProxy {
public:
    explicit CutProxy(std::uint16_t serverPort);
    ~CutProxy();
    CutProxy(const CutProxy&) = delete;
    CutProxy& operator=(const CutProxy&) = delete;

    std::uint16_t port() const { return port_; }
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }
    // The next bytes from the server pass only up to `bytes`; the rest of
    // that connection's answers never arrive.
    void cutNextAnswer(std::size_t bytes) { cut_.store(static_cast<long>(bytes)); }
    // The next answer (a message chunk) is replaced by an abort chunk with
    // this status code for the same request.
    void abortNextAnswer(std::uint32_t code) { abort_.store(code); }
    // From now on every occurrence of `from` in an answer (a whole message
    // chunk) becomes `to`, of the same length; empty texts stop it.
    void rewriteAnswers(const std::string& from, const std::string& to);

private:
    void run();

    std::uint16_t serverPort_;
    std::uint16_t port_ = 0;
    int listenFd_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<long> cut_{-1};
    std::atomic<long long> abort_{-1};
    std::mutex rewriteMutex_;
    std::string rewriteFrom_;
    std::string rewriteTo_;
    std::thread thread_;
};

} // namespace mivo::test
