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

const TFormatRecord LocalFormat = {' ', ',', '.', ':', "dd.MM.yyyy", "dd.MM.yyyy", "HH:mm:ss", "HH:mm:ss"};

namespace {

constexpr std::int64_t MsPerDay = 86400000;
// Day 0 of TDateTime (1899-12-30) counted from 1970-01-01.
constexpr std::int64_t DateTimeEpochShift = -25569;

std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, int& y, int& m, int& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

struct DateTimeParts {
    int year, month, day, hour, minute, second, ms;
};

bool decode(TDateTime t, DateTimeParts& p)
{
    if (!std::isfinite(t) || std::fabs(t) > 3.0e6)
        return false;
    double dayf = std::floor(t);
    std::int64_t days = static_cast<std::int64_t>(dayf);
    std::int64_t ms = std::llround((t - dayf) * static_cast<double>(MsPerDay));
    if (ms >= MsPerDay) {
        ++days;
        ms -= MsPerDay;
    }
    civilFromDays(days + DateTimeEpochShift, p.year, p.month, p.day);
    p.hour = static_cast<int>(ms / 3600000);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.ms = static_cast<int>(ms % 1000);
    return true;
}

void appendNumber(std::string& out, int value, int width)
{
    char buf[16];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    for (int n = static_cast<int>(end - buf); n < width; ++n)
        out += '0';
    out.append(buf, end);
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool allDigits(const std::string& s, std::size_t maxLen)
{
    return !s.empty() && s.size() <= maxLen &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int digitsValue(const std::string& s)
{
    int v = 0;
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

std::vector<std::string> splitAt(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : text) {
        if (c == sep) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    parts.push_back(cur);
    return parts;
}

std::string trimBlanks(const std::string& text)
{
    std::size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos)
        return {};
    std::size_t b = text.find_last_not_of(" \t");
    return text.substr(a, b - a + 1);
}

// Order of day, month and year in a date pattern, as "dmy", "mdy", ...
std::string dateOrder(const std::string& pattern)
{
    std::string order;
    for (char c : pattern) {
        char l = lowerAscii(c);
        if ((l == 'd' || l == 'm' || l == 'y') && order.find(l) == std::string::npos)
            order += l;
    }
    return order.size() == 3 ? order : "dmy";
}

bool parseTime(const std::string& text, const TFormatRecord& fmt, std::int64_t& ms)
{
    std::vector<std::string> parts = splitAt(text, fmt.TimeSeparator);
    if (parts.size() < 2 || parts.size() > 3)
        return false;
    int millis = 0;
    std::string& last = parts.back();
    std::size_t dot = last.find_first_of(std::string(".") + fmt.DecimalSeparator);
    if (dot != std::string::npos && parts.size() == 3) {
        std::string frac = last.substr(dot + 1);
        if (!allDigits(frac, 3))
            return false;
        millis = digitsValue(frac);
        for (std::size_t n = frac.size(); n < 3; ++n)
            millis *= 10;
        last.resize(dot);
    }
    for (const std::string& p : parts)
        if (!allDigits(p, 2))
            return false;
    int h = digitsValue(parts[0]);
    int m = digitsValue(parts[1]);
    int s = parts.size() == 3 ? digitsValue(parts[2]) : 0;
    if (h > 23 || m > 59 || s > 59)
        return false;
    ms = ((static_cast<std::int64_t>(h) * 60 + m) * 60 + s) * 1000 + millis;
    return true;
}

} // namespace

std::string FormatDateTimePattern(const std::string& pattern, TDateTime t, const TFormatRecord& fmt)
{
    DateTimeParts p{};
    if (!decode(t, p))
        return {};
    std::string out;
    bool afterHour = false;
    std::size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c == '"' || c == '\'') {
            std::size_t close = pattern.find(c, i + 1);
            if (close == std::string::npos)
                close = pattern.size();
            out.append(pattern, i + 1, close - i - 1);
            i = close + 1;
            continue;
        }
        if (c == '/') {
            out += fmt.DateSeparator;
            ++i;
            continue;
        }
        if (c == ':') {
            out += fmt.TimeSeparator;
            ++i;
            continue;
        }
        char l = lowerAscii(c);
        std::size_t run = 1;
        while (i + run < pattern.size() && lowerAscii(pattern[i + run]) == l)
            ++run;
        bool token = true;
        switch (l) {
        case 'y':
            if (run <= 2)
                appendNumber(out, p.year % 100, 2);
            else
                appendNumber(out, p.year, 4);
            break;
        case 'd':
            if (run > 2)
                token = false;
            else
                appendNumber(out, p.day, static_cast<int>(run));
            break;
        case 'm':
            if (run > 2)
                token = false;
            else
                appendNumber(out, afterHour ? p.minute : p.month, static_cast<int>(run));
            break;
        case 'h':
            if (run > 2)
                token = false;
            else
                appendNumber(out, p.hour, static_cast<int>(run));
            break;
        case 'n':
            if (run > 2)
                token = false;
            else
                appendNumber(out, p.minute, static_cast<int>(run));
            break;
        case 's':
            if (run > 2)
                token = false;
            else
                appendNumber(out, p.second, static_cast<int>(run));
            break;
        case 'z':
            appendNumber(out, p.ms, run >= 2 ? 3 : 1);
            break;
        default:
            token = false;
        }
        if (token)
            afterHour = l == 'h';
        else
            out.append(pattern, i, run);
        i += run;
    }
    return out;
}

