/*
 * Speaks the client side of D-Bus over a UNIX socket with blocking calls. `connect` opens the
 * socket, sends authentication and Hello together and then reads both answers; later calls are
 * numbered, sent as one batch and matched to their replies by serial. Received bytes gather in
 * `input_`, where the authentication line and then whole messages are cut off the front, so bytes
 * that arrive early wait for the next read. One deadline covers the whole life of a client and is
 * not renewed per call, which suits a short exchange and not a lasting connection.
 */
#include "platform/linux/notifications/MinimalBusClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace tallowmere {

namespace {

constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
// An authentication line longer than this is not from a D-Bus server.
constexpr std::size_t kMaximumAuthLine = 4096;

// Codes tell the failures apart: 2 for connecting, 4 for authentication, 5 for an error reply, 6
// for the deadline and 7 for a send or receive that fails.
ProgramError busError(long code, std::string description) {
    return ProgramError{"Tallowmere.Bus", code, std::move(description)};
}

// Undoes the %-escapes of an address value and takes other characters as they are. For "%2F" the
// first digit gives 2, the shift makes it 0x20 and the second digit adds 15, so the result is
// 0x2F, a slash.
std::optional<std::string> unescapeAddressValue(const std::string& value) {
    std::string plain;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '%') {
            plain.push_back(value[i]);
            continue;
        }
        // Both digits must be present: "%2" at the end has i + 2 equal to the size and is refused,
        // while "%2F" just fits.
        if (i + 2 >= value.size()) return std::nullopt;
        unsigned code = 0;
        for (std::size_t k = 1; k <= 2; ++k) {
            const char digit = value[i + k];
            code <<= 4;
            if (digit >= '0' && digit <= '9') {
                code |= static_cast<unsigned>(digit - '0');
            } else if (digit >= 'a' && digit <= 'f') {
                code |= static_cast<unsigned>(digit - 'a' + 10);
            } else if (digit >= 'A' && digit <= 'F') {
                code |= static_cast<unsigned>(digit - 'A' + 10);
            } else {
                return std::nullopt;
            }
        }
        plain.push_back(static_cast<char>(code));
        // Steps over the two digits; the loop's own increment steps over the percent sign.
        i += 2;
    }
    return plain;
}

// Reads one entry of the address. "unix:path=/run/bus,guid=ab" gives the path "/run/bus" with
// `abstract` false; the guid must have a value but is not kept or compared with the server's.
std::optional<BusSocketAddress> parseEntry(const std::string& entry) {
    constexpr std::string_view kUnix = "unix:";
    if (!entry.starts_with(kUnix)) return std::nullopt;
    std::optional<BusSocketAddress> socket;
    std::size_t start = kUnix.size();
    // The bound is `<=` so that an empty last pair is still looked at: "unix:" alone or a trailing
    // comma yields a pair without '=' and is refused.
    while (start <= entry.size()) {
        const std::size_t end = std::min(entry.find(',', start), entry.size());
        const std::string pair = entry.substr(start, end - start);
        const std::size_t equals = pair.find('=');
        if (equals == std::string::npos || equals == 0) return std::nullopt;
        const std::string key = pair.substr(0, equals);
        const auto value = unescapeAddressValue(pair.substr(equals + 1));
        if (!value || value->empty()) return std::nullopt;
        if (key == "path" || key == "abstract") {
            if (socket) return std::nullopt;  // both, or twice
            socket = BusSocketAddress{*value, key == "abstract"};
        } else if (key != "guid") {
            return std::nullopt;  // "tmpdir", "dir", "runtime" only listen
        }
        start = end + 1;
    }
    // Still absent when the entry held only a guid, since that names no socket to connect to.
    return socket;
}

