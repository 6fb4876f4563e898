// Faults that belong to one request and faults that end the session, against
// the node-opcua test server with small limits and a peer that stops in the
// middle of an answer; null and empty strings on the wire.
#include "plant/ua/uaBinary.h"
#include "plant/ua/uaClient.h"
#include "plant/uaCutProxy.h"
#include "plant/uaPrint.h"
#include "plant/uaTestServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace mivo::ua {
namespace {

using test::UaTestServer;

constexpr std::uint16_t ns = 1;
const NodeId largeString(ns, "LargeString");
const NodeId readOnly(ns, 2000);
// Server_ServerDiagnostics_ServerDiagnosticsSummary_CurrentSessionCount
const NodeId currentSessionCount(0, 2277);

ClientConfig testConfig(std::uint32_t timeoutMs = 10000)
{
    ClientConfig c;
    c.applicationName = {"ru-RU", "MivoVQT Client"};
    c.timeoutMs = timeoutMs;
    // Sessions that sit idle while a busy machine runs the rest of a test stay open.
    c.requestedSessionTimeoutMs = 120000;
    return c;
}

void expectWorking(Client& client)
{
    EXPECT_EQ(client.state().session, SessionState::Activated);
    EXPECT_EQ(client.state().connectStatus, Status::Good);
    Variant v;
    EXPECT_EQ(client.readValue(readOnly, v), Status::Good);
    EXPECT_EQ(v, Variant::float64(3.25));
}

std::uint64_t sessionsOpen(Client& observer)
{
    Variant v;
    EXPECT_EQ(observer.readValue(currentSessionCount, v), Status::Good);
    return v.type() == TypeIndex::UInt32 ? v.toUInt64() : 0;
}

// A server whose messages may not exceed 64 KiB, in 8 KiB chunks, that keeps
// five sessions at most.
class UaSmallLimits : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << server.error();
        ASSERT_EQ(client.connect(server.url()), Status::Good) << statusCodeName(client.state().connectStatus);
    }
    UaTestServer server{{"--max-message", "65536", "--chunk", "8192", "--max-sessions", "5"}};
    Client client{testConfig()};
};

