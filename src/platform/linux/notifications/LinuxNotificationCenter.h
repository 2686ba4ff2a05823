#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/NotificationCenter.h"
#include "platform/PlatformPorts.h"
#include "platform/linux/notifications/DiscardStandardError.h"

namespace tallowmere {

struct LinuxNotificationCenterOptions {
    // The desktop entry and settings id the notifications are posted under.
    std::string applicationId = "app.tallowmere.desktop";
    // The application name the notification service shows.
    std::string applicationName = "Tallowmere";
    // For a process that posts and then lives only to hear the click: called once, after a
    // notification was posted, when there is nothing left to hear (every notification it posted
    // has closed, the service that numbered them has gone, or a later post of the same request
    // from another process has taken over). Absent in the windowed application.
    std::function<void()> nothingLeftToHear;
};

// How long the centre waits for the session bus to accept a connection (a Hello already under
// way when it passes adds at most as much again); each call is bounded by GDBus's own default
// of the same length.
inline constexpr int kNotificationBusTimeoutMilliseconds = 25000;

// The notification centre on the freedesktop Notifications service of the D-Bus session bus.
// Create it on the main thread; its completions and delegate calls run there, from the thread's
// default GLib main context, which the caller must run (the windowed application's loop, or
// `runLinuxMainLoop` in the command modes).
//
// Permission comes from GNOME's per-application notification settings on desktops that keep
// them, otherwise from our own record that "authorize" fills by asking the user. The mapping from
// request ids to the service's notification ids is a private record of the user, shared by every
// process of the application, so a later request replaces an earlier one. Notification services
// send a click only to the connection that posted the notification, so the centre answers only
// clicks on notifications it posted itself.
std::shared_ptr<NotificationCenter> makeLinuxNotificationCenter(const PlatformPorts& ports,
                                                                LinuxNotificationCenterOptions options = {});

}  // namespace tallowmere
