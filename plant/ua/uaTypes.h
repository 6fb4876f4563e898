#pragma once
// Built-in data types of the OPC UA client: node ids, variants, data values,
// status codes and date-times.
#include "core/mcError.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace mivo::ua {

using StatusCode = std::uint32_t;

namespace Status {
inline constexpr StatusCode Good = 0x00000000;
inline constexpr StatusCode Uncertain = 0x40000000;
inline constexpr StatusCode Bad = 0x80000000;
inline constexpr StatusCode BadUnexpectedError = 0x80010000;
inline constexpr StatusCode BadInternalError = 0x80020000;
inline constexpr StatusCode BadOutOfMemory = 0x80030000;
inline constexpr StatusCode BadCommunicationError = 0x80050000;
inline constexpr StatusCode BadEncodingError = 0x80060000;
inline constexpr StatusCode BadDecodingError = 0x80070000;
inline constexpr StatusCode BadEncodingLimitsExceeded = 0x80080000;
inline constexpr StatusCode BadUnknownResponse = 0x80090000;
inline constexpr StatusCode BadTimeout = 0x800A0000;
inline constexpr StatusCode BadServiceUnsupported = 0x800B0000;
inline constexpr StatusCode BadServerNotConnected = 0x800D0000;
inline constexpr StatusCode BadTooManyOperations = 0x80100000;
inline constexpr StatusCode BadCertificateInvalid = 0x80120000;
inline constexpr StatusCode BadSecurityChecksFailed = 0x80130000;
inline constexpr StatusCode BadUserAccessDenied = 0x801F0000;
inline constexpr StatusCode BadIdentityTokenInvalid = 0x80200000;
inline constexpr StatusCode BadIdentityTokenRejected = 0x80210000;
inline constexpr StatusCode BadSecureChannelIdInvalid = 0x80220000;
inline constexpr StatusCode BadSessionIdInvalid = 0x80250000;
inline constexpr StatusCode BadSessionClosed = 0x80260000;
inline constexpr StatusCode BadSessionNotActivated = 0x80270000;
inline constexpr StatusCode BadNodeIdInvalid = 0x80330000;
inline constexpr StatusCode BadNodeIdUnknown = 0x80340000;
inline constexpr StatusCode BadAttributeIdInvalid = 0x80350000;
inline constexpr StatusCode BadNotReadable = 0x803A0000;
inline constexpr StatusCode BadNotWritable = 0x803B0000;
inline constexpr StatusCode BadOutOfRange = 0x803C0000;
inline constexpr StatusCode BadNotSupported = 0x803D0000;
inline constexpr StatusCode BadTypeMismatch = 0x80740000;
inline constexpr StatusCode BadTcpMessageTypeInvalid = 0x807E0000;
inline constexpr StatusCode BadTcpMessageTooLarge = 0x80800000;
inline constexpr StatusCode BadTcpEndpointUrlInvalid = 0x80830000;
inline constexpr StatusCode BadSecureChannelClosed = 0x80860000;
inline constexpr StatusCode BadSecureChannelTokenUnknown = 0x80870000;
inline constexpr StatusCode BadSequenceNumberInvalid = 0x80880000;
inline constexpr StatusCode BadInvalidArgument = 0x80AB0000;
inline constexpr StatusCode BadConnectionRejected = 0x80AC0000;
inline constexpr StatusCode BadDisconnect = 0x80AD0000;
inline constexpr StatusCode BadConnectionClosed = 0x80AE0000;
inline constexpr StatusCode BadInvalidState = 0x80AF0000;
inline constexpr StatusCode BadRequestTooLarge = 0x80B80000;
inline constexpr StatusCode BadResponseTooLarge = 0x80B90000;
} // namespace Status

inline bool isGood(StatusCode s) { return (s & 0xC0000000u) == 0; }
inline bool isBad(StatusCode s) { return (s & 0x80000000u) != 0; }
// Symbolic name of a status code ("BadNodeIdUnknown"); unknown codes as "0x8123ABCD".
std::string statusCodeName(StatusCode code);

// Decoding of a malformed or hostile message.
class EDecodeError : public EMivoError {
public:
    using EMivoError::EMivoError;
};

