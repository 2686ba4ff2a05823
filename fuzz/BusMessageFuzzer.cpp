// The small D-Bus client's wire format: any bytes from the bus decode or are refused without
// reading outside them, decoded strings are what the bus may carry, and a call it writes reads
// back as the same call.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "common/Utf8.h"
#include "platform/linux/notifications/MinimalBusMessage.h"

using namespace tallowmere;

namespace {

bool busText(std::string_view text) { return text.find('\0') == std::string_view::npos && isValidUtf8(text); }

void checkDecoded(std::string_view bytes) {
    const auto length = busMessageLength(bytes);
    const auto message = decodeBusMessage(bytes);
    if (!message) return;
    FUZZ_CHECK(length && *length == bytes.size(), "a decoded message is as long as its header says");
    FUZZ_CHECK(busText(message->signature) && busText(message->errorName), "header texts are bus text");
    if (const auto text = busStringReply(*message)) FUZZ_CHECK(busText(*text), "a string reply is bus text");
    if (const auto strings = busStringArrayReply(*message)) {
        for (const auto& text : *strings) FUZZ_CHECK(busText(text), "every array element is bus text");
    }
    (void)busBooleanReply(*message);
}

// The input split at NUL bytes into the call's fields (bus text never holds NUL).
void checkRoundTrip(std::string_view bytes) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (fields.size() < 5) {
        const auto end = bytes.find('\0', start);
        fields.emplace_back(bytes.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    for (const auto& field : fields) {
        if (!isValidUtf8(field)) return;
    }
    fields.resize(5);
    BusMethodCall call;
    call.serial = static_cast<std::uint32_t>(bytes.size()) + 1;
    call.destination = fields[0];
    call.path = fields[1];
    call.interface = fields[2];
    call.member = fields[3];
    if (!fields[4].empty()) call.argument = fields[4];

    const std::string encoded = encodeBusMethodCall(call);
    const auto length = busMessageLength(encoded);
    FUZZ_CHECK(length && *length == encoded.size(), "a written call announces its own length");
    const auto message = decodeBusMessage(encoded);
    FUZZ_CHECK(static_cast<bool>(message), "a written call decodes");
    FUZZ_CHECK(message->type == kBusMethodCall && !message->bigEndian, "a written call is a little-endian call");
    FUZZ_CHECK(message->signature == (call.argument ? "s" : ""), "a written call's signature matches its argument");
    if (call.argument) {
        const auto argument = busStringReply(*message);
        FUZZ_CHECK(argument && *argument == *call.argument, "a written argument reads back unchanged");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkDecoded(bytes);
    checkRoundTrip(bytes);
    return 0;
}