bool openSocket(const BusSocketAddress& address, MinimalBusClient::Deadline deadline, int& descriptor) {
    sockaddr_un name{};
    name.sun_family = AF_UNIX;
    // An abstract name starts after one NUL byte, which the zeroed `name` already supplies.
    const std::size_t offset = address.abstract ? 1 : 0;
    // A path also needs room for its terminating NUL; an abstract name is counted exactly.
    if (address.path.size() + offset + (address.abstract ? 0 : 1) > sizeof name.sun_path) return false;
    std::memcpy(name.sun_path + offset, address.path.data(), address.path.size());
    // The kernel takes each counted byte as part of an abstract name, so the length must stop at
    // its end. After the offset of `sun_path`, the path "/run/bus" counts 8 + 1 bytes and the
    // abstract name "bus" counts 1 + 3.
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + offset + address.path.size() +
                                               (address.abstract ? 0 : 1));
    descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) return false;
    // A UNIX socket's connect waits only while the server's backlog is full; bound that too.
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    // Splits the time left into whole seconds and the remaining microseconds: 2.5 s becomes 2 and
    // 500000. A zero timeout would mean no limit at all, but the count is above zero here.
    timeval timeout{static_cast<time_t>(left.count() / 1000000), static_cast<suseconds_t>(left.count() % 1000000)};
    ::setsockopt(descriptor, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    int connected = -1;
    do {
        connected = ::connect(descriptor, reinterpret_cast<const sockaddr*>(&name), length);
    } while (connected != 0 && errno == EINTR);
    if (connected != 0) {
        ::close(descriptor);
        descriptor = -1;
        return false;
    }
    return true;
}

}  // namespace

// Empty entries are skipped, so a trailing semicolon does no harm. One entry that cannot be parsed
// refuses the whole address, even when others in it could be used.
std::optional<std::vector<BusSocketAddress>> parseBusSocketAddresses(const std::string& address) {
    std::vector<BusSocketAddress> sockets;
    std::size_t start = 0;
    while (start < address.size()) {
        const std::size_t end = std::min(address.find(';', start), address.size());
        const std::string entry = address.substr(start, end - start);
        if (!entry.empty()) {
            auto socket = parseEntry(entry);
            if (!socket) return std::nullopt;
            sockets.push_back(std::move(*socket));
        }
        start = end + 1;
    }
    // An address without entries counts as unusable, so a returned list holds at least one socket.
    if (sockets.empty()) return std::nullopt;
    return sockets;
}

Result<std::unique_ptr<MinimalBusClient>> MinimalBusClient::connect(const std::vector<BusSocketAddress>& addresses,
                                                                    unsigned userId, Deadline deadline) {
    int descriptor = -1;
    // Addresses are tried in order only as far as opening the socket. When authentication or Hello
    // fails later, the next address is not tried.
    for (const auto& address : addresses) {
        if (openSocket(address, deadline, descriptor)) break;
    }
    if (descriptor < 0) return busError(2, "Cannot connect to the session bus");
    // The client owns the descriptor from here on, so the error returns below close it through the
    // destructor.
    std::unique_ptr<MinimalBusClient> client(new MinimalBusClient(descriptor, deadline));

    // The credentials byte, EXTERNAL with the user id in decimal, hex-encoded, then BEGIN and
    // Hello without waiting for the server's OK, as the protocol allows: a server that refuses
    // reads the rest as bad commands and nothing is read as a message before the OK.
    std::string hex;
    // Each decimal digit is sent as the hex code of its character: user id 1000 becomes
    // "31303030".
    for (const char digit : std::to_string(userId)) {
        // Two hex digits and the NUL that `snprintf` writes.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", static_cast<unsigned>(static_cast<unsigned char>(digit)));
        hex += pair;
    }
    // Serial 0 is not valid in D-Bus, so the counter is raised before use: Hello gets 1 and the
    // first call after it 2.
    const BusMethodCall hello{++client->lastSerial_, kBus, kBusPath, kBus, "Hello", std::nullopt};
    // The leading NUL is built as a one-character string because a literal starting with NUL would
    // be taken as empty.
    const std::string opening = std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\nBEGIN\r\n" + encodeBusMethodCall(hello);
    if (auto sent = client->sendAll(opening); !sent) return sent.error();
    if (auto answered = client->readAuthenticationAnswer(); !answered) return answered.error();
    // The bus expects Hello as the first message and answers it with this connection's unique
    // name. Signals that arrive before the answer are skipped.
    auto replies = client->receiveReplies({hello.serial});
    if (!replies[0]) return replies[0].error();
    auto name = busStringReply(*replies[0]);
    if (!name) return name.error();
    client->uniqueName_ = std::move(*name);
    return client;
}

