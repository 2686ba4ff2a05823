#pragma once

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
};

// The notification centre on the freedesktop Notifications service of the D-Bus session bus.
// Create it on the main thread; its completions and delegate calls run there, from the thread's
// default GLib main context, which the caller must run (the windowed application's loop, or
// `runLinuxMainLoop` in the command modes).
//
// Permission comes from GNOME's per-application notification settings on desktops that keep
// them, otherwise from our own record that "authorize" fills by asking the user. The mapping from
// request ids to the service's notification ids is a private record of the user, shared by every
// process of the application, so a later request replaces an earlier one and a click reaches
// whichever process is the delegate.
std::shared_ptr<NotificationCenter> makeLinuxNotificationCenter(const PlatformPorts& ports,
                                                                LinuxNotificationCenterOptions options = {});

// Hands `uri` to the desktop's default handler for its scheme; an address that does not parse is
// ignored, and so is the outcome.
void openUriWithDesktopHandler(const std::string& uri);

}  // namespace tallowmere
