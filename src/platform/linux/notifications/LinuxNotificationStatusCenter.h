#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/NotificationCenter.h"
#include "platform/PlatformPorts.h"

namespace tallowmere {

// How long the status waits for the session bus: as long as GDBus waits for a reply by default.
inline constexpr std::chrono::milliseconds kNotificationStatusBusTimeout{25000};

// The permission half of the notification centre, for processes that only report the status:
// whether a notification service owns its name on the session bus or can be started by it, then
// the user's answer in our own record, exactly as the full centre decides on desktops without
// per-application settings. It talks to the bus through sd-bus (SessionBusQuery), so such a
// process loads no GIO. It posts nothing and hears no clicks: `requestAuthorization` and `add` complete with an
// error, and the delegate is never called. Completions run before the call returns.
std::shared_ptr<NotificationCenter> makeLinuxNotificationStatusCenter(
    const PlatformPorts& ports, std::string sessionBusAddress,
    std::chrono::milliseconds busTimeout = kNotificationStatusBusTimeout);

}  // namespace tallowmere
