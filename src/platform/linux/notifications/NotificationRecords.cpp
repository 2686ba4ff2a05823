#include "platform/linux/notifications/NotificationRecords.h"

#include "common/Paths.h"
#include "platform/linux/notifications/PlasmaNotificationSettings.h"

namespace tallowmere {

namespace {

std::string xdgFolder(const ProcessEnvironment& process, const FileSystem& files, const char* variable,
                      const char* fallbackInHome) {
    const auto value = process.variable(variable);
    // Relative values are invalid by the base-directory rules and are ignored.
    if (value && !value->empty() && value->front() == '/') return *value;
    return joinPath(files.homeDirectory(), fallbackInHome);
}

}  // namespace

std::string notificationPermissionRecordPath(const ProcessEnvironment& process, const FileSystem& files) {
    return joinPath(xdgFolder(process, files, "XDG_CONFIG_HOME", ".config"), "tallowmere/notification-permission.json");
}

std::string deliveredNotificationsRecordPath(const ProcessEnvironment& process, const FileSystem& files) {
    return joinPath(xdgFolder(process, files, "XDG_STATE_HOME", ".local/state"), "tallowmere/notifications.json");
}

std::optional<NotificationSettings> recordedNotificationSettings(const nlohmann::json& record) {
    const auto authorization = record.find("authorization");
    if (authorization == record.end()) return std::nullopt;
    NotificationSettings settings;
    settings.settingsPlace = kOwnNotificationSettingsPlace;
    if (*authorization == "authorized") {
        settings.authorizationStatus = AuthorizationStatus::authorized;
        settings.alertSetting = NotificationSetting::enabled;
        return settings;
    }
    if (*authorization == "denied") {
        settings.authorizationStatus = AuthorizationStatus::denied;
        return settings;
    }
    return std::nullopt;
}

}  // namespace tallowmere
