#pragma once
// OPC UA over TCP: the socket, the HEL/ACK handshake and a secure channel
// with the security policy None (message chunks, tokens, request ids).
#include "plant/ua/uaTypes.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace mivo::ua {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline constexpr const char* securityPolicyNone = "http://opcfoundation.org/UA/SecurityPolicy#None";

struct EndpointUrl {
    std::string host;
    std::uint16_t port = 4840;
    std::string path;
};
// "opc.tcp://host[:port][/path]"; IPv6 hosts in brackets. False on a malformed URL.
bool parseEndpointUrl(const std::string& url, EndpointUrl& out);

// Buffer sizes of one side of the connection.
struct TransportLimits {
    std::uint32_t receiveBufferSize = 65535;
    std::uint32_t sendBufferSize = 65535;
    std::uint32_t maxMessageSize = 16 * 1024 * 1024;
    std::uint32_t maxChunkCount = 0;
};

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

class Encoder;
class Decoder;

// Starts a request: its encoding id and request header.
void encodeRequestHeader(Encoder& e, std::uint32_t typeId, const NodeId& authToken, std::uint32_t handle,
                         std::uint32_t timeoutHintMs);
// Reads a response header and returns its service result.
StatusCode decodeResponseHeader(Decoder& d);

class TcpConnection {
public:
    TcpConnection() = default;
    ~TcpConnection() { close(); }
    TcpConnection(const TcpConnection&) = delete;
    TcpConnection& operator=(const TcpConnection&) = delete;

    StatusCode open(const std::string& host, std::uint16_t port, Deadline deadline);
    void close();
    bool isOpen() const { return fd_ >= 0; }
    StatusCode sendAll(const std::string& data, Deadline deadline);
    // One whole transport message: the 8-byte header and its body.
    StatusCode receiveMessage(std::string& out, std::uint32_t maxSize, Deadline deadline);

private:
    int fd_ = -1;
    std::string rx_;
};

// A decoded service response: its type's encoding id and the body that follows it.
struct ServiceMessage {
    std::uint32_t typeId = 0;
    std::string body;
};

class SecureChannel {
public:
    StatusCode connect(const EndpointUrl& url, const std::string& urlText, Deadline deadline);
    // Issues (renew false) or renews the security token.
    StatusCode open(bool renew, std::uint32_t requestedLifetimeMs, Deadline deadline);
    // Sends a request body (encoding id already written) and waits for its response.
    StatusCode call(const std::string& request, ServiceMessage& response, Deadline deadline);
    // Sends the close message and drops the connection.
    void close();
    // Drops the connection without a word (after a fault).
    void abort();

    bool isOpen() const { return tcp_.isOpen() && channelId_ != 0; }
    bool isConnected() const { return tcp_.isOpen(); }
    std::uint32_t tokenId() const { return tokenId_; }
    // True when three quarters of the token's lifetime have run out.
    bool renewDue() const;
    std::uint32_t nextRequestHandle() { return ++requestHandle_; }
    const TransportLimits& peerLimits() const { return peer_; }

private:
    StatusCode sendChunks(const char* type, const std::string& body, std::uint32_t requestId, Deadline deadline);
    StatusCode receive(std::uint32_t requestId, bool opn, std::string& body, Deadline deadline);

    TcpConnection tcp_;
    TransportLimits own_;
    TransportLimits peer_;
    std::uint32_t channelId_ = 0;
    std::uint32_t tokenId_ = 0;
    std::uint32_t sequence_ = 0;
    std::uint32_t requestId_ = 0;
    std::uint32_t requestHandle_ = 0;
    Clock::time_point tokenIssued_{};
    std::uint32_t lifetimeMs_ = 0;
};

} // namespace mivo::ua
