#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ProgramError.h"

namespace tallowmere {

// The little of the D-Bus wire format that asking the bus about a name needs: method calls with
// at most one string argument, written little-endian, and replies of either byte order read with
// every length and offset checked against the bytes that arrived.

inline constexpr std::uint8_t kBusMethodCall = 1;
inline constexpr std::uint8_t kBusMethodReturn = 2;
inline constexpr std::uint8_t kBusError = 3;

// The fixed start of every message; its length follows from these bytes alone.
inline constexpr std::size_t kBusFixedHeaderLength = 16;

struct BusMethodCall {
    std::uint32_t serial = 0;
    std::string destination;
    std::string path;
    std::string interface;
    std::string member;
    std::optional<std::string> argument;  // one string, or no arguments at all
};

std::string encodeBusMethodCall(const BusMethodCall& call);

// The length of the whole message that starts with these 16 bytes, or why they start no message
// this client accepts (wrong byte order mark or version, beyond the protocol's size limit).
Result<std::size_t> busMessageLength(std::string_view fixedHeader);

struct BusMessage {
    std::uint8_t type = 0;
    bool bigEndian = false;
    std::uint32_t replySerial = 0;  // 0 when the message answers no call
    std::string signature;
    std::string errorName;
    std::string body;
};

// Reads one whole message (exactly busMessageLength bytes).
Result<BusMessage> decodeBusMessage(std::string_view bytes);

// The bodies of the replies the client reads: "s", "b" and "as".
Result<std::string> busStringReply(const BusMessage& message);
Result<bool> busBooleanReply(const BusMessage& message);
Result<std::vector<std::string>> busStringArrayReply(const BusMessage& message);

}  // namespace tallowmere
