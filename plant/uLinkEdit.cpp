/*
 * Backs the settings dialogs of servers, links and watchdogs. Each Load function copies an object
 * into a plain field record, and each Validate function turns the fields into a list of Russian
 * messages that is empty when they are accepted. Each Apply function writes the fields back into
 * the object. UA nodes are checked by parsing them into a scratch link and are written through
 * ApplyUANode, which throws on a node that does not parse and keeps the link's tag equal to its
 * node id text.
 */
#include "plant/uLinkEdit.h"

#include "core/mcApp.h"
#include "core/mcComponent.h"
#include "core/mcError.h"
#include "core/mcProc.h"
#include "core/uUtils.h"
#include "plant/mcLink.h"
#include "plant/mcServer.h"
#include "plant/mcServerDA.h"
#include "plant/mcServerUA.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace mivo {

namespace {

std::string charText(char c) { return std::string(1, c); }

// A separator as the server takes it: the first byte of its field, or a space for an empty field.
char firstChar(const std::string& text) { return text.empty() ? ' ' : text[0]; }

// The first character of a UTF-8 text, and its code point as "U+00A0".
std::string firstCharacter(const std::string& text)
{
    // The byte count comes from the lead byte alone: 0xF0 and up gives 4, 0xE0 gives 3, 0xC0 gives
    // 2, anything else 1; a shorter text yields only the bytes it holds.
    const auto lead = static_cast<unsigned char>(text[0]);
    const std::size_t n = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return text.substr(0, n);
}

std::string codePointText(const std::string& text)
{
    const std::string c = firstCharacter(text);
    const auto lead = static_cast<unsigned char>(c[0]);
    // The lead byte keeps its low 7 − n bits: a 2-byte character masks with 0x1F, a 3-byte one
    // with 0x0F.
    std::uint32_t code = c.size() == 1 ? lead : lead & (0x7F >> c.size());
    for (std::size_t i = 1; i < c.size(); ++i)
        code = (code << 6) | (static_cast<unsigned char>(c[i]) & 0x3F);
    char buf[8];
    const auto end = std::to_chars(buf, buf + sizeof buf, code, 16).ptr;
    std::string hex(buf, end);
    for (char& h : hex)
        if (h >= 'a' && h <= 'f')
            h = static_cast<char>(h - 'a' + 'A');
    // Hex digits are upper-cased and padded to four. A no-break space (bytes C2 A0) gives 0x02 <<
    // 6 | 0x20 = 0xA0, shown as "U+00A0".
    return "U+" + std::string(hex.size() < 4 ? 4 - hex.size() : 0, '0') + hex;
}

// Protocol lpReserved is edited with the same tag fields as DA.
bool isDA(std::uint8_t protocol) { return protocol == skDA || protocol == lpReserved; }

// The node id text of UA fields, for messages.
std::string nodeIdText(const TNodeFields& node)
{
    // Ns "2", a numeric type and Id "1001" give "ns=2;i=1001"; any type but nidString is written
    // with "i=".
    return "ns=" + NodeField(node.Ns) + ";" + (node.IdType == nidString ? "s=" : "i=") + NodeField(node.Id);
}

// The node UA fields name, as typed (TMivoLink::SetNode). False, with the
// link untouched, when the fields name no node.
bool readUANode(const TNodeFields& node, TMivoLink& into) { return into.SetNode(node.Ns, node.IdType, node.Id); }

bool nodeParses(const TNodeFields& node)
{
    // The parse goes into a link with no processor, so checking the fields changes no link in use.
    TMivoLink scratch(nullptr);
    return readUANode(node, scratch);
}

// Empty-field checks of a UA node, then whether it names a node at all.
void checkUANode(const TNodeFields& node, const char* side, std::vector<std::string>& out)
{
    const std::string s = side;
    const bool noNs = NodeField(node.Ns).empty();
    const bool noId = NodeField(node.Id).empty();
    if (noNs)
        out.push_back("Поле идентификатора пространства имен(ns) для " + s + " не может быть пустым!");
    if (noId)
        out.push_back("Поле идентификатора узла(s/i) для " + s + " не может быть пустым!");
    // The parse is tried only when both fields are filled, so an empty field yields just its own
    // message.
    if (!noNs && !noId && !nodeParses(node))
        out.push_back("Неверный идентификатор узла для " + s + ": " + nodeIdText(node));
}

TNodeFields nodeOf(const TMivoLink& link)
{
    TNodeFields n;
    // A UA link shows its namespace (empty when negative) and its id; a link of any other protocol
    // shows only its tag.
    if (link.Protocol == lpUA) {
        n.Ns = link.ns >= 0 ? IntToText(link.ns) : "";
        n.IdType = link.NodeIDType == nidString ? nidString : nidNumeric;
        if (link.NodeIDType == nidString)
            n.Id = link.s;
        else if (link.NodeIDType == nidNumeric) {
            const std::string text = link.NodeIdToText();
            // The numeric id is the text after ";i=" in the node id text, such as "1001" from
            // "ns=2;i=1001".
            n.Id = text.substr(text.find(";i=") + 3);
        }
    } else {
        n.Tag = link.Tag;
    }
    return n;
}

} // namespace

