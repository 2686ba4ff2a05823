/*
 * Builds D-Bus method calls as bytes, and checks and decodes the messages that come back. For
 * input, `busMessageLength` first tells from the fixed header how many bytes to collect, and
 * `decodeBusMessage` then takes exactly one whole message. The body stays raw until one of the
 * reply functions has checked its signature and reads it in the sender's byte order. Malformed
 * input ends in an error result, and no state is kept between calls.
 */
#include "platform/linux/notifications/MinimalBusMessage.h"

#include <cstring>

namespace tallowmere {

namespace {

// The protocol's own limit on a whole message.
constexpr std::size_t kMaximumMessageLength = std::size_t{1} << 27;
// The protocol's limit on one array, the header fields included.
constexpr std::uint32_t kMaximumArrayLength = std::uint32_t{1} << 26;

// The numbers are the codes sent on the wire. A received field with a code not listed here is
// skipped by its type.
enum HeaderField : std::uint8_t {
    kPathField = 1,
    kInterfaceField = 2,
    kMemberField = 3,
    kErrorNameField = 4,
    kReplySerialField = 5,
    kDestinationField = 6,
    kSignatureField = 8,
};

ProgramError malformed(const std::string& what) {
    return ProgramError{"Tallowmere.Bus", 1, "Malformed D-Bus message: " + what};
}

// Rounds up to the next multiple: 13 at alignment 4 gives 16 / 4 * 4 = 16, and 16 stays 16.
std::size_t aligned(std::size_t offset, std::size_t alignment) { return (offset + alignment - 1) / alignment * alignment; }

// Writes little-endian values at their natural alignment from the start of the message.
class Writer {
public:
    // Must begin with the message's first byte, because padding is worked out from its size.
    std::string bytes;

    void pad(std::size_t alignment) { bytes.resize(aligned(bytes.size(), alignment), '\0'); }
    void byte(std::uint8_t value) { bytes.push_back(static_cast<char>(value)); }
    void uint32(std::uint32_t value) {
        pad(4);
        for (int shift = 0; shift < 32; shift += 8) byte(static_cast<std::uint8_t>(value >> shift));
    }
    // The length leaves out the closing NUL: "abc" is written as 3, the three letters and a zero
    // byte, 8 bytes after any padding.
    void string(const std::string& value) {
        uint32(static_cast<std::uint32_t>(value.size()));
        bytes += value;
        byte(0);
    }
    // Unlike a string, a signature has a length of one byte, so it needs no padding and can hold
    // at most 255 characters.
    void signature(const std::string& value) {
        byte(static_cast<std::uint8_t>(value.size()));
        bytes += value;
        byte(0);
    }
    // Overwrites four bytes that are already there, without padding; `offset` must be where a
    // `uint32` was written.
    void patchUint32(std::size_t offset, std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) bytes[offset++] = static_cast<char>(value >> shift);
    }
};

// A header field is a structure of a code and a variant. Structures start at a multiple of 8, and
// a variant is the signature of its type followed by the value. Object paths and strings share one
// layout; only 'g' has the short length.
void stringField(Writer& writer, HeaderField code, char type, const std::string& value) {
    writer.pad(8);
    writer.byte(code);
    writer.signature(std::string(1, type));
    if (type == 'g') {
        writer.signature(value);
    } else {
        writer.string(value);
    }
}

// Decodes each character to its code point to check it. The bytes C3 A9 start with 3 from the
// lead, and (3 << 6) | 0x29 gives 0xE9, which lies in the range for two bytes.
bool validUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t code = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
            code = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            code = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            code = lead & 0x07u;
        } else {
            return false;
        }
        // The remaining count includes the lead byte, so it must be greater than `extra`;
        // otherwise the character is cut off.
        if (text.size() - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0u) != 0x80u) return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        // Refuses characters written longer than needed: E0 80 80 decodes to 0, below the 0x800
        // where three bytes begin. Surrogates and codes above 0x10FFFF are refused as well.
        const std::uint32_t least = extra == 1 ? 0x80 : extra == 2 ? 0x800 : 0x10000;
        if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += extra + 1;
    }
    return true;
}

// Reads values of either byte order; every read is checked against the end of the bytes.
class Reader {
public:
    Reader(std::string_view bytes, bool bigEndian) : bytes_(bytes), bigEndian_(bigEndian) {}

    std::size_t offset() const { return offset_; }

