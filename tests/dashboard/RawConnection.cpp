#include "RawConnection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cctype>
#include <cstring>

namespace tallowmere::dashboard::test {

namespace {

using Clock = std::chrono::steady_clock;

int millisecondsLeft(Clock::time_point end)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

std::optional<HttpResponse> parseAnswer(const std::string& raw)
{
    const auto end = raw.find("\r\n\r\n");
    if (end == std::string::npos || raw.compare(0, 5, "HTTP/") != 0) {
        return std::nullopt;
    }
    HttpResponse response;
    response.status = std::stoi(raw.substr(raw.find(' ') + 1, 3));
    std::size_t line = raw.find("\r\n") + 2;
    while (line < end) {
        const auto next = raw.find("\r\n", line);
        const std::string header = raw.substr(line, next - line);
        const auto colon = header.find(':');
        if (colon != std::string::npos) {
            std::string name = header.substr(0, colon);
            for (auto& c : name) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            std::string value = header.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            response.headers[name] = value;
        }
        line = next + 2;
    }
    response.body = raw.substr(end + 4);
    if (const auto length = response.header("content-length")) {
        if (response.body.size() < std::stoul(*length)) {
            return std::nullopt;
        }
        response.body.resize(std::stoul(*length));
    }
    return response;
}

} // namespace

RawConnection::RawConnection(unsigned port, std::chrono::milliseconds timeout)
{
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        return;
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        return;
    }
    if (errno == EINPROGRESS) {
        pollfd waiting {fd, POLLOUT, 0};
        int error = 0;
        socklen_t size = sizeof error;
        if (::poll(&waiting, 1, static_cast<int>(timeout.count())) == 1
            && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
            return;
        }
    }
    ::close(fd);
    fd = -1;
}

RawConnection::~RawConnection()
{
    if (fd >= 0) {
        ::close(fd);
    }
}

bool RawConnection::send(const std::string& bytes, std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + timeout;
    std::size_t sent = 0;
    while (fd >= 0 && sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd waiting {fd, POLLOUT, 0};
            if (::poll(&waiting, 1, millisecondsLeft(end)) <= 0) {
                return false;
            }
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        return false;
    }
    return fd >= 0;
}

std::size_t RawConnection::streamBody(std::size_t limit, bool chunked, std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + timeout;
    const std::string filler(64 * 1024, 'x');
    const std::string piece = chunked ? "10000\r\n" + filler + "\r\n" : filler; // 0x10000 bytes a chunk
    std::size_t sent = 0;
    std::size_t offset = 0;
    while (sent < limit && Clock::now() < end) {
        pollfd waiting {fd, POLLIN | POLLOUT, 0};
        if (::poll(&waiting, 1, millisecondsLeft(end)) <= 0) {
            break;
        }
        if ((waiting.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            break; // the answer (or the end) has come
        }
        const std::size_t size = std::min(piece.size() - offset, limit - sent);
        const ssize_t n = ::send(fd, piece.data() + offset, size, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                continue;
            }
            break;
        }
        sent += static_cast<std::size_t>(n);
        offset = (offset + static_cast<std::size_t>(n)) % piece.size();
    }
    return sent;
}

std::optional<HttpResponse> RawConnection::readResponse(std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + timeout;
    for (;;) {
        if (auto response = parseAnswer(received)) {
            return response;
        }
        pollfd waiting {fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, millisecondsLeft(end));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        char buffer[8192];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
            continue;
        }
        if (got <= 0) {
            return parseAnswer(received);
        }
        received.append(buffer, static_cast<std::size_t>(got));
    }
}

bool RawConnection::waitForClose(std::chrono::milliseconds timeout)
{
    const auto end = Clock::now() + timeout;
    for (;;) {
        pollfd waiting {fd, POLLIN, 0};
        const int ready = ::poll(&waiting, 1, millisecondsLeft(end));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return false;
        }
        char buffer[8192];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            return true;
        }
    }
}

} // namespace tallowmere::dashboard::test