// ---- Server settings ----

TServerSettings LoadServerSettings(const TOPCServer& server)
{
    TServerSettings s;
    s.Protocol = server.Protocol;
    s.Name = server.Name;
    s.AutoReconnect = server.AutoReconnect;
    // DA and UA servers add their own addresses; the separators become one-character texts for the
    // fields.
    if (const auto* da = dynamic_cast<const TDAServer*>(&server)) {
        s.ProgID = da->ProgID;
        s.Host = da->Host;
    } else if (const auto* ua = dynamic_cast<const TUAServer*>(&server)) {
        s.Endpoint = ua->EndpointURL;
    }
    s.DateFormat = server.GetDateFormat();
    s.TimeFormat = server.GetTimeFormat();
    s.DateSeparator = charText(server.GetDateSeparator());
    s.TimeSeparator = charText(server.GetTimeSeparator());
    s.DecSeparator = charText(server.GetDecSeparator());
    s.ThousandSeparator = charText(server.GetThousandSeparator());
    return s;
}

std::string ServerSettingsHeader(std::uint8_t protocol)
{
    const std::string kind = ServerKindText(protocol);
    // Only the DA and UA kinds get the "OPC " prefix before their kind text.
    return "Настройка подключения по протоколу " + ((protocol == skDA || protocol == skUA) ? "OPC " + kind : kind);
}

void ApplyFormatPreset(TServerSettings& s, int preset)
{
    // Any preset other than fpRU and fpEN leaves the fields as they are.
    if (preset == fpRU) {
        s.DateFormat = "dd.MM.yyyy";
        s.DateSeparator = ".";
        s.TimeFormat = "HH:mm:ss";
        s.TimeSeparator = ":";
        s.DecSeparator = ",";
        s.ThousandSeparator = " ";
    } else if (preset == fpEN) {
        s.DateFormat = "MM/dd/yy";
        s.DateSeparator = "/";
        s.TimeFormat = "HH:mm:ss";
        s.TimeSeparator = ":";
        s.DecSeparator = ".";
        s.ThousandSeparator = ",";
    }
}

std::vector<std::string> ValidateServerSettings(const TServerSettings& s)
{
    // Names, addresses and patterns are taken as typed, empty ones too; a
    // separator is the first character of its field, so an empty one is
    // refused, and so is one that no byte holds (a no-break space, "·").
    std::vector<std::string> out;
    const std::pair<const std::string*, const char*> separators[] = {
        {&s.DecSeparator, "Десятичный разделитель"},
        {&s.DateSeparator, "Разделитель даты"},
        {&s.TimeSeparator, "Разделитель времени"},
        {&s.ThousandSeparator, "Разделитель тысяч"},
    };
    // c only receives the separator; the check needs just the result.
    char c = 0;
    // Each separator gets at most one message: either it is empty, or it is not ASCII, in which
    // case the message shows its first character and code point.
    for (const auto& [text, title] : separators)
        if (text->empty())
            out.push_back(std::string("Поле \"") + title + "\" должно содержать один символ!");
        else if (!SeparatorOf(*text, c))
            out.push_back(std::string("Поле \"") + title + "\" должно содержать один символ ASCII, а не «" +
                          firstCharacter(*text) + "» (" + codePointText(*text) + ")!");
    return out;
}

