/*
 * Implements links that bind a component attribute to a server item or to another component's
 * attribute, and the two watchdogs built from pairs of them. SetServerID and SetOutProcOrder keep
 * each other consistent: a server index clears the cross-link source, and a source processor
 * clears the server and forces the internal protocol. GetTag and SetTag depend on Protocol, so
 * Assign sets the server before the tag. SetNode and ParseNodeId read UA node identifiers through
 * NodeField and readBounded. The watchdog classes forward their server and order setters to both
 * links.
 */
#include "plant/mcLink.h"

#include "core/mcComponent.h"
#include "core/mcProc.h"
#include "core/uUtils.h"
#include "plant/mcServer.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace mivo {

const char* const NotImplementedTag = "Не реализовано";

// Kept in lower case, since IsModeOrStatusAttr lower-cases the attribute before comparing:
// "ReqMode" matches "reqmode".
constinit const std::array<std::string_view, 4> ControlAttrNames{"reqmode", "actmode", "status", "varstatus"};

bool IsModeOrStatusAttr(const std::string& attr)
{
    const std::string key = asciiLower(attr);
    return std::find(ControlAttrNames.begin(), ControlAttrNames.end(), key) != ControlAttrNames.end();
}

namespace {

// Digits only, within [0, max].
bool readBounded(const std::string& text, std::int64_t max, std::int64_t& value)
{
    // The digit check runs first because from_chars alone would accept a leading minus, so signs,
    // blanks and an empty field fail here. A value past the int64 range makes from_chars report an
    // error, and one above max, such as 65536 for a namespace, fails the last test.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() && value <= max;
}

} // namespace

std::string NodeField(const std::string& text)
{
    // Every byte up to 32 counts as blank, control characters included; bytes of multi-byte UTF-8
    // characters are above 127 and stay. An all-blank text gives an empty one.
    std::size_t a = 0, b = text.size();
    while (a < b && static_cast<unsigned char>(text[a]) <= 32)
        ++a;
    while (b > a && static_cast<unsigned char>(text[b - 1]) <= 32)
        --b;
    return text.substr(a, b - a);
}

// ---- TMivoLink ----

TMivoLink::TMivoLink(TProc* proc) : Proc(proc) {}

void TMivoLink::SetComponentOrder(std::int32_t value) { ComponentOrder = value; }
void TMivoLink::SetComponentType(std::uint8_t value) { ComponentType = value; }
void TMivoLink::SetLinkDir(std::uint8_t value) { LinkDir = value; }
void TMivoLink::SetAttr(const std::string& text) { Attr = CutUtf8(text, 255); }
void TMivoLink::SetStatus(std::uint8_t value) { Status = value; }

// Any index from -1 up is stored, even one past the server list, which keeps the current protocol.
// Only an index of 0 or more clears the cross-link source; -1 leaves OutProcOrder, OutOrder and
// OutAttr as they were.
void TMivoLink::SetServerID(std::int32_t n)
{
    if (n < -1)
        return;
    ServerID = n;
    if (n == -1)
        Protocol = lpInternal;
    else if (Proc && n < Proc->GetServerCount())
        Protocol = Proc->Servers[static_cast<std::size_t>(n)]->Protocol;
    if (n >= 0) {
        OutProcOrder = -1;
        OutOrder = -1;
        OutAttr = "ProcValue";
    }
}

void TMivoLink::SetOutProcOrder(std::int32_t value)
{
    if (value < -1)
        return;
    OutProcOrder = value;
    if (value >= 0) {
        Protocol = lpInternal;
        ServerID = -1;
    }
}

// Other protocols drop the text: a cross link's tag is built by GetTag from its source.
void TMivoLink::SetTag(const std::string& text)
{
    switch (Protocol) {
    case lpDA:
    case lpUA:
        Tag = CutUtf8(text, 255);
        break;
    case lpReserved:
        Tag = NotImplementedTag;
        break;
    default:
        break;
    }
}

