/*
 * Supports the OPC UA value types: status code names, text forms of NodeIds, checked building and
 * reading of Variant values, mapping between data-type NodeIds and TypeIndex, and DateTime ticks
 * of 100 ns since 1601 to calendar fields and back. A Variant keeps a TypeIndex and a vector of
 * Value. slotOf picks the Value alternative each type must use, so scalar and array refuse
 * mismatches and the to… getters read that alternative. Several types share one alternative, so
 * only the TypeIndex tells them apart.
 */
#include "plant/ua/uaTypes.h"

#include <chrono>
#include <cstdio>

namespace mivo::ua {

namespace {

struct StatusName {
    StatusCode code;
    const char* name;
};

// Keyed by the identity bits alone and searched in order by statusCodeName.
constexpr StatusName statusNames[] = {
    {0x00000000, "Good"},
    {0x40000000, "Uncertain"},
    {0x80000000, "Bad"},
    {0x80010000, "BadUnexpectedError"},
    {0x80020000, "BadInternalError"},
    {0x80030000, "BadOutOfMemory"},
    {0x80040000, "BadResourceUnavailable"},
    {0x80050000, "BadCommunicationError"},
    {0x80060000, "BadEncodingError"},
    {0x80070000, "BadDecodingError"},
    {0x80080000, "BadEncodingLimitsExceeded"},
    {0x80090000, "BadUnknownResponse"},
    {0x800A0000, "BadTimeout"},
    {0x800B0000, "BadServiceUnsupported"},
    {0x800C0000, "BadShutdown"},
    {0x800D0000, "BadServerNotConnected"},
    {0x800E0000, "BadServerHalted"},
    {0x800F0000, "BadNothingToDo"},
    {0x80100000, "BadTooManyOperations"},
    {0x80110000, "BadDataTypeIdUnknown"},
    {0x80120000, "BadCertificateInvalid"},
    {0x80130000, "BadSecurityChecksFailed"},
    {0x801A0000, "BadCertificateUntrusted"},
    {0x801F0000, "BadUserAccessDenied"},
    {0x80200000, "BadIdentityTokenInvalid"},
    {0x80210000, "BadIdentityTokenRejected"},
    {0x80220000, "BadSecureChannelIdInvalid"},
    {0x80230000, "BadInvalidTimestamp"},
    {0x80240000, "BadNonceInvalid"},
    {0x80250000, "BadSessionIdInvalid"},
    {0x80260000, "BadSessionClosed"},
    {0x80270000, "BadSessionNotActivated"},
    {0x80280000, "BadSubscriptionIdInvalid"},
    {0x802A0000, "BadRequestHeaderInvalid"},
    {0x802B0000, "BadTimestampsToReturnInvalid"},
    {0x802C0000, "BadRequestCancelledByClient"},
    {0x80310000, "BadNoCommunication"},
    {0x80320000, "BadWaitingForInitialData"},
    {0x80330000, "BadNodeIdInvalid"},
    {0x80340000, "BadNodeIdUnknown"},
    {0x80350000, "BadAttributeIdInvalid"},
    {0x80360000, "BadIndexRangeInvalid"},
    {0x80370000, "BadIndexRangeNoData"},
    {0x80380000, "BadDataEncodingInvalid"},
    {0x80390000, "BadDataEncodingUnsupported"},
    {0x803A0000, "BadNotReadable"},
    {0x803B0000, "BadNotWritable"},
    {0x803C0000, "BadOutOfRange"},
    {0x803D0000, "BadNotSupported"},
    {0x803E0000, "BadNotFound"},
    {0x803F0000, "BadObjectDeleted"},
    {0x80400000, "BadNotImplemented"},
    {0x80540000, "BadSecurityModeRejected"},
    {0x80550000, "BadSecurityPolicyRejected"},
    {0x80560000, "BadTooManySessions"},
    {0x80570000, "BadUserSignatureInvalid"},
    {0x80700000, "BadMaxAgeInvalid"},
    {0x80730000, "BadWriteNotSupported"},
    {0x80740000, "BadTypeMismatch"},
    {0x807D0000, "BadTcpServerTooBusy"},
    {0x807E0000, "BadTcpMessageTypeInvalid"},
    {0x807F0000, "BadTcpSecureChannelUnknown"},
    {0x80800000, "BadTcpMessageTooLarge"},
    {0x80810000, "BadTcpNotEnoughResources"},
    {0x80820000, "BadTcpInternalError"},
    {0x80830000, "BadTcpEndpointUrlInvalid"},
    {0x80840000, "BadRequestInterrupted"},
    {0x80850000, "BadRequestTimeout"},
    {0x80860000, "BadSecureChannelClosed"},
    {0x80870000, "BadSecureChannelTokenUnknown"},
    {0x80880000, "BadSequenceNumberInvalid"},
    {0x80AB0000, "BadInvalidArgument"},
    {0x80AC0000, "BadConnectionRejected"},
    {0x80AD0000, "BadDisconnect"},
    {0x80AE0000, "BadConnectionClosed"},
    {0x80AF0000, "BadInvalidState"},
    {0x80B00000, "BadEndOfStream"},
    {0x80B10000, "BadNoDataAvailable"},
    {0x80B70000, "BadMaxConnectionsReached"},
    {0x80B80000, "BadRequestTooLarge"},
    {0x80B90000, "BadResponseTooLarge"},
    {0x80BE0000, "BadProtocolVersionUnsupported"},
    {0x80E60000, "BadSecurityModeInsufficient"},
};

} // namespace

// Matches on the high 16 bits only, so 0x800A0080 gives "BadTimeout". A code not in the table
// comes back as full hex with its flag bits, e.g. "0x80FF0000".
std::string statusCodeName(StatusCode code)
{
    // The low 16 bits carry flags, not identity.
    const StatusCode id = code & 0xFFFF0000u;
    for (const auto& n : statusNames)
        if (n.code == id) return n.name;
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", static_cast<unsigned>(code));
    return buf;
}

// Each factory sets the kind and only the field that kind reads.
NodeId NodeId::guid(std::uint16_t ns, const Guid& g)
{
    NodeId n;
    n.ns_ = ns;
    n.kind_ = Kind::Guid;
    n.guid_ = g;
    return n;
}

NodeId NodeId::byteString(std::uint16_t ns, std::string bytes)
{
    NodeId n;
    n.ns_ = ns;
    n.kind_ = Kind::ByteString;
    n.text_ = std::move(bytes);
    return n;
}

// The namespace is always printed, even 0, giving forms like "ns=2;i=85". A Guid prints as
// upper-case 8-4-4-4-12 hex, and a byte string as lower-case hex, so bytes 0x0A 0xFF give
// "b=0aff".
std::string NodeId::toString() const
{
    std::string s = "ns=" + std::to_string(ns_) + ";";
    switch (kind_) {
    case Kind::Numeric: return s + "i=" + std::to_string(numeric_);
    case Kind::String: return s + "s=" + text_;
    case Kind::Guid: {
        // 36 characters and the terminator fit in 40.
        char buf[40];
        std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", guid_.data1, guid_.data2,
                      guid_.data3, guid_.data4[0], guid_.data4[1], guid_.data4[2], guid_.data4[3], guid_.data4[4],
                      guid_.data4[5], guid_.data4[6], guid_.data4[7]);
        return s + "g=" + buf;
    }
    case Kind::ByteString: {
        std::string hex;
        char buf[4];
        for (unsigned char c : text_) {
            std::snprintf(buf, sizeof buf, "%02x", c);
            hex += buf;
        }
        return s + "b=" + hex;
    }
    }
    return s;
}

