#pragma once

#include <optional>
#include <string>

namespace tallowmere::dashboard {

inline constexpr const char* updateRequestFileName = "native-update.request";

// {"action":"check","time":<seconds since 1970, with fractions>}
std::string updateRequestContent(double unixTime);

// Leaves the request for the desktop app: a private regular file (0600), replaced atomically.
std::optional<std::string> writeUpdateRequest(const std::string& dataDirectory, double unixTime);

} // namespace tallowmere::dashboard
