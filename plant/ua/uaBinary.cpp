/*
 * Writes and reads the OPC UA binary form of the built-in types. Encoder appends little-endian
 * fields to its own string buffer. Decoder walks a borrowed buffer by position and throws
 * EDecodeError through fail on any fault. Both sides must keep the same field order for every
 * composite type, including the mask-driven ones (LocalizedText, DataValue, DiagnosticInfo) whose
 * fields do not follow bit order, so a change on one side has to be mirrored on the other.
 * Composite values recurse through variant and value; on decode, variant, dataValue and
 * diagnosticInfo each hold a DepthGuard, and array elements and scalar variants count toward one
 * element limit for the Decoder's lifetime.
 */
#include "plant/ua/uaBinary.h"

#include <bit>
#include <cstring>

namespace mivo::ua {

namespace {

// Every decode fault ends here. [[noreturn]] lets switches such as nodeIdBody and value end on a
// call to fail without a return statement.
[[noreturn]] void fail(const char* what)
{
    throw EDecodeError(std::string("OPC UA: ошибка декодирования: ") + what);
}

// Variant mask bits: the low six bits carry the type id (TypeIndex plus one, 0 for empty), 0x80
// marks an array, and 0x40 marks an array followed by its dimensions.
constexpr std::uint8_t variantArrayFlag = 0x80;
constexpr std::uint8_t variantDimsFlag = 0x40;

} // namespace

// ---- Encoder -------------------------------------------------------------

void Encoder::u16(std::uint16_t v)
{
    // Low byte first: 0x1234 goes out as 0x34, 0x12; u32, u64 and patchU32 use the same order.
    u8(static_cast<std::uint8_t>(v));
    u8(static_cast<std::uint8_t>(v >> 8));
}

void Encoder::u32(std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Encoder::u64(std::uint64_t v)
{
    for (int i = 0; i < 8; ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The bit pattern goes through u32/u64 unchanged, so signed zeros and NaN payloads survive this
// step.
void Encoder::f32(float v) { u32(std::bit_cast<std::uint32_t>(v)); }
void Encoder::f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }

// Overwrites four bytes already in the buffer at offset at, in u32's byte order; at+4 must not
// exceed size(), since the bytes are indexed directly.
void Encoder::patchU32(std::size_t at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) buf_[at + i] = static_cast<char>(static_cast<std::uint8_t>(v >> (8 * i)));
}

void Encoder::string(std::string_view s)
{
    // Length prefix, then bytes. The size is cast to int32, so only a view under 2^31 bytes gets a
    // correct prefix.
    i32(static_cast<std::int32_t>(s.size()));
    buf_.append(s);
}

void Encoder::optString(const std::optional<std::string>& s)
{
    if (s)
        string(*s);
    else
        nullString();
}

void Encoder::byteString(const ByteString& s)
{
    if (s.null)
        nullString();
    else
        string(s.data);
}

void Encoder::guid(const Guid& g)
{
    u32(g.data1);
    u16(g.data2);
    u16(g.data3);
    for (auto b : g.data4) u8(b);
}

void Encoder::nodeId(const NodeId& n)
{
    switch (n.kind()) {
    case NodeId::Kind::Numeric:
        // The shortest form that holds both values is chosen. ns 0, id 85 takes two bytes (0x00,
        // 0x55); ns 2, id 1000 takes four (0x01, 0x02, 0xE8, 0x03); an ns above 255 or an id above
        // 65535 takes the seven-byte 0x02 form.
        if (n.ns() == 0 && n.numeric() <= 0xFF) {
            u8(0x00);
            u8(static_cast<std::uint8_t>(n.numeric()));
        } else if (n.ns() <= 0xFF && n.numeric() <= 0xFFFF) {
            u8(0x01);
            u8(static_cast<std::uint8_t>(n.ns()));
            u16(static_cast<std::uint16_t>(n.numeric()));
        } else {
            u8(0x02);
            u16(n.ns());
            u32(n.numeric());
        }
        break;
    // String and ByteString identifiers share the length-prefixed body and differ only in the
    // leading encoding byte.
    case NodeId::Kind::String:
        u8(0x03);
        u16(n.ns());
        string(n.text());
        break;
    case NodeId::Kind::Guid:
        u8(0x04);
        u16(n.ns());
        guid(n.guidValue());
        break;
    case NodeId::Kind::ByteString:
        u8(0x05);
        u16(n.ns());
        string(n.text());
        break;
    }
}

void Encoder::expandedNodeId(const ExpandedNodeId& n)
{
    // The node id's encoding byte is written first and remembered by offset, so the namespace URI
    // (0x80) and server index (0x40) flags can be ORed into its top bits afterwards; the node id
    // encodings use only values 0x00 to 0x05. The URI precedes the index, as
    // Decoder::expandedNodeId reads them.
    const std::size_t at = buf_.size();
    nodeId(n.nodeId);
    std::uint8_t flags = 0;
    if (!n.namespaceUri.empty()) flags |= 0x80;
    if (n.serverIndex != 0) flags |= 0x40;
    buf_[at] = static_cast<char>(static_cast<std::uint8_t>(buf_[at]) | flags);
    if (!n.namespaceUri.empty()) string(n.namespaceUri);
    if (n.serverIndex != 0) u32(n.serverIndex);
}

void Encoder::qualifiedName(const QualifiedName& q)
{
    u16(q.ns);
    optString(q.name);
}

void Encoder::localizedText(const LocalizedText& t)
{
    std::uint8_t mask = 0;
    // An absent field is null; an empty one travels as a string of length 0.
    if (t.locale) mask |= 0x01;
    if (t.text) mask |= 0x02;
    // The mask tells the reader which fields follow. optString is only reached with an engaged
    // optional here, so a present field is never written as null.
    u8(mask);
    if (mask & 0x01) optString(t.locale);
    if (mask & 0x02) optString(t.text);
}

void Encoder::extensionObject(const ExtensionObject& e)
{
    // The body is written only for a nonzero encoding, and then always with a length, never as
    // null.
    nodeId(e.typeId);
    u8(e.encoding);
    if (e.encoding != 0) string(e.body);
}

void Encoder::value(TypeIndex t, const Value& v)
{
    // Each arm must find the Value alternative the decoder produces for that type: signed integers
    // and DateTime as int64, unsigned and StatusCode as uint64, Float and Double as double; any
    // other alternative makes std::get throw. Narrow types are truncated by the casts, so an SByte
    // of -1 goes out as 0xFF.
    switch (t) {
    case TypeIndex::Boolean: boolean(std::get<bool>(v)); break;
    case TypeIndex::SByte: u8(static_cast<std::uint8_t>(std::get<std::int64_t>(v))); break;
    case TypeIndex::Byte: u8(static_cast<std::uint8_t>(std::get<std::uint64_t>(v))); break;
    case TypeIndex::Int16: u16(static_cast<std::uint16_t>(std::get<std::int64_t>(v))); break;
    case TypeIndex::UInt16: u16(static_cast<std::uint16_t>(std::get<std::uint64_t>(v))); break;
    case TypeIndex::Int32: i32(static_cast<std::int32_t>(std::get<std::int64_t>(v))); break;
    case TypeIndex::UInt32:
    case TypeIndex::StatusCode: u32(static_cast<std::uint32_t>(std::get<std::uint64_t>(v))); break;
    case TypeIndex::Int64:
    case TypeIndex::DateTime: i64(std::get<std::int64_t>(v)); break;
    case TypeIndex::UInt64: u64(std::get<std::uint64_t>(v)); break;
    case TypeIndex::Float: f32(static_cast<float>(std::get<double>(v))); break;
    case TypeIndex::Double: f64(std::get<double>(v)); break;
    case TypeIndex::String:
    case TypeIndex::ByteString:
    case TypeIndex::XmlElement:
        // Alternative 0 of Value stands for a null string and goes out as length -1, which
        // Decoder::value reads back as a default Value.
        if (v.index() == 0)
            nullString();
        else
            string(std::get<std::string>(v));
        break;
    case TypeIndex::Guid: guid(std::get<Guid>(v)); break;
    case TypeIndex::NodeId: nodeId(std::get<NodeId>(v)); break;
    case TypeIndex::ExpandedNodeId: expandedNodeId(std::get<ExpandedNodeId>(v)); break;
    case TypeIndex::QualifiedName: qualifiedName(std::get<QualifiedName>(v)); break;
    case TypeIndex::LocalizedText: localizedText(std::get<LocalizedText>(v)); break;
    case TypeIndex::ExtensionObject: extensionObject(std::get<ExtensionObject>(v)); break;
    case TypeIndex::DataValue: dataValue(*std::get<Box<DataValue>>(v)); break;
    case TypeIndex::Variant: variant(*std::get<Box<Variant>>(v)); break;
    case TypeIndex::DiagnosticInfo: diagnosticInfo(*std::get<Box<DiagnosticInfo>>(v)); break;
    case TypeIndex::None: break;
    }
}

void Encoder::variant(const Variant& v)
{
    if (v.empty()) {
        u8(0);
        return;
    }
    // TypeIndex k travels as type id k+1, which leaves 0 for the empty variant written above.
    std::uint8_t mask = static_cast<std::uint8_t>(static_cast<int>(v.type()) + 1);
    if (v.isArray()) mask |= variantArrayFlag;
    if (v.isArray() && !v.dimensions().empty()) mask |= variantDimsFlag;
    u8(mask);
    // A scalar has no length prefix. An array's count precedes its elements, and its dimensions,
    // when present, follow them.
    if (v.isArray()) i32(static_cast<std::int32_t>(v.size()));
    for (const auto& e : v.values()) value(v.type(), e);
    if (mask & variantDimsFlag) {
        i32(static_cast<std::int32_t>(v.dimensions().size()));
        for (auto d : v.dimensions()) i32(d);
    }
}

void Encoder::dataValue(const DataValue& d)
{
    // Only the timestamp and picosecond bits (0x3C) come from the stored mask. The value and
    // status bits are derived, so a Good status is left out of the message.
    std::uint8_t mask = d.mask & 0x3C;
    if (d.hasValue) mask |= 0x01;
    if (d.status != Status::Good) mask |= 0x02;
    u8(mask);
    if (mask & 0x01) variant(d.value);
    if (mask & 0x02) u32(d.status);
    // The fields follow in the order source timestamp, source picoseconds, server timestamp,
    // server picoseconds, which is not bit order; Decoder::dataValue reads them the same way.
    if (mask & 0x04) i64(d.sourceTimestamp);
    if (mask & 0x10) u16(d.sourcePicoseconds);
    if (mask & 0x08) i64(d.serverTimestamp);
    if (mask & 0x20) u16(d.serverPicoseconds);
}

void Encoder::diagnosticInfo(const DiagnosticInfo& d)
{
    // The inner-diagnostic bit comes from whether inner is set, not from the stored mask, so the
    // flag cannot be sent without an object. Locale (0x08) is written before localized text
    // (0x04), matching the decoder.
    std::uint8_t mask = d.mask & 0x3F;
    if (d.inner) mask |= 0x40;
    u8(mask);
    if (mask & 0x01) i32(d.symbolicId);
    if (mask & 0x02) i32(d.namespaceUri);
    if (mask & 0x08) i32(d.locale);
    if (mask & 0x04) i32(d.localizedText);
    if (mask & 0x10) string(d.additionalInfo);
    if (mask & 0x20) u32(d.innerStatusCode);
    if (mask & 0x40) diagnosticInfo(*d.inner);
}

// ---- Decoder -------------------------------------------------------------

Decoder::DepthGuard::DepthGuard(Decoder& d) : d_(d)
{
    // The count is undone before fail because a constructor that throws leaves no object whose
    // destructor would decrement it. With maxDepth 32, the 33rd nested level fails.
    if (++d_.depth_ > maxDepth) {
        --d_.depth_;
        fail("слишком глубокая вложенность");
    }
}

void Decoder::count(std::size_t n)
{
    // elements_ is never reset, so the limit covers everything one Decoder reads, across all
    // arrays and scalar variants.
    elements_ += n;
    if (elements_ > maxElements) fail("слишком много элементов");
}

std::string_view Decoder::bytes(std::size_t n)
{
    // Checked before substr, so a short message fails instead of yielding a truncated view. The
    // returned view points into the borrowed buffer and is valid only while that buffer lives.
    if (n > remaining()) fail("сообщение короче ожидаемого");
    std::string_view r = data_.substr(pos_, n);
    pos_ += n;
    return r;
}

void Decoder::end()
{
    if (!atEnd()) fail("сообщение длиннее своего содержимого");
}

std::uint8_t Decoder::u8() { return static_cast<std::uint8_t>(bytes(1)[0]); }

std::uint16_t Decoder::u16()
{
    auto b = bytes(2);
    return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[0]) | static_cast<std::uint8_t>(b[1]) << 8);
}