namespace {

// The slot of the Value variant that holds each type.
std::size_t slotOf(TypeIndex t)
{
    // Signed integers and DateTime share slot 2, unsigned integers and StatusCode share slot 3,
    // and Float and Double share slot 4. None throws.
    switch (t) {
    case TypeIndex::Boolean: return 1;
    case TypeIndex::SByte:
    case TypeIndex::Int16:
    case TypeIndex::Int32:
    case TypeIndex::Int64:
    case TypeIndex::DateTime: return 2;
    case TypeIndex::Byte:
    case TypeIndex::UInt16:
    case TypeIndex::UInt32:
    case TypeIndex::UInt64:
    case TypeIndex::StatusCode: return 3;
    case TypeIndex::Float:
    case TypeIndex::Double: return 4;
    case TypeIndex::String:
    case TypeIndex::ByteString:
    case TypeIndex::XmlElement: return 5;
    case TypeIndex::Guid: return 6;
    case TypeIndex::NodeId: return 7;
    case TypeIndex::ExpandedNodeId: return 8;
    case TypeIndex::QualifiedName: return 9;
    case TypeIndex::LocalizedText: return 10;
    case TypeIndex::ExtensionObject: return 11;
    case TypeIndex::DataValue: return 12;
    case TypeIndex::Variant: return 13;
    case TypeIndex::DiagnosticInfo: return 14;
    case TypeIndex::None: break;
    }
    throw EMivoError("OPC UA: недопустимый тип значения");
}

bool fits(TypeIndex t, const Value& v)
{
    // Values are matched by alternative, not by range: an int64 fits Int32 or SByte alike, while a
    // uint64 does not fit Int32.
    const std::size_t slot = slotOf(t);
    // Null strings are allowed where strings are.
    return v.index() == slot || (slot == 5 && v.index() == 0);
}

Variant make(TypeIndex t, Value v)
{
    return Variant::scalar(t, std::move(v));
}

} // namespace

