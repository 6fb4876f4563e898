/*
 * Relays TCP connections on the loopback interface to a server port, with one background thread
 * polling every socket and a pipe that stops it. Client bytes go to the server unchanged. Server
 * bytes may have a pattern replaced chunk by chunk, may have the next message chunk swapped for an
 * abort chunk, or may be cut short, after which that connection forwards nothing more from the
 * server. Cut and abort requests are one-shot atomics, taken by exchanging in -1 at their check.
 * The rewrite strings are shared under a mutex and copied once per server read.
 */
#include "plant/uaCutProxy.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace mivo::test {

namespace {

// Returns a connected socket or -1; on a failed connect the socket is closed, so nothing stays
// open.
int connectLoopback(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

// Loops because send may take fewer bytes than asked; MSG_NOSIGNAL makes a closed peer give an
// error return instead of SIGPIPE. Any error or zero-byte send returns false.
bool sendAll(int fd, const char* data, std::size_t n)
{
    while (n > 0) {
        const ssize_t k = ::send(fd, data, n, MSG_NOSIGNAL);
        if (k <= 0) return false;
        data += k;
        n -= static_cast<std::size_t>(k);
    }
    return true;
}

// One proxied connection; client becomes -1 when it is dropped, which marks it for removal at the
// end of the round. Once silent is set, later server data is still read but thrown away.
struct Pair {
    int client = -1;
    int server = -1;
    bool silent = false;
    std::size_t skip = 0; // bytes of a replaced answer still to drop
    std::string partial{}; // the start of a chunk being rewritten
};

// Little-endian: bytes 10 00 00 00 give 16.
std::uint32_t u32At(const char* p)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(p[i]);
    return v;
}

// Appends v little-endian, the inverse of u32At.
void putU32(std::string& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// An abort chunk answering the message chunk at `head` (its 24 header bytes).
std::string abortChunk(const char* head, std::uint32_t code)
{
    // Layout: type, size, the 16 bytes from offset 8 of the answered chunk, code, reason length,
    // reason.
    std::string c = "MSGA";
    putU32(c, 0); // size, set below
    c.append(head + 8, 16); // channel id, token id, sequence number, request id
    putU32(c, code);
    const std::string reason = "aborted by the test";
    putU32(c, static_cast<std::uint32_t>(reason.size()));
    c += reason;
    const std::uint32_t size = static_cast<std::uint32_t>(c.size());
    // The size is known only once the chunk is built: 4+4+16+4+4+19 = 51 bytes.
    for (int i = 0; i < 4; ++i) c[4 + i] = static_cast<char>(size >> (8 * i));
    return c;
}

} // namespace

void CutProxy::rewriteAnswers(const std::string& from, const std::string& to)
{
    // Equal lengths keep every rewritten chunk's size field correct.
    if (from.size() != to.size())
        throw std::invalid_argument("a rewrite keeps the length");
    const std::lock_guard lock(rewriteMutex_);
    rewriteFrom_ = from;
    rewriteTo_ = to;
}

// Port 0 from the zeroed address lets the system pick a free port, read back by getsockname; the
// thread starts last, once every descriptor exists.
CutProxy::CutProxy(std::uint16_t serverPort) : serverPort_(serverPort)
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listenFd_, 16) != 0 || ::pipe2(wake_, O_CLOEXEC) != 0)
        throw std::runtime_error("proxy set-up failed");
    socklen_t len = sizeof a;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
}