MinimalBusClient::~MinimalBusClient() {
    if (socket_ >= 0) ::close(socket_);
}

Result<bool> MinimalBusClient::nameOwnedOrActivatable(const std::string& name) {
    const auto state = nameState(name);
    if (!state) return state.error();
    return *state != NameState::absent;
}

// Both questions go out together, but the list of activatable names is looked at only when no
// owner was reported. The zeros are placeholders; `callBus` assigns the real serials.
Result<MinimalBusClient::NameState> MinimalBusClient::nameState(const std::string& name) {
    auto replies = callBus({BusMethodCall{0, kBus, kBusPath, kBus, "NameHasOwner", name},
                            BusMethodCall{0, kBus, kBusPath, kBus, "ListActivatableNames", std::nullopt}});
    // An error reply falls through to the activatable names, while a reply that is not a proper
    // boolean ends the question with an error.
    if (replies[0]) {
        const auto owned = busBooleanReply(*replies[0]);
        if (!owned) return owned.error();
        if (*owned) return NameState::owned;
    }
    // After a lost connection both replies hold the same error, and it is reported here.
    if (!replies[1]) return replies[1].error();
    const auto names = busStringArrayReply(*replies[1]);
    if (!names) return names.error();
    return std::find(names->begin(), names->end(), name) != names->end() ? NameState::activatable : NameState::absent;
}

Result<std::vector<std::string>> MinimalBusClient::callForStrings(const std::string& destination,
                                                                  const std::string& path,
                                                                  const std::string& interface,
                                                                  const std::string& member) {
    auto replies = callBus({BusMethodCall{0, destination, path, interface, member, std::nullopt}});
    if (!replies[0]) return replies[0].error();
    return busStringArrayReply(*replies[0]);
}

Status MinimalBusClient::readAuthenticationAnswer() {
    std::size_t lineEnd = std::string::npos;
    while ((lineEnd = input_.find("\r\n")) == std::string::npos) {
        // Checked before each further read, so a server that never ends its line cannot make the
        // buffer grow without limit.
        if (input_.size() > kMaximumAuthLine) return busError(4, "The session bus sent no authentication answer");
        // Asking for one byte more than is held means waiting for anything new; a single read may
        // bring much more.
        if (auto received = receiveAtLeast(input_.size() + 1); !received) return received.error();
    }
    const std::string line = input_.substr(0, lineEnd);
    // Removes just the line and its CRLF. The reply to Hello may already follow in the buffer and
    // must stay for `receiveMessage`.
    input_.erase(0, lineEnd + 2);
    // "OK" and the server's GUID of 32 hexadecimal digits; anything else is a refusal.
    if (!line.starts_with("OK ") || line.size() != 3 + 32 ||
        line.find_first_not_of("0123456789abcdefABCDEF", 3) != std::string::npos) {
        return busError(4, "The session bus refused authentication");
    }
    return success();
}

// Gives back one result per call, in the order of `calls`, so callers may index the results
// without checking the size. Each call is copied so that its serial can be set; a serial filled in
// by the caller is overwritten.
std::vector<Result<BusMessage>> MinimalBusClient::callBus(const std::vector<BusMethodCall>& calls) {
    std::string bytes;
    std::vector<std::uint32_t> serials;
    for (auto call : calls) {
        call.serial = ++lastSerial_;
        serials.push_back(call.serial);
        bytes += encodeBusMethodCall(call);
    }
    // Keeps the one-result-per-call rule when sending fails: each call gets the same error.
    if (auto sent = sendAll(bytes); !sent) return std::vector<Result<BusMessage>>(calls.size(), sent.error());
    return receiveReplies(serials);
}

