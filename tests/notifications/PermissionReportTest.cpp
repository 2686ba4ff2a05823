// The permission report for each authorization status and alert setting.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "notifications/LocalNotifications.h"

namespace tallowmere {
namespace {

using json = nlohmann::json;

// Reports are compared as whole objects, so an additional key fails a case just as a wrong value
// does. The missing "canAuthorize" here therefore means that the key must be absent, not false.
const json kReadyWithAlerts = {{"platform", "darwin"},
                               {"state", "ready"},
                               {"clickSupported", true},
                               {"detail", "Alerts appear on this computer, including while Tallowmere is closed"}};
// The state is still "ready", because notifications are allowed; the detail alone tells the user
// that banners are off.
const json kReadyWithoutBanners = {
    {"platform", "darwin"},
    {"state", "ready"},
    {"clickSupported", true},
    {"detail", "Allowed in Notification Center; enable banners in the system notification settings"}};
// The one expected report with "canAuthorize", as this is the state in which the user can still be
// asked.
const json kPermissionRequired = {{"platform", "darwin"},
                                  {"state", "permission-required"},
                                  {"clickSupported", false},
                                  {"canAuthorize", true},
                                  {"detail", "Allow Tallowmere to send notifications on this computer"}};
const json kDenied = {
    {"platform", "darwin"},
    {"state", "denied"},
    {"clickSupported", false},
    {"detail", "Notifications are blocked in the system notification settings"}};
const json kUnavailable = {{"platform", "darwin"},
                           {"state", "unavailable"},
                           {"clickSupported", false},
                           {"detail", "Notification permission is unavailable"}};

struct ReportCase {
    AuthorizationStatus status;
    NotificationSetting alert;
    json expected;
};

TEST(PermissionReport, MapsEverySettingToItsReport) {
    using S = AuthorizationStatus;
    using A = NotificationSetting;
    // A disabled and an unsupported alert setting lead to the same report. The cast value 99
    // matches no named status and must end as "unavailable" rather than as some permissive state.
    const std::vector<ReportCase> cases = {
        {S::authorized, A::enabled, kReadyWithAlerts},
        {S::provisional, A::enabled, kReadyWithAlerts},
        {S::authorized, A::disabled, kReadyWithoutBanners},
        {S::authorized, A::notSupported, kReadyWithoutBanners},
        {S::provisional, A::disabled, kReadyWithoutBanners},
        // The alert setting is not read for the other statuses.
        {S::notDetermined, A::enabled, kPermissionRequired},
        {S::notDetermined, A::notSupported, kPermissionRequired},
        {S::denied, A::enabled, kDenied},
        {S::denied, A::disabled, kDenied},
        {S::ephemeral, A::enabled, kUnavailable},
        {S::unavailable, A::notSupported, kUnavailable},
        {static_cast<S>(99), A::enabled, kUnavailable},
    };
    for (const auto& c : cases) {
        // Just the status and the alert are given. The other settings keep their defaults, which
        // yield the general phrase "the system notification settings" and let clicks count as
        // supported.
        const auto report = LocalNotifications::state(NotificationSettings{c.status, c.alert});
        // The casts print both values as numbers, which also works for a status without a name.
        EXPECT_EQ(report, c.expected) << "status " << static_cast<int>(c.status) << ", alert " << static_cast<int>(c.alert);
    }
}

// The texts name the place where this desktop lets the user change the setting, and a click is
// supported only where one can arrive.
TEST(PermissionReport, NamesTheDesktopsPlaceAndTellsWhetherClicksArrive) {
    // The escaped bytes are the UTF-8 form of a right arrow. The blank after each one also ends
    // the hex escape, which would otherwise swallow any hex digits that follow.
    const std::string place = "GNOME Settings \xE2\x86\x92 Notifications \xE2\x86\x92 Tallowmere";
    NotificationSettings settings{AuthorizationStatus::denied, NotificationSetting::notSupported};
    settings.settingsPlace = place;
    EXPECT_EQ(LocalNotifications::state(settings)["detail"], "Notifications are blocked in " + place);
    // The same object is reused, so the place set above must now appear in the text for missing
    // banners as well.
    settings.authorizationStatus = AuthorizationStatus::authorized;
    // Disabled is needed here: the detail for enabled alerts names no place.
    settings.alertSetting = NotificationSetting::disabled;
    // Independent of the permission: the state below stays "ready" while "clickSupported" turns
    // false.
    settings.clicksReachApplication = false;
    const auto report = LocalNotifications::state(settings);
    EXPECT_EQ(report["detail"], "Allowed in Notification Center; enable banners in " + place);
    EXPECT_EQ(report["state"], "ready");
    EXPECT_EQ(report["clickSupported"], false);
}

TEST(PermissionReport, OnlyPermissionRequiredOffersAuthorization) {
    // Walks through raw numbers instead of names, so the rule is checked for whatever status each
    // number stands for.
    for (int status = 0; status <= 6; ++status) {
        const auto report =
            LocalNotifications::state(NotificationSettings{static_cast<AuthorizationStatus>(status), NotificationSetting::enabled});
        // Comparing the two conditions catches both directions: a missing offer where permission
        // is required, and an offer in any other state.
        EXPECT_EQ(report.contains("canAuthorize"), report["state"] == "permission-required") << report.dump();
    }
}

}  // namespace
}  // namespace tallowmere
