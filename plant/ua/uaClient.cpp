/*
 * Runs a blocking OPC UA client over one secure channel and one session. connectAs opens the
 * channel, then creates and activates the session. Every Read and Write request then goes through
 * service, which renews the channel token when due and decides whether a failure ends the
 * connection. read and write split node lists into chunks sized by the server's operation limits,
 * which are fetched once per connection. Any failure that ends the session goes through lose,
 * which closes the channel, clears the session ids and leaves a bad connectStatus, so later calls
 * return BadServerNotConnected until the next connect.
 */
#include "plant/ua/uaClient.h"

#include "plant/ua/uaBinary.h"

#include <algorithm>

namespace mivo::ua {

namespace {

// Keeps single requests within a sane size when the server sets no limit.
constexpr std::size_t maxNodesPerCall = 1000;

constexpr std::int32_t applicationTypeClient = 1;
constexpr std::int32_t timestampsNeither = 3;

// The server no longer knows the session.
bool sessionGone(StatusCode s)
{
    // Only the upper 16 bits are compared, so a status that differs from these codes only in its
    // low bits still counts as the same code.
    const StatusCode id = s & 0xFFFF0000u;
    return id == Status::BadSessionIdInvalid || id == Status::BadSessionClosed ||
           id == Status::BadSessionNotActivated;
}

// Results that end the session: it is gone, or the channel under it broke.
// Every other fault (a refused or too large request, an aborted answer, a
// bad operation status) belongs to its request alone.
bool endsSession(StatusCode s)
{
    const StatusCode id = s & 0xFFFF0000u;
    return sessionGone(s) || id == Status::BadSecureChannelIdInvalid || id == Status::BadSecureChannelClosed ||
           id == Status::BadSecureChannelTokenUnknown || id == Status::BadConnectionClosed;
}

// Writes an empty signature: the algorithm and the signature data are both null strings.
// ActivateSession needs one for the client signature and one for the user token signature.
void encodeNullSignature(Encoder& e)
{
    e.nullString();
    e.nullString();
}

} // namespace

// Copies the three time settings from a default-built config; applicationName, applicationUri and
// productUri keep whatever the caller set.
void ClientConfig::setDefault()
{
    const ClientConfig fresh;
    timeoutMs = fresh.timeoutMs;
    secureChannelLifetimeMs = fresh.secureChannelLifetimeMs;
    requestedSessionTimeoutMs = fresh.requestedSessionTimeoutMs;
}

// Going through disconnect means an active session is closed on the server before the object goes
// away.
Client::~Client() { disconnect(); }

// Computed at each call, so every service call or connect gets the full configured time from the
// moment it starts.
Deadline Client::deadline() const { return Clock::now() + std::chrono::milliseconds(config_.timeoutMs); }

ClientState Client::state() const { return state_; }

void Client::lose(StatusCode why)
{
    // A session given up while its channel still works is closed on the
    // server, not left there until it expires.
    if (state_.session == SessionState::Activated && channel_.isOpen() && !authToken_.isNull() && !endsSession(why))
        closeSession();
    // The channel is closed whatever the cause, so a later service call sees it closed and returns
    // BadServerNotConnected.
    channel_.close();
    state_.channel = ChannelState::Closed;
    state_.session = SessionState::Closed;
    // A Good why is replaced, so connectStatus is never Good after lose; for example, disconnect
    // passes BadConnectionClosed and that is what state() then reports.
    state_.connectStatus = isBad(why) ? why : Status::BadConnectionClosed;
    // Clearing the token makes the authToken_ checks in lose and connectAs false, so no
    // CloseSession is sent for a session that has already been dropped.
    authToken_ = NodeId();
    sessionId_ = NodeId();
}

StatusCode Client::connect(const std::string& endpointUrl) { return connectAs(endpointUrl, nullptr, nullptr); }

StatusCode Client::connectUsername(const std::string& endpointUrl, const std::string& user,
                                   const std::string& password)
{
    return connectAs(endpointUrl, &user, &password);
}

// user and password are either both null (anonymous) or both set. Any earlier session is dropped
// first, and the cached limits are reset because the new server may allow different ones.
StatusCode Client::connectAs(const std::string& endpointUrl, const std::string* user, const std::string* password)
{
    if (state_.session == SessionState::Activated) disconnect();
    limitsKnown_ = false;
    EndpointUrl url;
    if (!parseEndpointUrl(endpointUrl, url)) {
        state_.connectStatus = Status::BadTcpEndpointUrlInvalid;
        return state_.connectStatus;
    }
    // One time-out for the whole connection set-up.
    const Deadline dl = deadline();
    StatusCode st = channel_.connect(url, endpointUrl, dl);
    // The false marks a first open; service passes true when it renews the token on the same
    // channel.
    if (st == Status::Good) st = channel_.open(false, config_.secureChannelLifetimeMs, dl);
    if (st == Status::Good) state_.channel = ChannelState::Open;
    if (st == Status::Good) st = createSession(endpointUrl, dl);
    if (st == Status::Good) st = activateSession(user, password, dl);
    if (st != Status::Good) {
        // A session the server created but did not activate is not left behind.
        if (st != Status::BadTimeout && !authToken_.isNull() && channel_.isOpen()) closeSession();
        channel_.close();
        // The session state is still Closed here, so lose sends no second CloseSession; it only
        // records st as connectStatus and clears the ids.
        lose(st);
        return state_.connectStatus;
    }
    state_.session = SessionState::Activated;
    state_.connectStatus = Status::Good;
    // Starts the idle clock that keepAlive measures.
    lastCall_ = Clock::now();
    return Status::Good;
}

// The request fields are written in the order the CreateSession request defines. A failure of the
// random generator stops the set-up before anything is sent. The server nonce and certificate
// stored at the end are what activateSession needs to encrypt a password.
StatusCode Client::createSession(const std::string& endpointUrl, Deadline dl)
{
    std::string clientNonce;
    if (!randomBytes(clientNonce, 32)) return Status::BadInternalError;
    Encoder e;
    encodeRequestHeader(e, MessageId::CreateSessionRequest, NodeId(), channel_.nextRequestHandle(),
                        config_.timeoutMs);
    e.string(config_.applicationUri);
    e.string(config_.productUri);
    e.localizedText(config_.applicationName);
    e.i32(applicationTypeClient);
    e.nullString(); // gateway server uri
    e.nullString(); // discovery profile uri
    e.i32(0);       // discovery urls
    e.nullString(); // server uri
    e.string(endpointUrl);
    e.string("MivoVQT Session");
    e.string(clientNonce);
    e.nullString(); // client certificate
    // The config holds whole milliseconds, but the request carries the time-out as a double.
    e.f64(config_.requestedSessionTimeoutMs);
    e.u32(0); // max response size: no limit
    ServiceMessage resp;
    StatusCode st = channel_.call(e.buffer(), resp, dl);
    if (st != Status::Good) return st;
    SessionInfo info;
    st = parseCreateSessionResponse(resp, info);
    if (st != Status::Good) return st;
    sessionId_ = info.sessionId;
    authToken_ = info.authToken;
    sessionTimeoutMs_ = info.revisedTimeoutMs;
    serverNonce_ = std::move(info.serverNonce);
    serverCertificate_ = std::move(info.serverCertificate);
    endpointPolicyUri_ = std::move(info.endpointPolicyUri);
    tokenPolicies_ = std::move(info.tokenPolicies);
    return Status::Good;
}

// Builds the identity token. An anonymous token takes the server's first anonymous policy id, or
// "anonymous" if the server lists none. A user-name token uses the policy chosen by
// chooseUserNamePolicy; it fails with BadIdentityTokenInvalid when none is usable.
StatusCode Client::activateSession(const std::string* user, const std::string* password, Deadline dl)
{
    ExtensionObject token;
    // Encoding 1 marks the extension object's body as binary.
    token.encoding = 1;
    Encoder body;
    if (!user) {
        std::string policyId = "anonymous";
        for (const auto& p : tokenPolicies_)
            if (p.tokenType == UserTokenType::Anonymous) {
                policyId = p.policyId;
                break;
            }
        token.typeId = NodeId(0, MessageId::AnonymousIdentityToken);
        body.string(policyId);
    } else {
        const UserTokenPolicy* policy = chooseUserNamePolicy(tokenPolicies_, endpointPolicyUri_);
        if (!policy) return Status::BadIdentityTokenInvalid;
        token.typeId = NodeId(0, MessageId::UserNameIdentityToken);
        body.string(policy->policyId);
        body.string(*user);
        if (policyEncrypts(*policy, endpointPolicyUri_)) {
            std::string cipher, algorithm;
            const StatusCode st = encryptUserPassword(policy->securityPolicyUri, serverCertificate_, *password,
                                                      serverNonce_, cipher, algorithm);
            if (st != Status::Good) return st;
            body.string(cipher);
            body.string(algorithm);
        } else {
            body.string(*password);
            // Without encryption the password travels in clear and the algorithm URI is null.
            body.nullString();
        }
    }
    token.body = std::move(body.buffer());
    Encoder e;
    encodeRequestHeader(e, MessageId::ActivateSessionRequest, authToken_, channel_.nextRequestHandle(),
                        config_.timeoutMs);
    encodeNullSignature(e);
    e.i32(0); // software certificates
    e.i32(0); // locale ids
    e.extensionObject(token);
    encodeNullSignature(e);
    // The token may hold the password in clear: wipe the copies.
    std::fill(token.body.begin(), token.body.end(), '\0');
    ServiceMessage resp;
    StatusCode st = channel_.call(e.buffer(), resp, dl);
    // The request buffer also holds the token bytes; it is wiped on every path, before any error
    // is returned.
    std::fill(e.buffer().begin(), e.buffer().end(), '\0');
    if (st != Status::Good) return st;
    // The nonce from activation replaces the one from CreateSession.
    return parseActivateSessionResponse(resp, serverNonce_);
}

// The result is ignored: the session is being given up whatever the server answers. A fresh
// deadline is used because the caller's deadline may already be spent.
void Client::closeSession()
{
    Encoder e;
    encodeRequestHeader(e, MessageId::CloseSessionRequest, authToken_, channel_.nextRequestHandle(),
                        config_.timeoutMs);
    e.boolean(true); // delete subscriptions
    ServiceMessage resp;
    channel_.call(e.buffer(), resp, deadline());
}

StatusCode Client::disconnect()
{
    if (state_.session == SessionState::Activated && channel_.isOpen()) closeSession();
    // Closing the channel first means that lose, which checks for an open channel, does not send a
    // second CloseSession.
    channel_.close();
    lose(Status::BadConnectionClosed);
    return Status::Good;
}

StatusCode Client::service(const std::string& request, ServiceMessage& response)
{
    if (state_.session != SessionState::Activated || !channel_.isOpen()) {
        // The state may still say Activated after the channel closed underneath; lose brings the
        // state in line with the channel before reporting.
        if (state_.session == SessionState::Activated) lose(Status::BadConnectionClosed);
        return Status::BadServerNotConnected;
    }
    const Deadline dl = deadline();
    // Set before the round trip, so keepAlive counts a failed call as activity too.
    lastCall_ = Clock::now();
    if (channel_.renewDue()) {
        const StatusCode st = channel_.open(true, config_.secureChannelLifetimeMs, dl);
        // A renewal left unanswered in time is tried again on the next call.
        if (st != Status::Good) {
            // Only a time-out on a still-connected channel keeps the session; any other renewal
            // failure drops it.
            if (st != Status::BadTimeout || !channel_.isConnected()) lose(st);
            return st;
        }
    }
    StatusCode st = channel_.call(request, response, dl);
    if (st != Status::Good) {
        // Faults that belong to the request alone, such as a refused request, return the status
        // but keep the session.
        if (!channel_.isConnected() || endsSession(st)) lose(st);
        return st;
    }
    return Status::Good;
}

// Session-ending codes can also arrive inside a well-formed response header, past service; this
// applies the same rule to what the parsers return.
StatusCode Client::checked(StatusCode st)
{
    // A fault that ended the session leaves the client not connected.
    if (endsSession(st) && state_.session == SessionState::Activated) lose(st);
    return st;
}

// Encodes nodes[from, from + n) and appends exactly n results on success; on failure,
// parseReadResponse leaves results as they were. Callers keep from + n within nodes.
StatusCode Client::readChunk(const std::vector<ReadValueId>& nodes, std::size_t from, std::size_t n,
                             std::vector<DataValue>& results)
{
    Encoder e;
    encodeRequestHeader(e, MessageId::ReadRequest, authToken_, channel_.nextRequestHandle(), config_.timeoutMs);
    // A max age of 0 asks the server for a current value, not a cached one.
    e.f64(0);                 // max age
    e.i32(timestampsNeither); // timestamps
    e.i32(static_cast<std::int32_t>(n));
    for (std::size_t i = from; i < from + n; ++i) {
        e.nodeId(nodes[i].nodeId);
        e.u32(static_cast<std::uint32_t>(nodes[i].attributeId));
        e.nullString();        // index range
        e.u16(0);              // data encoding: none
        // The null name that, with namespace 0 above, completes the empty data encoding.
        e.nullString();
    }
    ServiceMessage resp;
    const StatusCode st = service(e.buffer(), resp);
    return checked(st == Status::Good ? parseReadResponse(resp, n, results) : st);
}

// Each value goes out in a DataValue that carries only the value, with no status or timestamps.
StatusCode Client::writeChunk(const std::vector<WriteValue>& nodes, std::size_t from, std::size_t n,
                              std::vector<StatusCode>& results)
{
    Encoder e;
    encodeRequestHeader(e, MessageId::WriteRequest, authToken_, channel_.nextRequestHandle(), config_.timeoutMs);
    e.i32(static_cast<std::int32_t>(n));
    for (std::size_t i = from; i < from + n; ++i) {
        e.nodeId(nodes[i].nodeId);
        e.u32(static_cast<std::uint32_t>(nodes[i].attributeId));
        e.nullString(); // index range
        DataValue dv;
        dv.hasValue = true;
        dv.value = nodes[i].value;
        e.dataValue(dv);
    }
    ServiceMessage resp;
    const StatusCode st = service(e.buffer(), resp);
    return checked(st == Status::Good ? parseWriteResponse(resp, n, results) : st);
}

// A failed read leaves limitsKnown_ false, so the next multi-node read or write tries again. A
// limit that is not Good, not a scalar UInt32, or is 0 is stored as 0, which callers treat as no
// limit.
void Client::fetchOperationLimits()
{
    if (limitsKnown_) return;
    // Server_ServerCapabilities_OperationLimits MaxNodesPerRead and MaxNodesPerWrite.
    const std::vector<ReadValueId> ids = {{NodeId(0, 11705)}, {NodeId(0, 11707)}};
    std::vector<DataValue> values;
    if (readChunk(ids, 0, ids.size(), values) != Status::Good) return;
    auto limit = [](const DataValue& dv) -> std::uint32_t {
        if (dv.status != Status::Good || dv.value.type() != TypeIndex::UInt32 || !dv.value.isScalar()) return 0;
        return static_cast<std::uint32_t>(dv.value.toUInt64());
    };
    // Indexing is safe: parseReadResponse succeeds only when exactly two results came back.
    maxNodesPerRead_ = limit(values[0]);
    maxNodesPerWrite_ = limit(values[1]);
    limitsKnown_ = true;
}

// A single node is read without fetching limits. Example: with a server limit of 250 and 600
// nodes, step is 250 and three calls read 250, 250 and 100 nodes; with no limit the step is 1000.
// Any failed chunk discards all results, including those of earlier chunks.
StatusCode Client::read(const std::vector<ReadValueId>& nodes, std::vector<DataValue>& results)
{
    results.clear();
    if (nodes.empty()) return Status::Good;
    if (nodes.size() > 1) fetchOperationLimits();
    std::size_t step = maxNodesPerCall;
    if (maxNodesPerRead_ != 0) step = std::min<std::size_t>(step, maxNodesPerRead_);
    for (std::size_t from = 0; from < nodes.size(); from += step) {
        const StatusCode st = readChunk(nodes, from, std::min(step, nodes.size() - from), results);
        if (st != Status::Good) {
            results.clear();
            return st;
        }
    }
    return Status::Good;
}

// Chunked like read, but results of chunks already written are kept. Example: with a step of 250,
// 600 nodes and a failure on the second call, results holds 250 real statuses followed by 350
// copies of the failing status.
StatusCode Client::write(const std::vector<WriteValue>& nodes, std::vector<StatusCode>& results)
{
    results.clear();
    if (nodes.empty()) return Status::Good;
    if (nodes.size() > 1) fetchOperationLimits();
    std::size_t step = maxNodesPerCall;
    if (maxNodesPerWrite_ != 0) step = std::min<std::size_t>(step, maxNodesPerWrite_);
    for (std::size_t from = 0; from < nodes.size(); from += step) {
        const StatusCode st = writeChunk(nodes, from, std::min(step, nodes.size() - from), results);
        if (st != Status::Good) {
            // The nodes of the failed call and after it are not written.
            results.resize(nodes.size(), st);
            return st;
        }
    }
    return Status::Good;
}

// Example: with a granted time-out of 10000 ms, a read is sent once 3333.3 ms have passed since
// the last call. A time-out of 0 or less never triggers a read. The read goes through service,
// which resets the idle clock.
StatusCode Client::keepAlive()
{
    if (state_.session != SessionState::Activated) return Status::BadServerNotConnected;
    const auto idle = std::chrono::duration<double, std::milli>(Clock::now() - lastCall_).count();
    if (sessionTimeoutMs_ <= 0 || idle < sessionTimeoutMs_ / 3) return Status::Good;
    // Server_ServerStatus_State
    Variant state;
    return readValue(NodeId(0, 2259), state);
}

// One node in one call, without fetching limits. A bad per-node status is returned as the result,
// and out stays cleared.
StatusCode Client::readValue(const NodeId& node, Variant& out)
{
    out.clear();
    std::vector<DataValue> values;
    const StatusCode st = readChunk({{node, AttributeId::Value}}, 0, 1, values);
    if (st != Status::Good) return st;
    if (values[0].status != Status::Good) return values[0].status;
    out = std::move(values[0].value);
    return Status::Good;
}

// Returns BadTypeMismatch when the attribute does not hold a single NodeId.
StatusCode Client::readDataType(const NodeId& node, NodeId& out)
{
    out = NodeId();
    std::vector<DataValue> values;
    const StatusCode st = readChunk({{node, AttributeId::DataType}}, 0, 1, values);
    if (st != Status::Good) return st;
    if (values[0].status != Status::Good) return values[0].status;
    const Variant& v = values[0].value;
    if (v.type() != TypeIndex::NodeId || !v.isScalar()) return Status::BadTypeMismatch;
    out = std::get<NodeId>(v.scalarValue());
    return Status::Good;
}

StatusCode Client::writeValue(const NodeId& node, const Variant& value)
{
    std::vector<StatusCode> results;
    // On success parseWriteResponse has checked the count, so results holds exactly one entry: the
    // node's own status.
    const StatusCode st = writeChunk({{node, AttributeId::Value, value}}, 0, 1, results);
    if (st != Status::Good) return st;
    return results[0];
}

} // namespace mivo::ua