CutProxy::~CutProxy()
{
    const char c = 0;
    // One byte on the pipe wakes poll in run and breaks its loop; join comes before the closes, so
    // the thread never polls a closed descriptor.
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &c, 1);
    thread_.join();
    ::close(listenFd_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

void CutProxy::run()
{
    std::vector<Pair> pairs;
    auto drop = [](Pair& p) {
        ::close(p.client);
        ::close(p.server);
        p.client = p.server = -1;
    };
    for (;;) {
        // Index 0 is the pipe, 1 the listener, then 2+2k and 3+2k are pair k's client and server;
        // the loop below relies on this order.
        std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
        for (const Pair& p : pairs) {
            fds.push_back({p.client, POLLIN, 0});
            fds.push_back({p.server, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), -1) < 0) continue;
        if (fds[0].revents) break;
        // A connection accepted now is polled from the next round on.
        const std::size_t polled = pairs.size();
        if (fds[1].revents & POLLIN) {
            const int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
            // If the server refuses, the accepted client is closed, so the client sees the
            // connection end.
            const int s = c >= 0 ? connectLoopback(serverPort_) : -1;
            if (s >= 0)
                pairs.push_back({c, s});
            else if (c >= 0)
                ::close(c);
        }
        for (std::size_t k = 0; k < polled; ++k) {
            Pair& p = pairs[k];
            char buf[65536];
            // Any event, hang-up or error included, leads to recv, which then returns 0 or -1 and
            // drops the pair.
            if (fds[2 + 2 * k].revents) {
                const ssize_t n = ::recv(p.client, buf, sizeof buf, 0);
                if (n <= 0 || !sendAll(p.server, buf, static_cast<std::size_t>(n))) {
                    drop(p);
                    continue;
                }
            }
            if (fds[3 + 2 * k].revents) {
                const ssize_t n = ::recv(p.server, buf, sizeof buf, 0);
                if (n <= 0) {
                    drop(p);
                    continue;
                }
                if (p.silent) continue;
                const char* from = buf;
                std::size_t pass = static_cast<std::size_t>(n);
                std::string pattern, replacement;
                {
                    const std::lock_guard lock(rewriteMutex_);
                    pattern = rewriteFrom_;
                    replacement = rewriteTo_;
                }
                // Rewritten answers go out as whole chunks, so that a pattern
                // cut between two reads is still found.
                std::string whole;
                // Buffering also runs while bytes wait in partial, so they still go out in order
                // after the rewrite is cleared. With a chunk size of 50 and 30 bytes read, nothing
                // is forwarded until 20 more arrive. A size below 8 counts as 8, so the loop
                // always advances.
                if (!pattern.empty() || !p.partial.empty()) {
                    p.partial.append(buf, static_cast<std::size_t>(n));
                    while (p.partial.size() >= 8) {
                        const std::size_t size = std::max<std::size_t>(u32At(p.partial.data() + 4), 8);
                        if (p.partial.size() < size)
                            break;
                        std::string chunk = p.partial.substr(0, size);
                        p.partial.erase(0, size);
                        // The search resumes past each replacement, so replaced text is not
                        // matched again.
                        for (std::size_t at = pattern.empty() ? std::string::npos : chunk.find(pattern);
                             at != std::string::npos; at = chunk.find(pattern, at + pattern.size()))
                            chunk.replace(at, pattern.size(), replacement);
                        whole += chunk;
                    }
                    from = whole.data();
                    pass = whole.size();
                }
                // Drops the rest of an answer replaced by an abort. An answer of 100 bytes with 40
                // in this read leaves skip at 60 for later reads.
                const std::size_t skipped = std::min(p.skip, pass);
                p.skip -= skipped;
                from += skipped;
                pass -= skipped;
                if (pass == 0) continue;
                // The header check needs 24 bytes to copy the ids for the abort chunk.
                if (pass >= 24 && std::string(from, 3) == "MSG") {
                    const long long code = abort_.exchange(-1);
                    if (code >= 0) {
                        const std::string chunk = abortChunk(from, static_cast<std::uint32_t>(code));
                        const std::size_t size = u32At(from + 4);
                        const std::size_t taken = std::min(size, pass);
                        p.skip = size - taken;
                        from += taken;
                        pass -= taken;
                        if (!sendAll(p.client, chunk.data(), chunk.size())) {
                            drop(p);
                            continue;
                        }
                    }
                }
                // The cut counts from after skipped or aborted bytes; a cut of 0 forwards nothing,
                // and the pair stays silent from then on.
                const long cut = cut_.exchange(-1);
                if (cut >= 0) {
                    pass = std::min(pass, static_cast<std::size_t>(cut));
                    p.silent = true;
                }
                if (pass > 0 && !sendAll(p.client, from, pass)) drop(p);
            }
        }
        // Removal waits until the round ends, so the fds indices stay aligned with pairs.
        std::erase_if(pairs, [](const Pair& p) { return p.client < 0; });
    }
    for (Pair& p : pairs) drop(p);
}

} // namespace mivo::test