// For UA the stored Tag is not used. A cross link without a source order shows as "-.ProcValue"
// with the default OutAttr.
std::string TMivoLink::GetTag() const
{
    switch (Protocol) {
    case lpDA:
        return Tag;
    case lpUA:
        return NodeIdToText();
    case lpReserved:
        return NotImplementedTag;
    case lpInternal: {
        // A source that is unset or gone shows as "-".
        const TMivoComponent* source = Proc && OutOrder >= 0 ? Proc->ComponentByOrder(OutOrder) : nullptr;
        return (source ? source->Name : std::string("-")) + "." + OutAttr;
    }
    default:
        return {};
    }
}

std::string TMivoLink::NodeIdToText() const
{
    switch (NodeIDType) {
    case nidNumeric:
        // The signed field is printed as unsigned: an identifier of 4294967295, held as -1 in i,
        // reads back as 4294967295.
        return "ns=" + IntToText(ns) + ";i=" + std::to_string(static_cast<std::uint32_t>(i));
    case nidString:
        return "ns=" + IntToText(ns) + ";s=" + s;
    default:
        return "Не задан NodeIDType";
    }
}

bool TMivoLink::SetNode(const std::string& nsText, std::uint8_t idType, const std::string& idText)
{
    std::int64_t nsValue = 0;
    std::int64_t idValue = 0;
    const std::string id = NodeField(idText);
    // Both fields are checked before anything is stored, so a failure leaves the link as it was;
    // the namespace must be 0 to 65535.
    if (!readBounded(NodeField(nsText), std::numeric_limits<std::uint16_t>::max(), nsValue))
        return false;
    // Any idType other than nidString is read as numeric, up to 4294967295; a string identifier
    // only has to be non-empty after trimming.
    if (idType == nidString ? id.empty() : !readBounded(id, std::numeric_limits<std::uint32_t>::max(), idValue))
        return false;
    ns = static_cast<std::int32_t>(nsValue);
    if (idType == nidString) {
        NodeIDType = nidString;
        i = -1;
        s = id;
    } else {
        NodeIDType = nidNumeric;
        // Held in the signed field bit for bit.
        i = static_cast<std::int32_t>(static_cast<std::uint32_t>(idValue));
        s.clear();
    }
    return true;
}

bool TMivoLink::ParseNodeId(const std::string& text)
{
    // "ns=" up to the first ";", then "i=" or "s=" and the rest: a string
    // identifier may hold any character, as NodeIdToText writes it.
    const std::size_t semi = text.find(';');
    const std::size_t eq1 = text.find('=');
    // Example: "ns=2;s=a=b;c" gives semi 4, eq1 2 and eq2 6, so the key is "s" and the identifier
    // "a=b;c". Without a ";" eq2 is npos and the text fails.
    const std::size_t eq2 = semi == std::string::npos ? semi : text.find('=', semi);
    bool ok = eq1 < semi && eq2 != std::string::npos && asciiLower(NodeField(text.substr(0, eq1))) == "ns";
    if (ok) {
        const std::string key = asciiLower(NodeField(text.substr(semi + 1, eq2 - semi - 1)));
        ok = (key == "i" || key == "s") &&
             SetNode(text.substr(eq1 + 1, semi - eq1 - 1), key == "s" ? nidString : nidNumeric, text.substr(eq2 + 1));
    }
    // Unlike a failed SetNode, this changes the link: the node becomes unset, while s keeps its
    // old text.
    if (!ok) {
        ns = -1;
        NodeIDType = nidUnset;
        i = -1;
    }
    return ok;
}

std::int32_t TMivoLink::GetComponentID() const
{
    if (ComponentOrder < 0 || !Proc)
        return -1;
    return Proc->IndexOfOrder(ComponentOrder);
}

std::int32_t TMivoLink::GetOutProcID() const
{
    if (!Proc)
        return -1;
    return Proc->IndexOfOrder(OutProcOrder);
}

std::int32_t TMivoLink::GetOutVarID() const
{
    if (!Proc || OutOrder < 0)
        return -1;
    const TMivoComponent* source = Proc->ComponentByOrder(OutOrder);
    // An existing source that is not a variable also gives -1.
    if (!source || source->ComponentType != ctVar)
        return -1;
    return Proc->IndexOfOrder(OutOrder);
}

