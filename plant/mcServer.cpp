/*
 * Gives the server base its settings, connection bookkeeping, date and time conversion, the read
 * and write passes over its link groups, and a registry that creates servers by protocol.
 * ReadGroups and WriteGroups hand four group methods to runGroups, which needs a usable
 * connection, tries Reconnect when the status is not running, and fails the server's working links
 * when it gives up. markLinks finds those links through the processor's per-server table when
 * there is one, else by scanning every link list.
 */
#include "plant/mcServer.h"

#include "core/mcComponent.h"
#include "core/mcProc.h"
#include "core/uUtils.h"
#include "plant/mcLink.h"
#include "plant/mcServerDA.h"
#include "plant/mcServerUA.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <vector>

namespace mivo {

bool SeparatorOf(const std::string& text, char& c)
{
    // An empty text or one starting with a byte of 0x80 or above gives false, c unchanged; "; "
    // gives ';'.
    if (text.empty() || static_cast<unsigned char>(text[0]) >= 0x80)
        return false;
    c = text[0];
    return true;
}

std::string ServerStatusText(std::uint8_t code)
{
    // Codes 0 to 8, the range SetStatus accepts; any other code gives an empty text.
    switch (code) {
    case 0: return "Статус не определен";
    case 1: return "Работает";
    case 2: return "Вышел из строя";
    case 3: return "Не сконфигурирован";
    case 4: return "Приостановлен";
    case 5: return "Тестирование";
    case 6: return "Ошибка COM";
    case 7: return "Нет соединения";
    case 8: return "Сервер не отвечает";
    default: return {};
    }
}

// ---- TOPCServer ----

TOPCServer::TOPCServer() = default;
TOPCServer::~TOPCServer() = default;

void TOPCServer::SetProtocol(std::uint8_t value)
{
    // Values outside 1 to 4 leave the protocol as it was.
    if (value >= 1 && value <= 4)
        Protocol = value;
}

void TOPCServer::SetStatus(std::uint8_t value)
{
    if (value <= 8)
        Status = value;
}

void TOPCServer::SetConnected(bool value)
{
    // Disconnect() would find the flag already clear and do nothing; not
    // calling it keeps a lost connection from writing to the plant.
    Connected = value;
    if (value)
        FailCount = 0;
}

void TOPCServer::SetFailCount(std::uint8_t value)
{
    // One failure is the limit: automatic reconnection ends there.
    if (value >= 1)
        AutoReconnect = false;
    // The count is always stored as 0; since Reconnect passes FailCount + 1, one failed attempt
    // turns AutoReconnect off.
    FailCount = 0;
}

void TOPCServer::SetName(const std::string& text)
{
    // A connected server is reconnected around the change so the connection uses the new name.
    if (Connected) {
        Disconnect();
        Name = CutUtf8(text, 255);
        Connect();
    } else {
        Name = CutUtf8(text, 255);
    }
}

std::string TOPCServer::GetDateFormat() const { return Formats.LongDateFormat; }

void TOPCServer::SetDateFormat(const std::string& pattern)
{
    Formats.ShortDateFormat = pattern;
    Formats.LongDateFormat = pattern;
}

std::string TOPCServer::GetTimeFormat() const { return Formats.LongTimeFormat; }

void TOPCServer::SetTimeFormat(const std::string& pattern)
{
    Formats.ShortTimeFormat = pattern;
    Formats.LongTimeFormat = pattern;
}

char TOPCServer::GetDateSeparator() const { return Formats.DateSeparator; }
void TOPCServer::SetDateSeparator(char c) { Formats.DateSeparator = c; }
char TOPCServer::GetTimeSeparator() const { return Formats.TimeSeparator; }
void TOPCServer::SetTimeSeparator(char c) { Formats.TimeSeparator = c; }
char TOPCServer::GetDecSeparator() const { return Formats.DecimalSeparator; }
void TOPCServer::SetDecSeparator(char c) { Formats.DecimalSeparator = c; }
char TOPCServer::GetThousandSeparator() const { return Formats.ThousandSeparator; }
void TOPCServer::SetThousandSeparator(char c) { Formats.ThousandSeparator = c; }

void TOPCServer::SetFormats(const std::string& timeFormat, char timeSeparator, const std::string& dateFormat,
                            char dateSeparator, char decSeparator, char thousandSeparator)
{
    SetTimeFormat(timeFormat);
    SetTimeSeparator(timeSeparator);
    SetDateFormat(dateFormat);
    SetDateSeparator(dateSeparator);
    SetDecSeparator(decSeparator);
    SetThousandSeparator(thousandSeparator);
}

std::string TOPCServer::LocalToServerDateTime(const std::string& text) const
{
    TDateTime t = 0;
    // A text that does not parse in the local format is passed on unchanged.
    if (!TryTextToDateTime(text, LocalFormat, t))
        return text;
    return DateTimeToText(t, Formats);
}

std::string TOPCServer::ServerToLocalDateTime(const std::string& text) const
{
    TDateTime t = 0;
    // A server text that does not parse gives this fixed text, not the input.
    if (!TryTextToDateTime(text, Formats, t))
        return "01.01.2022 00:00:01";
    return DateTimeToText(t, LocalFormat);
}

std::string TOPCServer::GetCaption() const { return Name + " (" + ServerKindText(Protocol) + ")"; }

bool TOPCServer::Reconnect()
{
    // A failed or skipped attempt raises the count (capped at 255) and sets no-connection;
    // SetConnected then records the outcome and resets the count on success.
    bool ok = CanReconnect() && AutoReconnect ? TryConnect() : false;
    if (!ok) {
        SetFailCount(static_cast<std::uint8_t>(std::min(255, FailCount + 1)));
        SetStatus(ssNoConnection);
    }
    SetConnected(ok);
    return ok;
}

bool TOPCServer::TryConnect()
{
    // Needs a connection or automatic reconnection, and Disconnect must succeed before Connect is
    // tried.
    if ((Connected || AutoReconnect) && Disconnect())
        return Connect();
    return false;
}

namespace {

// Every link the server carries (only those that last worked, when asked) gets the status.
void markLinks(const TOPCServer& server, std::uint8_t status, bool onlyWorking)
{
    if (!server.Proc)
        return;
    auto mark = [&](TMivoLink& l) {
        if (l.ServerID == server.ServerID && (!onlyWorking || l.Status == lsWorking))
            l.SetStatus(status);
    };
    // With the per-server table only this server's entry is searched; an index outside it marks
    // nothing, with no full scan.
    if (const auto* byServer = server.Proc->LinksOfServers) {
        if (server.ServerID >= 0 && static_cast<std::size_t>(server.ServerID) < byServer->size())
            for (TMivoLink* l : (*byServer)[static_cast<std::size_t>(server.ServerID)])
                mark(*l);
        return;
    }
    for (auto& l : server.Proc->Links)
        mark(*l);
    for (auto& w : server.Proc->WDLinks) {
        mark(w->ValueLink);
        mark(w->ReqModeLink);
    }
    if (TWDProc* wd = server.Proc->WDProc.get()) {
        mark(wd->IsAliveLink);
        mark(wd->HeIsAliveLink);
    }
}

// Every link the server carries that last worked fails with it.
void failWorkingLinks(const TOPCServer& server) { markLinks(server, lsFailed, true); }

using GroupPass = bool (*)(TOPCServer&);

bool runGroups(TOPCServer& server, std::uint8_t mode, const GroupPass (&passes)[4])
{
    // A connection that may not be restored, or was dropped on purpose, fails the working links
    // without a reconnect attempt.
    if (!server.Connected && (!server.AutoReconnect || server.DisconnectedOnPurpose)) {
        failWorkingLinks(server);
        return false;
    }
    // Reconnect may change Status, so it is tested again before any group runs.
    if (server.Status != ssRunning)
        server.Reconnect();
    if (server.Status != ssRunning) {
        failWorkingLinks(server);
        return false;
    }
    bool result = false;
    try {
        if (mode == gmAll) {
            // The pass is called before || so a true result does not skip later groups; the result
            // is true when any group reports true.
            for (GroupPass pass : passes)
                result = pass(server) || result;
        } else if (mode >= gmControl && mode <= gmWDProc) {
            // A mode outside the listed range runs nothing and gives false.
            result = passes[mode - 1](server);
        }
    } catch (...) {
        // A failing group ends the pass; the links carry the failure.
    }
    return result;
}

} // namespace

void TOPCServer::ShowDisconnected()
{
    // Every link of this server, working or not, is marked unused.
    UpdateStatus();
    markLinks(*this, lsUnused, false);
}

bool TOPCServer::ReadGroups(std::uint8_t mode)
{
    // The order must match the group modes, since runGroups picks passes[mode - 1].
    static const GroupPass passes[4] = {[](TOPCServer& s) { return s.ReadControlGroup(); },
                                        [](TOPCServer& s) { return s.ReadOPCGroup(); },
                                        [](TOPCServer& s) { return s.ReadWDGroup(); },
                                        [](TOPCServer& s) { return s.ReadWDProcGroup(); }};
    return runGroups(*this, mode, passes);
}

bool TOPCServer::WriteGroups(std::uint8_t mode)
{
    static const GroupPass passes[4] = {[](TOPCServer& s) { return s.WriteControlGroup(); },
                                        [](TOPCServer& s) { return s.WriteOPCGroup(); },
                                        [](TOPCServer& s) { return s.WriteWDGroup(); },
                                        [](TOPCServer& s) { return s.WriteWDProcGroup(); }};
    return runGroups(*this, mode, passes);
}

// ---- Server kinds ----

namespace {

std::map<std::uint8_t, TServerFactory>& serverKinds()
{
    // Initialized on first call, so registration and creation work from any point, with DA and UA
    // present from the start.
    static std::map<std::uint8_t, TServerFactory> kinds = {
        {skDA, [](TProc&) -> std::unique_ptr<TOPCServer> { return std::make_unique<TDAServer>(); }},
        {skUA, [](TProc&) -> std::unique_ptr<TOPCServer> { return std::make_unique<TUAServer>(); }},
    };
    return kinds;
}

} // namespace

TServerFactory RegisterServerKind(std::uint8_t protocol, TServerFactory factory)
{
    auto& kinds = serverKinds();
    // Returns the replaced factory, empty when none; an empty factory removes the kind.
    TServerFactory previous;
    if (auto it = kinds.find(protocol); it != kinds.end())
        previous = std::move(it->second);
    if (factory)
        kinds[protocol] = std::move(factory);
    else
        kinds.erase(protocol);
    return previous;
}

std::unique_ptr<TOPCServer> CreateServer(std::uint8_t protocol, TProc& proc)
{
    auto it = serverKinds().find(protocol);
    if (it == serverKinds().end())
        return nullptr;
    std::unique_ptr<TOPCServer> server = it->second(proc);
    // The processor is bound here, not by the factory; an unknown protocol or a null factory
    // result gives null.
    if (server)
        server->Proc = &proc;
    return server;
}

} // namespace mivo