std::string DateTimeToText(TDateTime t, const TFormatRecord& fmt)
{
    DateTimeParts p{};
    if (!decode(t, p))
        return {};
    std::string text = FormatDateTimePattern(fmt.ShortDateFormat, t, fmt);
    if (p.hour != 0 || p.minute != 0 || p.second != 0 || p.ms != 0)
        text += ' ' + FormatDateTimePattern(fmt.LongTimeFormat, t, fmt);
    return text;
}

bool TryTextToDateTime(const std::string& text, const TFormatRecord& fmt, TDateTime& result)
{
    std::string all = trimBlanks(text);
    if (all.empty())
        return false;
    std::size_t blank = all.find_first_of(" \t");
    std::string datePart = all.substr(0, blank);
    std::string timePart = blank == std::string::npos ? std::string() : trimBlanks(all.substr(blank));

    std::vector<std::string> parts = splitAt(datePart, fmt.DateSeparator);
    if (parts.size() != 3)
        return false;
    std::string order = dateOrder(fmt.ShortDateFormat);
    int y = 0, m = 0, d = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        if (!allDigits(parts[k], 4))
            return false;
        int v = digitsValue(parts[k]);
        switch (order[k]) {
        case 'd': d = v; break;
        case 'm': m = v; break;
        default:
            y = parts[k].size() <= 2 ? 2000 + v : v;
        }
    }
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m))
        return false;

    std::int64_t ms = 0;
    if (!timePart.empty() && !parseTime(timePart, fmt, ms))
        return false;
    const std::int64_t days = daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) - DateTimeEpochShift;
    result = static_cast<double>(days) + static_cast<double>(ms) / static_cast<double>(MsPerDay);
    return true;
}

std::string ServerStatusText(std::uint8_t code)
{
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
    FailCount = 0;
}

void TOPCServer::SetName(const std::string& text)
{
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
    if (!TryTextToDateTime(text, LocalFormat, t))
        return text;
    return DateTimeToText(t, Formats);
}

std::string TOPCServer::ServerToLocalDateTime(const std::string& text) const
{
    TDateTime t = 0;
    if (!TryTextToDateTime(text, Formats, t))
        return "01.01.2022 00:00:01";
    return DateTimeToText(t, LocalFormat);
}

std::string TOPCServer::GetCaption() const { return Name + " (" + ServerKindText(Protocol) + ")"; }

bool TOPCServer::Reconnect()
{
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
    if ((Connected || AutoReconnect) && Disconnect())
        return Connect();
    return false;
}

namespace {

// Every link the server carries that last worked fails with it.
void failWorkingLinks(const TOPCServer& server)
{
    if (!server.Proc)
        return;
    auto fail = [&server](TMivoLink& l) {
        if (l.ServerID == server.ServerID && l.Status == lsWorking)
            l.SetStatus(lsFailed);
    };
    for (auto& l : server.Proc->Links)
        fail(*l);
    for (auto& w : server.Proc->WDLinks) {
        fail(w->ValueLink);
        fail(w->ReqModeLink);
    }
    if (TWDProc* wd = server.Proc->WDProc.get()) {
        fail(wd->IsAliveLink);
        fail(wd->HeIsAliveLink);
    }
}

using GroupPass = bool (*)(TOPCServer&);

bool runGroups(TOPCServer& server, std::uint8_t mode, const GroupPass (&passes)[4])
{
    if (!server.Connected && !server.AutoReconnect) {
        failWorkingLinks(server);
        return false;
    }
    if (server.Status != ssRunning)
        server.Reconnect();
    if (server.Status != ssRunning) {
        failWorkingLinks(server);
        return false;
    }
    bool result = false;
    try {
        if (mode == gmAll) {
            for (GroupPass pass : passes)
                result = pass(server) || result;
        } else if (mode >= gmControl && mode <= gmWDProc) {
            result = passes[mode - 1](server);
        }
    } catch (...) {
        // A failing group ends the pass; the links carry the failure.
    }
    return result;
}

} // namespace

bool TOPCServer::ReadGroups(std::uint8_t mode)
{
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
    if (server)
        server->Proc = &proc;
    return server;
}

} // namespace mivo
