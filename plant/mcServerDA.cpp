/*
 * Stands in for an OPC DA server on a platform without a DA transport. It keeps its ProgID, Host
 * and eight item groups so an application can load, edit and save them. Connect leaves it
 * disconnected, and every group pass reports that nothing moved. Read passes mark linked items
 * with the placeholder value "-", while write passes and group building do nothing.
 */
#include "plant/mcServerDA.h"

#include "core/uUtils.h"
#include "plant/mcLink.h"

namespace mivo {

namespace {

// Sets the value of each item that has a link to "-" and reports no move; while a group stays
// empty this changes nothing.
bool readNothing(TOPCDAGroup& group)
{
    for (auto& item : group.Items)
        if (item->Link)
            item->Link->Value.assign(1, '-'); // the plain literal form trips a false -Wrestrict in GCC 12
    return false;
}

} // namespace

TDAServer::TDAServer() { SetProtocol(skDA); }

TDAServer::~TDAServer()
{
    if (Connected)
        Disconnect();
}

// Disconnects first and tries to reconnect afterwards only when the server was connected on entry,
// so the new name, ProgID (cut by CutUtf8 to 255) and host take effect together.
void TDAServer::SetParams(const std::string& name, const std::string& progID, const std::string& host)
{
    const bool wasConnected = Connected;
    if (wasConnected)
        Disconnect();
    SetName(name);
    ProgID = CutUtf8(progID, 255);
    Host = host;
    if (wasConnected)
        Connect();
}

bool TDAServer::ReadControlGroup() { return readNothing(OPCGroupControlRead); }
bool TDAServer::ReadWDGroup() { return readNothing(WDGroupRead); }
bool TDAServer::ReadWDProcGroup() { return readNothing(WDProcRead); }
bool TDAServer::ReadOPCGroup() { return readNothing(OPCGroupRead); }
bool TDAServer::WriteControlGroup() { return false; }
bool TDAServer::WriteWDGroup() { return false; }
bool TDAServer::WriteWDProcGroup() { return false; }
bool TDAServer::WriteOPCGroup() { return false; }
bool TDAServer::AttachGroups() { return false; }
bool TDAServer::DetachGroups() { return true; }
bool TDAServer::BuildGroups() { return false; }

bool TDAServer::ClearGroups()
{
    for (TOPCDAGroup* g : {&OPCGroupControlRead, &OPCGroupControlWrite, &OPCGroupRead, &OPCGroupWrite,
                           &WDGroupRead, &WDGroupWrite, &WDProcRead, &WDProcWrite})
        g->Items.clear();
    return true;
}

// Clears the on-purpose flag as any connect does, yet leaves the server disconnected and reports
// failure.
bool TDAServer::Connect()
{
    DisconnectedOnPurpose = false;
    SetConnected(false);
    return false;
}

bool TDAServer::Disconnect()
{
    DisconnectedOnPurpose = true;
    if (Connected)
        SetConnected(false);
    return true;
}

bool TDAServer::CanReconnect() { return false; }

void TDAServer::UpdateStatus() { Status = ssUndefined; }

} // namespace mivo
