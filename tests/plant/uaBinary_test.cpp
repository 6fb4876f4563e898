// Encoding of the built-in types, date-times, status names, endpoint URLs
// and the user-name token helpers, without a server.
#include "plant/ua/uaBinary.h"
#include "plant/ua/uaSecurity.h"
#include "plant/ua/uaServices.h"
#include "plant/ua/uaTransport.h"
#include "plant/uaPrint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

namespace mivo::ua {
namespace {

// Checks the binary encoder and decoder, the Read and Write answer parsers, date-time conversion,
// status names, data-type lookup, endpoint URL parsing and the user-name token helpers, each
// against fixed expected values and with no server running. The helpers `bytes` and `roundTrip`
// feed the byte-level cases, which either compare exact wire bytes or confirm that an `Encoder`
// then a `Decoder` give back an equal value with no bytes left over. `answer` and `doubleValue`
// build service answers so `parseReadResponse` and `parseWriteResponse` can be given well-formed
// or damaged input. `TestCertificate` makes an RSA key and a DER certificate for
// `encryptUserPassword`, and its `decrypt` reverses that encryption so the plaintext layout can be
// checked.
std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    // The cast keeps the low eight bits of each value, so 0xFF is stored as the single byte 0xFF
    // whether or not char is signed.
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

// Encodes a variant, decodes it again and returns the result so callers can compare it with the
// input.
Variant roundTrip(const Variant& v)
{
    Encoder e;
    e.variant(v);
    Decoder d(e.buffer());
    Variant back = d.variant();
    // Checking `atEnd` makes a decoder that reads fewer bytes than the encoder wrote count as a
    // failure, even if the value happens to compare equal.
    EXPECT_TRUE(d.atEnd());
    return back;
}

TEST(UaBinary, EveryBuiltInTypeRoundTripsAsScalarAndArray)
{
    Guid g{0x72962B91, 0xFA75, 0x4AE6, {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63}};
    DataValue dv;
    dv.hasValue = true;
    dv.value = Variant::uint16(7);
    dv.status = Status::BadNotReadable;
    // The four mask bits sit beside the two timestamps and two picosecond counts set below, so the
    // optional timestamp fields go through the round trip.
    dv.mask = 0x04 | 0x08 | 0x10 | 0x20;
    dv.sourceTimestamp = 1;
    dv.serverTimestamp = -2;
    dv.sourcePicoseconds = 3;
    dv.serverPicoseconds = 4;
    DiagnosticInfo di;
    di.mask = 0x3F;
    di.symbolicId = 1;
    di.namespaceUri = 2;
    di.localizedText = 3;
    di.locale = 4;
    di.additionalInfo = "доп";
    di.innerStatusCode = Status::BadTimeout;
    // One nested level makes the inner-diagnostic path recurse once; the inner record carries only
    // a symbolic id.
    di.inner = std::make_unique<DiagnosticInfo>();
    di.inner->mask = 0x01;
    di.inner->symbolicId = 9;
    ExpandedNodeId en{NodeId(3, "x"), "urn:ns", 5};

    // Each built-in type appears at least once, mostly at an edge of its range (minimum, maximum,
    // negative infinity, non-ASCII text, a null string through `Value()`), and String appears
    // twice so the null string is covered as well.
    const std::vector<std::pair<TypeIndex, Value>> scalars = {
        {TypeIndex::Boolean, Value(true)},
        {TypeIndex::SByte, Value(std::int64_t{-128})},
        {TypeIndex::Byte, Value(std::uint64_t{255})},
        {TypeIndex::Int16, Value(std::int64_t{-32768})},
        {TypeIndex::UInt16, Value(std::uint64_t{65535})},
        {TypeIndex::Int32, Value(std::int64_t{std::numeric_limits<std::int32_t>::min()})},
        {TypeIndex::UInt32, Value(std::uint64_t{std::numeric_limits<std::uint32_t>::max()})},
        {TypeIndex::Int64, Value(std::numeric_limits<std::int64_t>::min())},
        {TypeIndex::UInt64, Value(std::numeric_limits<std::uint64_t>::max())},
        {TypeIndex::Float, Value(double{1.5f})},
        {TypeIndex::Double, Value(-std::numeric_limits<double>::infinity())},
        {TypeIndex::String, Value(std::string("Ёлка"))},
        {TypeIndex::String, Value()},
        {TypeIndex::DateTime, Value(std::int64_t{132537600000000000})},
        {TypeIndex::Guid, Value(g)},
        {TypeIndex::ByteString, Value(std::string("\0\1\2", 3))},
        {TypeIndex::XmlElement, Value(std::string("<a/>"))},
        {TypeIndex::NodeId, Value(NodeId::byteString(4, "ab"))},
        {TypeIndex::ExpandedNodeId, Value(en)},
        {TypeIndex::StatusCode, Value(std::uint64_t{Status::BadNodeIdUnknown})},
        {TypeIndex::QualifiedName, Value(QualifiedName{2, "имя"})},
        {TypeIndex::LocalizedText, Value(LocalizedText{"ru-RU", "текст"})},
        {TypeIndex::ExtensionObject, Value(ExtensionObject{NodeId(0, 324), 1, std::string("\x01\x02", 2)})},
        {TypeIndex::DataValue, Value(Box<DataValue>(dv))},
        {TypeIndex::Variant, Value(Box<Variant>(Variant::string("внутри")))},
        {TypeIndex::DiagnosticInfo, Value(Box<DiagnosticInfo>(di))},
    };
    for (const auto& [type, value] : scalars) {
        SCOPED_TRACE(static_cast<int>(type));
        const Variant scalar = Variant::scalar(type, value);
        EXPECT_EQ(roundTrip(scalar), scalar);
        // Six copies allow the reshape below to 2 by 3, whose product must equal the element
        // count.
        Variant array = Variant::array(type, {value, value, value, value, value, value});
        EXPECT_EQ(roundTrip(array), array);
        array.setDimensions({2, 3});
        EXPECT_EQ(roundTrip(array), array);
    }
    EXPECT_EQ(roundTrip(Variant()), Variant());
    // NaN never equals itself, so equality cannot be used here and `isnan` checks the decoded
    // value instead.
    EXPECT_TRUE(std::isnan(roundTrip(Variant::float64(std::nan(""))).toDouble()));
    // An empty array must come back as an empty array of Double rather than as a null variant.
    EXPECT_EQ(roundTrip(Variant::array(TypeIndex::Double, {})), Variant::array(TypeIndex::Double, {}));
}

TEST(UaBinary, NodeIdsUseTheirWireForms)
{
    struct Case {
        NodeId id;
        std::string wire;
    };
    // Each id is paired with its exact bytes, and multi-byte numbers are written least significant
    // byte first: 1025 becomes 0x01 0x04. Id 256 needs the four-byte form even in namespace 0, and
    // namespace 300 (0x2C 0x01) needs the full numeric form because it does not fit one byte.
    const Case cases[] = {
        {NodeId(0, 72), bytes({0x00, 72})},
        {NodeId(5, 1025), bytes({0x01, 5, 0x01, 0x04})},
        {NodeId(0, 256), bytes({0x01, 0, 0x00, 0x01})},
        {NodeId(1, 70000), bytes({0x02, 1, 0, 0x70, 0x11, 0x01, 0x00})},
        {NodeId(300, 1), bytes({0x02, 0x2C, 0x01, 1, 0, 0, 0})},
        {NodeId(1, "Hot水"), bytes({0x03, 1, 0, 6, 0, 0, 0, 'H', 'o', 't', 0xE6, 0xB0, 0xB4})},
        {NodeId::guid(4, {0x72962B91, 0xFA75, 0x4AE6, {0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF, 0x63}}),
         bytes({0x04, 4, 0, 0x91, 0x2B, 0x96, 0x72, 0x75, 0xFA, 0xE6, 0x4A, 0x8D, 0x28, 0xB4, 0x04, 0xDC, 0x7D, 0xAF,
                0x63})},
        {NodeId::byteString(2, "\x01\xFF"), bytes({0x05, 2, 0, 2, 0, 0, 0, 0x01, 0xFF})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id.toString());
        Encoder e;
        e.nodeId(c.id);
        EXPECT_EQ(e.buffer(), c.wire);
        Decoder d(c.wire);
        EXPECT_EQ(d.nodeId(), c.id);
        EXPECT_TRUE(d.atEnd());
    }
    // A string node id with a null string is the empty string id.
    const std::string nullId = bytes({0x03, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF});
    // The length 0xFFFFFFFF is -1, the null string, and it must decode to the same id as an empty
    // string.
    Decoder d(nullId);
    EXPECT_EQ(d.nodeId(), NodeId(1, std::string()));
    // Expanded node id with namespace URI and server index.
    const std::string expanded = bytes({0xC1, 2, 0x0A, 0x00, 1, 0, 0, 0, 'u', 9, 0, 0, 0});
    Decoder x(expanded);
    const ExpandedNodeId en = x.expandedNodeId();
    EXPECT_EQ(en.nodeId, NodeId(2, 10));
    EXPECT_EQ(en.namespaceUri, "u");
    EXPECT_EQ(en.serverIndex, 9u);
    // `toString` writes the namespace first, then `s=` for string ids or `i=` for numeric ids.
    EXPECT_EQ(NodeId(2, "abc").toString(), "ns=2;s=abc");
    EXPECT_EQ(NodeId(2, 5).toString(), "ns=2;i=5");
}

TEST(UaBinary, MalformedInputIsADecodingError)
{
    struct Case {
        const char* what;
        std::string data;
    };
    // A hundred nested Variant type bytes end in a null variant, which is well formed except for
    // its depth.
    std::string deep;
    for (int i = 0; i < 100; ++i) deep.push_back(0x18); // variant in variant ...
    deep.push_back(0);
    std::string deepData;
    for (int i = 0; i < 100; ++i) deepData += bytes({0x01, 0x17}); // data value holding a data value ...
    // Every case must throw `EDecodeError`; any other exception type, or none at all, fails the
    // check.
    const Case cases[] = {
        {"empty", ""},
        {"truncated int32", bytes({0x06, 1, 2})},
        {"string longer than the message", bytes({0x0C, 10, 0, 0, 0, 'a'})},
        {"negative string length", bytes({0x0C, 0xFE, 0xFF, 0xFF, 0xFF})},
        {"huge array length", bytes({0x8B, 0xFF, 0xFF, 0xFF, 0x7F, 0})},
        {"negative array length", bytes({0x8B, 0xFE, 0xFF, 0xFF, 0xFF})},
        {"unknown type id", bytes({0x1A})},
        {"type id 63", bytes({0x3F})},
        {"dimensions on a scalar", bytes({0x46, 1, 0, 0, 0})},
        {"dimensions that do not match", bytes({0xC6, 2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0})},
        {"negative dimension", bytes({0xC6, 0, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF})},
        {"unknown node id encoding", bytes({0x11, 0x07, 0})},
        {"expanded flags in a node id", bytes({0x11, 0x80, 0})},
        {"extension object encoding 3", bytes({0x16, 0, 0, 3})},
        {"nesting too deep", deep},
        {"data value nesting too deep", bytes({0x17}) + deepData},
        {"localized text with unknown flags", bytes({0x15, 0x04})},
        {"flags on the null variant", bytes({0x80})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Decoder d(c.data);
        EXPECT_THROW(d.variant(), EDecodeError);
    }
    // Many small arrays cannot add up to an unbounded number of elements.
    Encoder e;
    // Each array alone is within the limit, but the two together hold maxElements + 2 elements, so
    // the decoder must count elements across the whole message and not one array at a time.
    const std::size_t perArray = Decoder::maxElements / 2 + 1;
    e.u8(0x80 | 0x18); // array of variants
    e.i32(2);
    for (int i = 0; i < 2; ++i) {
        e.u8(0x81); // array of booleans
        e.i32(static_cast<std::int32_t>(perArray));
        // Each element is one byte of value 1, a true Boolean.
        e.raw(std::string(perArray, '\1'));
    }
    Decoder d(e.buffer());
    EXPECT_THROW(d.variant(), EDecodeError);
}

// The body of a Read or Write answer: a good response header, then `rest`.
ServiceMessage answer(std::uint32_t typeId, const std::string& rest)
{
    Encoder e;
    e.i64(0);                      // timestamp
    e.u32(1);                      // request handle
    e.u32(Status::Good);           // service result
    e.diagnosticInfo({});          // service diagnostics
    e.i32(-1);                     // string table
    e.extensionObject({});         // additional header
    // The response header comes first and is followed by the service-specific bytes; `typeId`
    // tells the parser which answer it holds.
    return {typeId, e.buffer() + rest};
}

// A Double data value on the wire, its variant type id given, its eight
// bytes cut to `kept`.
std::string doubleValue(double x, int typeId = 11, std::size_t kept = 8)
{
    Encoder e;
    e.f64(x);
    // The leading 0x01 is the data-value mask with only a value present, and the type byte comes
    // next. With `kept` below 8 the value is cut short, so the decoder reads into the bytes that
    // follow it.
    return bytes({0x01, typeId}) + e.buffer().substr(0, kept);
}

// A Read or Write answer is taken only when its contents end where the
// answer ends; one that a value overruns or falls short of is refused as a
// whole, and nothing of it is taken.
TEST(UaServices, AnAnswerWhoseContentsDoNotEndWhereItEndsIsRefusedWhole)
{
    // A length of -1 is a null diagnostic array, which still counts as present.
    const std::string noDiagnostics = bytes({0xFF, 0xFF, 0xFF, 0xFF});
    // The leading 2 is the element count, and it matches the count of 2 passed to
    // `parseReadResponse` below.
    const std::string twoValues = bytes({2, 0, 0, 0}) + doubleValue(12.5) + doubleValue(7.25);
    struct Case {
        const char* what;
        std::string rest;
        bool taken;
    };
    // A value sent as a Float (type 10) reads only four of its eight bytes, so the remaining bytes
    // are taken as the next value and the answer no longer ends where it should.
    const Case cases[] = {
        {"well formed", twoValues + noDiagnostics, true},
        {"with an empty diagnostic", twoValues + bytes({1, 0, 0, 0, 0}), true},
        {"a Double four bytes short",
         bytes({2, 0, 0, 0}) + doubleValue(12.5, 11, 4) + doubleValue(7.25) + noDiagnostics, false},
        {"a Double sent as a Float", bytes({2, 0, 0, 0}) + doubleValue(12.5, 10) + doubleValue(7.25) + noDiagnostics,
         false},
        {"bytes after the diagnostics", twoValues + noDiagnostics + bytes({0, 0, 0, 0}), false},
        {"no diagnostics", twoValues, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<DataValue> values(1); // what the client already holds stays
        // On success the decoded values are appended after the existing one, so the size becomes
        // 3. On failure nothing is appended and the size stays 1.
        const StatusCode st = parseReadResponse(answer(MessageId::ReadResponse, c.rest), 2, values);
        if (c.taken) {
            EXPECT_EQ(st, Status::Good);
            ASSERT_EQ(values.size(), 3u);
            EXPECT_EQ(values[1].value, Variant::float64(12.5));
            EXPECT_EQ(values[2].value, Variant::float64(7.25));
        } else {
            EXPECT_EQ(st, Status::BadDecodingError);
            EXPECT_EQ(values.size(), 1u);
        }
    }
    // A count of 2, then the code Good, then 0x80740000 written least significant byte first.
    const std::string twoCodes = bytes({2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x74, 0x80});
    std::vector<StatusCode> codes;
    EXPECT_EQ(parseWriteResponse(answer(MessageId::WriteResponse, twoCodes + noDiagnostics), 2, codes), Status::Good);
    EXPECT_EQ(codes, (std::vector<StatusCode>{Status::Good, 0x80740000}));
    codes.clear();
    // One extra byte after the diagnostics is enough to refuse the whole answer and leave `codes`
    // empty.
    EXPECT_EQ(parseWriteResponse(answer(MessageId::WriteResponse, twoCodes + noDiagnostics + bytes({0})), 2, codes),
              Status::BadDecodingError);
    EXPECT_TRUE(codes.empty());
}

TEST(UaDateTime, TicksAndCalendarFieldsConvertBothWays)
{
    struct Case {
        std::int64_t ticks;
        DateTimeStruct fields;
    };
    // Fields run from nanoseconds up to the year, and a tick is 100 ns. The extra 12345678 ticks
    // are 1.2345678 s, which gives second 1, millisecond 234, microsecond 567 and nanosecond 800.
    // 951782400 seconds after the Unix epoch is the leap day 2000-02-29, and one second before
    // tick 0 must go back to the last second of 1600.
    const Case cases[] = {
        {0, {0, 0, 0, 0, 0, 0, 1, 1, 1601}},
        {unixEpochTicks, {0, 0, 0, 0, 0, 0, 1, 1, 1970}},
        {unixEpochTicks + 951782400LL * ticksPerSecond + 12345678, {800, 567, 234, 1, 0, 0, 29, 2, 2000}},
        {unixEpochTicks + 4102444799LL * ticksPerSecond + 9999999, {900, 999, 999, 59, 59, 23, 31, 12, 2099}},
        {-ticksPerSecond, {0, 0, 0, 59, 59, 23, 31, 12, 1600}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ticks);
        EXPECT_EQ(dateTimeToStruct(c.ticks), c.fields);
        EXPECT_EQ(dateTimeFromStruct(c.fields), c.ticks);
    }
    // The current time has sub-second ticks, so converting it both ways checks that no precision
    // is lost.
    const std::int64_t now = dateTimeNow();
    EXPECT_EQ(dateTimeFromStruct(dateTimeToStruct(now)), now);
}

TEST(UaTypes, StatusNamesAndDataTypeLookup)
{
    EXPECT_EQ(statusCodeName(Status::Good), "Good");
    EXPECT_EQ(statusCodeName(Status::BadNodeIdUnknown), "BadNodeIdUnknown");
    EXPECT_EQ(statusCodeName(Status::BadNotWritable), "BadNotWritable");
    EXPECT_EQ(statusCodeName(Status::BadTimeout), "BadTimeout");
    // The low info bits are ignored when the name is looked up.
    EXPECT_EQ(statusCodeName(Status::BadTimeout | 0x0400), "BadTimeout"); // info bits
    // A code with no known name is written as eight-digit hex.
    EXPECT_EQ(statusCodeName(0x81230000), "0x81230000");
    struct Case {
        NodeId id;
        TypeIndex type;
    };
    // Only numeric ids in namespace 0 from 1 to 25 map to a type. Id 0, id 26, another namespace
    // and the string "6" all give None.
    const Case cases[] = {
        {NodeId(0, 1), TypeIndex::Boolean},     {NodeId(0, 6), TypeIndex::Int32},
        {NodeId(0, 13), TypeIndex::DateTime},   {NodeId(0, 24), TypeIndex::Variant},
        {NodeId(0, 25), TypeIndex::DiagnosticInfo}, {NodeId(0, 0), TypeIndex::None},
        {NodeId(0, 26), TypeIndex::None},       {NodeId(1, 6), TypeIndex::None},
        {NodeId(0, "6"), TypeIndex::None},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(findDataType(c.id), c.type) << c.id.toString();
        if (c.type != TypeIndex::None) {
            // Each known type must map back to exactly the id it came from.
            EXPECT_EQ(dataTypeNodeId(c.type), c.id);
        }
    }
    // A value whose kind does not match the declared type is refused when the variant is built,
    // and the conversions below throw on the wrong type or on an empty variant.
    EXPECT_THROW(Variant::scalar(TypeIndex::Int32, Value(std::string("x"))), EMivoError);
    EXPECT_THROW(Variant::string("x").toDouble(), EMivoError);
    EXPECT_THROW(Variant().toBool(), EMivoError);
}

TEST(UaTransport, EndpointUrls)
{
    struct Case {
        const char* url;
        bool ok;
        const char* host;
        int port;
        const char* path;
    };
    // With no port given, 4840 is used. The scheme is matched without regard to case, and IPv6
    // hosts lose their brackets. Port 0, ports over 65535, non-digit ports, an empty host, an
    // unclosed bracket, another scheme and an empty string are all refused.
    const Case cases[] = {
        {"opc.tcp://127.0.0.1:4841/UA/Server", true, "127.0.0.1", 4841, "/UA/Server"},
        {"opc.tcp://localhost", true, "localhost", 4840, ""},
        {"OPC.TCP://plc:48010", true, "plc", 48010, ""},
        {"opc.tcp://[::1]:4850/x", true, "::1", 4850, "/x"},
        {"opc.tcp://[::1]/x", true, "::1", 4840, "/x"},
        {"opc.tcp://host:0", false, "", 0, ""},
        {"opc.tcp://host:65536", false, "", 0, ""},
        {"opc.tcp://host:12a", false, "", 0, ""},
        {"opc.tcp:///path", false, "", 0, ""},
        {"opc.tcp://[::1", false, "", 0, ""},
        {"tcp://host:4840", false, "", 0, ""},
        {"", false, "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EndpointUrl u;
        ASSERT_EQ(parseEndpointUrl(c.url, u), c.ok);
        // The fields of a refused URL are not checked.
        if (!c.ok) continue;
        EXPECT_EQ(u.host, c.host);
        EXPECT_EQ(u.port, c.port);
        EXPECT_EQ(u.path, c.path);
    }
}

// ---- user-name tokens ------------------------------------------------------

const std::string none = securityPolicyNone;
// Prefix of the security-policy URIs; the cases add the policy name to it.
const std::string p = "http://opcfoundation.org/UA/SecurityPolicy#";

TEST(UaUserToken, PolicyChoicePrefersEncryption)
{
    using T = UserTokenType;
    struct Case {
        const char* what;
        std::vector<UserTokenPolicy> offered;
        const char* chosen; // nullptr: none usable
    };
    // An empty or None policy sends the password in clear. Among encrypting policies the strongest
    // is chosen, policies with an unknown URI are skipped, and a list without any UserName policy
    // gives nullptr.
    const Case cases[] = {
        {"clear only", {{"anon", T::Anonymous, ""}, {"clear", T::UserName, ""}}, "clear"},
        {"clear and encrypted", {{"clear", T::UserName, none}, {"b256", T::UserName, p + "Basic256Sha256"}}, "b256"},
        {"strongest wins", {{"rsa15", T::UserName, p + "Basic128Rsa15"}, {"b256", T::UserName, p + "Basic256"},
                            {"aes", T::UserName, p + "Aes128_Sha256_RsaOaep"}}, "aes"},
        {"unknown policy skipped", {{"odd", T::UserName, p + "Future"}, {"clear", T::UserName, ""}}, "clear"},
        {"no user-name policy", {{"anon", T::Anonymous, ""}, {"cert", T::Certificate, p + "Basic256"}}, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const UserTokenPolicy* chosen = chooseUserNamePolicy(c.offered, none);
        if (!c.chosen) {
            EXPECT_EQ(chosen, nullptr);
            continue;
        }
        ASSERT_NE(chosen, nullptr);
        EXPECT_EQ(chosen->policyId, c.chosen);
        // Every chosen policy except the clear ones must report that it encrypts.
        EXPECT_EQ(policyEncrypts(*chosen, none), std::string(c.chosen) != "clear");
    }
}

// A self-signed RSA certificate and its key, made for the test.
struct TestCertificate {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
    std::string der;
    TestCertificate()
    {
        // A 2048-bit key makes each RSA block 256 bytes, which the size check on the ciphertext
        // relies on.
        key.reset(EVP_RSA_gen(2048));
        std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
        // Version value 2 denotes an X.509 v3 certificate; it is valid from now for one hour and
        // signed with its own key.
        X509_set_version(cert.get(), 2);
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
        X509_set_pubkey(cert.get(), key.get());
        X509_sign(cert.get(), key.get(), EVP_sha256());
        // The first `i2d_X509` call, given nullptr, returns only the length. The second writes the
        // bytes and moves `out` forward, which is why a copy of the pointer is passed rather than
        // `der.data()` itself.
        const int n = i2d_X509(cert.get(), nullptr);
        der.resize(static_cast<std::size_t>(n));
        auto* out = reinterpret_cast<unsigned char*>(der.data());
        i2d_X509(cert.get(), &out);
    }
    // Decrypts the ciphertext one key-sized block at a time and joins the plaintext pieces. A
    // failed block returns a marker string that cannot match the expected plaintext.
    std::string decrypt(const std::string& cipher, int padding, const EVP_MD* md) const
    {
        std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                         &EVP_PKEY_CTX_free);
        EVP_PKEY_decrypt_init(ctx.get());
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding);
        // With `md` null, OpenSSL keeps its default OAEP digest, SHA-1, for both OAEP and MGF1.
        if (md) {
            EVP_PKEY_CTX_set_rsa_oaep_md(ctx.get(), md);
            EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), md);
        }
        std::string plain;
        const std::size_t block = static_cast<std::size_t>(EVP_PKEY_get_size(key.get()));
        for (std::size_t at = 0; at < cipher.size(); at += block) {
            std::string out(block, '\0');
            std::size_t len = out.size();
            if (EVP_PKEY_decrypt(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &len,
                                 reinterpret_cast<const unsigned char*>(cipher.data() + at), block) <= 0)
                return "decrypt failed";
            plain.append(out.data(), len);
        }
        return plain;
    }
};

TEST(UaUserToken, PasswordIsEncryptedWithTheServerKeyAndNonce)
{
    const TestCertificate cert;
    struct Case {
        std::string policy;
        int padding;
        const EVP_MD* md;
        const char* algorithm;
    };
    // Each policy is paired with the padding and digest needed to undo its encryption and with the
    // algorithm URI `encryptUserPassword` must report.
    const Case cases[] = {
        {p + "Basic256Sha256", RSA_PKCS1_OAEP_PADDING, nullptr, "http://www.w3.org/2001/04/xmlenc#rsa-oaep"},
        {p + "Aes256_Sha256_RsaPss", RSA_PKCS1_OAEP_PADDING, EVP_sha256(),
         "http://opcfoundation.org/UA/security/rsa-oaep-sha2-256"},
        {p + "Basic128Rsa15", RSA_PKCS1_PADDING, nullptr, "http://www.w3.org/2001/04/xmlenc#rsa-1_5"},
    };
    const std::string nonce(32, '\x5A');
    // Long enough to need more than one RSA block.
    const std::string password = "пароль" + std::string(300, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(c.policy);
        std::string cipher, algorithm;
        ASSERT_EQ(encryptUserPassword(c.policy, cert.der, password, nonce, cipher, algorithm), Status::Good);
        EXPECT_EQ(algorithm, c.algorithm);
        // A run of sixteen 'x' bytes in the output would mean some of the password went out
        // unencrypted.
        EXPECT_EQ(cipher.find(std::string(16, 'x')), std::string::npos);
        EXPECT_EQ(cipher.size() % 256, 0u);
        const std::string plain = cert.decrypt(cipher, c.padding, c.md);
        Decoder d(plain);
        // The plaintext is a 32-bit length covering the password and nonce together, then the
        // password, then the nonce.
        EXPECT_EQ(d.u32(), password.size() + nonce.size());
        EXPECT_EQ(std::string(d.bytes(password.size())), password);
        EXPECT_EQ(std::string(d.bytes(nonce.size())), nonce);
    }
    std::string cipher, algorithm;
    // Bytes that do not parse as a certificate give BadCertificateInvalid, and asking for
    // encryption under the None policy gives BadSecurityChecksFailed.
    EXPECT_EQ(encryptUserPassword(p + "Basic256", "not a certificate", "x", nonce, cipher, algorithm),
              Status::BadCertificateInvalid);
    EXPECT_EQ(encryptUserPassword(none, cert.der, "x", nonce, cipher, algorithm), Status::BadSecurityChecksFailed);
}

} // namespace
} // namespace mivo::ua
