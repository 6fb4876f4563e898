#pragma once
// OPC DA server entry: kept, edited and saved with its application, but this
// platform has no DA transport, so it never connects and moves no values.
#include "plant/mcServer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mivo {

class TMivoLink;

struct TOPCDAVar {
    TMivoLink* Link = nullptr;
    bool Enabled = false;
};

// One of the eight item groups; nothing ever enters it here.
struct TOPCDAGroup {
    TOPCDAGroup(std::string name, std::uint8_t direction) : Name(std::move(name)), Direction(direction) {}
    std::string Name;
    std::uint8_t Direction; // 1 read, 0 write
    std::vector<std::unique_ptr<TOPCDAVar>> Items;
};

class TDAServer : public TOPCServer {
public:
    TDAServer();
    ~TDAServer() override;

    std::string ProgID; // at most 255 bytes
    std::string Host;

    TOPCDAGroup OPCGroupControlRead{"OPCGroupControlRead", 1};
    TOPCDAGroup OPCGroupControlWrite{"OPCGroupControlWrite", 0};
    TOPCDAGroup OPCGroupRead{"OPCGroupRead", 1};
    TOPCDAGroup OPCGroupWrite{"OPCGroupWrite", 0};
    TOPCDAGroup WDGroupRead{"WDGroupRead", 1};
    TOPCDAGroup WDGroupWrite{"WDGroupWrite", 0};
    TOPCDAGroup WDProcRead{"WDProcRead", 1};
    TOPCDAGroup WDProcWrite{"WDProcWrite", 0};

    void SetParams(const std::string& name, const std::string& progID, const std::string& host);

    bool ReadControlGroup() override;
    bool ReadWDGroup() override;
    bool ReadWDProcGroup() override;
    bool ReadOPCGroup() override;
    bool WriteControlGroup() override;
    bool WriteWDGroup() override;
    bool WriteWDProcGroup() override;
    bool WriteOPCGroup() override;
    bool AttachGroups() override;
    bool DetachGroups() override;
    bool BuildGroups() override;
    bool ClearGroups() override;
    bool Connect() override;
    bool Disconnect() override;
    bool CanReconnect() override;
    void UpdateStatus() override;
};

} // namespace mivo