TEST_F(UaSmallLimits, ARequestRefusedAsTooLargeFailsAloneAndTheSessionGoesOn)
{
    std::string big = "начало";
    for (int i = 0; i < 40000; ++i) big += "Ы";
    std::vector<ReadValueId> withLarge;
    for (std::uint32_t k = 0; k < 5; ++k) withLarge.push_back({NodeId(ns, 3000 + k)});
    withLarge.push_back({largeString});
    struct Case {
        const char* what;
        std::function<StatusCode()> call;
    };
    const Case cases[] = {
        {"answer larger than the server sends",
         [&] {
             Variant v;
             return client.readValue(largeString, v);
         }},
        {"one node among many makes the answer too large",
         [&] {
             std::vector<DataValue> values;
             const StatusCode st = client.read(withLarge, values);
             EXPECT_TRUE(values.empty());
             return st;
         }},
        {"request larger than the server takes",
         [&] { return client.writeValue(NodeId(ns, "String"), Variant::string(big)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const StatusCode st = c.call();
        EXPECT_TRUE(isBad(st)) << statusCodeName(st);
        expectWorking(client);
    }
    // The large node's data type is small enough.
    NodeId type;
    ASSERT_EQ(client.readDataType(largeString, type), Status::Good);
    EXPECT_EQ(findDataType(type), TypeIndex::String);
    // The other nodes of the failed read are read once more without the large one.
    withLarge.pop_back();
    std::vector<DataValue> values;
    ASSERT_EQ(client.read(withLarge, values), Status::Good);
    ASSERT_EQ(values.size(), 5u);
    EXPECT_EQ(values[4].value, Variant::float64(4.5));
}

TEST_F(UaSmallLimits, TwentyDropsAndReconnectionsLeaveNoSessionOpen)
{
    Client observer(testConfig());
    ASSERT_EQ(observer.connect(server.url()), Status::Good);
    auto live = std::make_unique<Client>(testConfig());
    ASSERT_EQ(live->connect(server.url()), Status::Good);
    // Every way a session is given up: a second connect, a disconnect, a
    // client that goes away connected, a read refused on the way.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        switch (round % 4) {
        case 0:
            ASSERT_EQ(live->connect(server.url()), Status::Good) << statusCodeName(live->state().connectStatus);
            break;
        case 1:
            live->disconnect();
            ASSERT_EQ(live->connect(server.url()), Status::Good) << statusCodeName(live->state().connectStatus);
            break;
        case 2:
            live = std::make_unique<Client>(testConfig());
            ASSERT_EQ(live->connect(server.url()), Status::Good) << statusCodeName(live->state().connectStatus);
            break;
        case 3: {
            Variant v;
            EXPECT_TRUE(isBad(live->readValue(largeString, v)));
            break;
        }
        }
        expectWorking(*live);
    }
    // The observer, the client of the fixture and the live one.
    EXPECT_EQ(sessionsOpen(observer), 3u);
    live.reset();
    client.disconnect();
    EXPECT_EQ(sessionsOpen(observer), 1u);
}

TEST(UaMidMessage, APeerThatStopsInsideAnAnswerTimesOutAndTheClientConnectsAgain)
{
    UaTestServer server;
    ASSERT_TRUE(server.start()) << server.error();
    test::CutProxy proxy(server.port());
    // Cut inside the message header and inside the body.
    for (std::size_t cut : {3u, 40u}) {
        SCOPED_TRACE(cut);
        Client client(testConfig());
        ASSERT_EQ(client.connect(proxy.url()), Status::Good);
        expectWorking(client);
        proxy.cutNextAnswer(cut);
        Variant v;
        // The cut answer never completes; a shorter wait only saves time.
        client.config().timeoutMs = 2000;
        EXPECT_EQ(client.readValue(readOnly, v), Status::BadTimeout);
        client.config().timeoutMs = 10000;
        // The stream is out of step: the connection is dropped.
        EXPECT_EQ(client.state().session, SessionState::Closed);
        EXPECT_EQ(client.state().channel, ChannelState::Closed);
        EXPECT_EQ(client.state().connectStatus, Status::BadTimeout);
        EXPECT_EQ(client.readValue(readOnly, v), Status::BadServerNotConnected);
        ASSERT_EQ(client.connect(proxy.url()), Status::Good);
        expectWorking(client);
    }
}

TEST(UaAbortChunk, AnAbortedAnswerFailsItsRequestAloneAndTheSessionGoesOn)
{
    UaTestServer server;
    ASSERT_TRUE(server.start()) << server.error();
    test::CutProxy proxy(server.port());
    Client client(testConfig());
    ASSERT_EQ(client.connect(proxy.url()), Status::Good);
    // Aborted with a request fault, and with the largest answer the server gives.
    for (StatusCode code : {Status::BadResponseTooLarge, Status::BadTcpMessageTooLarge}) {
        SCOPED_TRACE(statusCodeName(code));
        proxy.abortNextAnswer(code);
        Variant v;
        EXPECT_EQ(client.readValue(readOnly, v), code);
        expectWorking(client);
        proxy.abortNextAnswer(code);
        Variant text;
        EXPECT_EQ(client.readValue(largeString, text), code);
        expectWorking(client);
    }
    // An abort that says the session is gone ends it.
    proxy.abortNextAnswer(Status::BadSessionIdInvalid);
    Variant v;
    EXPECT_EQ(client.readValue(readOnly, v), Status::BadSessionIdInvalid);
    EXPECT_EQ(client.state().session, SessionState::Closed);
    ASSERT_EQ(client.connect(proxy.url()), Status::Good);
    expectWorking(client);
}

TEST(UaSessionTimeOut, AnIdleSessionEndsOnTheServerUnlessKeptAlive)
{
    using namespace std::chrono;
    UaTestServer server;
    ASSERT_TRUE(server.start()) << server.error();
    // Seconds throughout, so that a busy machine keeps to them: the kept
    // session is touched after a third of its time-out, with two thirds to
    // spare, and the idle one is left alone for three time-outs and more.
    ClientConfig config = testConfig();
    config.requestedSessionTimeoutMs = 3000;
    Client idle(config);
    Client kept(config);
    ASSERT_EQ(idle.connect(server.url()), Status::Good);
    ASSERT_EQ(kept.connect(server.url()), Status::Good);
    const auto until = steady_clock::now() + milliseconds(10000);
    while (steady_clock::now() < until) {
        ASSERT_EQ(kept.keepAlive(), Status::Good);
        std::this_thread::sleep_for(milliseconds(100));
    }
    expectWorking(kept);
    // The server dropped the idle one: the client learns it on its next call.
    Variant v;
    const StatusCode st = idle.readValue(readOnly, v);
    EXPECT_TRUE(st == Status::BadSessionIdInvalid || st == Status::BadSessionClosed) << statusCodeName(st);
    EXPECT_EQ(idle.state().session, SessionState::Closed);
    ASSERT_EQ(idle.connect(server.url()), Status::Good);
    expectWorking(idle);
}

// ---- null and empty strings ----

std::string bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int c : b) s.push_back(static_cast<char>(c));
    return s;
}