    // Steps over padding without looking at its bytes; on failure the offset stays where it was.
    bool align(std::size_t alignment) {
        const std::size_t next = aligned(offset_, alignment);
        if (next > bytes_.size()) return false;
        offset_ = next;
        return true;
    }
    bool skip(std::size_t count) {
        // `offset_` never passes the end, so this subtraction cannot wrap, whereas adding a large
        // `count` to the offset could.
        if (count > bytes_.size() - offset_) return false;
        offset_ += count;
        return true;
    }
    bool byte(std::uint8_t& value) {
        if (offset_ >= bytes_.size()) return false;
        value = static_cast<std::uint8_t>(bytes_[offset_++]);
        return true;
    }
    bool uint32(std::uint32_t& value) {
        if (!align(4) || bytes_.size() - offset_ < 4) return false;
        value = 0;
        for (int k = 0; k < 4; ++k) {
            const auto part = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes_[offset_ + static_cast<std::size_t>(k)]));
            // The bytes 00 00 00 05 read as 5 in big-endian order and as 0x05000000 in
            // little-endian order.
            value |= bigEndian_ ? part << (8 * (3 - k)) : part << (8 * k);
        }
        offset_ += 4;
        return true;
    }
    // Text of `length` bytes followed by a NUL, with no NUL inside and valid UTF-8.
    bool text(std::size_t length, std::string& value) {
        // `>=` keeps one byte for the closing NUL, which `length` does not count.
        if (length >= bytes_.size() - offset_) return false;
        const std::string_view content = bytes_.substr(offset_, length);
        if (bytes_[offset_ + length] != '\0' || content.find('\0') != std::string_view::npos || !validUtf8(content)) {
            return false;
        }
        value.assign(content);
        offset_ += length + 1;
        return true;
    }
    bool string(std::string& value) {
        std::uint32_t length = 0;
        return uint32(length) && text(length, value);
    }
    bool signature(std::string& value) {
        std::uint8_t length = 0;
        return byte(length) && text(length, value);
    }
    // Skips one value of a basic type, as header fields carry.
    bool skipBasic(char type) {
        std::string ignored;
        std::uint32_t ignoredNumber = 0;
        // A boolean takes four bytes on the wire, like the other 32-bit types. Containers such as
        // arrays are not basic types and return false, which makes the caller refuse the message.
        switch (type) {
        case 'y': return skip(1);
        case 'n':
        case 'q': return align(2) && skip(2);
        case 'b':
        case 'i':
        case 'u':
        case 'h': return uint32(ignoredNumber);
        case 'x':
        case 't':
        case 'd': return align(8) && skip(8);
        case 's':
        case 'o': return string(ignored);
        case 'g': return signature(ignored);
        default: return false;
        }
    }

private:
    // Only a view: the bytes must outlive the reader.
    std::string_view bytes_;
    bool bigEndian_;
    std::size_t offset_ = 0;
};

}  // namespace

std::string encodeBusMethodCall(const BusMethodCall& call) {
    Writer writer;
    // Marks the message as little-endian, the order in which `Writer` writes.
    writer.byte('l');
    writer.byte(kBusMethodCall);
    writer.byte(0);  // flags: a reply is wanted, and the bus may start the destination
    writer.byte(1);  // protocol version
    writer.uint32(0);  // body length, patched below
    writer.uint32(call.serial);
    // The four bytes and two integers before it put this at offset 12, and the fields start at 16.
    const std::size_t fieldsLengthAt = writer.bytes.size();
    writer.uint32(0);  // header fields length, patched below
    const std::size_t fieldsStart = writer.bytes.size();
    stringField(writer, kPathField, 'o', call.path);
    stringField(writer, kInterfaceField, 's', call.interface);
    stringField(writer, kMemberField, 's', call.member);
    stringField(writer, kDestinationField, 's', call.destination);
    // A call without an argument has an empty body and therefore needs no signature.
    if (call.argument) stringField(writer, kSignatureField, 'g', "s");
    // Measured before the padding below, which the protocol does not count as part of the fields.
    writer.patchUint32(fieldsLengthAt, static_cast<std::uint32_t>(writer.bytes.size() - fieldsStart));
    // The body starts at a multiple of 8 even when it is empty, so this padding is always part of
    // the message.
    writer.pad(8);
    const std::size_t bodyStart = writer.bytes.size();
    if (call.argument) writer.string(*call.argument);
    writer.patchUint32(4, static_cast<std::uint32_t>(writer.bytes.size() - bodyStart));
    // The move is spelled out because returning a member of a local object would copy it.
    return std::move(writer.bytes);
}

namespace {

// The 16 bytes every message starts with.
struct FixedHeader {
    bool bigEndian = false;
    std::uint32_t bodyLength = 0;
    std::uint32_t serial = 0;
    std::uint32_t fieldsLength = 0;
    // Worked out from the two lengths and not sent itself: header, fields, padding and body
    // together.
    std::size_t messageLength = 0;
};

Result<FixedHeader> readFixedHeader(std::string_view bytes) {
    if (bytes.size() < kBusFixedHeaderLength) return malformed("short header");
    if (bytes[0] != 'l' && bytes[0] != 'B') return malformed("unknown byte order");
    if (bytes[3] != 1) return malformed("unknown protocol version");
    FixedHeader header;
    header.bigEndian = bytes[0] == 'B';
    Reader reader(bytes.substr(0, kBusFixedHeaderLength), header.bigEndian);
    // The results of these reads can be ignored: the size was checked above, and 4 skipped bytes
    // and three integers make up the 16.
    reader.skip(4);
    reader.uint32(header.bodyLength);
    reader.uint32(header.serial);
    reader.uint32(header.fieldsLength);
    if (header.fieldsLength > kMaximumArrayLength) return malformed("header fields too long");
    // With 109 bytes of fields and 10 of body, 16 + 109 = 125 is rounded up to 128, which makes
    // 138 in all.
    header.messageLength = aligned(kBusFixedHeaderLength + header.fieldsLength, 8) + header.bodyLength;
    if (header.messageLength > kMaximumMessageLength) return malformed("message too long");
    return header;
}

}  // namespace

