/*
 * Carries OPC UA binary messages over a nonblocking TCP socket, with every blocking wait bounded
 * by a Deadline that msLeft turns into a poll time-out. TcpConnection splits the byte stream into
 * whole transport messages by the size in their 8-byte header, keeping any surplus bytes for the
 * next call. SecureChannel builds on it: connect sends HEL and reads ACK to learn the peer's
 * limits, open exchanges OPN for a channel id and token, and call splits a request into MSG chunks
 * and gathers the matching reply. The calls must come in that order, with open(true) again when
 * renewDue. Faults that leave the stream out of step go through abort, while a time-out between
 * whole messages keeps the connection.
 */
#include "plant/ua/uaTransport.h"

#include "plant/ua/uaBinary.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mivo::ua {

namespace {

// Gives 0 once the deadline has passed, so poll returns at once, and caps the result at 1,000,000
// so it fits an int; 2.5 s ahead gives 2500, and 0.4 ms ahead truncates to 0.
int msLeft(Deadline deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    return static_cast<int>(std::min<long long>(left, 1'000'000));
}

bool startsWithNoCase(const std::string& s, const char* prefix)
{
    const std::size_t n = std::strlen(prefix);
    if (s.size() < n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Little-endian: byte at+3 is shifted in first and ends up as the top byte. The caller must make
// sure four bytes exist from at.
std::uint32_t readU32(const std::string& s, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(s[at + i]);
    return v;
}

} // namespace

bool parseEndpointUrl(const std::string& url, EndpointUrl& out)
{
    const char* scheme = "opc.tcp://";
    if (!startsWithNoCase(url, scheme)) return false;
    std::string rest = url.substr(std::strlen(scheme));
    const std::size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    out.path = slash == std::string::npos ? std::string() : rest.substr(slash);
    std::string portText;
    // A bracketed host may hold colons, so the port is looked for only after ']'.
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        out.host = authority.substr(1, close - 1);
        const std::string after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after[0] != ':') return false;
            portText = after.substr(1);
        }
    } else {
        // Without brackets the first colon splits host from port, so "h:4841" gives host "h".
        const std::size_t colon = authority.find(':');
        out.host = authority.substr(0, colon);
        if (colon != std::string::npos) portText = authority.substr(colon + 1);
    }
    if (out.host.empty()) return false;
    out.port = 4840;
    if (!portText.empty()) {
        unsigned p = 0;
        auto [ptr, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), p);
        if (ec != std::errc() || ptr != portText.data() + portText.size() || p == 0 || p > 65535) return false;
        out.port = static_cast<std::uint16_t>(p);
    }
    return true;
}

// An ERR message returns Good with its code in errorCode, and a code that is not Bad is turned
// into BadCommunicationError so callers can treat it as a failure. payload is a view into msg, so
// msg must outlive it. A short message throws EDecodeError, which is reported as
// BadTcpMessageTypeInvalid.
StatusCode parseChunk(std::string_view msg, Chunk& out, StatusCode& errorCode)
{
    errorCode = Status::Good;
    try {
        Decoder d(msg);
        out.type = std::string(d.bytes(3));
        out.chunkType = static_cast<char>(d.u8());
        d.u32(); // size, checked by the reader
        if (out.type == "ERR") {
            errorCode = d.u32();
            if (!isBad(errorCode)) errorCode = Status::BadCommunicationError;
            return Status::Good;
        }
        out.channelId = d.u32();
        if (out.type == "OPN") {
            out.policyUri = d.string();
            d.byteString(); // sender certificate
            d.byteString(); // receiver thumbprint
        } else if (out.type == "MSG" || out.type == "CLO") {
            d.u32(); // token id
        } else {
            return Status::BadTcpMessageTypeInvalid;
        }
        d.u32(); // sequence number
        out.requestId = d.u32();
        out.payload = msg.substr(d.position());
    } catch (const EDecodeError&) {
        return Status::BadTcpMessageTypeInvalid;
    }
    // Only F, C and A chunk types are accepted. ERR skips this check because it has returned
    // already.
    if (out.chunkType != 'F' && out.chunkType != 'C' && out.chunkType != 'A') return Status::BadTcpMessageTypeInvalid;
    return Status::Good;
}

// ---- TcpConnection -------------------------------------------------------