// The built-in types by their index in the client's type table
// (built-in type id minus one).
enum class TypeIndex : std::int16_t {
    None = -1,
    Boolean = 0,
    SByte,
    Byte,
    Int16,
    UInt16,
    Int32,
    UInt32,
    Int64,
    UInt64,
    Float,
    Double,
    String,
    DateTime,
    Guid,
    ByteString,
    XmlElement,
    NodeId,
    ExpandedNodeId,
    StatusCode,
    QualifiedName,
    LocalizedText,
    ExtensionObject,
    DataValue,
    Variant,
    DiagnosticInfo,
};
inline constexpr int builtinTypeCount = 25;

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};
    bool operator==(const Guid&) const = default;
};

// A string of the wire that distinguishes null (absent) from empty.
struct ByteString {
    std::string data;
    bool null = true;
    ByteString() = default;
    explicit ByteString(std::string d) : data(std::move(d)), null(false) {}
    bool operator==(const ByteString&) const = default;
};

class NodeId {
public:
    enum class Kind : std::uint8_t { Numeric, String, Guid, ByteString };

    NodeId() = default;
    NodeId(std::uint16_t ns, std::uint32_t id) : ns_(ns), numeric_(id) {}
    NodeId(std::uint16_t ns, std::string s) : ns_(ns), kind_(Kind::String), text_(std::move(s)) {}
    static NodeId guid(std::uint16_t ns, const Guid& g);
    static NodeId byteString(std::uint16_t ns, std::string bytes);

    std::uint16_t ns() const { return ns_; }
    Kind kind() const { return kind_; }
    std::uint32_t numeric() const { return numeric_; }
    // The string or byte-string identifier.
    const std::string& text() const { return text_; }
    const Guid& guidValue() const { return guid_; }
    bool isNull() const { return ns_ == 0 && kind_ == Kind::Numeric && numeric_ == 0; }
    // "ns=2;i=5", "ns=2;s=abc"
    std::string toString() const;
    bool operator==(const NodeId&) const = default;

private:
    std::uint16_t ns_ = 0;
    Kind kind_ = Kind::Numeric;
    std::uint32_t numeric_ = 0;
    std::string text_;
    Guid guid_{};
};

struct ExpandedNodeId {
    NodeId nodeId;
    std::string namespaceUri; // empty: none
    std::uint32_t serverIndex = 0;
    bool operator==(const ExpandedNodeId&) const = default;
};

// Strings of these two may be null (absent) or empty; the two travel apart.
struct QualifiedName {
    std::uint16_t ns = 0;
    std::optional<std::string> name;
    bool operator==(const QualifiedName&) const = default;
};

struct LocalizedText {
    std::optional<std::string> locale;
    std::optional<std::string> text;
    bool operator==(const LocalizedText&) const = default;
};

// Structures the client does not interpret are kept as their encoded body.
struct ExtensionObject {
    NodeId typeId;
    std::uint8_t encoding = 0; // 0 no body, 1 binary, 2 XML
    std::string body;
    bool operator==(const ExtensionObject&) const = default;
};

// Copyable owning pointer for the recursive types.
template <class T>
class Box {
public:
    Box() : p_(std::make_unique<T>()) {}
    Box(T v) : p_(std::make_unique<T>(std::move(v))) {}
    Box(const Box& o) : p_(std::make_unique<T>(*o.p_)) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& o)
    {
        if (this != &o) p_ = std::make_unique<T>(*o.p_);
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    T& operator*() { return *p_; }
    const T& operator*() const { return *p_; }
    T* operator->() { return p_.get(); }
    const T* operator->() const { return p_.get(); }
    bool operator==(const Box& o) const { return *p_ == *o.p_; }

private:
    std::unique_ptr<T> p_;
};

struct DataValue;
class Variant;
struct DiagnosticInfo;

// One value of a variant. Integers are held widened; the variant's type
// says which width travels on the wire. String, ByteString and XmlElement
// share the string slot, a null string is std::monostate.
using Value = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Guid,
                           NodeId, ExpandedNodeId, QualifiedName, LocalizedText, ExtensionObject, Box<DataValue>,
                           Box<Variant>, Box<DiagnosticInfo>>;

class Variant {
public:
    Variant() = default;