std::uint32_t Decoder::u32()
{
    auto b = bytes(4);
    std::uint32_t v = 0;
    // Assembled from the last byte down, so the first byte read ends up lowest: bytes 01 00 00 00
    // give 1.
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(b[i]);
    return v;
}

std::uint64_t Decoder::u64()
{
    auto b = bytes(8);
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(b[i]);
    return v;
}

float Decoder::f32() { return std::bit_cast<float>(u32()); }
double Decoder::f64() { return std::bit_cast<double>(u64()); }

std::string Decoder::string()
{
    // Length -1 is the null string and reads as empty; any other negative length is a fault.
    const std::int32_t n = i32();
    if (n < 0) {
        if (n != -1) fail("отрицательная длина строки");
        return {};
    }
    return std::string(bytes(static_cast<std::size_t>(n)));
}

std::optional<std::string> Decoder::optString()
{
    const std::int32_t n = i32();
    if (n < 0) {
        if (n != -1) fail("отрицательная длина строки");
        return std::nullopt;
    }
    return std::string(bytes(static_cast<std::size_t>(n)));
}

ByteString Decoder::byteString()
{
    // A null string gives a default ByteString. A present one, even of length 0, is built from its
    // bytes.
    const std::int32_t n = i32();
    if (n < 0) {
        if (n != -1) fail("отрицательная длина строки");
        return {};
    }
    return ByteString(std::string(bytes(static_cast<std::size_t>(n))));
}