void ApplyServerSettings(TOPCServer& server, const TServerSettings& s)
{
    // Only a connected server is connected again, with the new settings; a
    // disconnected one stays so, "Автоподключение" ticked or not: the cycle
    // never connects a server (a lost one is switched off by its first
    // failing read), only the application's next activation does.
    const bool wasConnected = server.Connected;
    if (wasConnected)
        server.Disconnect();
    // The formats are set while the server is disconnected; each separator is the first byte of
    // its field.
    server.SetFormats(s.TimeFormat, firstChar(s.TimeSeparator), s.DateFormat, firstChar(s.DateSeparator),
                      firstChar(s.DecSeparator), firstChar(s.ThousandSeparator));
    // SetParams finds the server already disconnected and so does not reconnect it; the single
    // reconnection happens below.
    if (auto* da = dynamic_cast<TDAServer*>(&server))
        da->SetParams(s.Name, s.ProgID, s.Host);
    else if (auto* ua = dynamic_cast<TUAServer*>(&server))
        ua->SetParams(s.Name, s.Endpoint);
    else
        server.SetName(s.Name);
    server.AutoReconnect = s.AutoReconnect;
    if (!wasConnected)
        return;
    // A failed connect still refreshes Status, so Status reflects the failed attempt.
    if (!server.Connect())
        server.UpdateStatus();
    TProc* proc = server.Proc;
    // The processor's watchdog waits for its partner afresh, as after a start.
    if (proc && proc->WDProc && proc->GetWDServerID() == server.ServerID)
        proc->isalive = proc->heisalive;
}

void ApplyUANode(TMivoLink& link, const TNodeFields& node)
{
    if (!readUANode(node, link))
        throw EMivoError("Неверный идентификатор узла: " + nodeIdText(node));
    // The tag is rewritten from the parsed node, so the tag and the node agree.
    link.SetTag(link.NodeIdToText());
}

// ---- Link editor ----

std::string LinkEditCaption(std::uint8_t protocol)
{
    // Protocol lpReserved shares the DA caption; any protocol not listed is an internal link.
    switch (protocol) {
    case lpDA:
    case lpReserved:
        return "Связь OPCDA";
    case lpUA:
        return "Связь OPCUA";
    default:
        return "Внутренняя связь";
    }
}

std::vector<std::string> ValidateLinkEdit(const TLinkEditFields& f)
{
    std::vector<std::string> out;
    const bool noComponent = f.ComponentOrder < 0;
    const bool noAttr = f.Attr.empty();
    // DA and UA links check their address fields, then share the receiver checks at the end;
    // internal links check both sender and receiver and return with their own texts.
    if (isDA(f.Protocol)) {
        if (f.Node.Tag.empty())
            out.push_back("Поле тэга не может быть пустым!");
    } else if (f.Protocol == lpUA) {
        const bool noNs = NodeField(f.Node.Ns).empty();
        const bool noId = NodeField(f.Node.Id).empty();
        if (noNs)
            out.push_back("Поле идентификатора пространства имен (ns) не может быть пустым!");
        if (noId)
            out.push_back("Поле идентификатора узла (s/i) не может быть пустым!");
        if (!noNs && !noId && !nodeParses(f.Node))
            out.push_back("Неверный идентификатор узла: " + nodeIdText(f.Node));
    } else {
        if (f.SourceProcOrder < 0)
            out.push_back("Необходимо выбрать процессор переменной-отправителя!");
        if (f.SourceOrder < 0 || f.SourceAttr.empty())
            out.push_back("Необходимо выбрать переменную-отправителя!");
        if (noComponent)
            out.push_back("Необходимо выбрать переменную-получателя для связи!");
        if (noAttr)
            out.push_back("Необходимо выбрать атрибут переменной-получателя для связи!");
        return out;
    }
    if (noComponent)
        out.push_back("Необходимо выбрать компонент для связи!");
    if (noAttr)
        out.push_back("Необходимо выбрать атрибут переменной для связи!");
    return out;
}

