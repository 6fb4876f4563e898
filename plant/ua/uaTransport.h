#pragma once
// OPC UA over TCP: the socket, the HEL/ACK handshake and a secure channel
// with the security policy None (message chunks, tokens, request ids).
#include "plant/ua/uaServices.h"
#include "plant/ua/uaTypes.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace mivo::ua {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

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

// One chunk of a secure channel message, its headers read.
struct Chunk {
    std::string type; // "OPN", "MSG", "CLO", "ERR"
    char chunkType = 'F';
    std::uint32_t channelId = 0;
    std::string policyUri; // OPN only
    std::uint32_t requestId = 0;
    std::string_view payload;
};
// Reads the headers of a whole transport message (with its 8-byte header).
// ERR messages give their error code in errorCode and no payload.
StatusCode parseChunk(std::string_view msg, Chunk& out, StatusCode& errorCode);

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