    // Scalars of the built-in types.
    static Variant boolean(bool v);
    static Variant sbyte(std::int8_t v);
    static Variant byte(std::uint8_t v);
    static Variant int16(std::int16_t v);
    static Variant uint16(std::uint16_t v);
    static Variant int32(std::int32_t v);
    static Variant uint32(std::uint32_t v);
    static Variant int64(std::int64_t v);
    static Variant uint64(std::uint64_t v);
    static Variant float32(float v);
    static Variant float64(double v);
    static Variant string(std::string v);
    static Variant dateTime(std::int64_t ticks);
    static Variant byteString(std::string v);
    static Variant nodeId(NodeId v);
    static Variant statusCode(StatusCode v);
    static Variant localizedText(LocalizedText v);
    // Any scalar from a value of the matching slot; checked.
    static Variant scalar(TypeIndex type, Value v);
    // A one-dimensional array; every element must fit the type's slot.
    static Variant array(TypeIndex type, std::vector<Value> values);

    TypeIndex type() const { return type_; }
    bool empty() const { return type_ == TypeIndex::None; }
    bool isScalar() const { return !empty() && !isArray_; }
    bool isArray() const { return isArray_; }
    std::size_t size() const { return values_.size(); }
    const std::vector<Value>& values() const { return values_; }
    const std::vector<std::int32_t>& dimensions() const { return dims_; }
    void setDimensions(std::vector<std::int32_t> d) { dims_ = std::move(d); }
    void clear() { *this = Variant(); }

    // Scalar accessors; they throw EMivoError on a type that does not fit.
    bool toBool() const;
    std::int64_t toInt64() const;   // signed integer types and DateTime
    std::uint64_t toUInt64() const; // unsigned integer types and StatusCode
    double toDouble() const;        // Float and Double
    const std::string& toString() const; // String, ByteString, XmlElement (null gives "")
    const Value& scalarValue() const;

    bool operator==(const Variant&) const = default;

private:
    TypeIndex type_ = TypeIndex::None;
    bool isArray_ = false;
    std::vector<Value> values_;
    std::vector<std::int32_t> dims_;
};

struct DataValue {
    Variant value;
    bool hasValue = false;
    StatusCode status = Status::Good;
    std::int64_t sourceTimestamp = 0;
    std::int64_t serverTimestamp = 0;
    std::uint16_t sourcePicoseconds = 0;
    std::uint16_t serverPicoseconds = 0;
    std::uint8_t mask = 0; // fields present on the wire besides value and status
    bool operator==(const DataValue&) const = default;
};

struct DiagnosticInfo {
    std::uint8_t mask = 0;
    std::int32_t symbolicId = -1;
    std::int32_t namespaceUri = -1;
    std::int32_t localizedText = -1;
    std::int32_t locale = -1;
    std::string additionalInfo;
    StatusCode innerStatusCode = Status::Good;
    std::unique_ptr<DiagnosticInfo> inner;

    DiagnosticInfo() = default;
    DiagnosticInfo(const DiagnosticInfo& o);
    DiagnosticInfo& operator=(const DiagnosticInfo& o);
    DiagnosticInfo(DiagnosticInfo&&) noexcept = default;
    DiagnosticInfo& operator=(DiagnosticInfo&&) noexcept = default;
    bool operator==(const DiagnosticInfo& o) const;
};

// Slot of a value for a type, and the type of a data-type node id.
// The lookup knows the built-in types (ns=0;i=1 to 25).
TypeIndex findDataType(const NodeId& dataTypeId);
NodeId dataTypeNodeId(TypeIndex type);

// Date-time: 100 ns ticks since 1601-01-01 UTC.
struct DateTimeStruct {
    std::uint16_t nanoSec = 0;
    std::uint16_t microSec = 0;
    std::uint16_t milliSec = 0;
    std::uint16_t sec = 0;
    std::uint16_t min = 0;
    std::uint16_t hour = 0;
    std::uint16_t day = 0;
    std::uint16_t month = 0;
    std::int16_t year = 0;
    bool operator==(const DateTimeStruct&) const = default;
};
inline constexpr std::int64_t ticksPerSecond = 10'000'000;
// Ticks of the Unix epoch 1970-01-01.
inline constexpr std::int64_t unixEpochTicks = 116'444'736'000'000'000;
DateTimeStruct dateTimeToStruct(std::int64_t ticks);
std::int64_t dateTimeFromStruct(const DateTimeStruct& s);
std::int64_t dateTimeNow();

// Attribute ids used by the client.
enum class AttributeId : std::uint32_t { NodeId = 1, BrowseName = 3, DataType = 14, Value = 13 };

} // namespace mivo::ua