void TMivoLink::Assign(const TMivoLink& other)
{
    // The order matters: the server index first takes this processor's
    // server protocol, and a copied cross link ends without a server.
    SetServerID(other.ServerID);
    ComponentOrder = other.ComponentOrder;
    ComponentType = other.ComponentType;
    LinkDir = other.LinkDir;
    Attr = other.Attr;
    Status = other.Status;
    ControlLink = other.ControlLink;
    Value = other.Value;
    // Taken only after SetServerID, which looks up the protocol in this link's previous processor.
    Proc = other.Proc;
    // GetTag renders the other link's item by its protocol, and SetTag keeps it only if this
    // link's new protocol is DA or UA.
    SetTag(other.GetTag());
    ns = other.ns;
    NodeIDType = other.NodeIDType;
    i = other.i;
    s = other.s;
    SetOutProcOrder(other.OutProcOrder);
    // Copied after both setters, because SetServerID with an index of 0 or more has reset OutOrder
    // and OutAttr.
    OutOrder = other.OutOrder;
    OutAttr = other.OutAttr;
}

// ---- TWDLink ----

TWDLink::TWDLink(TProc* proc) : ValueLink(proc), ReqModeLink(proc)
{
    // The value link brings the watchdog signal into the link alone; the mode link writes back.
    ValueLink.LinkDir = ldRead;
    ValueLink.Attr = "WDValue";
    ValueLink.ComponentType = ctVar;
    ValueLink.ValueOnly = true;
    ReqModeLink.LinkDir = ldWrite;
    ReqModeLink.Attr = "ReqMode";
    ReqModeLink.ComponentType = ctVar;
}

void TWDLink::Assign(const TWDLink& other)
{
    ValueLink.Assign(other.ValueLink);
    ReqModeLink.Assign(other.ReqModeLink);
    Action = other.Action;
}

void TWDProc::Assign(const TWDProc& other)
{
    IsAliveLink.Assign(other.IsAliveLink);
    HeIsAliveLink.Assign(other.HeIsAliveLink);
}

std::int32_t TWDLink::GetServerID() const { return ValueLink.ServerID; }
std::uint8_t TWDLink::GetProtocol() const { return ValueLink.Protocol; }
std::int32_t TWDLink::GetVarOrder() const { return ValueLink.ComponentOrder; }

std::int32_t TWDLink::GetVarID() const
{
    if (!ValueLink.Proc)
        return -1;
    return ValueLink.Proc->IndexOfOrder(GetVarOrder());
}

// A negative index is ignored, so -1 cannot detach the watchdog here as it does a single link.
void TWDLink::SetServerID(std::int32_t n)
{
    if (n < 0)
        return;
    ValueLink.SetServerID(n);
    ReqModeLink.SetServerID(n);
}

void TWDLink::SetVarOrder(std::int32_t order)
{
    if (order < 0)
        return;
    ValueLink.ComponentOrder = order;
    ReqModeLink.ComponentOrder = order;
}

// ---- TWDProc ----

TWDProc::TWDProc(TProc* proc) : IsAliveLink(proc), HeIsAliveLink(proc)
{
    IsAliveLink.LinkDir = ldWrite;
    IsAliveLink.Attr = "IsAlive";
    IsAliveLink.Value = "1";
    IsAliveLink.ComponentType = ctProc;
    HeIsAliveLink.LinkDir = ldRead;
    HeIsAliveLink.Attr = "HeIsAlive";
    HeIsAliveLink.Value = "1";
    HeIsAliveLink.ComponentType = ctProc;
    // Passes the ownership check, both links holding proc; a null proc gives -1, which is ignored.
    SetProcOrder(proc ? proc->Order : -1);
}

std::int32_t TWDProc::GetServerID() const { return IsAliveLink.ServerID; }
std::uint8_t TWDProc::GetProtocol() const { return IsAliveLink.Protocol; }

void TWDProc::SetServerID(std::int32_t n)
{
    if (n < 0)
        return;
    IsAliveLink.SetServerID(n);
    HeIsAliveLink.SetServerID(n);
}

void TWDProc::SetProcOrder(std::int32_t order)
{
    const auto owns = [order](const TMivoLink& link) { return link.Proc && link.Proc->Order == order; };
    // An order is taken only when both links' processor has that Order.
    if (order < 0 || !owns(IsAliveLink) || !owns(HeIsAliveLink))
        return;
    IsAliveLink.ComponentOrder = order;
    HeIsAliveLink.ComponentOrder = order;
}

} // namespace mivo
