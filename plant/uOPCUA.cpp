#include "plant/uOPCUA.h"

#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "core/mcVar.h"
#include "core/uUtils.h"
#include "plant/mcLink.h"
#include "plant/mcServer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>
#include <exception>
#include <limits>

namespace mivo {

namespace {

using ua::TypeIndex;

constexpr std::int16_t dtBoolean = 0;
constexpr std::int16_t dtUInt64 = 8;
constexpr std::int16_t dtFloat = 9;
constexpr std::int16_t dtDouble = 10;
constexpr std::int16_t dtString = 11;
constexpr std::int16_t dtDateTime = 12;

std::string typeCodeText(std::int16_t type) { return std::to_string(type); }

std::string trimmed(const std::string& text)
{
    std::size_t a = 0;
    std::size_t b = text.size();
    while (a < b && (text[a] == ' ' || text[a] == '\t'))
        ++a;
    while (b > a && (text[b - 1] == ' ' || text[b - 1] == '\t'))
        --b;
    return text.substr(a, b - a);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// [+-]digits[(.|,)digits][(e|E)[+-]digits], or [+-]digits(.|,)digits.
bool looksLikeNumber(const std::string& t)
{
    std::size_t i = 0;
    const std::size_t n = t.size();
    if (i < n && (t[i] == '+' || t[i] == '-'))
        ++i;
    std::size_t digits = 0;
    while (i < n && isDigit(t[i])) {
        ++i;
        ++digits;
    }
    if (i < n && (t[i] == '.' || t[i] == ',')) {
        ++i;
        while (i < n && isDigit(t[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0)
        return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-'))
            ++i;
        std::size_t expDigits = 0;
        while (i < n && isDigit(t[i])) {
            ++i;
            ++expDigits;
        }
        if (expDigits == 0)
            return false;
    }
    return i == n;
}

// A node of a type the link produces no value of: it fails that link alone.
class ENodeTypeNotWritten : public EMivoError {
public:
    explicit ENodeTypeNotWritten(const std::string& reason) : EMivoError("Ошибка: " + reason), Reason(reason) {}
    std::string Reason;
};

[[noreturn]] void notConvertible(const std::string& text)
{
    throw EConvertError("\"" + text + "\" - недопустимое значение");
}

// A number text with either decimal separator; NaN and infinities by name.
double readNumber(const std::string& text)
{
    const std::string t = trimmed(text);
    if (looksLikeNumber(t))
        return TextToFloat(t);
    const std::string w = asciiLower(t);
    if (w == "nan")
        return std::numeric_limits<double>::quiet_NaN();
    if (w == "inf" || w == "+inf")
        return std::numeric_limits<double>::infinity();
    if (w == "-inf")
        return -std::numeric_limits<double>::infinity();
    notConvertible(text);
}

template <class T>
bool exactInteger(const std::string& t, T& out)
{
    const char* first = t.data();
    const char* last = t.data() + t.size();
    if (first != last && *first == '+')
        ++first;
    const auto [ptr, ec] = std::from_chars(first, last, out);
    return ec == std::errc() && ptr == last && first != last;
}

// An integer in [lo, hi] from a text: exact integers as they are, other
// numbers rounded to the nearest. False when it lies outside the range.
bool readSigned(const std::string& text, std::int64_t lo, std::int64_t hi, std::int64_t& out)
{
    const std::string t = trimmed(text);
    if (!exactInteger(t, out)) {
        const double x = readNumber(t);
        // 2^63 is the first double above the range.
        const double r = std::round(x);
        if (!std::isfinite(r) || r < -9223372036854775808.0 || r >= 9223372036854775808.0)
            return false;
        out = static_cast<std::int64_t>(std::round(x));
    }
    return out >= lo && out <= hi;
}

bool readUnsigned(const std::string& text, std::uint64_t hi, std::uint64_t& out)
{
    const std::string t = trimmed(text);
    if (!exactInteger(t, out)) {
        std::int64_t s = 0;
        if (exactInteger(t, s))
            return false; // a negative integer
        const double x = std::round(readNumber(t));
        if (!std::isfinite(x) || x < 0.0 || x >= 18446744073709551616.0)
            return false;
        out = static_cast<std::uint64_t>(x);
    }
    return out <= hi;
}

bool readBoolean(const std::string& text)
{
    const std::string t = trimmed(text);
    const std::string w = asciiLower(t);
    if (w == "true")
        return true;
    if (w == "false")
        return false;
    if (looksLikeNumber(t))
        return TextToFloat(t) != 0.0;
    notConvertible(text);
}

// Shortest text of a single that reads back to it, written like the
// attribute texts of doubles.
std::string floatText(float x)
{
    char buf[48];
    const auto res = std::to_chars(buf, buf + sizeof buf, x);
    double shortest = 0.0;
    std::from_chars(buf, res.ptr, shortest);
    return FloatToValueText(shortest);
}

constexpr double secondsPerDay = 86400.0;
constexpr double unixEpochDay = 25569.0; // 1970-01-01 on the TDateTime scale

std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if (a % b != 0 && (a < 0) != (b < 0))
        --q;
    return q;
}

// Server date-times the program represents: 1601-01-01 (tick 0) up to
// 9999-12-31 00:00 UTC, so that local time stays within four-digit years.
constexpr std::int64_t firstTicks = 0;
constexpr std::int64_t lastTicks = 2'650'466'880'000'000'000;
// The same bounds on the TDateTime scale, with a day to spare for the zone.
constexpr TDateTime firstDay = -109205.0; // 1601-01-01
constexpr TDateTime lastDay = 2958465.0;  // 9999-12-31

bool ticksInRange(std::int64_t ticks) { return ticks >= firstTicks && ticks <= lastTicks; }

// Server date-times are UTC; attribute texts are local time. Both carry
// whole milliseconds. The ticks lie within ticksInRange.
TDateTime ticksToLocal(std::int64_t ticks)
{
    const std::int64_t ms = floorDiv(ticks - ua::unixEpochTicks, 10000);
    const std::time_t secs = static_cast<std::time_t>(floorDiv(ms, 1000));
    std::tm local{};
    localtime_r(&secs, &local);
    const double localMs = static_cast<double>(ms) + static_cast<double>(local.tm_gmtoff) * 1000.0;
    return unixEpochDay + localMs / (secondsPerDay * 1000.0);
}

// False for a date outside the range the server's ticks are taken in.
bool localToTicks(TDateTime t, std::int64_t& ticks)
{
    if (!(t >= firstDay && t < lastDay + 1.0))
        return false;
    const std::int64_t ms = std::llround((t - unixEpochDay) * secondsPerDay * 1000.0);
    const std::int64_t wall = floorDiv(ms, 1000);
    // The wall-clock fields, read back through the zone's rules at that time.
    const std::time_t asUtc = static_cast<std::time_t>(wall);
    std::tm fields{};
    gmtime_r(&asUtc, &fields);
    fields.tm_isdst = -1;
    const std::time_t utc = mktime(&fields);
    ticks = ua::unixEpochTicks + static_cast<std::int64_t>(utc) * ua::ticksPerSecond + (ms - wall * 1000) * 10000;
    return ticksInRange(ticks);
}

// A value of an integer type, widened, as decimal text.
std::string integerText(const ua::Variant& v)
{
    switch (v.type()) {
    case TypeIndex::Byte:
    case TypeIndex::UInt16:
    case TypeIndex::UInt32:
    case TypeIndex::UInt64:
        return std::to_string(v.toUInt64());
    default:
        return std::to_string(v.toInt64());
    }
}

[[noreturn]] void missingComponent(std::int32_t order)
{
    throw EMivoError("Компонент с Order " + std::to_string(order) + " не найден");
}

TMivoComponent* componentOf(const TMivoLink& link)
{
    return link.Proc ? link.Proc->ComponentByOrder(link.ComponentOrder) : nullptr;
}

// A value of an MV that does not move the plant now is held back, whatever
// its group: the plant keeps what it holds, nothing calculated or kept from
// before goes out. Modes and statuses always go, so the plant knows them.
bool heldBack(const TMivoLink& link)
{
    if (IsModeOrStatusAttr(link.Attr))
        return false;
    const TMivoComponent* c = componentOf(link);
    return c && c->ComponentType == ctVar && !static_cast<const TVar*>(c)->MovesPlant();
}

// The text a write link sends. A variable's requested mode tells the plant
// what the controller asks of it; an Inactive processor asks nothing, so the
// plant gets the off value, the one a shed MV sends, and takes the MV back.
std::string writeText(const TMivoLink& link, TMivoComponent& component)
{
    if (component.ComponentType > ctScript)
        return {};
    if (component.ComponentType == ctVar && asciiLower(link.Attr) == "reqmode") {
        const TProc* proc = static_cast<const TVar&>(component).GetProc();
        if (proc && proc->ActMode == cmInactive)
            return IntToText(cmInactive);
    }
    return component.GetAttrValue(link.Attr);
}

} // namespace

// ---- TOPCUAVar ----

TOPCUAVar::TOPCUAVar(TMivoLink* link) : Link(link)
{
    if (!link)
        throw EMivoError("Ошибка: для OPC переменной не назначена связь.");
    switch (link->NodeIDType) {
    case nidNumeric:
        NodeId = ua::NodeId(static_cast<std::uint16_t>(link->ns), static_cast<std::uint32_t>(link->i));
        break;
    case nidString:
        NodeId = ua::NodeId(static_cast<std::uint16_t>(link->ns), link->s);
        break;
    default:
        NodeId = ua::NodeId(2, 1u);
        break;
    }
}

TOPCUAVar::~TOPCUAVar()
{
    if (Link) {
        if (TMivoComponent* c = componentOf(*Link); c && c->ComponentType == ctVar) {
            auto* v = static_cast<TVar*>(c);
            v->HasReadLink = false;
            v->HasWriteLink = false;
        }
    }
    Link = nullptr;
    Client = nullptr;
}

TMivoComponent& TOPCUAVar::linkedComponent() const
{
    TMivoComponent* c = componentOf(*Link);
    if (!c)
        missingComponent(Link->ComponentOrder);
    return *c;
}

void TOPCUAVar::BeginRead()
{
    if (!Link)
        throw EMivoError("Ошибка: для переменной OPC не назначена связь.");
    if (Link->LinkDir != ldRead)
        throw EMivoError(
            "Ошибка: неправильно определено направление связи - вместо чтения в OPC определена чтение из OPC.");
    Link->Value = "-";
    Variant.clear();
}

bool TOPCUAVar::ApplyRead(ua::StatusCode status, ua::Variant value)
{
    StatusCode = status;
    if (status == ua::Status::BadDecodingError) {
        // A value the client cannot decode (a variant type it does not know)
        // is a reading without a value, like one that does not convert.
        TMivoComponent* component = componentOf(*Link);
        if (!component) {
            Link->SetStatus(lsFailed);
            missingComponent(Link->ComponentOrder);
        }
        failRead(*component, "значение не удалось разобрать (" + ua::statusCodeName(status) + ")",
                 component->SetNoNumberByTable(Link->Attr));
        return false;
    }
    if (status != ua::Status::Good) {
        Link->SetStatus(lsFailed);
        return false;
    }
    Variant = std::move(value);
    Link->SetStatus(lsWorking);
    VariantToText();
    return Link->Status == lsWorking;
}

bool TOPCUAVar::Read()
{
    if (!Enabled)
        return false;
    BeginRead();
    if (!Client)
        return ApplyRead(ua::Status::BadServerNotConnected, {});
    ua::Variant value;
    ua::StatusCode st = ua::Status::Good;
    try {
        st = Client->readValue(NodeId, value);
    } catch (...) {
        Variant.clear();
        return false;
    }
    return ApplyRead(st, std::move(value));
}

void TOPCUAVar::VariantToText()
{
    if (Link->LinkDir != ldRead)
        throw EMivoError("Ошибка: неправильно задано направление связи для тэга " + Link->GetTag());
    TMivoComponent* component = componentOf(*Link);
    Link->Value = "-";
    if (!component) {
        Link->SetStatus(lsFailed);
        missingComponent(Link->ComponentOrder);
    }
    const std::int16_t type = Variant.empty() ? dtVariant : static_cast<std::int16_t>(Variant.type());
    std::string text;     // the link's value text
    std::string attrText; // what the attribute receives
    std::string failure;  // why the value gives no text, for the log
    try {
        // A value of a type without text (a byte string, a localized text, a
        // status code...) fails its own link like any value without text.
        if (type < dtBoolean || (type > dtDateTime && type != dtVariant))
            throw EMivoError("не определена функция преобразования значения OPC в строку для типа с кодом " +
                             typeCodeText(type));
        if (!Variant.isScalar())
            throw EMivoError("значение не скалярное");
        switch (type) {
        case dtBoolean: {
            // A yes/no is no number of a setting and no code of a choice:
            // only a flag or a run-state value (a digital reading) takes it.
            const TAttrForm::Kind kind = component->AttrForm(Link->Attr).kind;
            if (kind == TAttrForm::Number || kind == TAttrForm::Whole)
                throw EMivoError("значение типа Boolean не число");
            if (kind == TAttrForm::Choice)
                throw EMivoError("значение типа Boolean не из списка значений");
            text = Variant.toBool() ? "-1" : "0";
            attrText = text;
            break;
        }
        case dtFloat:
        case dtDouble: {
            const double x = Variant.toDouble();
            if (!std::isfinite(x))
                throw EMivoError("значение " + FloatToValueText(x) + " не число");
            text = type == dtFloat ? floatText(static_cast<float>(x)) : FloatToValueText(x);
            attrText = text;
            break;
        }
        case dtString:
        case dtVariant:
            text = Variant.toString();
            attrText = text;
            break;
        case dtDateTime: {
            const std::int64_t ticks = Variant.toInt64();
            if (!ticksInRange(ticks))
                throw EMivoError("дата " + std::to_string(ticks) + " вне диапазона дат программы");
            text = std::to_string(ticks);
            attrText = DateTimeToText(ticksToLocal(ticks), LocalFormat);
            break;
        }
        default:
            text = integerText(Variant);
            attrText = text;
            break;
        }
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!failure.empty()) {
        failRead(*component, failure, component->SetNoNumberByTable(Link->Attr));
        return;
    }
    Link->Value = text;
    if (component->ComponentType > ctScript || Link->ValueOnly) {
        readFailSaid_ = false;
        return;
    }
    TAttrWrite written = TAttrWrite::Written;
    try {
        written = component->ComponentType == ctVar
                      ? static_cast<TVar*>(component)->SetReadingByTable(Link->Attr, attrText)
                      : component->SetAttrByTable(Link->Attr, attrText);
    } catch (const std::exception&) {
        Link->SetStatus(lsFailed);
        return;
    }
    // A value that is no value of its attribute, or an attribute the plant
    // may not write, fails the link like a value that gives no text.
    if (written != TAttrWrite::Written) {
        failRead(*component, component->OutsideRefusal(), written);
        return;
    }
    readFailSaid_ = false;
}

void TOPCUAVar::failRead(TMivoComponent& component, const std::string& failure, TAttrWrite written)
{
    Link->SetStatus(lsFailed);
    Link->Value = "-";
    if (!readFailSaid_ && runtime().addLog)
        runtime().addLog("OPC UA: узел " + Link->GetTag() + ": " + failure + "; связь с атрибутом \"" + Link->Attr +
                         "\" компонента «" + component.Name + "» не работает" +
                         (written == TAttrWrite::NoNumber   ? ", атрибут получает не число"
                          : written == TAttrWrite::Refused ? ", атрибут сохраняет значение"
                                                           : ""));
    readFailSaid_ = true;
}

bool TOPCUAVar::BeginWrite()
{
    if (!Link)
        throw EMivoError("Ошибка: для переменной OPC  не назначена связь.");
    if (Link->LinkDir != ldWrite)
        throw EMivoError("Ошибка: неправильно определено направление связи - вместо \"запись в OPC\" определено "
                         "\"чтение из OPC\".");
    if (heldBack(*Link)) {
        // Nothing fails: the link is not in use while its MV moves nothing.
        Variant.clear();
        Link->SetStatus(lsUnused);
        return false;
    }
    if (holdsNonFinite())
        return false;
    bool inRange = false;
    try {
        inRange = TextToVariant();
    } catch (const EConvertError& e) {
        failConversion(e.what());
        return false;
    } catch (const ENodeTypeNotWritten& e) {
        failConversion(e.Reason);
        return false;
    }
    if (Link->Value == "null" || Link->Value.empty()) {
        Variant.clear();
        Link->SetStatus(lsFailed);
        return false;
    }
    if (!inRange) {
        failConversion("\"" + Link->Value + "\" вне диапазона типа узла");
        return false;
    }
    nonFiniteSaid_ = false;
    writeFailSaid_ = false;
    return true;
}

void TOPCUAVar::failConversion(const std::string& why)
{
    Variant.clear();
    Link->SetStatus(lsFailed);
    if (!writeFailSaid_ && runtime().addLog)
        runtime().addLog("OPC UA: значение атрибута \"" + Link->Attr + "\" компонента «" + linkedComponent().Name +
                         "» не записано в узел " + Link->GetTag() + ": " + why + " (" + LinkQualityText(lsFailed) +
                         ")");
    writeFailSaid_ = true;
}

bool TOPCUAVar::holdsNonFinite()
{
    // A link without a server raises from TextToVariant.
    if (Link->ServerID == -1)
        return false;
    TMivoComponent& component = linkedComponent();
    const std::string text = writeText(*Link, component);
    double x = 0.0;
    if (!TryNonFiniteText(trimmed(text), x))
        return false;
    // A text node takes any text, but not a number attribute that holds no number.
    const bool textNode = DataType == dtString || DataType == dtVariant;
    if (textNode && std::isfinite(component.GetAttrFloat(Link->Attr)))
        return false;
    Variant.clear();
    Link->Value = text;
    Link->SetStatus(lsBadQuality);
    if (!nonFiniteSaid_ && runtime().addLog)
        runtime().addLog("OPC UA: значение \"" + text + "\" атрибута \"" + Link->Attr + "\" компонента «" +
                         component.Name + "» не число и в узел " + Link->GetTag() + " не записано (" +
                         LinkQualityText(lsBadQuality) + ")");
    nonFiniteSaid_ = true;
    return true;
}

bool TOPCUAVar::ApplyWrite(ua::StatusCode status)
{
    StatusCode = status;
    if (status != ua::Status::Good) {
        Link->Value = "(" + Link->Value + ")";
        Link->SetStatus(lsFailed);
        return false;
    }
    Link->SetStatus(lsWorking);
    return true;
}

bool TOPCUAVar::Write()
{
    if (!Enabled)
        return false;
    if (!BeginWrite())
        return false;
    if (!Client)
        return ApplyWrite(ua::Status::BadServerNotConnected);
    ua::StatusCode st = ua::Status::Good;
    try {
        st = Client->writeValue(NodeId, Variant);
    } catch (...) {
        Variant.clear();
        return false;
    }
    return ApplyWrite(st);
}

bool TOPCUAVar::TextToVariant()
{
    if (Link->LinkDir != ldWrite)
        throw EMivoError("Ошибка: неправильно задано направление связи с тэгом " + Link->GetTag());
    if (Link->ServerID == -1)
        throw EMivoError("Ошибка: не задан индекс сервера для связи с тэгом " + Link->GetTag());
    std::string text = writeText(*Link, linkedComponent());
    std::int64_t ticks = 0;
    if (!text.empty() && DataType == dtDateTime && !exactInteger(trimmed(text), ticks)) {
        TDateTime t = 0;
        if (!TryTextToDateTime(text, LocalFormat, t)) {
            Link->Value = text;
            notConvertible(text);
        }
        if (!localToTicks(t, ticks)) {
            Link->Value = text;
            throw EConvertError("\"" + text + "\" - дата вне диапазона дат программы");
        }
        text = std::to_string(ticks);
    }
    Link->Value = text;

    std::int64_t s = 0;
    std::uint64_t u = 0;
    switch (DataType) {
    case dtBoolean:
        Variant = ua::Variant::boolean(readBoolean(text));
        return true;
    case static_cast<std::int16_t>(TypeIndex::SByte):
        if (!readSigned(text, INT8_MIN, INT8_MAX, s))
            return false;
        Variant = ua::Variant::sbyte(static_cast<std::int8_t>(s));
        return true;
    case static_cast<std::int16_t>(TypeIndex::Byte):
        if (!readUnsigned(text, UINT8_MAX, u))
            return false;
        Variant = ua::Variant::byte(static_cast<std::uint8_t>(u));
        return true;
    case static_cast<std::int16_t>(TypeIndex::Int16):
        if (!readSigned(text, INT16_MIN, INT16_MAX, s))
            return false;
        Variant = ua::Variant::int16(static_cast<std::int16_t>(s));
        return true;
    case static_cast<std::int16_t>(TypeIndex::UInt16):
        if (!readUnsigned(text, UINT16_MAX, u))
            return false;
        Variant = ua::Variant::uint16(static_cast<std::uint16_t>(u));
        return true;
    case static_cast<std::int16_t>(TypeIndex::Int32):
        if (!readSigned(text, INT32_MIN, INT32_MAX, s))
            return false;
        Variant = ua::Variant::int32(static_cast<std::int32_t>(s));
        return true;
    case static_cast<std::int16_t>(TypeIndex::UInt32):
        if (!readUnsigned(text, UINT32_MAX, u))
            return false;
        Variant = ua::Variant::uint32(static_cast<std::uint32_t>(u));
        return true;
    case static_cast<std::int16_t>(TypeIndex::Int64):
        if (!readSigned(text, INT64_MIN, INT64_MAX, s))
            return false;
        Variant = ua::Variant::int64(s);
        return true;
    case dtUInt64:
        if (!readUnsigned(text, UINT64_MAX, u))
            return false;
        Variant = ua::Variant::uint64(u);
        return true;
    case dtFloat: {
        const double x = readNumber(text);
        if (std::isfinite(x) && std::fabs(x) > static_cast<double>(std::numeric_limits<float>::max()))
            return false;
        Variant = ua::Variant::float32(static_cast<float>(x));
        return true;
    }
    case dtDouble:
        Variant = ua::Variant::float64(readNumber(text));
        return true;
    case dtString:
    case dtVariant:
        Variant = ua::Variant::string(text);
        return true;
    case dtDateTime:
        if (!exactInteger(trimmed(text), ticks))
            notConvertible(text);
        Variant = ua::Variant::dateTime(ticks);
        return true;
    default:
        throw ENodeTypeNotWritten("не определена функция определения значения OPC для типа с кодом " +
                                  typeCodeText(DataType));
    }
}

// ---- TOPCUAGroup ----

TOPCUAGroup::TOPCUAGroup(std::string name, std::uint8_t direction)
    : Name(CutUtf8(name, 255)), Direction(direction)
{
}

TOPCUAGroup::~TOPCUAGroup() { Clear(); }

bool TOPCUAGroup::Clear()
{
    while (!Items.empty())
        Items.pop_back();
    return true;
}

bool TOPCUAGroup::AddVar(TMivoLink* link)
{
    if (!link)
        throw EMivoError("Ошибка при добавлении переменной OPC в группу " + Name + ": не определена связь");
    if (!Client)
        throw EMivoError("Ошибка при добавлении переменной OPC в группу " + Name + ": не настроен клиент");
    const TProc* proc = link->Proc;
    if (!proc || link->ServerID < 0 || link->ServerID >= proc->GetServerCount())
        return false;
    if (!proc->ServerAt(link->ServerID).Connected || link->LinkDir != Direction)
        return false;

    link->Value = "-";
    Items.push_back(std::make_unique<TOPCUAVar>(link));
    TOPCUAVar& item = *Items.back();
    item.Client = Client;

    ua::NodeId typeId;
    item.StatusCode = Client->readDataType(item.NodeId, typeId);
    if (item.StatusCode != ua::Status::Good) {
        link->SetStatus(lsFailed);
        return false;
    }
    item.Enabled = true;
    // A write link has failed nothing on a server that answers; it shows
    // whether it works from its first write on.
    if (link->LinkDir == ldWrite)
        link->SetStatus(lsUnused);
    ua::Variant value;
    if (Client->readValue(item.NodeId, value) == ua::Status::Good && !value.empty())
        item.DataType = static_cast<std::int16_t>(value.type());
    if (item.DataType == dtUnknown) {
        const TypeIndex found = ua::findDataType(typeId);
        item.DataType = found == TypeIndex::None ? dtVariant : static_cast<std::int16_t>(found);
    }

    const std::string attr = asciiLower(link->Attr);
    if (attr == "procvalue" || attr == "value") {
        TMivoComponent* c = componentOf(*link);
        if (!c)
            missingComponent(link->ComponentOrder);
        if (c->ComponentType == ctVar) {
            auto* v = static_cast<TVar*>(c);
            if (link->LinkDir == ldWrite)
                v->HasWriteLink = true;
            else if (link->LinkDir == ldRead)
                v->HasReadLink = true;
        }
    }
    return true;
}

bool TOPCUAGroup::anyWorking() const
{
    for (const auto& item : Items)
        if (item->Link && item->Link->Status == lsWorking)
            return true;
    return false;
}

namespace {

// Outcome of one item's part of a group call.
struct CallResult {
    bool raised = false;
    ua::StatusCode status = ua::Status::BadServerNotConnected;
};

bool timedOut(ua::StatusCode st) { return (st & 0xFFFF0000u) == ua::Status::BadTimeout; }

// What one group pass learnt while splitting its calls.
struct SplitPass {
    // A call failed as a whole for another reason than time; the first such failure.
    bool split = false;
    ua::StatusCode why = ua::Status::Good;
    // Whether the server answers a call of its own; -1 while not asked in this pass.
    int serverAnswers = -1;
    // Items set apart in this pass for not answering in time, and items
    // that answered again and rejoined the shared call.
    std::vector<TOPCUAVar*> apart;
    std::vector<TOPCUAVar*> back;
};

// Faults of one call that smaller calls may avoid: the call failed as a
// whole while the session stays. A time-out is one only while the server
// still answers a call of its own: then some node is slow, and the calls
// without it go through. A server that answers nothing would only make
// every smaller call wait as long.
bool splittable(ua::Client& client, ua::StatusCode st, SplitPass& pass)
{
    if (!ua::isBad(st) || client.state().session != ua::SessionState::Activated)
        return false;
    if (!timedOut(st))
        return true;
    if (pass.serverAnswers < 0) {
        // Server_ServerStatus_State
        ua::Variant state;
        pass.serverAnswers = client.readValue(ua::NodeId(0, 2259), state) == ua::Status::Good ? 1 : 0;
    }
    return pass.serverAnswers == 1;
}

// Runs call(from, to) over positions [from, to) of `items`; a call that
// fails as a whole is split in halves. A single item whose own call fails
// that way is marked to go alone.
template <class Call>
void callSplitting(ua::Client& client, const std::vector<TOPCUAVar*>& items, std::size_t from, std::size_t to,
                   Call& call, SplitPass& pass)
{
    const ua::StatusCode st = call(from, to);
    if (st == ua::Status::Good || !splittable(client, st, pass))
        return;
    if (to - from == 1) {
        items[from]->Alone = true;
        if (timedOut(st)) {
            items[from]->Slow = true;
            pass.apart.push_back(items[from]);
        }
        return;
    }
    if (!timedOut(st)) {
        if (!pass.split)
            pass.why = st;
        pass.split = true;
    }
    const std::size_t mid = from + (to - from) / 2;
    callSplitting(client, items, from, mid, call, pass);
    callSplitting(client, items, mid, to, call, pass);
}

// The items that may share a call first, then each one that goes alone.
// A slow item that answers its own call in time rejoins the shared call
// from the next pass on.
template <class Call>
void callGroup(ua::Client& client, const std::vector<TOPCUAVar*>& items, Call& call, SplitPass& pass)
{
    std::vector<std::size_t> together;
    for (std::size_t k = 0; k < items.size(); ++k)
        if (!items[k]->Alone)
            together.push_back(k);
    // Positions of the shared call map to positions of `items`.
    std::vector<TOPCUAVar*> shared;
    for (std::size_t k : together)
        shared.push_back(items[k]);
    auto sharedCall = [&](std::size_t from, std::size_t to) {
        return call(std::vector<std::size_t>(together.begin() + static_cast<std::ptrdiff_t>(from),
                                             together.begin() + static_cast<std::ptrdiff_t>(to)));
    };
    if (!shared.empty())
        callSplitting(client, shared, 0, shared.size(), sharedCall, pass);
    for (std::size_t k = 0; k < items.size(); ++k) {
        TOPCUAVar* item = items[k];
        if (!item->Alone || std::find(together.begin(), together.end(), k) != together.end())
            continue;
        const ua::StatusCode st = call(std::vector<std::size_t>{k});
        if (!item->Slow || timedOut(st))
            continue;
        item->Slow = false;
        // A call that fails otherwise while the session stays keeps it alone.
        item->Alone = ua::isBad(st) && client.state().session == ua::SessionState::Activated;
        if (!item->Alone)
            pass.back.push_back(item);
    }
}

} // namespace

namespace {

// Node ids for a log line, the first ten of them.
std::string nodeList(const std::vector<const TOPCUAVar*>& items)
{
    std::string text;
    for (std::size_t k = 0; k < items.size(); ++k) {
        if (k == 10) {
            text += ", ...";
            break;
        }
        text += (k == 0 ? "" : ", ") + items[k]->NodeId.toString();
    }
    return text;
}

} // namespace

void TOPCUAGroup::logSplit(const char* what, ua::StatusCode why)
{
    if (splitLogged_)
        return;
    splitLogged_ = true;
    std::vector<const TOPCUAVar*> alone;
    for (const auto& item : Items)
        if (item->Alone && !item->Slow)
            alone.push_back(item.get());
    const std::string nodes = nodeList(alone);
    const std::string rest = nodes.empty() ? "запрос разделён на части"
                                           : "узлы " + nodes + " обслуживаются отдельными запросами";
    if (runtime().addLog)
        runtime().addLog("OPC UA, группа " + Name + ": " + what + " одним запросом не удалось (" +
                         ua::statusCodeName(why) + "), " + rest);
}

void TOPCUAGroup::logSlow(const char* what, const std::vector<TOPCUAVar*>& apart,
                          const std::vector<TOPCUAVar*>& back)
{
    if (!runtime().addLog)
        return;
    const auto nodes = [](const std::vector<TOPCUAVar*>& items) {
        return nodeList(std::vector<const TOPCUAVar*>(items.begin(), items.end()));
    };
    const std::string head = "OPC UA, группа " + Name + ": ";
    if (!apart.empty())
        runtime().addLog(head + (apart.size() == 1 ? "узел " : "узлы ") + nodes(apart) +
                         (apart.size() == 1 ? " не ответил" : " не ответили") + " вовремя (" +
                         ua::statusCodeName(ua::Status::BadTimeout) + "), " + what +
                         " остальных идёт без " + (apart.size() == 1 ? "него" : "них") +
                         ", а " + (apart.size() == 1 ? "он обслуживается" : "они обслуживаются") +
                         " отдельными запросами, пока не ответ" + (apart.size() == 1 ? "ит" : "ят"));
    if (!back.empty())
        runtime().addLog(head + (back.size() == 1 ? "узел " : "узлы ") + nodes(back) +
                         (back.size() == 1 ? " снова отвечает и возвращён" : " снова отвечают и возвращены") +
                         " в общий запрос");
}

bool TOPCUAGroup::Read()
{
    if (Items.empty())
        return true;
    try {
        std::vector<TOPCUAVar*> enabled;
        for (const auto& item : Items)
            if (item->Enabled)
                enabled.push_back(item.get());
        std::vector<CallResult> results(enabled.size());
        std::vector<ua::DataValue> values(enabled.size());
        SplitPass pass;
        if (Client) {
            auto call = [&](const std::vector<std::size_t>& at) {
                std::vector<ua::ReadValueId> nodes;
                for (std::size_t k : at)
                    nodes.push_back({enabled[k]->NodeId, ua::AttributeId::Value});
                std::vector<ua::DataValue> got;
                ua::StatusCode st = ua::Status::Good;
                try {
                    st = Client->read(nodes, got);
                } catch (...) {
                    for (std::size_t k : at)
                        results[k].raised = true;
                    return ua::Status::Good;
                }
                for (std::size_t j = 0; j < at.size(); ++j) {
                    if (j < got.size()) {
                        results[at[j]].status = got[j].status;
                        values[at[j]] = std::move(got[j]);
                    } else {
                        results[at[j]].status = st == ua::Status::Good ? ua::Status::BadUnexpectedError : st;
                    }
                }
                return st;
            };
            callGroup(*Client, enabled, call, pass);
        }
        if (pass.split)
            logSplit("чтение", pass.why);
        logSlow("чтение", pass.apart, pass.back);
        for (std::size_t k = 0; k < enabled.size(); ++k) {
            TOPCUAVar* item = enabled[k];
            item->BeginRead();
            if (results[k].raised) {
                item->Variant.clear();
                continue;
            }
            item->ApplyRead(results[k].status, std::move(values[k].value));
        }
    } catch (...) {
        return false;
    }
    return anyWorking();
}

bool TOPCUAGroup::Write()
{
    if (Items.empty())
        return true;
    try {
        std::vector<TOPCUAVar*> sent;
        std::exception_ptr stop;
        for (const auto& item : Items) {
            if (!item->Enabled)
                continue;
            try {
                if (item->BeginWrite())
                    sent.push_back(item.get());
            } catch (...) {
                // The items before this one still go out; the rest wait.
                stop = std::current_exception();
                break;
            }
        }
        if (!sent.empty()) {
            std::vector<CallResult> results(sent.size());
            SplitPass pass;
            if (Client) {
                auto call = [&](const std::vector<std::size_t>& at) {
                    std::vector<ua::WriteValue> nodes;
                    for (std::size_t k : at)
                        nodes.push_back({sent[k]->NodeId, ua::AttributeId::Value, sent[k]->Variant});
                    std::vector<ua::StatusCode> got;
                    ua::StatusCode st = ua::Status::Good;
                    try {
                        st = Client->write(nodes, got);
                    } catch (...) {
                        for (std::size_t k : at)
                            results[k].raised = true;
                        return ua::Status::Good;
                    }
                    for (std::size_t j = 0; j < at.size(); ++j)
                        results[at[j]].status = j < got.size() ? got[j] : st;
                    return st;
                };
                callGroup(*Client, sent, call, pass);
            }
            if (pass.split)
                logSplit("запись", pass.why);
            logSlow("запись", pass.apart, pass.back);
            for (std::size_t k = 0; k < sent.size(); ++k) {
                if (results[k].raised)
                    sent[k]->Variant.clear();
                else
                    sent[k]->ApplyWrite(results[k].status);
            }
        }
        if (stop)
            return false;
    } catch (...) {
        return false;
    }
    return anyWorking();
}

} // namespace mivo
