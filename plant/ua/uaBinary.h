#pragma once
// OPC UA binary encoding of the built-in types.
#include "plant/ua/uaTypes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace mivo::ua {

class Encoder {
public:
    void u8(std::uint8_t v) { buf_.push_back(static_cast<char>(v)); }
    void boolean(bool v) { u8(v ? 1 : 0); }
    void u16(std::uint16_t v);
    void u32(std::uint32_t v);
    void u64(std::uint64_t v);
    void i32(std::int32_t v) { u32(static_cast<std::uint32_t>(v)); }
    void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
    void f32(float v);
    void f64(double v);
    void string(std::string_view s);
    void nullString() { i32(-1); }
    // Null (-1) when absent.
    void optString(const std::optional<std::string>& s);
    void byteString(const ByteString& s);
    void guid(const Guid& g);
    void nodeId(const NodeId& n);
    void expandedNodeId(const ExpandedNodeId& n);
    void qualifiedName(const QualifiedName& q);
    void localizedText(const LocalizedText& t);
    void extensionObject(const ExtensionObject& e);
    void variant(const Variant& v);
    void dataValue(const DataValue& d);
    void diagnosticInfo(const DiagnosticInfo& d);
    void raw(std::string_view bytes) { buf_.append(bytes); }

    std::string& buffer() { return buf_; }
    std::size_t size() const { return buf_.size(); }
    void patchU32(std::size_t at, std::uint32_t v);

private:
    void value(TypeIndex t, const Value& v);
    std::string buf_;
};

// Reads from a borrowed buffer; every fault throws EDecodeError. Array
// lengths are checked against the bytes left, nesting is limited and the
// elements of one message are counted so that no message makes the
// decoder allocate without bound.
class Decoder {
public:
    explicit Decoder(std::string_view data) : data_(data) {}

    std::uint8_t u8();
    bool boolean() { return u8() != 0; }
    std::uint16_t u16();
    std::uint32_t u32();
    std::uint64_t u64();
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
    float f32();
    double f64();
    // A null string reads as empty.
    std::string string();
    // A null string reads as absent.
    std::optional<std::string> optString();
    ByteString byteString();
    Guid guid();
    NodeId nodeId();
    ExpandedNodeId expandedNodeId();
    QualifiedName qualifiedName();
    LocalizedText localizedText();
    ExtensionObject extensionObject();
    Variant variant();
    DataValue dataValue();
    DiagnosticInfo diagnosticInfo();
    // Length of an array that follows: -1 (null) reads as 0.
    std::size_t arrayLength();
    std::string_view bytes(std::size_t n);
    void skip(std::size_t n) { bytes(n); }

    // The contents end where the buffer ends: bytes left over fail as
    // reading past the end does.
    void end();

    std::size_t remaining() const { return data_.size() - pos_; }
    std::size_t position() const { return pos_; }
    bool atEnd() const { return pos_ == data_.size(); }

    static constexpr int maxDepth = 32;
    static constexpr std::size_t maxElements = 1'000'000;

private:
    struct DepthGuard {
        explicit DepthGuard(Decoder& d);
        ~DepthGuard() { --d_.depth_; }
        Decoder& d_;
    };
    Value value(TypeIndex t);
    NodeId nodeIdBody(std::uint8_t encoding);
    void count(std::size_t n);

    std::string_view data_;
    std::size_t pos_ = 0;
    int depth_ = 0;
    std::size_t elements_ = 0;
};

} // namespace mivo::ua
