#pragma once
// Starts the node-opcua test server of tools/opcua-server on 127.0.0.1 for a
// test, reads the port it announces and stops it by its process id.
#include "nodePeer.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace mivo::test {

class UaTestServer {
public:
    // Extra arguments of server.js, e.g. {"--max-nodes", "50"}.
    explicit UaTestServer(std::vector<std::string> args = {});
    ~UaTestServer();
    UaTestServer(const UaTestServer&) = delete;
    UaTestServer& operator=(const UaTestServer&) = delete;

    // Starts the server (on the given port, 0: a free one) and waits until it
    // is ready. False when it did not come up; the reason is in error().
    bool start(std::uint16_t port = 0);
    // Kills the process and waits for it.
    void stop();
    // Freezes and thaws the process: requests go unanswered meanwhile.
    void pause();
    void resume();
    bool running() const { return peer_.running(); }

    std::uint16_t port() const { return port_; }
    // "opc.tcp://127.0.0.1:<port>"
    std::string url() const;
    // Writes the server logged, one JSON line each, oldest first.
    std::vector<std::string> writes() const;
    const std::string& error() const { return error_; }

    // The user the server knows.
    static const char* userName() { return "operator"; }
    static const char* userPassword() { return "пароль-Ω-123"; }

private:
    bool startOnce(std::uint16_t port, const std::string& pki);
    std::vector<std::string> args_;
    NodePeer peer_;
    std::uint16_t port_ = 0;
    std::string dir_;
    std::string error_;
};

// A loopback port with nothing listening on it.
std::uint16_t unusedLoopbackPort();

// A loopback listener that accepts connections (in its backlog) and never answers.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    std::uint16_t port() const { return port_; }

private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

} // namespace mivo::test