StatusCode TcpConnection::open(const std::string& host, std::uint16_t port, Deadline deadline)
{
    // Closing first drops any old socket and its buffered bytes before a new connect.
    close();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0 || !list)
        return Status::BadTcpEndpointUrlInvalid;
    // Stays BadConnectionRejected if every resolved address fails.
    StatusCode result = Status::BadConnectionRejected;
    // Addresses are tried in resolver order. The nonblocking connect is waited on for writability,
    // and SO_ERROR then tells whether it really succeeded. A poll error counts as a failed
    // address.
    for (addrinfo* a = list; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
        if (rc != 0 && errno == EINPROGRESS) {
            pollfd p{fd, POLLOUT, 0};
            rc = ::poll(&p, 1, msLeft(deadline));
            // The deadline is shared by all addresses, so a time-out ends the whole search instead
            // of moving on to the next address.
            if (rc == 0) {
                ::close(fd);
                result = Status::BadTimeout;
                break;
            }
            int err = 0;
            socklen_t len = sizeof err;
            rc = (rc > 0 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) ? 0 : -1;
        }
        if (rc == 0) {
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            fd_ = fd;
            result = Status::Good;
            break;
        }
        ::close(fd);
    }
    freeaddrinfo(list);
    return result;
}

// Clearing rx_ keeps bytes of an old stream from joining a new one.
void TcpConnection::close()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    rx_.clear();
}

// MSG_NOSIGNAL makes a closed peer give an error instead of SIGPIPE. When the socket buffer is
// full it waits for writability until the deadline. A time-out before any byte went out keeps the
// connection usable, while a zero return or any other error closes it.
StatusCode TcpConnection::sendAll(const std::string& data, Deadline deadline)
{
    std::size_t sent = 0;
    while (sent < data.size()) {
        if (fd_ < 0) return Status::BadConnectionClosed;
        const ssize_t n = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            pollfd p{fd_, POLLOUT, 0};
            const int rc = ::poll(&p, 1, msLeft(deadline));
            if (rc == 0) {
                // Part of a message went out: the stream is out of step.
                if (sent > 0) close();
                return Status::BadTimeout;
            }
            continue;
        }
        close();
        return Status::BadConnectionClosed;
    }
    return Status::Good;
}

// Returns the first whole message from rx_ before it touches the socket, and bytes past it stay
// for the next call. With 10 bytes buffered whose size field says 24, it reads until 14 more
// arrive.
StatusCode TcpConnection::receiveMessage(std::string& out, std::uint32_t maxSize, Deadline deadline)
{
    for (;;) {
        if (rx_.size() >= 8) {
            const std::uint32_t size = readU32(rx_, 4);
            // A size below the header's 8 bytes or above maxSize cannot be stepped over, so the
            // stream is closed.
            if (size < 8 || size > maxSize) {
                close();
                return Status::BadTcpMessageTooLarge;
            }
            if (rx_.size() >= size) {
                out.assign(rx_, 0, size);
                rx_.erase(0, size);
                return Status::Good;
            }
        }
        if (fd_ < 0) return Status::BadConnectionClosed;
        char buf[65536];
        // A zero return means the peer closed. It falls through to close, and the result is
        // BadConnectionClosed.
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n > 0) {
            rx_.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            pollfd p{fd_, POLLIN, 0};
            const int rc = ::poll(&p, 1, msLeft(deadline));
            if (rc == 0) {
                // Part of a message came in: the stream is out of step.
                if (!rx_.empty()) close();
                return Status::BadTimeout;
            }
            continue;
        }
        close();
        return Status::BadConnectionClosed;
    }
}

// ---- SecureChannel -------------------------------------------------------

namespace {

// Sent in both HEL and OPN.
constexpr std::uint32_t protocolVersion = 0;

// The size placeholder sits at offset 4, where patchU32(4, size) fills it in once the message is
// complete.
void messageHeader(Encoder& e, const char* type, char chunk)
{
    e.raw(std::string_view(type, 3));
    e.u8(static_cast<std::uint8_t>(chunk));
    e.u32(0); // size, patched
}

// Returns the ERR message's code, or parseChunk's failure if the message cannot be read.
StatusCode errorMessage(const std::string& msg)
{
    Chunk chunk;
    StatusCode error = Status::Good;
    const StatusCode st = parseChunk(msg, chunk, error);
    return st == Status::Good ? error : st;
}

} // namespace