TEST(UaNullAndEmpty, EveryStringTypeKeepsNullAndEmptyApartOnTheWire)
{
    const std::string null = bytes({0xFF, 0xFF, 0xFF, 0xFF});
    const std::string empty = bytes({0, 0, 0, 0});
    struct Case {
        const char* what;
        Variant value;
        std::string encoded; // after the variant's type byte
    };
    const Case cases[] = {
        {"null String", Variant::scalar(TypeIndex::String, Value()), null},
        {"empty String", Variant::string(""), empty},
        {"null ByteString", Variant::scalar(TypeIndex::ByteString, Value()), null},
        {"empty ByteString", Variant::byteString(""), empty},
        {"null XmlElement", Variant::scalar(TypeIndex::XmlElement, Value()), null},
        {"empty XmlElement", Variant::scalar(TypeIndex::XmlElement, Value(std::string())), empty},
        {"QualifiedName with a null name", Variant::scalar(TypeIndex::QualifiedName, Value(QualifiedName{2, {}})),
         bytes({2, 0}) + null},
        {"QualifiedName with an empty name",
         Variant::scalar(TypeIndex::QualifiedName, Value(QualifiedName{2, ""})), bytes({2, 0}) + empty},
        {"LocalizedText all null", Variant::localizedText({}), bytes({0})},
        {"LocalizedText empty text", Variant::localizedText({{}, ""}), bytes({2}) + empty},
        {"LocalizedText empty locale", Variant::localizedText({"", {}}), bytes({1}) + empty},
        {"LocalizedText both empty", Variant::localizedText({"", ""}), bytes({3}) + empty + empty},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Encoder e;
        e.variant(c.value);
        ASSERT_GE(e.buffer().size(), 1u);
        EXPECT_EQ(e.buffer().substr(1), c.encoded);
        Decoder d(e.buffer());
        EXPECT_EQ(d.variant(), c.value);
        EXPECT_TRUE(d.atEnd());
    }
    // A field flagged present but null on the wire reads as null.
    const std::string flaggedNull = bytes({3}) + null + empty;
    Decoder d(flaggedNull);
    EXPECT_EQ(d.localizedText(), (LocalizedText{{}, ""}));
}

TEST(UaNullAndEmpty, NullAndEmptyRoundTripApartThroughTheServer)
{
    UaTestServer server;
    ASSERT_TRUE(server.start()) << server.error();
    Client client(testConfig());
    ASSERT_EQ(client.connect(server.url()), Status::Good);
    struct Case {
        const char* what;
        NodeId node;
        Variant value;
    };
    const NodeId any(ns, "Variant");
    const NodeId qualified(ns, "QualifiedName");
    const Case cases[] = {
        {"null String", NodeId(ns, "String"), Variant::scalar(TypeIndex::String, Value())},
        {"empty String", NodeId(ns, "String"), Variant::string("")},
        {"null ByteString", any, Variant::scalar(TypeIndex::ByteString, Value())},
        {"empty ByteString", any, Variant::byteString("")},
        {"null XmlElement", any, Variant::scalar(TypeIndex::XmlElement, Value())},
        {"empty XmlElement", any, Variant::scalar(TypeIndex::XmlElement, Value(std::string()))},
        {"QualifiedName with a null name", qualified,
         Variant::scalar(TypeIndex::QualifiedName, Value(QualifiedName{1, {}}))},
        {"QualifiedName with an empty name", qualified,
         Variant::scalar(TypeIndex::QualifiedName, Value(QualifiedName{1, ""}))},
        {"LocalizedText with a locale and a null text", NodeId(ns, "LocalizedText"),
         Variant::localizedText({"ru-RU", {}})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(client.writeValue(c.node, c.value), Status::Good);
        Variant back;
        ASSERT_EQ(client.readValue(c.node, back), Status::Good);
        EXPECT_EQ(back, c.value);
    }
}

} // namespace
} // namespace mivo::ua
