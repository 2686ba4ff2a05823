#pragma once

#include <optional>
#include <string>

#include "platform/NotificationCenter.h"

namespace tallowmere {

// The path component GNOME derives from an application id for its per-application settings.
std::string gnomeNotificationSettingsId(const std::string& applicationId);

// Whether the current desktop is one that keeps per-application notification settings in GNOME's
// schema ("XDG_CURRENT_DESKTOP" as a colon-separated list).
bool desktopKeepsGnomeNotificationSettings(const std::string& currentDesktop);

// The settings GNOME keeps for the application: "enable" false means denied; otherwise allowed,
// with "show-banners" as the alert setting. Absent when the schema is not installed.
std::optional<NotificationSettings> gnomeNotificationSettings(const std::string& applicationId);

}  // namespace tallowmere
