#pragma once

#include <string>
#include <string_view>

namespace tallowmere::dashboard {

// 64 lower-case hexadecimal characters from the kernel's cryptographic random source.
// Aborts the program when the source cannot be read: there is no safe fallback.
std::string randomToken();

// Compares two secrets in time that does not depend on where they differ.
bool sameSecret(std::string_view a, std::string_view b);

} // namespace tallowmere::dashboard
