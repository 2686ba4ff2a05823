#include "notifications/LocalNotifications.h"

#include "notifications/NotificationTarget.h"

namespace tallowmere {

LocalNotifications::LocalNotifications(std::shared_ptr<NotificationCenter> center, std::shared_ptr<MainLoop> mainLoop)
    : center_(std::move(center)), mainLoop_(std::move(mainLoop)), self_(std::make_shared<LocalNotifications*>(this)) {}

LocalNotifications::~LocalNotifications() {
    if (center_ && center_->delegate() == this) center_->setDelegate(nullptr);
}

void LocalNotifications::install() {
    center_->setDelegate(this);
}

void LocalNotifications::removeAllNotifications() {
    if (!center_) return;
    center_->removeAllPendingNotificationRequests();
    center_->removeAllDeliveredNotifications();
}

nlohmann::json LocalNotifications::state(const NotificationSettings& settings) {
    // The texts name the place where the user changes the setting on this desktop.
    const std::string place =
        settings.settingsPlace.empty() ? std::string("the system notification settings") : settings.settingsPlace;
    nlohmann::json report = nlohmann::json::object();
    report["platform"] = "darwin";
    switch (settings.authorizationStatus) {
    case AuthorizationStatus::authorized:
    case AuthorizationStatus::provisional:
        report["state"] = "ready";
        report["clickSupported"] = settings.clicksReachApplication;
        report["detail"] = settings.alertSetting == NotificationSetting::enabled
                               ? "Alerts appear on this computer, including while Tallowmere is closed"
                               : "Allowed in Notification Center; enable banners in " + place;
        break;
    case AuthorizationStatus::notDetermined:
        report["state"] = "permission-required";
        report["clickSupported"] = false;
        report["canAuthorize"] = true;
        report["detail"] = "Allow Tallowmere to send notifications on this computer";
        break;
    case AuthorizationStatus::denied:
        report["state"] = "denied";
        report["clickSupported"] = false;
        report["detail"] = "Notifications are blocked in " + place;
        break;
    default:
        report["state"] = "unavailable";
        report["clickSupported"] = false;
        report["detail"] = "Notification permission is unavailable";
        break;
    }
    return report;
}

void LocalNotifications::willPresentNotification(const NotificationRequest&,
                                                 std::function<void(PresentationOptions)> completion) {
    // Shown as a banner with its sound and kept in the list even while the application is in front.
    completion(PresentationOptions{.banner = true, .list = true, .sound = true, .badge = false});
}

void LocalNotifications::didReceiveNotificationResponse(const NotificationResponse& response,
                                                        std::function<void()> completion) {
    const auto& action = response.actionIdentifier;
    if (action != kDefaultActionIdentifier && action != kReviewActionIdentifier) {
        completion();
        return;
    }
    const auto& userInfo = response.request.content.userInfo;
    const auto found = userInfo.find(kNotificationTargetKey);
    const std::string* target = found == userInfo.end() ? nullptr : std::get_if<std::string>(&found->second);
    if (!target || !validNotificationTarget(*target)) {
        completion();
        return;
    }
    // The handler touches the window and web view, which live on the main thread.
    mainLoop_->post([weakSelf = std::weak_ptr<LocalNotifications*>(self_), target = *target,
                     completion = std::move(completion)] {
        if (const auto self = weakSelf.lock(); self && (*self)->openTarget) (*self)->openTarget(target);
        completion();
    });
}

}  // namespace tallowmere
