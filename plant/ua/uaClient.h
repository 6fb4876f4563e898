#pragma once
// Synchronous OPC UA client: one secure channel (policy None) and one
// session, Read and Write services. A connect and every service call block
// at most for the configured time-out (a read or write split into several
// calls, once per call); nothing runs in the background.
#include "plant/ua/uaSecurity.h"
#include "plant/ua/uaTransport.h"
#include "plant/ua/uaTypes.h"

#include <cstdint>
#include <string>
#include <vector>

namespace mivo::ua {

struct ClientConfig {
    // The client's application description.
    LocalizedText applicationName;
    std::string applicationUri = "urn:mivo:vqt:client";
    std::string productUri = "urn:mivo:vqt";
    // Time-out of a connect and of each service call.
    std::uint32_t timeoutMs = 5000;
    // Requested lifetime of the secure channel's token; renewed at three quarters.
    std::uint32_t secureChannelLifetimeMs = 10 * 60 * 1000;
    // Requested session time-out: a few calls of a reader that calls every
    // second, so that a session lost without a close soon ends on the server.
    std::uint32_t requestedSessionTimeoutMs = 10 * 1000;

    // Resets the connection settings to their defaults; the application
    // description stays.
    void setDefault();
};

enum class ChannelState : std::uint8_t { Closed, Open };
enum class SessionState : std::uint8_t { Closed, Activated };

struct ClientState {
    ChannelState channel = ChannelState::Closed;
    SessionState session = SessionState::Closed;
    // Good only while connected; the failure that ended or refused the connection otherwise.
    StatusCode connectStatus = Status::BadServerNotConnected;
};

struct ReadValueId {
    NodeId nodeId;
    AttributeId attributeId = AttributeId::Value;
};

struct WriteValue {
    NodeId nodeId;
    AttributeId attributeId = AttributeId::Value;
    Variant value;
};

class Client {
public:
    Client() = default;
    explicit Client(ClientConfig config) : config_(std::move(config)) {}
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    ClientConfig& config() { return config_; }

    // Anonymous connection.
    StatusCode connect(const std::string& endpointUrl);
    // Connection as a user; the password is encrypted as the server's policy asks.
    StatusCode connectUsername(const std::string& endpointUrl, const std::string& user, const std::string& password);
    // Closes the session and the channel; the state is not good afterwards.
    StatusCode disconnect();
    ClientState state() const;

    // Value attribute into a variant. A bad operation status is returned as the result.
    StatusCode readValue(const NodeId& node, Variant& out);
    // DataType attribute: the node id of the value's data type.
    StatusCode readDataType(const NodeId& node, NodeId& out);
    StatusCode writeValue(const NodeId& node, const Variant& value);

    // Many nodes in as few calls as the server's limits allow; the results
    // follow the order of the nodes. Returns the first bad service result.
    StatusCode read(const std::vector<ReadValueId>& nodes, std::vector<DataValue>& results);
    StatusCode write(const std::vector<WriteValue>& nodes, std::vector<StatusCode>& results);

    // Keeps an idle session from expiring: reads the server's state when
    // a third of the session time-out has passed without a call. Good when
    // nothing was due; the read's result otherwise.
    StatusCode keepAlive();

    // Id of the current secure channel token (changes on renewal).
    std::uint32_t secureChannelTokenId() const { return channel_.tokenId(); }

private:
    StatusCode connectAs(const std::string& endpointUrl, const std::string* user, const std::string* password);
    StatusCode createSession(const std::string& endpointUrl, Deadline deadline);
    StatusCode activateSession(const std::string* user, const std::string* password, Deadline deadline);
    // One service round trip with renewal of the token when due.
    StatusCode service(const std::string& request, ServiceMessage& response);
    StatusCode checked(StatusCode st);
    StatusCode readChunk(const std::vector<ReadValueId>& nodes, std::size_t from, std::size_t n,
                         std::vector<DataValue>& results);
    StatusCode writeChunk(const std::vector<WriteValue>& nodes, std::size_t from, std::size_t n,
                          std::vector<StatusCode>& results);
    void closeSession();
    void fetchOperationLimits();
    void lose(StatusCode why);
    Deadline deadline() const;

    ClientConfig config_;
    SecureChannel channel_;
    ClientState state_;
    NodeId sessionId_;
    NodeId authToken_;
    std::string serverNonce_;
    std::string serverCertificate_;
    std::string endpointPolicyUri_;
    std::vector<UserTokenPolicy> tokenPolicies_;
    // Session time-out granted by the server, and the time of the last call.
    double sessionTimeoutMs_ = 0;
    Clock::time_point lastCall_{};
    bool limitsKnown_ = false;
    std::uint32_t maxNodesPerRead_ = 0;
    std::uint32_t maxNodesPerWrite_ = 0;
};

} // namespace mivo::ua
