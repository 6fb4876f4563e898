#pragma once
// Starts the demo plant of tools/demo-plant on 127.0.0.1 in stepped mode for
// a test, steps it, asks for its state and stops it by its process id. A
// plant started again goes on from where the killed one stood.
#include "nodePeer.h"

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

namespace mivo::test {

class DemoPlant {
public:
    DemoPlant();
    ~DemoPlant();
    DemoPlant(const DemoPlant&) = delete;
    DemoPlant& operator=(const DemoPlant&) = delete;

    // Starts the plant (on the given port, 0: a free one) and waits until it
    // is ready. False when it did not come up; the reason is in error().
    bool start(std::uint16_t port = 0);
    // Advances the plant n seconds of process time; its step count, or -1
    // when it did not answer.
    int step(int n = 1);
    // The plant's present values as one JSON object text; empty on failure.
    std::string state();
    // Kills the process and waits for it.
    void stop();
    // Drops the kept process: the next start begins again from the initial flows.
    void forgetState();
    bool running() const { return peer_.running(); }

    std::uint16_t port() const { return port_; }
    std::string url() const { return "opc.tcp://127.0.0.1:" + std::to_string(port_); }
    // The client writes the plant logged, one JSON line each, oldest first.
    std::vector<std::string> writes() const;
    const std::string& error() const { return error_; }

private:
    bool startOnce(std::uint16_t port, const std::string& pki);
    NodePeer peer_; // commands on its stdin, answers on its fd 3
    std::uint16_t port_ = 0;
    std::string dir_;
    std::string error_;
};

} // namespace mivo::test