// Opens TCP and sends HEL with our own limits, then expects exactly one ACK with final chunk type.
// Any failure aborts, so a channel is never left half connected. On success peer_ holds the peer's
// limits for sendChunks.
StatusCode SecureChannel::connect(const EndpointUrl& url, const std::string& urlText, Deadline deadline)
{
    abort();
    StatusCode st = tcp_.open(url.host, url.port, deadline);
    if (st != Status::Good) return st;
    Encoder e;
    messageHeader(e, "HEL", 'F');
    e.u32(protocolVersion);
    e.u32(own_.receiveBufferSize);
    e.u32(own_.sendBufferSize);
    e.u32(own_.maxMessageSize);
    e.u32(own_.maxChunkCount);
    // The endpoint URL is cut to at most 4096 bytes.
    e.string(urlText.substr(0, 4096));
    e.patchU32(4, static_cast<std::uint32_t>(e.size()));
    st = tcp_.sendAll(e.buffer(), deadline);
    std::string msg;
    if (st == Status::Good) st = tcp_.receiveMessage(msg, own_.receiveBufferSize, deadline);
    if (st != Status::Good) {
        abort();
        return st;
    }
    if (msg.compare(0, 3, "ERR") == 0) {
        abort();
        return errorMessage(msg);
    }
    if (msg.compare(0, 4, "ACKF") != 0) {
        abort();
        return Status::BadTcpMessageTypeInvalid;
    }
    try {
        // Fields start after the 8-byte transport header.
        Decoder d(std::string_view(msg).substr(8));
        d.u32(); // protocol version
        peer_.receiveBufferSize = d.u32();
        peer_.sendBufferSize = d.u32();
        peer_.maxMessageSize = d.u32();
        peer_.maxChunkCount = d.u32();
    } catch (const EDecodeError&) {
        abort();
        return Status::BadDecodingError;
    }
    // A chunk must leave room for its headers.
    if (peer_.receiveBufferSize < 8192) {
        abort();
        return Status::BadConnectionRejected;
    }
    return Status::Good;
}

// room is the body share of one chunk. With chunk size 65535 and the 24-byte MSG header, room is
// 65511, so a 100000-byte body needs 2 chunks. An empty body still sends one final chunk. connect
// refuses a peer receive buffer below 8192, so room stays positive.
StatusCode SecureChannel::sendChunks(const char* type, const std::string& body, std::uint32_t requestId,
                                     Deadline deadline)
{
    const bool opn = std::strcmp(type, "OPN") == 0;
    if (peer_.maxMessageSize != 0 && body.size() > peer_.maxMessageSize) return Status::BadRequestTooLarge;
    const std::size_t chunkSize = std::min(own_.sendBufferSize, peer_.receiveBufferSize);
    std::size_t headerSize = 8 + 4 + 8 + 4; // header, channel id, sequence header, token id
    // The OPN header grows with the policy URI and also holds two null byte strings of 4 bytes
    // each.
    if (opn) headerSize = 8 + 4 + 4 + std::strlen(securityPolicyNone) + 4 + 4 + 8;
    const std::size_t room = chunkSize - headerSize;
    const std::size_t chunks = std::max<std::size_t>(1, (body.size() + room - 1) / room);
    if (opn && chunks > 1) return Status::BadRequestTooLarge;
    // A maxMessageSize or maxChunkCount of 0 means no limit.
    if (peer_.maxChunkCount != 0 && chunks > peer_.maxChunkCount) return Status::BadRequestTooLarge;
    std::string out;
    for (std::size_t i = 0; i < chunks; ++i) {
        Encoder e;
        messageHeader(e, type, i + 1 == chunks ? 'F' : 'C');
        e.u32(channelId_);
        if (opn) {
            e.string(securityPolicyNone);
            e.nullString(); // sender certificate
            e.nullString(); // receiver thumbprint
        } else {
            e.u32(tokenId_);
        }
        // Sequence numbers wrap before the last 1024 values.
        sequence_ = sequence_ >= 0xFFFFFBFFu ? 1 : sequence_ + 1;
        e.u32(sequence_);
        e.u32(requestId);
        e.raw(std::string_view(body).substr(i * room, room));
        e.patchU32(4, static_cast<std::uint32_t>(e.size()));
        out += e.buffer();
    }
    // All chunks go out in one sendAll. A time-out that left the socket open means nothing was
    // sent, so the channel stays usable; other failures abort.
    const StatusCode st = tcp_.sendAll(out, deadline);
    if (st != Status::Good && (st != Status::BadTimeout || !tcp_.isOpen())) abort();
    return st;
}

