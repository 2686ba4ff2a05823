#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"
#include "platform/NotificationCenter.h"
#include "platform/ProcessEnvironment.h"

namespace tallowmere {

// Where each desktop lets the user change the application's notification settings.
inline constexpr const char* kGnomeNotificationSettingsPlace = "GNOME Settings \u2192 Notifications \u2192 Tallowmere";
inline constexpr const char* kPlasmaNotificationSettingsPlace =
    "System Settings \u2192 Notifications \u2192 Applications \u2192 Tallowmere";
// Elsewhere our own record decides; the desktop entry's "Notification Settings" action asks again.
inline constexpr const char* kOwnNotificationSettingsPlace =
    "Tallowmere \u2192 Notification Settings (right-click Tallowmere in your applications menu)";

// Whether the current desktop is KDE Plasma ("XDG_CURRENT_DESKTOP" as a colon-separated list).
bool desktopIsPlasma(const std::string& currentDesktop);

// Plasma's notification settings file of this user ($XDG_CONFIG_HOME/plasmanotifyrc).
std::string plasmaNotificationSettingsPath(const ProcessEnvironment& process, const FileSystem& files);

// The settings Plasma keeps for the application in that file's text (KConfig format, group
// "[Applications][<application id>]"): Plasma allows every application until the user changes
// it; popups and history both switched off block it; popups off alone is allowed without banners.
NotificationSettings plasmaNotificationSettings(std::string_view configText, const std::string& applicationId);

// The same, read from the user's file (a missing or unreadable file holds no changes).
NotificationSettings readPlasmaNotificationSettings(const ProcessEnvironment& process, const FileSystem& files,
                                                    const std::string& applicationId);

}  // namespace tallowmere
