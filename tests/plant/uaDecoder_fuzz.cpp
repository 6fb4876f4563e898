// Fuzz target over everything the OPC UA client decodes from a server.
// The first byte picks the entry: 0 a whole transport message (chunk headers,
// then the service response it carries), 1 to 4 single built-in values,
// which must also encode again to bytes that decode to the same encoding.
#include "plant/ua/uaBinary.h"
#include "plant/ua/uaServices.h"
#include "plant/ua/uaTransport.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace mivo::ua;

namespace {

void check(bool ok)
{
    if (!ok) std::abort();
}

void serviceResponse(std::string_view body)
{
    ServiceMessage m;
    if (splitServiceMessage(body, m) != Status::Good) return;
    switch (m.typeId) {
    case MessageId::OpenSecureChannelResponse: {
        ChannelToken t;
        parseOpenSecureChannelResponse(m, t);
        break;
    }
    case MessageId::CreateSessionResponse: {
        SessionInfo s;
        parseCreateSessionResponse(m, s);
        break;
    }
    case MessageId::ActivateSessionResponse: {
        std::string nonce;
        parseActivateSessionResponse(m, nonce);
        break;
    }
    default: {
        // Read and write responses: the count the client asked for is the one in the message.
        std::size_t expected = 0;
        try {
            Decoder d(m.body);
            decodeResponseHeader(d);
            expected = d.arrayLength();
        } catch (const EDecodeError&) {
        }
        std::vector<DataValue> values;
        const StatusCode st = parseReadResponse(m, expected, values);
        check(st != Status::Good || values.size() == expected);
        std::vector<StatusCode> codes;
        parseWriteResponse(m, expected, codes);
        break;
    }
    }
}

template <class Decode, class Encode>
void reencode(std::string_view data, Decode decode, Encode encode)
{
    std::string first;
    try {
        Decoder d(data);
        Encoder e;
        encode(e, decode(d));
        first = e.buffer();
    } catch (const EDecodeError&) {
        return;
    }
    // What we encode must decode, and encode the same way again.
    Decoder d(first);
    Encoder e;
    encode(e, decode(d));
    check(d.atEnd());
    check(e.buffer() == first);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) return 0;
    const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
    case 0: {
        Chunk chunk;
        StatusCode error = Status::Good;
        if (parseChunk(in, chunk, error) == Status::Good && chunk.type != "ERR") serviceResponse(chunk.payload);
        break;
    }
    case 1:
        reencode(in, [](Decoder& d) { return d.variant(); }, [](Encoder& e, const Variant& v) { e.variant(v); });
        break;
    case 2:
        reencode(in, [](Decoder& d) { return d.dataValue(); }, [](Encoder& e, const DataValue& v) { e.dataValue(v); });
        break;
    case 3:
        reencode(in, [](Decoder& d) { return d.diagnosticInfo(); },
                 [](Encoder& e, const DiagnosticInfo& v) { e.diagnosticInfo(v); });
        break;
    case 4:
        reencode(in, [](Decoder& d) { return d.expandedNodeId(); },
                 [](Encoder& e, const ExpandedNodeId& v) { e.expandedNodeId(v); });
        break;
    }
    return 0;
}
