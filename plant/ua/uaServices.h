#pragma once
// Service messages of the client: request headers and the decoding of every
// response the client takes in. The decoders work on message bodies only,
// so that they can be driven without a connection.
#include "plant/ua/uaSecurity.h"
#include "plant/ua/uaTypes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mivo::ua {

// Binary encoding ids of the service messages.
namespace MessageId {
inline constexpr std::uint32_t ServiceFault = 397;
inline constexpr std::uint32_t AnonymousIdentityToken = 321;
inline constexpr std::uint32_t UserNameIdentityToken = 324;
inline constexpr std::uint32_t OpenSecureChannelRequest = 446;
inline constexpr std::uint32_t OpenSecureChannelResponse = 449;
inline constexpr std::uint32_t CloseSecureChannelRequest = 452;
inline constexpr std::uint32_t CreateSessionRequest = 461;
inline constexpr std::uint32_t CreateSessionResponse = 464;
inline constexpr std::uint32_t ActivateSessionRequest = 467;
inline constexpr std::uint32_t ActivateSessionResponse = 470;
inline constexpr std::uint32_t CloseSessionRequest = 473;
inline constexpr std::uint32_t CloseSessionResponse = 476;
inline constexpr std::uint32_t ReadRequest = 631;
inline constexpr std::uint32_t ReadResponse = 634;
inline constexpr std::uint32_t WriteRequest = 673;
inline constexpr std::uint32_t WriteResponse = 676;
} // namespace MessageId

inline constexpr const char* securityPolicyNone = "http://opcfoundation.org/UA/SecurityPolicy#None";

class Encoder;
class Decoder;

// Starts a request: its encoding id and request header.
void encodeRequestHeader(Encoder& e, std::uint32_t typeId, const NodeId& authToken, std::uint32_t handle,
                         std::uint32_t timeoutHintMs);
// Reads a response header and returns its service result.
StatusCode decodeResponseHeader(Decoder& d);

// A response: its type's encoding id and the body that follows it.
struct ServiceMessage {
    std::uint32_t typeId = 0;
    std::string body;
};
// Splits a whole message body into its type id and the rest.
StatusCode splitServiceMessage(std::string_view body, ServiceMessage& out);

// Each parser returns Good, the bad service result (a service fault
// included), BadUnknownResponse for a response of another kind or with the
// wrong number of results, or BadDecodingError. A Read or Write answer whose
// contents do not end where the answer ends is refused whole
// (BadDecodingError) and gives no result.
struct ChannelToken {
    std::uint32_t channelId = 0;
    std::uint32_t tokenId = 0;
    std::uint32_t lifetimeMs = 0;
};
StatusCode parseOpenSecureChannelResponse(const ServiceMessage& m, ChannelToken& out);

struct SessionInfo {
    NodeId sessionId;
    NodeId authToken;
    double revisedTimeoutMs = 0;
    std::string serverNonce;
    std::string serverCertificate;
    // Of the endpoint with security mode and policy None.
    std::string endpointPolicyUri;
    std::vector<UserTokenPolicy> tokenPolicies;
};
StatusCode parseCreateSessionResponse(const ServiceMessage& m, SessionInfo& out);
StatusCode parseActivateSessionResponse(const ServiceMessage& m, std::string& serverNonce);
StatusCode parseReadResponse(const ServiceMessage& m, std::size_t expected, std::vector<DataValue>& out);
StatusCode parseWriteResponse(const ServiceMessage& m, std::size_t expected, std::vector<StatusCode>& out);

} // namespace mivo::ua
