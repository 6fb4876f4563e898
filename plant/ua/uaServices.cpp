/*
 * Encodes request headers and decodes the binary responses the client uses: opening the secure
 * channel, creating and activating the session, Read and Write. splitServiceMessage separates the
 * leading numeric type id from the body. parse then decodes the response header, maps a
 * ServiceFault or an unexpected type to a status and runs the body parser, turning any decode
 * exception into BadDecodingError. The Read and Write parsers append to the caller's vector and
 * undo their appends on any failure, so chunked callers only ever hold whole chunks.
 */
#include "plant/ua/uaServices.h"

#include "plant/ua/uaBinary.h"

namespace mivo::ua {

namespace {

constexpr std::int32_t securityModeNone = 1;

void skipApplicationDescription(Decoder& d)
{
    d.string();        // application uri
    d.string();        // product uri
    d.localizedText(); // application name
    d.i32();           // application type
    d.string();        // gateway server uri
    d.string();        // discovery profile uri
    // The discovery URLs are read and dropped, only to move the decoder past them.
    const std::size_t n = d.arrayLength();
    for (std::size_t i = 0; i < n; ++i) d.string();
}

// The diagnostics that close a Read or Write answer, and its end: contents
// that fall short of the answer's length are as malformed as contents that
// overrun it, and nothing is taken from either.
void diagnosticsAndEnd(Decoder& d)
{
    const std::size_t n = d.arrayLength();
    for (std::size_t i = 0; i < n; ++i) d.diagnosticInfo();
    d.end();
}

// Runs a parser over a response of the expected kind: header first, then the body.
template <class Body>
StatusCode parse(const ServiceMessage& m, std::uint32_t expected, Body body)
{
    try {
        Decoder d(m.body);
        const StatusCode result = decodeResponseHeader(d);
        // A ServiceFault carries only the header, so its status is the answer; a fault with a
        // status that is not bad is reported as BadUnknownResponse.
        if (m.typeId == MessageId::ServiceFault) return isBad(result) ? result : Status::BadUnknownResponse;
        if (m.typeId != expected) return Status::BadUnknownResponse;
        if (isBad(result)) return result;
        return body(d);
    } catch (const EDecodeError&) {
        return Status::BadDecodingError;
    }
}

} // namespace

void encodeRequestHeader(Encoder& e, std::uint32_t typeId, const NodeId& authToken, std::uint32_t handle,
                         std::uint32_t timeoutHintMs)
{
    // Fields in the order of the request header: type id, authentication token, timestamp, handle,
    // diagnostics mask, null audit entry id, time-out hint and an empty additional header.
    e.nodeId(NodeId(0, typeId));
    e.nodeId(authToken);
    e.i64(dateTimeNow());
    e.u32(handle);
    e.u32(0); // no diagnostics asked
    e.nullString();
    e.u32(timeoutHintMs);
    e.extensionObject({});
}

StatusCode decodeResponseHeader(Decoder& d)
{
    d.i64(); // timestamp
    d.u32(); // request handle
    const StatusCode result = d.u32();
    d.diagnosticInfo();
    const std::size_t n = d.arrayLength();
    for (std::size_t i = 0; i < n; ++i) d.string();
    d.extensionObject();
    return result;
}

StatusCode splitServiceMessage(std::string_view body, ServiceMessage& out)
{
    try {
        Decoder d(body);
        const NodeId type = d.nodeId();
        // Only namespace-0 numeric type ids are accepted; the body is whatever follows the id.
        if (type.ns() != 0 || type.kind() != NodeId::Kind::Numeric) return Status::BadUnknownResponse;
        out.typeId = type.numeric();
        out.body.assign(body.substr(d.position()));
    } catch (const EDecodeError&) {
        return Status::BadDecodingError;
    }
    return Status::Good;
}

StatusCode parseOpenSecureChannelResponse(const ServiceMessage& m, ChannelToken& out)
{
    return parse(m, MessageId::OpenSecureChannelResponse, [&](Decoder& d) {
        d.u32(); // server protocol version
        out.channelId = d.u32();
        out.tokenId = d.u32();
        d.i64(); // created at
        out.lifetimeMs = d.u32();
        d.byteString(); // server nonce
        // A channel id of 0 is refused, so a successful open always carries a nonzero channel id.
        return out.channelId == 0 ? Status::BadSecureChannelIdInvalid : Status::Good;
    });
}

StatusCode parseCreateSessionResponse(const ServiceMessage& m, SessionInfo& out)
{
    return parse(m, MessageId::CreateSessionResponse, [&](Decoder& d) {
        // Starting from a fresh SessionInfo leaves tokenPolicies and endpointPolicyUri empty when
        // no endpoint matches.
        out = SessionInfo();
        out.sessionId = d.nodeId();
        out.authToken = d.nodeId();
        out.revisedTimeoutMs = d.f64();
        out.serverNonce = d.byteString().data;
        out.serverCertificate = d.byteString().data;
        bool found = false;
        const std::size_t endpoints = d.arrayLength();
        for (std::size_t i = 0; i < endpoints; ++i) {
            d.string(); // endpoint url
            skipApplicationDescription(d);
            // Every endpoint is decoded in full, because the decoder has to pass each one to reach
            // the next.
            const std::string certificate = d.byteString().data;
            const std::int32_t mode = d.i32();
            const std::string policy = d.string();
            std::vector<UserTokenPolicy> tokens;
            const std::size_t n = d.arrayLength();
            for (std::size_t k = 0; k < n; ++k) {
                UserTokenPolicy& t = tokens.emplace_back();
                t.policyId = d.string();
                t.tokenType = static_cast<UserTokenType>(d.i32());
                d.string(); // issued token type
                d.string(); // issuer endpoint url
                t.securityPolicyUri = d.string();
            }
            d.string(); // transport profile
            d.u8();     // security level
            // Only the first endpoint with security mode None and the None policy is kept, because
            // the client's channel runs without security. Its certificate is used only when the
            // response's own certificate is empty.
            if (!found && mode == securityModeNone && policy == securityPolicyNone) {
                found = true;
                out.tokenPolicies = std::move(tokens);
                out.endpointPolicyUri = policy;
                if (out.serverCertificate.empty()) out.serverCertificate = certificate;
            }
        }
        // Software certificates, the server signature and the request size limit follow; not needed.
        return Status::Good;
    });
}

StatusCode parseActivateSessionResponse(const ServiceMessage& m, std::string& serverNonce)
{
    return parse(m, MessageId::ActivateSessionResponse, [&](Decoder& d) {
        serverNonce = d.byteString().data;
        return Status::Good;
    });
}

StatusCode parseReadResponse(const ServiceMessage& m, std::size_t expected, std::vector<DataValue>& out)
{
    const std::size_t before = out.size();
    const StatusCode st = parse(m, MessageId::ReadResponse, [&](Decoder& d) {
        const std::size_t n = d.arrayLength();
        // A count different from the one asked for is refused, so callers can index the results by
        // node.
        if (n != expected) return Status::BadUnknownResponse;
        for (std::size_t i = 0; i < n; ++i) out.push_back(d.dataValue());
        diagnosticsAndEnd(d);
        return Status::Good;
    });
    // Undoing the appends leaves out as it was before this chunk, even when the decoder threw
    // partway through the values.
    if (st != Status::Good) out.resize(before);
    return st;
}

StatusCode parseWriteResponse(const ServiceMessage& m, std::size_t expected, std::vector<StatusCode>& out)
{
    const std::size_t before = out.size();
    const StatusCode st = parse(m, MessageId::WriteResponse, [&](Decoder& d) {
        const std::size_t n = d.arrayLength();
        if (n != expected) return Status::BadUnknownResponse;
        // Each entry is the operation status for the node at the same position in the request.
        for (std::size_t i = 0; i < n; ++i) out.push_back(d.u32());
        diagnosticsAndEnd(d);
        return Status::Good;
    });
    if (st != Status::Good) out.resize(before);
    return st;
}

} // namespace mivo::ua
