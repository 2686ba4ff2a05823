#pragma once

#include <string_view>

namespace tallowmere {

// Whether `text` is an IPv6 address in the textual forms that POSIX inet_pton(AF_INET6) reads:
// eight groups of one to four hexadecimal digits separated by ":", at most one "::" standing for
// one or more zero groups, and optionally a dotted IPv4 address in place of the last two groups
// (four decimal parts of 0 to 255, no leading zeros). No brackets, no zone ("%eth0"), no blanks.
bool isIpv6AddressText(std::string_view text);

}  // namespace tallowmere