// Needs only the fixed header; bytes after it are ignored, so a buffer that already holds more may
// be passed.
Result<std::size_t> busMessageLength(std::string_view fixedHeader) {
    const auto header = readFixedHeader(fixedHeader);
    if (!header) return header.error();
    return header->messageLength;
}

Result<BusMessage> decodeBusMessage(std::string_view bytes) {
    const auto header = readFixedHeader(bytes);
    if (!header) return header.error();
    // Neither a partial message nor one with bytes of the next behind it is accepted, so the
    // caller must cut the input exactly.
    if (bytes.size() != header->messageLength) return malformed("length does not match its header");
    const std::uint32_t bodyLength = header->bodyLength;
    const std::uint32_t fieldsLength = header->fieldsLength;

    BusMessage message;
    message.bigEndian = header->bigEndian;
    message.type = static_cast<std::uint8_t>(bytes[1]);
    if (header->serial == 0) return malformed("serial 0");

    const std::size_t fieldsEnd = kBusFixedHeaderLength + fieldsLength;
    // The view ends with the fields, so a false length inside one cannot reach the body. It starts
    // at the message's first byte because alignment counts from there.
    Reader fields(bytes.substr(0, fieldsEnd), message.bigEndian);
    fields.skip(kBusFixedHeaderLength);
    while (fields.offset() < fieldsEnd) {
        std::uint8_t code = 0;
        std::string type;
        if (!fields.align(8) || !fields.byte(code) || !fields.signature(type) || type.size() != 1) {
            return malformed("header field");
        }
        bool read = false;
        if (code == kReplySerialField && type == "u") {
            read = fields.uint32(message.replySerial);
        } else if (code == kSignatureField && type == "g") {
            read = fields.signature(message.signature);
        } else if (code == kErrorNameField && type == "s") {
            read = fields.string(message.errorName);
        } else {
            // A known code with an unexpected type also lands here; its value is skipped and not
            // stored.
            read = fields.skipBasic(type[0]);
        }
        if (!read) return malformed("header field value");
    }
    // No valid message has serial 0, so 0 here means that the reply names no call.
    if ((message.type == kBusMethodReturn || message.type == kBusError) && message.replySerial == 0) {
        return malformed("reply without the serial it answers");
    }
    // The size check above guarantees that the body's start is not beyond the end, where `substr`
    // would throw.
    message.body.assign(bytes.substr(aligned(fieldsEnd, 8)));
    if (message.body.size() != bodyLength) return malformed("body length");
    if (!message.body.empty() && message.signature.empty()) return malformed("body without a signature");
    return message;
}

// The signature must match exactly and the value must use up the whole body, so extra values are
// refused.
Result<std::string> busStringReply(const BusMessage& message) {
    if (message.signature != "s") return malformed("expected a string, got \"" + message.signature + "\"");
    // Counting alignment from the body's start gives the same padding as counting from the
    // message's, since the body starts at a multiple of 8.
    Reader reader(message.body, message.bigEndian);
    std::string value;
    if (!reader.string(value) || reader.offset() != message.body.size()) return malformed("string");
    return value;
}

Result<bool> busBooleanReply(const BusMessage& message) {
    if (message.signature != "b") return malformed("expected a boolean, got \"" + message.signature + "\"");
    Reader reader(message.body, message.bigEndian);
    std::uint32_t value = 0;
    // Sent as a 32-bit number of which only 0 and 1 are allowed.
    if (!reader.uint32(value) || value > 1 || reader.offset() != message.body.size()) return malformed("boolean");
    return value == 1;
}

// The array's length counts bytes, not elements, and includes the padding between them. For "a"
// and "bc" the first string takes 6 bytes, 2 bytes of padding follow and the second takes 7, so
// the length is 15; with `start` at 4, `end` is 19.
Result<std::vector<std::string>> busStringArrayReply(const BusMessage& message) {
    if (message.signature != "as") return malformed("expected a string array, got \"" + message.signature + "\"");
    Reader reader(message.body, message.bigEndian);
    std::uint32_t arrayLength = 0;
    if (!reader.uint32(arrayLength) || arrayLength > kMaximumArrayLength) return malformed("array length");
    const std::size_t start = reader.offset();
    if (arrayLength > message.body.size() - start) return malformed("array beyond the body");
    const std::size_t end = start + arrayLength;
    std::vector<std::string> strings;
    // An empty array has length 0, so the loop does not run and the result is an empty list.
    while (reader.offset() < end) {
        std::string value;
        // The second test catches an element that starts inside the array but runs past its end
        // into bytes that follow.
        if (!reader.string(value) || reader.offset() > end) return malformed("array element");
        strings.push_back(std::move(value));
    }
    if (reader.offset() != message.body.size()) return malformed("bytes after the array");
    return strings;
}

}  // namespace tallowmere