// Replies may arrive in any order; the results follow `serials`. With serials 2 and 3, a reply to
// 3 that comes first fills slot 1, lowers `missing` to 1, and the loop goes on waiting for 2.
std::vector<Result<BusMessage>> MinimalBusClient::receiveReplies(const std::vector<std::uint32_t>& serials) {
    std::vector<std::optional<Result<BusMessage>>> replies(serials.size());
    std::size_t missing = serials.size();
    while (missing > 0) {
        auto message = receiveMessage();
        if (!message) {
            // The connection is of no more use: every call still waiting fails the same way.
            for (auto& reply : replies) {
                if (!reply) reply.emplace(message.error());
            }
            break;
        }
        if (message->type != kBusMethodReturn && message->type != kBusError) continue;
        const auto found = std::find(serials.begin(), serials.end(), message->replySerial);
        if (found == serials.end()) continue;
        auto& reply = replies[static_cast<std::size_t>(found - serials.begin())];
        // A second reply to the same call must not lower `missing`, or the loop would end with a
        // slot still empty.
        if (reply) continue;
        if (message->type == kBusError) {
            reply.emplace(busError(5, "The bus answered with " + message->errorName));
        } else {
            reply.emplace(std::move(*message));
        }
        --missing;
    }
    std::vector<Result<BusMessage>> results;
    // Each slot is filled by now, by a reply or by the connection's error, so the dereference
    // holds.
    for (auto& reply : replies) results.push_back(std::move(*reply));
    return results;
}

// Tries to send first and waits only when the socket's buffer is full. A partial send moves `sent`
// forward and the loop goes on with the rest.
Status MinimalBusClient::sendAll(const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // `MSG_NOSIGNAL` turns a closed connection into an error return, where SIGPIPE would by
        // default end the process.
        const ssize_t count = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Rounded up, since 0.4 ms cut down to 0 would count as a missed deadline with time
            // still left.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
            pollfd ready{socket_, POLLOUT, 0};
            if (left.count() <= 0 || ::poll(&ready, 1, static_cast<int>(left.count())) == 0) {
                return busError(6, "The session bus did not answer in time");
            }
            continue;
        }
        return busError(7, "The session bus closed the connection");
    }
    return success();
}

// Bytes already held satisfy the request at once, even after the deadline. A read may bring more
// than asked for; the surplus stays in `input_` for the next message.
Status MinimalBusClient::receiveAtLeast(std::size_t count) {
    char buffer[4096];
    while (input_.size() < count) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
        if (left.count() <= 0) return busError(6, "The session bus did not answer in time");
        pollfd ready{socket_, POLLIN, 0};
        const int polled = ::poll(&ready, 1, static_cast<int>(left.count()));
        if (polled < 0 && errno == EINTR) continue;
        if (polled <= 0) return busError(6, "The session bus did not answer in time");
        const ssize_t got = ::recv(socket_, buffer, sizeof buffer, MSG_DONTWAIT);
        // Readiness is only a hint, so a read that finds nothing goes back to waiting, where the
        // deadline is checked again.
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        // A count of 0 means the other side closed the stream.
        if (got <= 0) return busError(7, "The session bus closed the connection");
        input_.append(buffer, static_cast<std::size_t>(got));
    }
    return success();
}

// Reads in two steps, because only the fixed header tells how long the message is. A length over
// the protocol's limit is refused before any waiting for the rest.
Result<BusMessage> MinimalBusClient::receiveMessage() {
    if (auto received = receiveAtLeast(kBusFixedHeaderLength); !received) return received.error();
    const auto length = busMessageLength(input_);
    if (!length) return length.error();
    if (auto received = receiveAtLeast(*length); !received) return received.error();
    auto message = decodeBusMessage(std::string_view(input_).substr(0, *length));
    // Comes after decoding, which reads straight from `input_` and copies what it keeps. The
    // message is removed even when decoding failed.
    input_.erase(0, *length);
    return message;
}

}  // namespace tallowmere
