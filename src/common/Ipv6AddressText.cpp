#include "common/Ipv6AddressText.h"

#include <cstddef>

namespace tallowmere {

namespace {

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Four dotted decimal parts of 0 to 255; a part with a leading zero ("01") is refused, as by
// inet_pton(AF_INET).
bool isDottedQuad(std::string_view text) {
    int parts = 0;
    std::size_t i = 0;
    while (true) {
        const std::size_t start = i;
        int value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (i > start && text[start] == '0') return false;
            value = value * 10 + (text[i] - '0');
            if (value > 255) return false;
            ++i;
        }
        if (i == start) return false;
        ++parts;
        if (i == text.size()) return parts == 4;
        if (text[i] != '.' || parts == 4) return false;
        ++i;
    }
}

}  // namespace

bool isIpv6AddressText(std::string_view text) {
    constexpr int kGroups = 8;
    if (text.empty()) return false;
    std::size_t i = 0;
    // A leading colon is only allowed as the first half of "::".
    if (text[0] == ':') {
        if (text.size() < 2 || text[1] != ':') return false;
        i = 1;
    }
    int groups = 0;           // 16-bit groups written so far (a dotted tail counts two)
    bool compressed = false;  // "::" seen
    std::size_t tokenStart = i;
    int digits = 0;           // hex digits since the last colon
    while (i < text.size()) {
        const char c = text[i];
        if (isHexDigit(c)) {
            if (++digits > 4) return false;
            ++i;
            continue;
        }
        if (c == ':') {
            ++i;
            tokenStart = i;
            if (digits == 0) {
                if (compressed) return false;
                compressed = true;
                continue;
            }
            if (i == text.size()) return false;  // a trailing single colon
            if (++groups > kGroups) return false;
            digits = 0;
            continue;
        }
        if (c == '.' && groups + 2 <= kGroups && isDottedQuad(text.substr(tokenStart))) {
            groups += 2;
            digits = 0;
            i = text.size();
            break;
        }
        return false;
    }
    if (digits > 0 && ++groups > kGroups) return false;
    // "::" stands for at least one zero group.
    return compressed ? groups < kGroups : groups == kGroups;
}

}  // namespace tallowmere