Variant Variant::scalar(TypeIndex type, Value v)
{
    // Throws before anything is built, so no Variant of a mismatched type exists. The result holds
    // exactly one value.
    if (!fits(type, v)) throw EMivoError("OPC UA: значение не соответствует типу");
    Variant r;
    r.type_ = type;
    r.values_.push_back(std::move(v));
    return r;
}

Variant Variant::array(TypeIndex type, std::vector<Value> values)
{
    // Every element is checked. An empty vector is allowed and gives an array with no values.
    for (const auto& v : values)
        if (!fits(type, v)) throw EMivoError("OPC UA: значение не соответствует типу");
    Variant r;
    r.type_ = type;
    r.isArray_ = true;
    r.values_ = std::move(values);
    return r;
}

Variant Variant::boolean(bool v) { return make(TypeIndex::Boolean, Value(v)); }
// Narrow types are widened into their shared slot: sbyte(-5) stores int64 -5 tagged SByte, and
// float32 stores a double.
Variant Variant::sbyte(std::int8_t v) { return make(TypeIndex::SByte, Value(std::int64_t{v})); }
Variant Variant::byte(std::uint8_t v) { return make(TypeIndex::Byte, Value(std::uint64_t{v})); }
Variant Variant::int16(std::int16_t v) { return make(TypeIndex::Int16, Value(std::int64_t{v})); }
Variant Variant::uint16(std::uint16_t v) { return make(TypeIndex::UInt16, Value(std::uint64_t{v})); }
Variant Variant::int32(std::int32_t v) { return make(TypeIndex::Int32, Value(std::int64_t{v})); }
Variant Variant::uint32(std::uint32_t v) { return make(TypeIndex::UInt32, Value(std::uint64_t{v})); }
Variant Variant::int64(std::int64_t v) { return make(TypeIndex::Int64, Value(v)); }
Variant Variant::uint64(std::uint64_t v) { return make(TypeIndex::UInt64, Value(v)); }
Variant Variant::float32(float v) { return make(TypeIndex::Float, Value(double{v})); }
Variant Variant::float64(double v) { return make(TypeIndex::Double, Value(v)); }
Variant Variant::string(std::string v) { return make(TypeIndex::String, Value(std::move(v))); }
Variant Variant::dateTime(std::int64_t ticks) { return make(TypeIndex::DateTime, Value(ticks)); }
Variant Variant::byteString(std::string v) { return make(TypeIndex::ByteString, Value(std::move(v))); }
Variant Variant::nodeId(NodeId v) { return make(TypeIndex::NodeId, Value(std::move(v))); }
Variant Variant::statusCode(StatusCode v) { return make(TypeIndex::StatusCode, Value(std::uint64_t{v})); }
Variant Variant::localizedText(LocalizedText v) { return make(TypeIndex::LocalizedText, Value(std::move(v))); }

const Value& Variant::scalarValue() const
{
    // Arrays and Variants without a value throw.
    if (!isScalar() || values_.empty()) throw EMivoError("OPC UA: значение не скалярное");
    return values_.front();
}

bool Variant::toBool() const
{
    if (type_ != TypeIndex::Boolean) throw EMivoError("OPC UA: значение не логическое");
    return std::get<bool>(scalarValue());
}

std::int64_t Variant::toInt64() const
{
    const Value& v = scalarValue();
    if (v.index() != 2) throw EMivoError("OPC UA: значение не целое со знаком");
    return std::get<std::int64_t>(v);
}

std::uint64_t Variant::toUInt64() const
{
    const Value& v = scalarValue();
    if (v.index() != 3) throw EMivoError("OPC UA: значение не целое без знака");
    return std::get<std::uint64_t>(v);
}

double Variant::toDouble() const
{
    const Value& v = scalarValue();
    if (v.index() != 4) throw EMivoError("OPC UA: значение не вещественное");
    return std::get<double>(v);
}

const std::string& Variant::toString() const
{
    // A null string returns a reference to this static empty string, so the reference stays valid
    // after the call.
    static const std::string none;
    const Value& v = scalarValue();
    if (type_ != TypeIndex::String && type_ != TypeIndex::ByteString && type_ != TypeIndex::XmlElement)
        throw EMivoError("OPC UA: значение не строка");
    if (v.index() == 0) return none;
    return std::get<std::string>(v);
}

// The inner chain is deep-copied, so a copy never shares an inner DiagnosticInfo with its source.
DiagnosticInfo::DiagnosticInfo(const DiagnosticInfo& o)
    : mask(o.mask), symbolicId(o.symbolicId), namespaceUri(o.namespaceUri), localizedText(o.localizedText),
      locale(o.locale), additionalInfo(o.additionalInfo), innerStatusCode(o.innerStatusCode),
      inner(o.inner ? std::make_unique<DiagnosticInfo>(*o.inner) : nullptr)
{
}

