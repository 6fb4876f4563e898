#pragma once
// Connection of one processor to one data server: identity, state, the
// server's number and date-time formats, and the gate in front of its eight
// link groups. The kinds of server derive from TOPCServer.
#include "core/mcCreate.h"
#include "core/uDateTime.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace mivo {

class TProc;

// Server status codes.
constexpr std::uint8_t ssUndefined = 0;
constexpr std::uint8_t ssRunning = 1;
constexpr std::uint8_t ssNoConnection = 7;

// Text of a server status code 0..8; empty for any other code.
std::string ServerStatusText(std::uint8_t code);

// A separator as a file or a dialog gives it: the first character of the
// text when that is ASCII, since a separator is kept as one byte. False for
// an empty text or one that begins with any other character.
bool SeparatorOf(const std::string& text, char& c);

// Link group modes of ReadGroups and WriteGroups.
constexpr std::uint8_t gmAll = 0;
constexpr std::uint8_t gmControl = 1;
constexpr std::uint8_t gmOPC = 2;
constexpr std::uint8_t gmWD = 3;
constexpr std::uint8_t gmWDProc = 4;

// Server kinds (protocol bytes).
constexpr std::uint8_t skDA = 1;
constexpr std::uint8_t skUA = 2;

class TOPCServer {
public:
    TOPCServer();
    virtual ~TOPCServer();
    TOPCServer(const TOPCServer&) = delete;
    TOPCServer& operator=(const TOPCServer&) = delete;

    bool Connected = false;
    std::uint8_t FailCount = 0;
    std::uint8_t Protocol = skDA;
    std::uint8_t Status = ssUndefined;
    std::string Name = "Server DA"; // at most 255 bytes
    TFormatRecord Formats = LocalFormat;
    TProc* Proc = nullptr;
    std::int32_t ServerID = -1;
    bool AutoReconnect = true;
    // Disconnected on purpose (a stop, an application made Inactive, new
    // settings): no lost connection, so the cycles try no reconnection and
    // AutoReconnect stays as set. The next Connect clears it.
    bool DisconnectedOnPurpose = false;

    // The eight group passes; true when the group moved a value.
    virtual bool ReadControlGroup() = 0;
    virtual bool ReadWDGroup() = 0;
    virtual bool ReadWDProcGroup() = 0;
    virtual bool ReadOPCGroup() = 0;
    virtual bool WriteControlGroup() = 0;
    virtual bool WriteWDGroup() = 0;
    virtual bool WriteWDProcGroup() = 0;
    virtual bool WriteOPCGroup() = 0;
    virtual bool AttachGroups() = 0;
    virtual bool DetachGroups() = 0;
    virtual bool BuildGroups() = 0;
    virtual bool ClearGroups() = 0;
    virtual bool Connect() = 0;
    // A disconnection on purpose; does nothing more on a server that is not
    // connected.
    virtual bool Disconnect() = 0;
    virtual bool CanReconnect() = 0;
    virtual void UpdateStatus() = 0;
    // Address of the server for the application file: the endpoint of an
    // OPC UA server; other kinds have none.
    virtual std::string GetEndpoint() const { return {}; }
    virtual void SetEndpoint(const std::string&) {}

    void SetProtocol(std::uint8_t value);
    void SetStatus(std::uint8_t value);
    void SetConnected(bool value);
    void SetFailCount(std::uint8_t value);
    void SetName(const std::string& text);

    std::string GetDateFormat() const;
    void SetDateFormat(const std::string& pattern);
    std::string GetTimeFormat() const;
    void SetTimeFormat(const std::string& pattern);
    char GetDateSeparator() const;
    void SetDateSeparator(char c);
    char GetTimeSeparator() const;
    void SetTimeSeparator(char c);
    char GetDecSeparator() const;
    void SetDecSeparator(char c);
    char GetThousandSeparator() const;
    void SetThousandSeparator(char c);
    void SetFormats(const std::string& timeFormat, char timeSeparator, const std::string& dateFormat,
                    char dateSeparator, char decSeparator, char thousandSeparator);

    // A local date-time text in the server's format; other texts unchanged.
    std::string LocalToServerDateTime(const std::string& text) const;
    // A server date-time text in the local format; "01.01.2022 00:00:01"
    // when it does not read.
    std::string ServerToLocalDateTime(const std::string& text) const;

    // Name and kind, as "Server (UA)".
    std::string GetCaption() const;

    bool Reconnect();
    bool TryConnect();
    // After a disconnect on purpose: the status as it now stands, and the
    // links the server carried no longer in use.
    void ShowDisconnected();
    // The group passes of a mode. Nothing happens on a server that is neither
    // connected nor allowed to reconnect, or that was disconnected on
    // purpose; a server that does not run first
    // gets one reconnection attempt. A server that moves nothing marks the
    // links of it that worked as failed, so none shows a last value as live.
    // An exception ends the pass silently.
    bool ReadGroups(std::uint8_t mode);
    bool WriteGroups(std::uint8_t mode);
};

// Creation of servers by kind. The plant registers its kinds; the core asks
// for a server without knowing its class.
using TServerFactory = std::function<std::unique_ptr<TOPCServer>(TProc&)>;
// Registers or replaces a kind (an empty factory removes it); gives back the
// factory it replaced.
TServerFactory RegisterServerKind(std::uint8_t protocol, TServerFactory factory);
// A new server of the kind with Proc set, or null for an unknown kind.
// Errors of the construction reach the caller.
std::unique_ptr<TOPCServer> CreateServer(std::uint8_t protocol, TProc& proc);

} // namespace mivo
