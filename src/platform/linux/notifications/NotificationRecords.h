#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/FileSystem.h"
#include "platform/NotificationCenter.h"
#include "platform/ProcessEnvironment.h"

namespace tallowmere {

// Where the user's notification records live, shared by every process of the application.
// The answer given to "authorize", under the XDG config folder.
std::string notificationPermissionRecordPath(const ProcessEnvironment& process, const FileSystem& files);
// Which service notification shows which request, under the XDG state folder.
std::string deliveredNotificationsRecordPath(const ProcessEnvironment& process, const FileSystem& files);

// The settings the permission record holds: the user's recorded answer, or absent while the
// user was never asked (or the record says anything else).
std::optional<NotificationSettings> recordedNotificationSettings(const nlohmann::json& record);

}  // namespace tallowmere
