#pragma once

#include "HttpTestClient.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

namespace tallowmere::dashboard::test {

// One loopback TCP connection driven byte by byte, for clients that misbehave: that send a
// request in pieces, hold a connection idle, or send a body while reading the answer.
class RawConnection {
public:
    // Connects without waiting longer than `timeout` (a server that stopped accepting lets the
    // kernel's queue fill, and then a connect would wait for minutes); see connected().
    explicit RawConnection(unsigned port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return fd >= 0; }

    // Sends all of `bytes`; false when the connection fails or stays full until `timeout`.
    bool send(const std::string& bytes, std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Sends `body` (or endless filler when it is empty) in pieces from `piece` while watching
    // for an answer; stops at the first byte of the answer, at `limit` bytes, or when the
    // connection ends. Answers the number of bytes sent. With `chunked`, each piece goes out as
    // one chunk of the chunked transfer coding.
    std::size_t streamBody(std::size_t limit, bool chunked, std::chrono::milliseconds timeout);

    // Reads until the server has sent a whole answer (or closed); nothing by the deadline.
    std::optional<HttpResponse> readResponse(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // Waits for the server to close the connection (end of stream or reset), reading and dropping
    // what arrives; false when it is still open at the deadline.
    bool waitForClose(std::chrono::milliseconds timeout);

private:
    int fd = -1;
    std::string received;
};

} // namespace tallowmere::dashboard::test
