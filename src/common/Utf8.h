#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tallowmere {

// Decodes the UTF-8 sequence at `index`, advancing it; absent for an invalid sequence
// (overlong forms, surrogates, values above U+10FFFF and cut-off sequences included).
inline std::optional<char32_t> decodeUtf8(std::string_view text, std::size_t& index) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(index);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++index;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1FU, minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0FU, minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07U, minimum = 0x10000;
    } else {
        return std::nullopt;
    }
    if (index + length > text.size()) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const std::uint8_t next = byte(index + i);
        if ((next & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (next & 0x3FU);
    }
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    index += length;
    return value;
}

inline bool isValidUtf8(std::string_view text) {
    std::size_t index = 0;
    while (index < text.size()) {
        if (!decodeUtf8(text, index)) return false;
    }
    return true;
}

// The number of Unicode scalar values in valid UTF-8 text; absent for invalid text.
inline std::optional<std::size_t> utf8Length(std::string_view text) {
    std::size_t index = 0;
    std::size_t count = 0;
    while (index < text.size()) {
        if (!decodeUtf8(text, index)) return std::nullopt;
        ++count;
    }
    return count;
}

}  // namespace tallowmere