std::string LinkControlQuestion(const std::string& attr, bool controlLink)
{
    // Empty when the attribute's kind and the flag already agree, for example a mode or status
    // attribute on a control link.
    const bool controlAttr = IsModeOrStatusAttr(attr);
    if (controlAttr && !controlLink)
        return "Сделать связь управляющей?";
    if (!controlAttr && controlLink)
        return "Сделать связь неуправляющей?";
    return {};
}

void ApplyLinkEdit(TMivoLink& link, const TLinkEditFields& f)
{
    // A DA link's value shows "-", as the DA server's read passes set it; a UA or internal link
    // starts with an empty value. Internal links keep their direction and control flag.
    if (isDA(f.Protocol)) {
        link.SetTag(f.Node.Tag);
        link.SetComponentOrder(f.ComponentOrder);
        link.SetAttr(f.Attr);
        link.SetLinkDir(f.LinkDir);
        link.Value = "-";
        link.ControlLink = f.ControlLink;
    } else if (f.Protocol == lpUA) {
        // A node that does not parse throws here, before the component, attribute and direction
        // are set.
        ApplyUANode(link, f.Node);
        link.SetComponentOrder(f.ComponentOrder);
        link.SetAttr(f.Attr);
        link.SetLinkDir(f.LinkDir);
        link.Value.clear();
        link.ControlLink = f.ControlLink;
    } else {
        link.SetComponentOrder(f.ComponentOrder);
        link.SetAttr(f.Attr);
        link.SetOutProcOrder(f.SourceProcOrder);
        link.OutOrder = f.SourceOrder;
        link.OutAttr = f.SourceAttr;
        link.Value.clear();
    }
}

// ---- Watchdogs ----

TWDProcFields LoadWDProc(const TProc& proc)
{
    // A processor without servers has no source for a watchdog, so loading throws.
    if (proc.GetServerCount() == 0)
        throw EMivoError("Ошибка: В процессоре отсутствуют источники для установки сторожа!");
    TWDProcFields f;
    f.WaitCycles = IntToText(proc.alivetime);
    const std::int32_t s = proc.GetWDServerID();
    // A watchdog server id out of range, such as -1, shows as the first server.
    f.ServerIndex = s >= 0 && s < proc.GetServerCount() ? s : 0;
    f.Protocol = proc.ServerAt(f.ServerIndex).Protocol;
    f.IsAlive = nodeOf(proc.WDProc->IsAliveLink);
    f.ItIsAlive = nodeOf(proc.WDProc->HeIsAliveLink);
    return f;
}

std::vector<std::string> ValidateWDProc(const TWDProcFields& f)
{
    std::vector<std::string> out;
    double cycles = 0;
    // An empty text asks for a value; "2.5" or "abc" is not whole; "0" or "-3" is whole but not
    // above 0.
    if (f.WaitCycles.empty())
        out.push_back("Необходимо указать количество тактов ожидания связи сторожа!");
    else if (!TryTextToNumber(f.WaitCycles, cycles) || cycles != std::floor(cycles) ||
             cycles > std::numeric_limits<std::int32_t>::max())
        out.push_back("Количество тактов ожидания связи сторожа должно быть целым числом!");
    else if (cycles <= 0)
        out.push_back("Количество тактов ожидания связи сторожа должно быть больше 0!");
    // Without a server the address fields are not checked.
    if (f.ServerIndex < 0) {
        out.push_back("Необходимо выбрать сервер!");
        return out;
    }
    // DA checks only that the tags are filled, UA checks each node, and any other protocol gets
    // one error.
    if (isDA(f.Protocol)) {
        if (f.IsAlive.Tag.empty())
            out.push_back("Поле тэга для записи не может быть пустым!");
        if (f.ItIsAlive.Tag.empty())
            out.push_back("Поле тэга для чтения не может быть пустым!");
    } else if (f.Protocol == skUA) {
        checkUANode(f.IsAlive, "записи", out);
        checkUANode(f.ItIsAlive, "чтения", out);
    } else {
        out.push_back("Ошибка! Неизвестный протокол связи!");
    }
    return out;
}