// Collects the payloads of one reply's chunks until its final chunk. ERR, CLO, a MSG for another
// channel or an OPN with another policy abort the channel.
StatusCode SecureChannel::receive(std::uint32_t requestId, bool opn, std::string& body, Deadline deadline)
{
    body.clear();
    bool tooLarge = false;
    for (;;) {
        std::string msg;
        StatusCode st = tcp_.receiveMessage(msg, own_.receiveBufferSize, deadline);
        if (st != Status::Good) {
            // A time-out between whole chunks keeps the channel: the rest of
            // the answer is dropped as a late one.
            if (st != Status::BadTimeout || !tcp_.isOpen()) abort();
            return st;
        }
        Chunk chunk;
        StatusCode error = Status::Good;
        st = parseChunk(msg, chunk, error);
        if (st == Status::Good && chunk.type == "ERR") st = error;
        if (st == Status::Good && chunk.type == "OPN" && chunk.policyUri != securityPolicyNone)
            st = Status::BadSecurityChecksFailed;
        if (st == Status::Good && chunk.type == "MSG" && chunk.channelId != channelId_)
            st = Status::BadSecureChannelIdInvalid;
        if (st == Status::Good && chunk.type == "CLO") st = Status::BadSecureChannelClosed;
        if (st != Status::Good) {
            abort();
            return st;
        }
        // Late answers of abandoned requests are dropped.
        if ((chunk.type == "OPN") != opn || chunk.requestId != requestId) continue;
        // An abort chunk ends this reply without closing the channel. Any body gathered so far is
        // left in body.
        if (chunk.chunkType == 'A') {
            // The server gave up on this message: error code and reason.
            try {
                Decoder d(chunk.payload);
                const StatusCode code = d.u32();
                return isBad(code) ? code : Status::BadCommunicationError;
            } catch (const EDecodeError&) {
                return Status::BadDecodingError;
            }
        }
        // An answer beyond our limit is read to its end and dropped; the
        // channel stays in step.
        if (!tooLarge && body.size() + chunk.payload.size() > own_.maxMessageSize) {
            tooLarge = true;
            body.clear();
        }
        if (!tooLarge) body.append(chunk.payload);
        if (chunk.chunkType == 'F') return tooLarge ? Status::BadResponseTooLarge : Status::Good;
    }
}

// Encodes the request header with a null auth token and a time-out hint taken from the deadline.
// It writes request type 0 to issue or 1 to renew, then security mode None, a null string and the
// lifetime. Failures after sending leave the channel state unchanged.
StatusCode SecureChannel::open(bool renew, std::uint32_t requestedLifetimeMs, Deadline deadline)
{
    if (!tcp_.isOpen()) return Status::BadConnectionClosed;
    Encoder e;
    encodeRequestHeader(e, MessageId::OpenSecureChannelRequest, NodeId(), nextRequestHandle(),
                        static_cast<std::uint32_t>(msLeft(deadline)));
    e.u32(protocolVersion);
    e.u32(renew ? 1 : 0);
    e.u32(1); // security mode None
    e.nullString();
    e.u32(requestedLifetimeMs);
    const std::uint32_t id = ++requestId_;
    StatusCode st = sendChunks("OPN", e.buffer(), id, deadline);
    std::string body;
    if (st == Status::Good) st = receive(id, true, body, deadline);
    if (st != Status::Good) return st;
    ServiceMessage m;
    ChannelToken token;
    st = splitServiceMessage(body, m);
    if (st == Status::Good) st = parseOpenSecureChannelResponse(m, token);
    if (st != Status::Good) return st;
    // On renewal the server has to keep the same channel id.
    if (renew && token.channelId != channelId_) return Status::BadSecureChannelIdInvalid;
    channelId_ = token.channelId;
    tokenId_ = token.tokenId;
    lifetimeMs_ = token.lifetimeMs;
    // The issue time is what renewDue measures the token's age from.
    tokenIssued_ = Clock::now();
    return Status::Good;
}

// A lifetime of 0 means no token has been issued. A 600000 ms lifetime makes renewal due after
// 450000 ms, and the long long product cannot overflow for any 32-bit lifetime.
bool SecureChannel::renewDue() const
{
    if (lifetimeMs_ == 0) return false;
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - tokenIssued_).count();
    return age >= static_cast<long long>(lifetimeMs_) * 3 / 4;
}

StatusCode SecureChannel::call(const std::string& request, ServiceMessage& response, Deadline deadline)
{
    if (!isOpen()) return Status::BadSecureChannelClosed;
    // A fresh request id per call lets receive skip late replies to earlier abandoned calls.
    const std::uint32_t id = ++requestId_;
    StatusCode st = sendChunks("MSG", request, id, deadline);
    std::string body;
    if (st == Status::Good) st = receive(id, false, body, deadline);
    if (st != Status::Good) return st;
    return splitServiceMessage(body, response);
}

// The CLO is sent with only a 100 ms deadline and no reply is awaited. Its result is ignored
// because abort follows anyway.
void SecureChannel::close()
{
    if (isOpen()) {
        Encoder e;
        encodeRequestHeader(e, MessageId::CloseSecureChannelRequest, NodeId(), nextRequestHandle(), 0);
        sendChunks("CLO", e.buffer(), ++requestId_, Clock::now() + std::chrono::milliseconds(100));
    }
    abort();
}

// Zeroing channelId_ makes isOpen false. sequence_, requestId_ and requestHandle_ are kept, so
// numbering continues across reconnects.
void SecureChannel::abort()
{
    tcp_.close();
    channelId_ = 0;
    tokenId_ = 0;
    lifetimeMs_ = 0;
}

} // namespace mivo::ua
