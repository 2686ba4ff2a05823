#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ProgramError.h"
#include "platform/linux/notifications/MinimalBusMessage.h"

namespace tallowmere {

// A bus's UNIX socket: a path in the file system, or a name in the abstract namespace.
struct BusSocketAddress {
    std::string path;
    bool abstract = false;

    bool operator==(const BusSocketAddress&) const = default;
};

// The sockets of a D-Bus address ("unix:path=…;unix:abstract=…", values %-escaped), in order.
// Absent when the address holds anything else (another transport, a listening-only key, a
// malformed escape): this client does not speak it.
std::optional<std::vector<BusSocketAddress>> parseBusSocketAddresses(const std::string& address);

// A blocking D-Bus client that knows just enough to ask the bus daemon about names, so that a
// process which only needs that loads no GIO. It authenticates with EXTERNAL only (what every
// session bus on a UNIX socket accepts) and passes no file descriptors. Every exchange, the
// connection included, ends by the deadline given to `connect`. Use it on one thread.
class MinimalBusClient {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Connects to the first address that accepts, authenticates as `userId` and says Hello.
    static Result<std::unique_ptr<MinimalBusClient>> connect(const std::vector<BusSocketAddress>& addresses,
                                                             unsigned userId, Deadline deadline);
    ~MinimalBusClient();
    MinimalBusClient(const MinimalBusClient&) = delete;
    MinimalBusClient& operator=(const MinimalBusClient&) = delete;

    // The unique name the bus gave this connection.
    const std::string& uniqueName() const { return uniqueName_; }

    // Whether someone owns `name` on the bus or the bus can start a service for it. Asks
    // NameHasOwner and ListActivatableNames together, in one round trip; a NameHasOwner that
    // fails counts as not owned. An error when neither answer settles it.
    Result<bool> nameOwnedOrActivatable(const std::string& name);
    // The same question, telling a running owner from a service the bus would have to start.
    enum class NameState { owned, activatable, absent };
    Result<NameState> nameState(const std::string& name);

    // Calls a method without arguments that answers with a list of strings ("as"), such as a
    // notification service's GetCapabilities.
    Result<std::vector<std::string>> callForStrings(const std::string& destination, const std::string& path,
                                                    const std::string& interface, const std::string& member);

private:
    MinimalBusClient(int socket, Deadline deadline) : socket_(socket), deadline_(deadline) {}

    // Sends calls to the bus daemon at once and waits for all their replies, skipping anything
    // else that arrives (the bus's signals). An error reply is an error for its call only.
    std::vector<Result<BusMessage>> callBus(const std::vector<BusMethodCall>& calls);
    // Reads the answer to the authentication sent with the connection's first bytes.
    Status readAuthenticationAnswer();
    std::vector<Result<BusMessage>> receiveReplies(const std::vector<std::uint32_t>& serials);
    Status sendAll(const std::string& bytes);
    // Appends to the input until it holds at least `count` bytes.
    Status receiveAtLeast(std::size_t count);
    Result<BusMessage> receiveMessage();

    int socket_;
    Deadline deadline_;
    std::uint32_t lastSerial_ = 0;
    std::string input_;
    std::string uniqueName_;
};

}  // namespace tallowmere