void ApplyWDProc(TProc& proc, const TWDProcFields& f)
{
    double cycles = 0;
    // The count is read again from the text; fields that passed ValidateWDProc hold a whole number
    // above 0.
    TryTextToNumber(f.WaitCycles, cycles);
    proc.alivetime = static_cast<std::int32_t>(cycles);
    proc.SetWDServerID(f.ServerIndex);
    if (isDA(f.Protocol)) {
        proc.SetItIsAliveTag(f.ItIsAlive.Tag);
        proc.SetIsAliveTag(f.IsAlive.Tag);
    } else {
        // The written link is set before the read one, so a read node that does not parse throws
        // after the written link has already changed.
        ApplyUANode(proc.WDProc->IsAliveLink, f.IsAlive);
        ApplyUANode(proc.WDProc->HeIsAliveLink, f.ItIsAlive);
    }
}

TWDVarFields LoadWDVar(const TWDLink& wd)
{
    TWDVarFields f;
    f.Action = wd.Action;
    f.ServerIndex = wd.GetServerID();
    f.Protocol = wd.GetProtocol();
    f.ReqMode = nodeOf(wd.ReqModeLink);
    f.WD = nodeOf(wd.ValueLink);
    return f;
}

std::vector<std::string> ValidateWDVar(const TWDVarFields& f)
{
    std::vector<std::string> out;
    // A negative action means none was chosen; as with the processor watchdog, a negative server
    // index stops the address checks.
    if (f.Action < 0)
        out.push_back("Необходимо выбрать действие при разрыве связи!");
    if (f.ServerIndex < 0) {
        out.push_back("Необходимо выбрать сервер!");
        return out;
    }
    if (isDA(f.Protocol)) {
        if (f.ReqMode.Tag.empty())
            out.push_back("Поле тэга для записи не может быть пустым!");
        if (f.WD.Tag.empty())
            out.push_back("Поле тэга для чтения не может быть пустым!");
    } else if (f.Protocol == skUA) {
        checkUANode(f.ReqMode, "записи", out);
        checkUANode(f.WD, "чтения", out);
    } else {
        out.push_back("Ошибка!Неизвестный протокол связи!");
    }
    return out;
}

void ApplyWDVar(TWDLink& wd, const TWDVarFields& f)
{
    // The action is narrowed to one byte; validated fields hold a non-negative choice.
    wd.Action = static_cast<std::uint8_t>(f.Action);
    wd.SetServerID(f.ServerIndex);
    if (isDA(f.Protocol)) {
        wd.ReqModeLink.SetTag(f.ReqMode.Tag);
        wd.ValueLink.SetTag(f.WD.Tag);
    } else {
        // ReqModeLink is set first, so a ValueLink node that fails throws after ReqModeLink has
        // changed.
        ApplyUANode(wd.ReqModeLink, f.ReqMode);
        ApplyUANode(wd.ValueLink, f.WD);
    }
}

std::string JoinMessages(const std::vector<std::string>& messages)
{
    std::string out;
    // Messages are joined by '\r', with none before the first; an empty list gives an empty text.
    for (const std::string& m : messages) {
        if (!out.empty())
            out += '\r';
        out += m;
    }
    return out;
}

} // namespace mivo
