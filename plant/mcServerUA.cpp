/*
 * Connects one OPC UA client to an endpoint and sorts the processor's links into eight item
 * groups, which the base class's group passes then read and write. Connect sets the session
 * timeout from the processor's period, opens the session with or without a user, refreshes the
 * status and attaches the groups. Attaching empties the groups, hands them the client and fills
 * them from the links and watchdogs whose ServerID matches this server. Disconnect writes the
 * control group a last time before it empties the groups and closes the client.
 */
#include "plant/mcServerUA.h"

#include "core/mcProc.h"
#include "plant/mcLink.h"

#include <algorithm>

namespace mivo {

TUAServer::TUAServer()
{
    SetProtocol(skUA);
    ua::ClientConfig config;
    config.applicationName = {"ru-RU", "MivoVQT Client"};
    Client = std::make_unique<ua::Client>(std::move(config));
    Client->config().setDefault();
    Client->config().timeoutMs = 500;
}

TUAServer::~TUAServer()
{
    if (Connected)
        Disconnect();
    if (Client)
        Client.reset();
    ClearGroups();
}

void TUAServer::SetParams(const std::string& name, const std::string& endpoint)
{
    const bool wasConnected = Connected;
    if (wasConnected)
        Disconnect();
    SetName(name);
    EndpointURL = endpoint;
    if (wasConnected)
        Connect();
}

bool TUAServer::ReadControlGroup() { return OPCGroupControlRead.Read(); }
bool TUAServer::ReadOPCGroup() { return OPCGroupRead.Read(); }
bool TUAServer::ReadWDGroup() { return WDGroupRead.Read(); }
bool TUAServer::ReadWDProcGroup() { return WDProcRead.Read(); }
bool TUAServer::WriteControlGroup() { return OPCGroupControlWrite.Write(); }
bool TUAServer::WriteOPCGroup() { return OPCGroupWrite.Write(); }
bool TUAServer::WriteWDGroup() { return WDGroupWrite.Write(); }
bool TUAServer::WriteWDProcGroup() { return WDProcWrite.Write(); }

bool TUAServer::AttachGroups()
{
    // A reconnection starts from empty groups, so no link is added twice.
    bool ok = ClearGroups();
    // Each group reaches the server through this raw pointer; the client itself stays owned by
    // this object.
    for (TOPCUAGroup* g : groups_)
        g->Client = Client.get();
    // BuildGroups is evaluated first, so it runs even when clearing failed; both must succeed for
    // a true result.
    return BuildGroups() && ok;
}

bool TUAServer::DetachGroups() { return ClearGroups(); }

bool TUAServer::ClearGroups()
{
    for (TOPCUAGroup* g : groups_)
        g->Clear();
    return true;
}

void TUAServer::addLink(TOPCUAGroup& group, TMivoLink& link)
{
    // A link to a component that is gone fails alone; the others still connect.
    if (!link.Proc || !link.Proc->ComponentByOrder(link.ComponentOrder)) {
        link.SetStatus(lsFailed);
        return;
    }
    group.AddVar(&link);
}

bool TUAServer::BuildGroups()
{
    // Without a processor or with no links nothing is added, and the result is still true.
    if (!Proc || Proc->Links.empty())
        return true;
    for (auto& l : Proc->Links) {
        if (l->ServerID != ServerID)
            continue;
        if (l->LinkDir == ldRead)
            addLink(l->ControlLink ? OPCGroupControlRead : OPCGroupRead, *l);
        else if (l->LinkDir == ldWrite)
            addLink(l->ControlLink ? OPCGroupControlWrite : OPCGroupWrite, *l);
    }
    for (auto& wd : Proc->WDLinks) {
        // A watchdog is added only when both of its links point at this server: its value is read
        // and its request mode is written.
        if (wd->ValueLink.ServerID != ServerID || wd->ReqModeLink.ServerID != ServerID)
            continue;
        addLink(WDGroupRead, wd->ValueLink);
        addLink(WDGroupWrite, wd->ReqModeLink);
    }
    if (TWDProc* wd = Proc->WDProc.get();
        wd && wd->IsAliveLink.ServerID == ServerID && wd->HeIsAliveLink.ServerID == ServerID) {
        addLink(WDProcRead, wd->HeIsAliveLink);
        addLink(WDProcWrite, wd->IsAliveLink);
    }
    return true;
}

bool TUAServer::Connect()
{
    DisconnectedOnPurpose = false;
    if (Connected)
        return true;
    if (ServerID == -1 || EndpointURL.empty() || !Client)
        return false;
    // The session outlives a few cycles of the processor, slow ones too.
    const std::int64_t steps = Proc ? std::clamp<std::int64_t>(Proc->procperiodsteps, 1, 100000) : 1;
    Client->config().requestedSessionTimeoutMs =
        static_cast<std::uint32_t>(std::max<std::int64_t>(10000, steps * 5000));
    // An exception from the client counts as a failed connect: Connected stays false and
    // ConnectStatus keeps its earlier value.
    try {
        ConnectStatus = User.empty() ? Client->connect(EndpointURL)
                                     : Client->connectUsername(EndpointURL, User, Password);
    } catch (...) {
        return false;
    }
    if (ConnectStatus != ua::Status::Good)
        return false;
    SetConnected(true);
    // The status is refreshed before the groups are attached, and the connect returns whatever
    // AttachGroups returns.
    UpdateStatus();
    return AttachGroups();
}

bool TUAServer::Disconnect()
{
    DisconnectedOnPurpose = true;
    if (!Connected) {
        // Items of a lost connection go now, while their links still exist.
        ClearGroups();
        return true;
    }
    // The control writes go out while the groups still hold their items; DetachGroups empties them
    // next.
    WriteControlGroup();
    DetachGroups();
    if (Client)
        Client->disconnect();
    SetConnected(false);
    ShowDisconnected();
    return true;
}

bool TUAServer::CanReconnect() { return false; }

void TUAServer::UpdateStatus()
{
    // Without a client the status stays undefined; otherwise any connect status other than Good
    // shows as no connection.
    SetStatus(ssUndefined);
    if (!Client)
        return;
    // A processor that sends nothing for a while keeps its session.
    if (Connected)
        Client->keepAlive();
    const ua::ClientState st = Client->state();
    ChannelState = st.channel;
    SessionState = st.session;
    ConnectStatus = st.connectStatus;
    SetStatus(ConnectStatus == ua::Status::Good ? ssRunning : ssNoConnection);
}

} // namespace mivo
