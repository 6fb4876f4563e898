#pragma once
// What the server settings, link and watchdog dialogs edit, their checks and
// how an accepted entry is applied. The forms are thin over these.
#include <cstdint>
#include <string>
#include <vector>

namespace mivo {

class TOPCServer;
class TMivoLink;
class TWDLink;
class TProc;

// ---- Server settings ----

struct TServerSettings {
    std::uint8_t Protocol = 255;
    std::string Name;
    std::string ProgID;   // DA
    std::string Host;     // DA
    std::string Endpoint; // UA
    std::string DateFormat;
    std::string TimeFormat;
    // Edit texts; each must hold exactly one character.
    std::string DateSeparator;
    std::string TimeSeparator;
    std::string DecSeparator;
    std::string ThousandSeparator;
    bool AutoReconnect = true;
};

constexpr int fpRU = 0;
constexpr int fpEN = 1;

TServerSettings LoadServerSettings(const TOPCServer& server);
// "Настройка подключения по протоколу OPC UA" and the like.
std::string ServerSettingsHeader(std::uint8_t protocol);
void ApplyFormatPreset(TServerSettings& settings, int preset);
// Messages of every failing check; empty when the entry may be applied.
std::vector<std::string> ValidateServerSettings(const TServerSettings& settings);
// Applies a checked entry: a connected server is disconnected first and
// connected again afterwards, so no group keeps the old connection, and the
// processor's watchdog on it waits for the partner afresh. A server that was
// not connected stays so until its application is activated again.
void ApplyServerSettings(TOPCServer& server, const TServerSettings& settings);

// ---- Node fields shared by the link and watchdog editors ----

struct TNodeFields {
    std::string Tag;   // DA
    std::string Ns;    // UA
    std::string Id;    // UA
    std::uint8_t IdType = 0; // 0 numeric, 3 string
};

// Writes a checked UA node into a link: ns, kind, identifier and the tag text.
void ApplyUANode(TMivoLink& link, const TNodeFields& node);

// ---- Link editor ----

struct TLinkEditFields {
    std::uint8_t Protocol = 4;
    TNodeFields Node;
    std::int32_t ComponentOrder = -1; // -1: none chosen
    std::string Attr;                 // empty: none chosen
    std::uint8_t LinkDir = 1;         // 1 read from the server, 0 write to it
    bool ControlLink = false;
    std::int32_t SourceProcOrder = -1;
    std::int32_t SourceOrder = -1;
    std::string SourceAttr;
};

std::string LinkEditCaption(std::uint8_t protocol);
std::vector<std::string> ValidateLinkEdit(const TLinkEditFields& fields);
// For a DA link: the question to ask before the control flag is settled, or
// an empty text when none is asked. "Yes" flips the flag.
std::string LinkControlQuestion(const std::string& attr, bool controlLink);
void ApplyLinkEdit(TMivoLink& link, const TLinkEditFields& fields);

// ---- Watchdogs ----

struct TWDProcFields {
    std::string WaitCycles;
    std::int32_t ServerIndex = -1; // index among the processor's servers; -1 none
    std::uint8_t Protocol = 0;     // of the chosen server
    TNodeFields IsAlive;           // written
    TNodeFields ItIsAlive;         // read
};

struct TWDVarFields {
    std::int32_t Action = -1; // -1: none chosen
    std::int32_t ServerIndex = -1;
    std::uint8_t Protocol = 0;
    TNodeFields ReqMode; // written
    TNodeFields WD;      // read
};

// Raises EMivoError for a processor without servers.
TWDProcFields LoadWDProc(const TProc& proc);
std::vector<std::string> ValidateWDProc(const TWDProcFields& fields);
void ApplyWDProc(TProc& proc, const TWDProcFields& fields);
TWDVarFields LoadWDVar(const TWDLink& wd);
std::vector<std::string> ValidateWDVar(const TWDVarFields& fields);
void ApplyWDVar(TWDLink& wd, const TWDVarFields& fields);

// Messages joined as the dialogs show them.
std::string JoinMessages(const std::vector<std::string>& messages);

} // namespace mivo
