/*
 * Sends one HTTP/1.1 request over a new loopback connection and turns the bytes that come back
 * into a status, headers and body. The request asks the server to close the connection, so the end
 * of the stream marks the end of the answer and parsing starts only then. Header names are lowered
 * when stored, so lookups must use lower case. Failed connections, expired deadlines and truncated
 * answers all give an empty optional.
 */
#include "HttpTestClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace tallowmere::dashboard::test {

namespace {

std::string lower(std::string text)
{
    // Taking the character as unsigned matters: std::tolower is undefined for negative values
    // other than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::optional<HttpResponse> parse(const std::string& raw)
{
    const auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos || raw.compare(0, 5, "HTTP/") != 0) {
        return std::nullopt;
    }
    HttpResponse response;
    const auto space = raw.find(' ');
    response.status = std::stoi(raw.substr(space + 1, 3));
    std::size_t line = raw.find("\r\n") + 2;
    // The last header ends at the first half of the blank-line marker, so next equals end there
    // and line moves to end + 2, which stops the loop.
    while (line < end) {
        const auto next = raw.find("\r\n", line);
        const std::string header = raw.substr(line, next - line);
        const auto colon = header.find(':');
        if (colon != std::string::npos) {
            std::string value = header.substr(colon + 1);
            // For a value of spaces alone the search gives npos, and the erase leaves an empty
            // string.
            value.erase(0, value.find_first_not_of(' '));
            // A repeated header overwrites the earlier one, so the last value is kept.
            response.headers[lower(header.substr(0, colon))] = value;
        }
        line = next + 2;
    }
    response.body = raw.substr(end + 4);
    // The length is checked only when declared. A chunked body is kept as received, with its chunk
    // sizes.
    if (const auto length = response.header("content-length")) {
        if (response.body.size() < std::stoul(*length)) {
            return std::nullopt; // cut short
        }
    }
    return response;
}

} // namespace

std::optional<std::string> HttpResponse::header(const std::string& lowerName) const
{
    const auto found = headers.find(lowerName);
    if (found == headers.end()) {
        return std::nullopt;
    }
    return found->second;
}

HttpRequest jsonPost(std::string path, std::string body, std::optional<std::string> session)
{
    HttpRequest request;
    request.method = "POST";
    request.path = std::move(path);
    request.body = std::move(body);
    request.headers.emplace_back("Content-Type", "application/json");
    if (session) {
        request.headers.emplace_back("X-Tallowmere-Session", *session);
    }
    return request;
}

std::optional<HttpResponse> sendHttp(unsigned port, const HttpRequest& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return std::nullopt;
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    const std::string host = request.host.value_or("127.0.0.1:" + std::to_string(port));
    std::string text = request.method + " " + request.path + " HTTP/1.1\r\n";
    if (!host.empty()) {
        text += "Host: " + host + "\r\n";
    }
    text += "Connection: close\r\n";
    for (const auto& [name, value] : request.headers) {
        text += name + ": " + value + "\r\n";
    }
    // A POST states its length even when empty, as "Content-Length: 0"; other methods do so only
    // with a body.
    if (!request.body.empty() || request.method == "POST") {
        text += "Content-Length: " + std::to_string(request.body.size()) + "\r\n";
    }
    text += "\r\n" + request.body;
    std::size_t sent = 0;
    while (sent < text.size()) {
        // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a write to a
        // closed peer into an error return instead of a SIGPIPE that would end the test process.
        const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        sent += static_cast<std::size_t>(n);
    }
    const auto deadline = std::chrono::steady_clock::now() + request.timeout;
    std::string raw;
    for (;;) {
        // Recomputed each round, so a server trickling bytes cannot stretch the wait beyond one
        // timeout.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        pollfd waiting {fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            ::close(fd);
            return std::nullopt;
        }
        char buffer[8192];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        // A reset ends reading just like an orderly close, so an answer that had already arrived
        // whole is still returned.
        if (got <= 0) {
            break;
        }
        raw.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return parse(raw);
}

} // namespace tallowmere::dashboard::test
