#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ProgramError.h"
#include "platform/FileSystem.h"
#include "platform/ProcessEnvironment.h"

struct sd_bus;

namespace tallowmere {

// The few questions the notification status asks the session bus, over sd-bus, so that a
// process which only needs them loads no GIO. Every exchange, the connection included, ends by
// the deadline given to `connect`. Use it on one thread.
class SessionBusQuery {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    // Connects to the first address of the list that accepts (D-Bus address syntax) and
    // authenticates; the bus's Hello goes out with the first question.
    static Result<std::unique_ptr<SessionBusQuery>> connect(const std::string& address, Deadline deadline);
    ~SessionBusQuery();
    SessionBusQuery(const SessionBusQuery&) = delete;
    SessionBusQuery& operator=(const SessionBusQuery&) = delete;

    // Whether someone owns `name` on the bus, or else the bus can start a service for it. Asks
    // NameHasOwner and ListActivatableNames together, in one round trip; a NameHasOwner that
    // fails counts as not owned. An error when neither answer settles it.
    enum class NameState { owned, activatable, absent };
    Result<NameState> nameState(const std::string& name);

    // Calls a method without arguments that answers with a list of strings ("as"), such as a
    // notification service's GetCapabilities.
    Result<std::vector<std::string>> callForStrings(const std::string& destination, const std::string& path,
                                                    const std::string& interface, const std::string& member);

private:
    struct Call;
    SessionBusQuery(sd_bus* bus, Deadline deadline) : bus_(bus), deadline_(deadline) {}

    // Sends the calls at once and waits for all their replies (or the deadline).
    void exchange(std::vector<Call*> calls);

    sd_bus* bus_;
    Deadline deadline_;
};

// The session bus's address found the way GIO finds it ("DBUS_SESSION_BUS_ADDRESS", else the
// socket "$XDG_RUNTIME_DIR/bus"), when every transport in it is a UNIX socket by path or by
// abstract name. Absent otherwise (another transport, or the X11 autolaunch that GIO falls back
// to): then only GIO reaches the bus.
std::optional<std::string> sessionBusSocketAddress(const ProcessEnvironment& process, const FileSystem& files);

// Whether each ";"-separated entry of a D-Bus address is "unix:" with a "path" or "abstract" key.
bool busAddressNamesOnlySockets(const std::string& address);

}  // namespace tallowmere
