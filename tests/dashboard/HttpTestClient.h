#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tallowmere::dashboard::test {

struct HttpResponse {
    int status = 0;
    std::map<std::string, std::string> headers; // names in lower case
    std::string body;

    std::optional<std::string> header(const std::string& lowerName) const;
};

struct HttpRequest {
    std::string method = "GET";
    std::string path = "/";
    // Host is sent as "127.0.0.1:PORT" unless `host` says otherwise; an empty text sends no Host.
    std::optional<std::string> host;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds timeout {10000};
};

// One request over a raw loopback socket (so tests control every header); nothing when the
// connection fails or no complete answer arrives in time.
std::optional<HttpResponse> sendHttp(unsigned port, const HttpRequest& request);

// A JSON POST, as the page sends it.
HttpRequest jsonPost(std::string path, std::string body, std::optional<std::string> session = std::nullopt);

} // namespace tallowmere::dashboard::test
