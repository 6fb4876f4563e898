#pragma once
// Shared pieces of the model tests: recording fake servers and a runtime reset.
#include "core/mcCreate.h"
#include "plant/FakeServer.h"
#include "plant/mcServer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mivo::test {

class ModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetRuntime();
        // With alternate set, every second UA server fails to connect.
        previous_ = RegisterServerKind(skUA, [this](TProc&) {
            auto server = std::make_unique<FakeServer>(skUA);
            server->ConnectSucceeds = (uaMade++ % 2) == 0 || !alternate;
            server->SharedLog = &calls;
            return server;
        });
    }
    void TearDown() override
    {
        RegisterServerKind(skUA, std::move(previous_));
        resetRuntime();
    }

    // The write groups the servers ran, in call order.
    std::vector<std::string> writes() const
    {
        std::vector<std::string> out;
        for (const std::string& c : calls)
            if (c.rfind("Write", 0) == 0)
                out.push_back(c);
        return out;
    }

    std::vector<std::string> calls;
    int uaMade = 0;
    bool alternate = false;

private:
    TServerFactory previous_;
};

} // namespace mivo::test
