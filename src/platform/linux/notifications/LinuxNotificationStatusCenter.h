#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/PlatformPorts.h"
#include "platform/linux/notifications/MinimalBusClient.h"

namespace tallowmere {

// How long the status waits for the session bus: as long as GDBus waits for a reply by default.
inline constexpr std::chrono::milliseconds kNotificationStatusBusTimeout{25000};

// The permission half of the notification centre, for processes that only report the status:
// whether a notification service owns its name on the session bus or can be started by it, then
// the user's answer in our own record, exactly as the full centre decides on desktops without
// per-application settings. It talks to the bus through MinimalBusClient, so such a process loads
// no GIO. It posts nothing and hears no clicks: `requestAuthorization` and `add` complete with an
// error, and the delegate is never called. Completions run before the call returns.
std::shared_ptr<NotificationCenter> makeLinuxNotificationStatusCenter(
    const PlatformPorts& ports, std::vector<BusSocketAddress> sessionBus,
    std::chrono::milliseconds busTimeout = kNotificationStatusBusTimeout);

// The session bus's sockets found the way GIO finds them ("DBUS_SESSION_BUS_ADDRESS", else
// "$XDG_RUNTIME_DIR/bus"); absent when only GIO can reach the bus (another transport, or the X11
// autolaunch it falls back to).
std::optional<std::vector<BusSocketAddress>> sessionBusSockets(const ProcessEnvironment& process,
                                                               const FileSystem& files);

}  // namespace tallowmere
