#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tallowmere::dashboard {

inline constexpr const char* endpointFileName = "dashboard-endpoint.json";

// What "dashboard-endpoint.json" announces: where we listen, which instance we are, and the
// one-time launch token the shell passes to the page.
struct Endpoint {
    std::string url;       // "http://127.0.0.1:PORT/"
    std::string instance;  // 64 characters
    std::string bootstrap; // 64 characters
};

std::string endpointPath(const std::string& dataDirectory);

// Replaces the file atomically; `mode` is 0600 except under fault injection.
std::optional<std::string> writeEndpoint(const std::string& dataDirectory, const Endpoint& endpoint, mode_t mode = 0600);

// Reads the file under the same rules the shell applies (private regular file of ours, at most
// 2048 bytes, the three keys as strings).
std::optional<Endpoint> readEndpoint(const std::string& dataDirectory);

// Removes the file if it still names `instance`; a newer dashboard's file is left alone.
void removeEndpointIfOurs(const std::string& dataDirectory, const std::string& instance);

} // namespace tallowmere::dashboard
