// The OPC UA client against the node-opcua test server on 127.0.0.1.
#include "plant/ua/uaClient.h"
#include "plant/uaPrint.h"
#include "plant/uaTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

namespace mivo::ua {
namespace {

using test::UaTestServer;

// Tests drive a Client against a local UaTestServer, covering connecting, single and batched reads
// and writes, DataType reads, user-name logins, connection failures, time-outs, server stop and
// restart, and secure channel token renewal. The UaClientTest fixture starts a server in SetUp and
// holds one unconnected Client built from testConfig, and each test calls connect() itself. Tests
// that need server flags or several clients build their own server and Client. Checks compare
// StatusCode values and Variant equality, and server.writes() exposes what the server received. ns
// is the namespace of the server's test nodes, while namespace 0 ids below are standard nodes.
constexpr std::uint16_t ns = 1;

// The 10000 ms default leaves room for slow runs, and the connect-failure test passes 300 ms so
// that each failing case ends quickly.
ClientConfig testConfig(std::uint32_t timeoutMs = 10000)
{
    ClientConfig c;
    c.applicationName = {"ru-RU", "MivoVQT Client"};
    c.timeoutMs = timeoutMs;
    return c;
}

class UaClientTest : public ::testing::Test {
protected:
    // A server that fails to start stops the test before any client call and prints the server's
    // own error text.
    void SetUp() override { ASSERT_TRUE(server.start()) << server.error(); }
    void connect()
    {
        // On failure it prints the name of the client's connectStatus rather than a bare number.
        ASSERT_EQ(client.connect(server.url()), Status::Good) << statusCodeName(client.state().connectStatus);
    }
    UaTestServer server;
    // Built with the fixture but not connected, so a test can check the disconnected state before
    // calling connect().
    Client client{testConfig()};
};

// Each test node exists under both a numeric and a string id in ns, and type is the TypeIndex that
// findDataType must give for the node's DataType attribute.
struct TypeCase {
    const char* name; // string id of the node
    std::uint32_t numericId;
    TypeIndex type;
    Variant value;
};

// The values sit at the edges of each type (signed minimums, unsigned maximums), and 0.1 + 0.2 is
// not exactly 0.3 in binary, so any rounding on the way through breaks the equality.
std::vector<TypeCase> typeCases()
{
    // The round trip must bring back this same tick count from dateTimeFromStruct.
    const std::int64_t ticks = dateTimeFromStruct({0, 0, 123, 10, 45, 13, 29, 2, 2024});
    return {
        {"Boolean", 1000, TypeIndex::Boolean, Variant::boolean(true)},
        {"SByte", 1001, TypeIndex::SByte, Variant::sbyte(-128)},
        {"Byte", 1002, TypeIndex::Byte, Variant::byte(255)},
        {"Int16", 1003, TypeIndex::Int16, Variant::int16(-32768)},
        {"UInt16", 1004, TypeIndex::UInt16, Variant::uint16(65535)},
        {"Int32", 1005, TypeIndex::Int32, Variant::int32(std::numeric_limits<std::int32_t>::min())},
        {"UInt32", 1006, TypeIndex::UInt32, Variant::uint32(std::numeric_limits<std::uint32_t>::max())},
        {"Int64", 1007, TypeIndex::Int64, Variant::int64(std::numeric_limits<std::int64_t>::min())},
        {"UInt64", 1008, TypeIndex::UInt64, Variant::uint64(std::numeric_limits<std::uint64_t>::max())},
        {"Float", 1009, TypeIndex::Float, Variant::float32(-3.25e10f)},
        {"Double", 1010, TypeIndex::Double, Variant::float64(0.1 + 0.2)},
        {"String", 1011, TypeIndex::String, Variant::string("Привет, мир! Ёжик")},
        {"DateTime", 1012, TypeIndex::DateTime, Variant::dateTime(ticks)},
    };
}

TEST_F(UaClientTest, StateIsGoodOnlyWhileConnected)
{
    // Before connect(), and again after disconnect(), connectStatus must not be Good, and a read
    // must fail.
    EXPECT_FALSE(isGood(client.state().connectStatus));
    connect();
    EXPECT_EQ(client.state().connectStatus, Status::Good);
    EXPECT_EQ(client.state().session, SessionState::Activated);
    EXPECT_EQ(client.disconnect(), Status::Good);
    EXPECT_FALSE(isGood(client.state().connectStatus));
    Variant v;
    EXPECT_TRUE(isBad(client.readValue(NodeId(ns, "Double"), v)));
    // The same client connects again.
    connect();
    // Node 2000 is read-only and holds 3.25, which makes it a fixed value to check against here
    // and in later tests.
    EXPECT_EQ(client.readValue(NodeId(ns, 2000), v), Status::Good);
    EXPECT_EQ(v, Variant::float64(3.25));
}

TEST_F(UaClientTest, EveryTypeRoundTripsUnderNumericAndStringIds)
{
    connect();
    for (const auto& c : typeCases()) {
        // Each case is written, read back and type-checked twice, once by numeric id and once by
        // string id.
        for (const NodeId& node : {NodeId(ns, c.numericId), NodeId(ns, c.name)}) {
            SCOPED_TRACE(node.toString());
            ASSERT_EQ(client.writeValue(node, c.value), Status::Good);
            Variant back;
            ASSERT_EQ(client.readValue(node, back), Status::Good);
            EXPECT_EQ(back, c.value);
            NodeId dataType;
            ASSERT_EQ(client.readDataType(node, dataType), Status::Good);
            EXPECT_EQ(findDataType(dataType), c.type);
        }
    }
    // The server saw the values as written.
    const auto writes = server.writes();
    // The non-ASCII text must appear in at least one recorded server write, which shows it was
    // encoded as written.
    ASSERT_FALSE(writes.empty());
    bool sawText = false;
    for (const auto& w : writes) sawText |= w.find("Привет, мир! Ёжик") != std::string::npos;
    EXPECT_TRUE(sawText);
}

TEST_F(UaClientTest, NodeOfAnyTypeTakesEveryTypeAndReportsBaseDataType)
{
    connect();
    const NodeId node(ns, "Variant");
    NodeId dataType;
    ASSERT_EQ(client.readDataType(node, dataType), Status::Good);
    // The "Variant" node declares BaseDataType, namespace 0 id 24, which findDataType maps to
    // TypeIndex::Variant.
    EXPECT_EQ(dataType, NodeId(0, 24));
    EXPECT_EQ(findDataType(dataType), TypeIndex::Variant);
    for (const Variant& v : {Variant::string("строка"), Variant::int32(-7), Variant::float64(2.5)}) {
        ASSERT_EQ(client.writeValue(node, v), Status::Good);
        Variant back;
        ASSERT_EQ(client.readValue(node, back), Status::Good);
        EXPECT_EQ(back, v);
    }
    // A type outside the converted ones arrives whole as well.
    Variant text;
    // LocalizedText is outside the TypeCase list, yet it must come back with both its locale and
    // its text.
    ASSERT_EQ(client.readValue(NodeId(ns, "LocalizedText"), text), Status::Good);
    EXPECT_EQ(text, Variant::localizedText({"ru-RU", "текст"}));
}

TEST_F(UaClientTest, ServerRefusalsComeBackAsStatusCodes)
{
    connect();
    struct Case {
        const char* what;
        NodeId node;
        bool write;
        Variant value;
        StatusCode expected;
    };
    // Reads of unknown numeric ids, string ids and namespaces, plus writes to an unknown node, a
    // read-only node and a type-mismatched node, each expect their own refusal code.
    const Case cases[] = {
        {"unknown numeric", NodeId(ns, 999999), false, {}, Status::BadNodeIdUnknown},
        {"unknown string", NodeId(ns, "Нет такого"), false, {}, Status::BadNodeIdUnknown},
        {"unknown namespace", NodeId(77, 1), false, {}, Status::BadNodeIdUnknown},
        {"write unknown", NodeId(ns, 999999), true, Variant::float64(1), Status::BadNodeIdUnknown},
        {"write read-only", NodeId(ns, 2000), true, Variant::float64(1), Status::BadNotWritable},
        {"write wrong type", NodeId(ns, "Int32"), true, Variant::string("x"), Status::BadTypeMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Variant v;
        // Write cases never pass v, so the empty check below only tests something for the read
        // cases.
        const StatusCode st = c.write ? client.writeValue(c.node, c.value) : client.readValue(c.node, v);
        // Masking with 0xFFFF0000 keeps only the upper half of the status code, which drops the
        // low info bits so the base code can be compared.
        EXPECT_EQ(st & 0xFFFF0000u, c.expected) << statusCodeName(st);
        EXPECT_TRUE(v.empty());
    }
    // The session stays usable after refusals.
    EXPECT_EQ(client.state().connectStatus, Status::Good);
    NodeId dataType;
    // A DataType read of an unknown node must give the exact code, with no mask.
    EXPECT_EQ(client.readDataType(NodeId(ns, 999999), dataType), Status::BadNodeIdUnknown);
}

TEST_F(UaClientTest, LargeStringsTravelWholeInManyChunks)
{
    connect();
    Variant v;
    ASSERT_EQ(client.readValue(NodeId(ns, "LargeString"), v), Status::Good);
    std::string expected;
    // The expected string is 150000 copies of "Ж" followed by "конец".
    for (int i = 0; i < 150000; ++i) expected += "Ж";
    expected += "конец";
    // Comparing sizes first gives a short failure message before the full comparison prints huge
    // strings.
    EXPECT_EQ(v.toString().size(), expected.size());
    EXPECT_EQ(v.toString(), expected);
    // A request larger than one chunk goes out in several.
    std::string text = "начало";
    for (int i = 0; i < 100000; ++i) text += "Ы";
    ASSERT_EQ(client.writeValue(NodeId(ns, "String"), Variant::string(text)), Status::Good);
    // Id 1011 is the same node as "String", so the read checks the stored value through the other
    // id.
    ASSERT_EQ(client.readValue(NodeId(ns, 1011), v), Status::Good);
    EXPECT_EQ(v.toString(), text);
}

TEST_F(UaClientTest, WatchdogValueIsEchoed)
{
    connect();
    // Each value written to LifeIn must be echoed by node 2003 before the next value is written.
    for (std::int32_t life : {1, 2, 1000}) {
        ASSERT_EQ(client.writeValue(NodeId(ns, "LifeIn"), Variant::int32(life)), Status::Good);
        Variant echoed;
        ASSERT_EQ(client.readValue(NodeId(ns, 2003), echoed), Status::Good);
        EXPECT_EQ(echoed, Variant::int32(life));
    }
}

TEST_F(UaClientTest, ManyNodesInOneCallKeepTheirOrderAndOwnStatus)
{
    connect();
    std::vector<ReadValueId> ids;
    // Nodes 3000 to 3199 hold k + 0.5.
    for (std::uint32_t k = 0; k < 200; ++k) ids.push_back({NodeId(ns, 3000 + k)});
    // An unknown id inserted at index 50 makes 201 value reads, and the DataType read appended
    // next makes 202 entries in all.
    ids.insert(ids.begin() + 50, ReadValueId{NodeId(ns, 999999)});
    ids.push_back({NodeId(ns, "Int32"), AttributeId::DataType});
    std::vector<DataValue> results;
    ASSERT_EQ(client.read(ids, results), Status::Good);
    ASSERT_EQ(results.size(), ids.size());
    for (std::size_t i = 0; i < 201; ++i) {
        if (i == 50) {
            EXPECT_EQ(results[i].status, Status::BadNodeIdUnknown);
            continue;
        }
        // Past the inserted entry the node index lags by one, so i = 51 maps to k = 50 and expects
        // 50.5.
        const std::uint32_t k = static_cast<std::uint32_t>(i < 50 ? i : i - 1);
        ASSERT_EQ(results[i].status, Status::Good) << i;
        EXPECT_EQ(results[i].value, Variant::float64(k + 0.5)) << i;
    }
    // The last entry read the DataType attribute of the Int32 node, which is namespace 0 id 6.
    EXPECT_EQ(results.back().value, Variant::nodeId(NodeId(0, 6)));

    std::vector<WriteValue> writes;
    for (std::uint32_t k = 0; k < 200; ++k) writes.push_back({NodeId(ns, 3000 + k), AttributeId::Value,
                                                              Variant::float64(-1.0 * k)});
    // The read-only node comes last, so only that item should fail while the call as a whole
    // returns Good.
    writes.push_back({NodeId(ns, 2000), AttributeId::Value, Variant::float64(0)});
    std::vector<StatusCode> statuses;
    ASSERT_EQ(client.write(writes, statuses), Status::Good);
    ASSERT_EQ(statuses.size(), writes.size());
    EXPECT_EQ(statuses.back(), Status::BadNotWritable);
    ids.clear();
    for (std::uint32_t k = 0; k < 200; ++k) ids.push_back({NodeId(ns, 3000 + k)});
    ASSERT_EQ(client.read(ids, results), Status::Good);
    // Reading the nodes back shows the 200 writes took effect even though the batch held one
    // refused item.
    for (std::uint32_t k = 0; k < 200; ++k) EXPECT_EQ(results[k].value, Variant::float64(-1.0 * k));
}

TEST(UaClientLimits, ReadsAndWritesAreSplitToTheServersLimit)
{
    // The server accepts at most 30 nodes per call, so 200 items must be split by the client into
    // at least seven requests.
    UaTestServer server({"--max-nodes", "30"});
    ASSERT_TRUE(server.start()) << server.error();
    Client client(testConfig());
    ASSERT_EQ(client.connect(server.url()), Status::Good);
    std::vector<ReadValueId> ids;
    std::vector<WriteValue> writes;
    for (std::uint32_t k = 0; k < 200; ++k) {
        ids.push_back({NodeId(ns, 3000 + k)});
        writes.push_back({NodeId(ns, 3000 + k), AttributeId::Value, Variant::float64(k * 2.0)});
    }
    std::vector<StatusCode> statuses;
    ASSERT_EQ(client.write(writes, statuses), Status::Good);
    ASSERT_EQ(statuses, std::vector<StatusCode>(200, Status::Good));
    std::vector<DataValue> results;
    ASSERT_EQ(client.read(ids, results), Status::Good);
    ASSERT_EQ(results.size(), 200u);
    // Values must come back in request order, each k * 2.0, across all the split requests.
    for (std::uint32_t k = 0; k < 200; ++k) EXPECT_EQ(results[k].value, Variant::float64(k * 2.0));
}

// The parameter selects whether the server is started with --clear-password.
class UaUserTest : public ::testing::TestWithParam<bool> {};

// Encrypted password (the server's certificate) and, where the server asks
// for nothing else, the password in clear.
TEST_P(UaUserTest, UserNameWithGoodAndBadPasswords)
{
    UaTestServer server(GetParam() ? std::vector<std::string>{"--clear-password"} : std::vector<std::string>{});
    ASSERT_TRUE(server.start()) << server.error();
    struct Case {
        const char* user;
        const char* password;
        bool accepted;
    };
    // Cases: the right user and password, a wrong password, an empty password, and an unknown
    // user.
    const Case cases[] = {
        {UaTestServer::userName(), UaTestServer::userPassword(), true},
        {UaTestServer::userName(), "wrong", false},
        {UaTestServer::userName(), "", false},
        {"nobody", UaTestServer::userPassword(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " / " + c.password);
        // Each case uses a fresh Client, destroyed at the end of its iteration, so a refused
        // attempt cannot affect the next case.
        Client client(testConfig());
        const StatusCode st = client.connectUsername(server.url(), c.user, c.password);
        if (c.accepted) {
            ASSERT_EQ(st, Status::Good) << statusCodeName(st);
            Variant v;
            EXPECT_EQ(client.readValue(NodeId(ns, 2000), v), Status::Good);
        } else {
            EXPECT_TRUE(isBad(st)) << statusCodeName(st);
            // A refused login must leave the client with a closed session and a connectStatus that
            // is not Good.
            EXPECT_FALSE(isGood(client.state().connectStatus));
            EXPECT_EQ(client.state().session, SessionState::Closed);
        }
    }
    // Refused and closed sessions are not left open on the server: only this one remains.
    Client observer(testConfig());
    ASSERT_EQ(observer.connect(server.url()), Status::Good);
    Variant sessions;
    ASSERT_EQ(observer.readValue(NodeId(0, 2277), sessions), Status::Good); // CurrentSessionCount
    // By now every loop client is gone, including the accepted one, so the observer's session must
    // be the only one.
    EXPECT_EQ(sessions, Variant::uint32(1));
}

INSTANTIATE_TEST_SUITE_P(Password, UaUserTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Clear" : "Encrypted"; });

TEST(UaClientConnect, UnreachableEndpointsFailWithinTheTimeOut)
{
    using namespace std::chrono;
    test::SilentListener silent;
    const std::uint32_t timeoutMs = 300;
    struct Case {
        std::string url;
        StatusCode expected;
    };
    // Cases: a port with no listener, a listener that never answers, a non-opc.tcp scheme, an
    // empty host, and port 99999, which is above 65535.
    const Case cases[] = {
        {"opc.tcp://127.0.0.1:" + std::to_string(test::unusedLoopbackPort()), Status::BadConnectionRejected},
        {"opc.tcp://127.0.0.1:" + std::to_string(silent.port()) + "/path", Status::BadTimeout},
        {"http://127.0.0.1:4840", Status::BadTcpEndpointUrlInvalid},
        {"opc.tcp://:4840", Status::BadTcpEndpointUrlInvalid},
        {"opc.tcp://127.0.0.1:99999", Status::BadTcpEndpointUrlInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        Client client(testConfig(timeoutMs));
        const auto start = steady_clock::now();
        EXPECT_EQ(client.connect(c.url), c.expected) << statusCodeName(client.state().connectStatus);
        const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start).count();
        // Bounded by the time-out, with room for a loaded machine.
        EXPECT_LT(elapsed, timeoutMs + 3000);
        EXPECT_EQ(client.state().connectStatus, c.expected);
    }
}

TEST_F(UaClientTest, ServerErrorMessageEndsTheConnectWithItsCode)
{
    // The server refuses a hello this large with an error message.
    const std::string url = server.url() + "/" + std::string(5000, 'a');
    EXPECT_EQ(client.connect(url), Status::BadTcpMessageTooLarge);
    EXPECT_EQ(client.state().connectStatus, Status::BadTcpMessageTooLarge);
    EXPECT_EQ(client.state().channel, ChannelState::Closed);
    // The same client must still connect normally after that refusal.
    connect();
}

TEST_F(UaClientTest, KilledServerFailsTheNextCallAndARestartServesAgain)
{
    connect();
    Variant v;
    ASSERT_EQ(client.readValue(NodeId(ns, 2000), v), Status::Good);
    const std::uint16_t port = server.port();
    // The port is saved before stop() so the restart can reuse it and server.url() stays the same.
    server.stop();
    EXPECT_TRUE(isBad(client.readValue(NodeId(ns, 2000), v)));
    EXPECT_FALSE(isGood(client.state().connectStatus));
    EXPECT_EQ(client.state().session, SessionState::Closed);
    // After the failed read the session is closed, so writes fail as well.
    EXPECT_TRUE(isBad(client.writeValue(NodeId(ns, "Double"), Variant::float64(1))));

    ASSERT_TRUE(server.start(port)) << server.error();
    ASSERT_EQ(client.connect(server.url()), Status::Good);
    EXPECT_EQ(client.readValue(NodeId(ns, 2000), v), Status::Good);
}

TEST_F(UaClientTest, UnansweredRequestTimesOutAndTheLateAnswerIsDropped)
{
    connect();
    ASSERT_EQ(client.writeValue(NodeId(ns, "Int32"), Variant::int32(11)), Status::Good);
    // The shorter time-out applies to the next request, while the server is paused.
    client.config().timeoutMs = 300;
    server.pause();
    Variant v;
    EXPECT_EQ(client.readValue(NodeId(ns, "Double"), v), Status::BadTimeout);
    server.resume();
    // The answer to the abandoned read comes first and must not be taken for this one.
    client.config().timeoutMs = 10000;
    ASSERT_EQ(client.readValue(NodeId(ns, "Int32"), v), Status::Good);
    EXPECT_EQ(v, Variant::int32(11));
    EXPECT_EQ(client.state().connectStatus, Status::Good);
}

TEST_F(UaClientTest, SecureChannelTokenIsRenewedBeforeItRunsOut)
{
    // The lifetime is set before connecting so the channel token runs out after about one second.
    client.config().secureChannelLifetimeMs = 1000;
    connect();
    const std::uint32_t first = client.secureChannelTokenId();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    Variant v;
    // Reads continue until the token id changes or the shared 20 s deadline passes, and a renewal
    // that never happens shows up at the EXPECT_NE.
    while (client.secureChannelTokenId() == first && std::chrono::steady_clock::now() < deadline)
        ASSERT_EQ(client.readValue(NodeId(ns, 2000), v), Status::Good);
    EXPECT_NE(client.secureChannelTokenId(), first);
    // Reads keep working on the renewed token, past the first token's lifetime.
    const std::uint32_t second = client.secureChannelTokenId();
    while (client.secureChannelTokenId() == second && std::chrono::steady_clock::now() < deadline)
        ASSERT_EQ(client.readValue(NodeId(ns, 2000), v), Status::Good);
    // After the second renewal, node 2000 still reads 3.25.
    EXPECT_EQ(v, Variant::float64(3.25));
}

} // namespace
} // namespace mivo::ua
