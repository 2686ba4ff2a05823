#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tallowmere::testing {

// A loopback listener on a port the system picks, serving each connection on a thread of its
// own with `serve(fd)`. Closing stops accepting; connections end when `serve` returns.
class LoopbackListener {
public:
    template <typename Serve>
    explicit LoopbackListener(Serve serve) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listener_, 16);
        // The port was left at 0 for bind, so the chosen one has to be read back.
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        acceptor_ = std::thread([this, serve] {
            for (;;) {
                const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                // Shutting the listener down in the destructor makes accept fail, which ends this
                // thread.
                if (connection < 0) return;
                ++connections_;
                connections.emplace_back([serve, connection, this] {
                    serve(connection, stopping_);
                    ::close(connection);
                });
            }
        });
    }
    ~LoopbackListener() {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        // The acceptor goes first: once it has ended, nothing adds to the vector walked below.
        acceptor_.join();
        for (auto& connection : connections) connection.join();
    }
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int connectionCount() const { return connections_; }

private:
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> connections_{0};
    std::atomic<bool> stopping_{false};
    std::thread acceptor_;
    std::vector<std::thread> connections;
};

// Reads a request's head (up to the blank line); false when the peer went first.
inline bool readRequestHead(int fd, std::string& head) {
    char buffer[1024];
    // The whole text is searched each time, so a blank line split across two reads is still found.
    // Bytes after it stay in head.
    while (head.find("\r\n\r\n") == std::string::npos) {
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        head.append(buffer, static_cast<std::size_t>(got));
    }
    return true;
}

}  // namespace tallowmere::testing
