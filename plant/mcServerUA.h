#pragma once
// OPC UA server connection: one client and eight item groups, one per link
// group. On connection the processor's links and watchdogs are sorted into
// the groups; the cycle then reads and writes them through the base.
#include "plant/mcServer.h"
#include "plant/uOPCUA.h"

#include <memory>
#include <string>

namespace mivo {

class TUAServer : public TOPCServer {
public:
    TUAServer();
    ~TUAServer() override;

    std::unique_ptr<ua::Client> Client;
    std::string EndpointURL; // file key "ServerAddress"
    std::string User;
    std::string Password;
    // The client's channel and session states at the last status query.
    ua::ChannelState ChannelState = ua::ChannelState::Closed;
    ua::SessionState SessionState = ua::SessionState::Closed;
    ua::StatusCode ConnectStatus = ua::Status::BadServerNotConnected;

    TOPCUAGroup OPCGroupControlRead{"OPCGroupControlRead", 1};
    TOPCUAGroup OPCGroupControlWrite{"OPCGroupControlWrite", 0};
    TOPCUAGroup OPCGroupRead{"OPCGroupRead", 1};
    TOPCUAGroup OPCGroupWrite{"OPCGroupWrite", 0};
    TOPCUAGroup WDGroupRead{"WDGroupRead", 1};
    TOPCUAGroup WDGroupWrite{"WDGroupWrite", 0};
    TOPCUAGroup WDProcRead{"WDProcRead", 1};
    TOPCUAGroup WDProcWrite{"WDProcWrite", 0};

    // Reconnects a connected server with the new settings.
    void SetParams(const std::string& name, const std::string& endpoint);

    std::string GetEndpoint() const override { return EndpointURL; }
    void SetEndpoint(const std::string& text) override { EndpointURL = text; }

    bool ReadControlGroup() override;
    bool ReadWDGroup() override;
    bool ReadWDProcGroup() override;
    bool ReadOPCGroup() override;
    bool WriteControlGroup() override;
    bool WriteWDGroup() override;
    bool WriteWDProcGroup() override;
    bool WriteOPCGroup() override;
    // Empties the groups, gives them the client and builds them again.
    bool AttachGroups() override;
    bool DetachGroups() override;
    bool BuildGroups() override;
    bool ClearGroups() override;
    bool Connect() override;
    // A connected server writes its control group once more, empties its
    // groups and closes the connection. A server whose connection was lost
    // only empties its groups.
    bool Disconnect() override;
    bool CanReconnect() override;
    void UpdateStatus() override;

private:
    TOPCUAGroup* groups_[8] = {&OPCGroupControlRead, &OPCGroupControlWrite, &OPCGroupRead, &OPCGroupWrite,
                               &WDGroupRead,         &WDGroupWrite,         &WDProcRead,   &WDProcWrite};
    void addLink(TOPCUAGroup& group, TMivoLink& link);
};

} // namespace mivo
