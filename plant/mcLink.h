#pragma once
// Links between component attributes and server items, cross links between
// components, and the two kinds of watchdog that pair links.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace mivo {

class TProc;

// Link directions.
constexpr std::uint8_t ldWrite = 0;
constexpr std::uint8_t ldRead = 1;
constexpr std::uint8_t ldCross = 2;

// Link protocols.
constexpr std::uint8_t lpDA = 1;
constexpr std::uint8_t lpUA = 2;
constexpr std::uint8_t lpReserved = 3;
constexpr std::uint8_t lpInternal = 4;

// Node identifier kinds.
constexpr std::uint8_t nidNumeric = 0;
constexpr std::uint8_t nidString = 3;
constexpr std::uint8_t nidUnset = 255;

// Link statuses.
constexpr std::uint8_t lsWorking = 0;
// A write link whose value is no number (NaN or an infinity) and is held back.
constexpr std::uint8_t lsBadQuality = 1;
constexpr std::uint8_t lsFailed = 2;
constexpr std::uint8_t lsUnused = 255;

// Tag text of protocol 3, which has no transport.
extern const char* const NotImplementedTag;

// The mode and status attributes: what control links carry between plant
// and controller.
extern const std::array<std::string_view, 4> ControlAttrNames;

// One of ControlAttrNames, in any letter case.
bool IsModeOrStatusAttr(const std::string& attr);

// A node field (namespace index, identifier) as typed, without the blanks
// and control characters around it.
std::string NodeField(const std::string& text);

// Binds one attribute of one component to a server item in one direction,
// or (cross link, no server) copies an attribute of another component.
// The setters keep: a server link has no cross-link source; a cross link has
// no server and protocol 4; no server means protocol 4.
class TMivoLink {
public:
    explicit TMivoLink(TProc* proc);
    TMivoLink(const TMivoLink&) = delete;
    TMivoLink& operator=(const TMivoLink&) = delete;

    std::int32_t ServerID = -1;
    std::uint8_t Protocol = lpInternal;
    std::string Tag;
    std::int32_t ComponentOrder = -1;
    std::uint8_t ComponentType = 255;
    std::string Attr = "ProcValue";
    std::uint8_t LinkDir = ldCross;
    std::uint8_t Status = lsUnused;
    bool ControlLink = false;
    std::string Value = "-";
    std::int32_t OutProcOrder = -1;
    std::int32_t OutOrder = -1;
    std::string OutAttr = "ProcValue";
    TProc* Proc;
    std::int32_t ns = -1; // namespace index, used as unsigned 16-bit
    std::uint8_t NodeIDType = nidUnset;
    std::int32_t i = -1; // numeric identifier, used as unsigned 32-bit
    std::string s;       // string identifier
    // A watchdog's signal: a read brings its value to the link alone, where
    // the verification reads it; the attribute it names takes nothing.
    bool ValueOnly = false;

    void SetComponentOrder(std::int32_t value);
    void SetComponentType(std::uint8_t value);
    void SetLinkDir(std::uint8_t value);
    void SetAttr(const std::string& text);
    void SetStatus(std::uint8_t value);

    // -1 detaches the link from servers; an index of the processor's server
    // list takes that server's protocol; values below -1 are ignored.
    void SetServerID(std::int32_t n);
    // A source processor (>= 0) makes the link a cross link.
    void SetOutProcOrder(std::int32_t value);
    // Stores the tag for protocols 1 and 2; protocol 3 has a fixed text.
    void SetTag(const std::string& text);
    // The item the link names: DA tag, node id text, or source "name.attr".
    std::string GetTag() const;

    // "ns=%d;i=%d" or "ns=%d;s=%s" by NodeIDType.
    std::string NodeIdToText() const;
    // Takes the node of the UA fields as typed: the namespace index and a
    // numeric identifier as decimal numbers, a string identifier as written,
    // blanks inside kept, only the blanks and control characters around each
    // field dropped. False, the link untouched, when they name no node.
    bool SetNode(const std::string& nsText, std::uint8_t idType, const std::string& idText);
    // Reads "ns=n;i=number" or "ns=n;s=text" as SetNode reads its fields, the
    // string identifier being all after "s=". On failure ns, NodeIDType and i
    // are unset and the result is false.
    bool ParseNodeId(const std::string& text);

    // Index of the linked component in its list; -1 when there is none.
    std::int32_t GetComponentID() const;
    // Index of the source processor of a cross link among the application's.
    std::int32_t GetOutProcID() const;
    // Index of the source component in its variable list; -1 for other kinds.
    std::int32_t GetOutVarID() const;

    // Copies every setting; the server index takes this processor's server.
    void Assign(const TMivoLink& other);
};

// Watchdog of one variable: its watchdog signal read from a server and its
// requested mode written back.
class TWDLink {
public:
    explicit TWDLink(TProc* proc);
    TWDLink(const TWDLink&) = delete;
    TWDLink& operator=(const TWDLink&) = delete;

    TMivoLink ValueLink;
    TMivoLink ReqModeLink;
    std::uint8_t Action = 0; // TWDAction

    void Assign(const TWDLink& other);
    std::int32_t GetServerID() const;
    std::uint8_t GetProtocol() const;
    std::int32_t GetVarOrder() const;
    std::int32_t GetVarID() const;
    // Both links; negative values are ignored.
    void SetServerID(std::int32_t n);
    void SetVarOrder(std::int32_t order);
};

// Watchdog of the processor: its own life counter written, the partner's read.
class TWDProc {
public:
    explicit TWDProc(TProc* proc);
    TWDProc(const TWDProc&) = delete;
    TWDProc& operator=(const TWDProc&) = delete;

    TMivoLink IsAliveLink;
    TMivoLink HeIsAliveLink;

    // Copies both links with every setting.
    void Assign(const TWDProc& other);

    std::int32_t GetServerID() const;
    std::uint8_t GetProtocol() const;
    // Both links; negative values are ignored.
    void SetServerID(std::int32_t n);
    // Only the Order of the processor that owns the links is taken.
    void SetProcOrder(std::int32_t order);
};

} // namespace mivo