DiagnosticInfo& DiagnosticInfo::operator=(const DiagnosticInfo& o)
{
    if (this != &o) *this = DiagnosticInfo(o);
    return *this;
}

bool DiagnosticInfo::operator==(const DiagnosticInfo& o) const
{
    if (mask != o.mask || symbolicId != o.symbolicId || namespaceUri != o.namespaceUri ||
        localizedText != o.localizedText || locale != o.locale || additionalInfo != o.additionalInfo ||
        innerStatusCode != o.innerStatusCode || bool(inner) != bool(o.inner))
        return false;
    // Fields are compared first, then the inner chains recursively; two missing inner values count
    // as equal.
    return !inner || *inner == *o.inner;
}

TypeIndex findDataType(const NodeId& dataTypeId)
{
    // Only numeric ids in namespace 0 from 1 to builtinTypeCount map to a type, as id - 1. Any
    // other id gives None.
    if (dataTypeId.ns() != 0 || dataTypeId.kind() != NodeId::Kind::Numeric) return TypeIndex::None;
    const std::uint32_t id = dataTypeId.numeric();
    if (id < 1 || id > static_cast<std::uint32_t>(builtinTypeCount)) return TypeIndex::None;
    return static_cast<TypeIndex>(id - 1);
}

NodeId dataTypeNodeId(TypeIndex type)
{
    // None maps to a null NodeId, and every other type to its index plus one in namespace 0.
    if (type == TypeIndex::None) return NodeId();
    return NodeId(0, static_cast<std::uint32_t>(static_cast<int>(type) + 1));
}

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    // The year is counted from March so the leap day falls last, and era is the 400-year cycle of
    // 146097 days. For 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080, and
    // 4*146097+135080-719468 = 0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
{
    // Inverse of daysFromCivil: shifts the origin to a March-based year 0 and splits off 400-year
    // eras. It then recovers year, day of year and month within the era.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

// Rounds toward minus infinity, so -7/2 gives -4. For ticks before 1601 the day is therefore
// negative and the remainder stays non-negative.
std::int64_t floorDiv(std::int64_t a, std::int64_t b)
{
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

constexpr std::int64_t ticksPerDay = 86400 * ticksPerSecond;
// Days from 1601-01-01 to 1970-01-01.
constexpr std::int64_t epochDays = 134774;

} // namespace

DateTimeStruct dateTimeToStruct(std::int64_t ticks)
{
    const std::int64_t days = floorDiv(ticks, ticksPerDay);
    const std::int64_t rest = ticks - days * ticksPerDay; // 0 .. ticksPerDay-1
    std::int64_t y;
    unsigned m, d;
    civilFromDays(days - epochDays, y, m, d);
    DateTimeStruct s;
    s.year = static_cast<std::int16_t>(y);
    s.month = static_cast<std::uint16_t>(m);
    s.day = static_cast<std::uint16_t>(d);
    const std::int64_t secs = rest / ticksPerSecond;
    // The 100 ns remainder is split into three fields: 1234567 gives milliSec 123, microSec 456
    // and nanoSec 700.
    const std::int64_t sub = rest % ticksPerSecond; // 100 ns units
    s.hour = static_cast<std::uint16_t>(secs / 3600);
    s.min = static_cast<std::uint16_t>(secs / 60 % 60);
    s.sec = static_cast<std::uint16_t>(secs % 60);
    s.milliSec = static_cast<std::uint16_t>(sub / 10000);
    s.microSec = static_cast<std::uint16_t>(sub / 10 % 1000);
    s.nanoSec = static_cast<std::uint16_t>(sub % 10 * 100);
    return s;
}

std::int64_t dateTimeFromStruct(const DateTimeStruct& s)
{
    // Fields are not range-checked, so hour 25 simply runs into the next day. nanoSec below 100 is
    // lost by the division.
    const std::int64_t days = daysFromCivil(s.year, s.month, s.day) + epochDays;
    const std::int64_t secs = std::int64_t{s.hour} * 3600 + std::int64_t{s.min} * 60 + s.sec;
    return days * ticksPerDay + secs * ticksPerSecond + std::int64_t{s.milliSec} * 10000 +
           std::int64_t{s.microSec} * 10 + s.nanoSec / 100;
}

std::int64_t dateTimeNow()
{
    using namespace std::chrono;
    // Nanoseconds since 1970 become 100 ns ticks, shifted by unixEpochTicks to count from 1601.
    const auto ns = duration_cast<nanoseconds>(system_clock::now().time_since_epoch()).count();
    return unixEpochTicks + ns / 100;
}

} // namespace mivo::ua