std::size_t Decoder::arrayLength()
{
    const std::int32_t n = i32();
    if (n < -1) fail("отрицательная длина массива");
    // A null array reads as empty and adds nothing to the element count.
    if (n == -1) return 0;
    // Every encoded element takes at least one byte.
    if (static_cast<std::size_t>(n) > remaining()) fail("длина массива больше сообщения");
    count(static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
}

Guid Decoder::guid()
{
    Guid g;
    g.data1 = u32();
    g.data2 = u16();
    g.data3 = u16();
    for (auto& b : g.data4) b = u8();
    return g;
}

NodeId Decoder::nodeIdBody(std::uint8_t encoding)
{
    switch (encoding) {
    // Each form reads the namespace, then the identifier, mirroring Encoder::nodeId. The two-byte
    // form carries no namespace and always gives namespace 0.
    case 0x00: return NodeId(0, u8());
    case 0x01: {
        const std::uint16_t ns = u8();
        return NodeId(ns, u16());
    }
    case 0x02: {
        const std::uint16_t ns = u16();
        return NodeId(ns, u32());
    }
    case 0x03: {
        const std::uint16_t ns = u16();
        const std::int32_t n = i32();
        // A null identifier string (-1) gives an empty one; lengths below -1 fail.
        if (n < -1) fail("отрицательная длина строки");
        return NodeId(ns, n < 0 ? std::string() : std::string(bytes(static_cast<std::size_t>(n))));
    }
    case 0x04: {
        const std::uint16_t ns = u16();
        return NodeId::guid(ns, guid());
    }
    case 0x05: {
        const std::uint16_t ns = u16();
        return NodeId::byteString(ns, string());
    }
    default: fail("неизвестная кодировка идентификатора узла");
    }
}

NodeId Decoder::nodeId()
{
    const std::uint8_t enc = u8();
    // The top two bits belong to ExpandedNodeId only, so a plain node id that carries them fails.
    if (enc & 0xC0) fail("флаги расширенного идентификатора в идентификаторе узла");
    return nodeIdBody(enc);
}

ExpandedNodeId Decoder::expandedNodeId()
{
    const std::uint8_t enc = u8();
    ExpandedNodeId r;
    // The flags are stripped before the body is read. The URI and the server index then follow in
    // the order Encoder::expandedNodeId writes them.
    r.nodeId = nodeIdBody(enc & 0x3F);
    if (enc & 0x80) r.namespaceUri = string();
    if (enc & 0x40) r.serverIndex = u32();
    return r;
}

QualifiedName Decoder::qualifiedName()
{
    QualifiedName q;
    q.ns = u16();
    q.name = optString();
    return q;
}

LocalizedText Decoder::localizedText()
{
    const std::uint8_t mask = u8();
    if (mask & ~0x03) fail("неизвестные флаги текста");
    LocalizedText t;
    if (mask & 0x01) t.locale = optString();
    if (mask & 0x02) t.text = optString();
    return t;
}

ExtensionObject Decoder::extensionObject()
{
    ExtensionObject e;
    e.typeId = nodeId();
    e.encoding = u8();
    // Only encodings 0, 1 and 2 are accepted. A body length of -1 or 0 leaves body empty.
    if (e.encoding > 2) fail("неизвестная кодировка структуры");
    if (e.encoding != 0) {
        const std::int32_t n = i32();
        if (n < -1) fail("отрицательная длина структуры");
        if (n > 0) e.body = std::string(bytes(static_cast<std::size_t>(n)));
    }
    return e;
}

Value Decoder::value(TypeIndex t)
{
    switch (t) {
    case TypeIndex::Boolean: return Value(u8() != 0);
    // The narrow signed cast sign-extends, so byte 0xFF reads as -1 for SByte and as 255 for Byte.
    case TypeIndex::SByte: return Value(std::int64_t{static_cast<std::int8_t>(u8())});
    case TypeIndex::Byte: return Value(std::uint64_t{u8()});
    case TypeIndex::Int16: return Value(std::int64_t{static_cast<std::int16_t>(u16())});
    case TypeIndex::UInt16: return Value(std::uint64_t{u16()});
    case TypeIndex::Int32: return Value(std::int64_t{i32()});
    case TypeIndex::UInt32:
    case TypeIndex::StatusCode: return Value(std::uint64_t{u32()});
    case TypeIndex::Int64:
    case TypeIndex::DateTime: return Value(i64());
    case TypeIndex::UInt64: return Value(u64());
    // Float is widened to double, the alternative that Encoder::value narrows back to float.
    case TypeIndex::Float: return Value(double{f32()});
    case TypeIndex::Double: return Value(f64());
    case TypeIndex::String:
    case TypeIndex::ByteString:
    case TypeIndex::XmlElement: {
        const std::int32_t n = i32();
        if (n < -1) fail("отрицательная длина строки");
        if (n == -1) return Value();
        return Value(std::string(bytes(static_cast<std::size_t>(n))));
    }
    case TypeIndex::Guid: return Value(guid());
    case TypeIndex::NodeId: return Value(nodeId());
    case TypeIndex::ExpandedNodeId: return Value(expandedNodeId());
    case TypeIndex::QualifiedName: return Value(qualifiedName());
    case TypeIndex::LocalizedText: return Value(localizedText());
    case TypeIndex::ExtensionObject: return Value(extensionObject());
    case TypeIndex::DataValue: return Value(Box<DataValue>(dataValue()));
    case TypeIndex::Variant: return Value(Box<Variant>(variant()));
    case TypeIndex::DiagnosticInfo: return Value(Box<DiagnosticInfo>(diagnosticInfo()));
    case TypeIndex::None: break;
    }
    // Reached for TypeIndex::None and for any value outside the enumerators.
    fail("неизвестный тип");
}

Variant Decoder::variant()
{
    // The guard lives for the whole call, so variants nested in array elements also count toward
    // the depth.
    DepthGuard guard(*this);
    const std::uint8_t mask = u8();
    const int typeId = mask & 0x3F;
    if (typeId == 0) {
        if (mask != 0) fail("флаги пустого значения");
        return Variant();
    }
    // Type ids run from 1 to builtinTypeCount; the id minus one gives the TypeIndex.
    if (typeId > builtinTypeCount) fail("неизвестный встроенный тип");
    const auto t = static_cast<TypeIndex>(typeId - 1);
    if (!(mask & variantArrayFlag)) {
        if (mask & variantDimsFlag) fail("размерности у скалярного значения");
        // A scalar counts as one element toward maxElements, as each array element does through
        // arrayLength.
        count(1);
        return Variant::scalar(t, value(t));
    }
    // Elements are read before the dimensions because that is their order on the wire. reserve(n)
    // is bounded by arrayLength's check against the bytes left.
    const std::size_t n = arrayLength();
    std::vector<Value> values;
    values.reserve(n);
    for (std::size_t i = 0; i < n; ++i) values.push_back(value(t));
    Variant r = Variant::array(t, std::move(values));
    if (mask & variantDimsFlag) {
        const std::size_t nd = arrayLength();
        std::vector<std::int32_t> dims(nd);
        std::uint64_t product = 1;
        for (auto& d : dims) {
            d = i32();
            if (d < 0) fail("отрицательная размерность");
            // The product is capped at 2^40, so many large dimensions cannot wrap around to a
            // value that happens to match n. With six elements, dimensions 2 and 3 pass and 2 and
            // 4 fail; a zero dimension passes only an empty array, and an empty dimension list is
            // accepted with any length.
            product = std::min<std::uint64_t>(product * static_cast<std::uint64_t>(d), 1ull << 40);
        }
        if (nd > 0 && product != n) fail("размерности не совпадают с длиной массива");
        r.setDimensions(std::move(dims));
    }
    return r;
}

DataValue Decoder::dataValue()
{
    DepthGuard guard(*this);
    DataValue d;
    const std::uint8_t mask = u8();
    if (mask & 0xC0) fail("неизвестные флаги значения данных");
    // Only the timestamp and picosecond bits stay in mask. The presence of a value and a status is
    // carried by hasValue and status, as Encoder::dataValue expects.
    d.mask = mask & 0x3C;
    if (mask & 0x01) {
        d.hasValue = true;
        d.value = variant();
    }
    if (mask & 0x02) d.status = u32();
    if (mask & 0x04) d.sourceTimestamp = i64();
    if (mask & 0x10) d.sourcePicoseconds = u16();
    if (mask & 0x08) d.serverTimestamp = i64();
    if (mask & 0x20) d.serverPicoseconds = u16();
    return d;
}

DiagnosticInfo Decoder::diagnosticInfo()
{
    DepthGuard guard(*this);
    DiagnosticInfo d;
    const std::uint8_t mask = u8();
    if (mask & 0x80) fail("неизвестные флаги диагностики");
    d.mask = mask & 0x3F;
    if (mask & 0x01) d.symbolicId = i32();
    if (mask & 0x02) d.namespaceUri = i32();
    if (mask & 0x08) d.locale = i32();
    if (mask & 0x04) d.localizedText = i32();
    if (mask & 0x10) d.additionalInfo = string();
    if (mask & 0x20) d.innerStatusCode = u32();
    // Nested infos recurse, each taking its own DepthGuard, so a chain deeper than maxDepth fails.
    if (mask & 0x40) d.inner = std::make_unique<DiagnosticInfo>(diagnosticInfo());
    return d;
}

} // namespace mivo::ua
