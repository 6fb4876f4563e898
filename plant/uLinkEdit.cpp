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

#include <cmath>
#include <limits>

namespace mivo {

namespace {

std::string charText(char c) { return std::string(1, c); }

char firstChar(const std::string& text) { return text.empty() ? ' ' : text[0]; }

bool isDA(std::uint8_t protocol) { return protocol == skDA || protocol == lpReserved; }

// The node id text of UA fields, "" when they do not make one.
std::string nodeIdText(const TNodeFields& node)
{
    return "ns=" + node.Ns + ";" + (node.IdType == nidString ? "s=" : "i=") + node.Id;
}

bool nodeParses(const TNodeFields& node)
{
    TMivoLink scratch(nullptr);
    return scratch.ParseNodeId(nodeIdText(node));
}

// Empty-field checks of a UA node, then whether it reads as a node id at all.
void checkUANode(const TNodeFields& node, const char* side, std::vector<std::string>& out)
{
    const std::string s = side;
    if (node.Ns.empty())
        out.push_back("Поле идентификатора пространства имен(ns) для " + s + " не может быть пустым!");
    if (node.Id.empty())
        out.push_back("Поле идентификатора узла(s/i) для " + s + " не может быть пустым!");
    if (!node.Ns.empty() && !node.Id.empty() && !nodeParses(node))
        out.push_back("Неверный идентификатор узла для " + s + ": " + nodeIdText(node));
}

TNodeFields nodeOf(const TMivoLink& link)
{
    TNodeFields n;
    if (link.Protocol == lpUA) {
        n.Ns = link.ns >= 0 ? IntToText(link.ns) : "";
        n.IdType = link.NodeIDType == nidString ? nidString : nidNumeric;
        if (link.NodeIDType == nidString)
            n.Id = link.s;
        else if (link.NodeIDType == nidNumeric) {
            const std::string text = link.NodeIdToText();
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
    return "Настройка подключения по протоколу " + ((protocol == skDA || protocol == skUA) ? "OPC " + kind : kind);
}

void ApplyFormatPreset(TServerSettings& s, int preset)
{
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
    // separator is the first character of its field, so an empty one is refused.
    std::vector<std::string> out;
    const std::pair<const std::string*, const char*> separators[] = {
        {&s.DecSeparator, "Десятичный разделитель"},
        {&s.DateSeparator, "Разделитель даты"},
        {&s.TimeSeparator, "Разделитель времени"},
        {&s.ThousandSeparator, "Разделитель тысяч"},
    };
    for (const auto& [text, title] : separators)
        if (text->empty())
            out.push_back(std::string("Поле \"") + title + "\" должно содержать один символ!");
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
    server.SetFormats(s.TimeFormat, firstChar(s.TimeSeparator), s.DateFormat, firstChar(s.DateSeparator),
                      firstChar(s.DecSeparator), firstChar(s.ThousandSeparator));
    if (auto* da = dynamic_cast<TDAServer*>(&server))
        da->SetParams(s.Name, s.ProgID, s.Host);
    else if (auto* ua = dynamic_cast<TUAServer*>(&server))
        ua->SetParams(s.Name, s.Endpoint);
    else
        server.SetName(s.Name);
    server.AutoReconnect = s.AutoReconnect;
    if (!wasConnected)
        return;
    if (!server.Connect())
        server.UpdateStatus();
    TProc* proc = server.Proc;
    // The processor's watchdog waits for its partner afresh, as after a start.
    if (proc && proc->WDProc && proc->GetWDServerID() == server.ServerID)
        proc->isalive = proc->heisalive;
}

void ApplyUANode(TMivoLink& link, const TNodeFields& node)
{
    if (!link.ParseNodeId(nodeIdText(node)))
        throw EMivoError("Неверный идентификатор узла: " + nodeIdText(node));
    link.SetTag(link.NodeIdToText());
}

// ---- Link editor ----

std::string LinkEditCaption(std::uint8_t protocol)
{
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
    if (isDA(f.Protocol)) {
        if (f.Node.Tag.empty())
            out.push_back("Поле тэга не может быть пустым!");
    } else if (f.Protocol == lpUA) {
        if (f.Node.Ns.empty())
            out.push_back("Поле идентификатора пространства имен (ns) не может быть пустым!");
        if (f.Node.Id.empty())
            out.push_back("Поле идентификатора узла (s/i) не может быть пустым!");
        if (!f.Node.Ns.empty() && !f.Node.Id.empty() && !nodeParses(f.Node))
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
    const bool controlAttr = IsModeOrStatusAttr(attr);
    if (controlAttr && !controlLink)
        return "Сделать связь управляющей?";
    if (!controlAttr && controlLink)
        return "Сделать связь неуправляющей?";
    return {};
}

void ApplyLinkEdit(TMivoLink& link, const TLinkEditFields& f)
{
    if (isDA(f.Protocol)) {
        link.SetTag(f.Node.Tag);
        link.SetComponentOrder(f.ComponentOrder);
        link.SetAttr(f.Attr);
        link.SetLinkDir(f.LinkDir);
        link.Value = "-";
        link.ControlLink = f.ControlLink;
    } else if (f.Protocol == lpUA) {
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
    if (proc.GetServerCount() == 0)
        throw EMivoError("Ошибка: В процессоре отсутствуют источники для установки сторожа!");
    TWDProcFields f;
    f.WaitCycles = IntToText(proc.alivetime);
    const std::int32_t s = proc.GetWDServerID();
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
    if (f.WaitCycles.empty())
        out.push_back("Необходимо указать количество тактов ожидания связи сторожа!");
    else if (!TryTextToNumber(f.WaitCycles, cycles) || cycles != std::floor(cycles) ||
             cycles > std::numeric_limits<std::int32_t>::max())
        out.push_back("Количество тактов ожидания связи сторожа должно быть целым числом!");
    else if (cycles <= 0)
        out.push_back("Количество тактов ожидания связи сторожа должно быть больше 0!");
    if (f.ServerIndex < 0) {
        out.push_back("Необходимо выбрать сервер!");
        return out;
    }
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
    TryTextToNumber(f.WaitCycles, cycles);
    proc.alivetime = static_cast<std::int32_t>(cycles);
    proc.SetWDServerID(f.ServerIndex);
    if (isDA(f.Protocol)) {
        proc.SetItIsAliveTag(f.ItIsAlive.Tag);
        proc.SetIsAliveTag(f.IsAlive.Tag);
    } else {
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
    wd.Action = static_cast<std::uint8_t>(f.Action);
    wd.SetServerID(f.ServerIndex);
    if (isDA(f.Protocol)) {
        wd.ReqModeLink.SetTag(f.ReqMode.Tag);
        wd.ValueLink.SetTag(f.WD.Tag);
    } else {
        ApplyUANode(wd.ReqModeLink, f.ReqMode);
        ApplyUANode(wd.ValueLink, f.WD);
    }
}

std::string JoinMessages(const std::vector<std::string>& messages)
{
    std::string out;
    for (const std::string& m : messages) {
        if (!out.empty())
            out += '\r';
        out += m;
    }
    return out;
}

} // namespace mivo
