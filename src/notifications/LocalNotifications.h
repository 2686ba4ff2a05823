#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"

namespace tallowmere {

// The application's delegate of the notification centre: how notifications appear while the
// application is in front, and a click turned into a checked dashboard target on the main
// thread. Also the permission report of the application's notification settings.
//
// Create, install and destroy it on the main thread. The owner keeps it for as long as clicks
// should be handled; on destruction it stops being the centre's delegate.
class LocalNotifications : public NotificationCenterDelegate {
public:
    LocalNotifications(std::shared_ptr<NotificationCenter> center, std::shared_ptr<MainLoop> mainLoop);
    ~LocalNotifications() override;
    LocalNotifications(const LocalNotifications&) = delete;
    LocalNotifications& operator=(const LocalNotifications&) = delete;

    // Called with a valid dashboard target when the user clicks one of the application's
    // notifications. Set by the owner once, before `install`; always run on the main thread.
    std::function<void(const std::string& target)> openTarget;

    // Makes this object the centre's delegate.
    void install();

    // Withdraws every notification of the application: those waiting to be shown and those
    // already shown. Nothing happens without a notification centre.
    void removeAllNotifications();

    // The permission report for the settings: "platform", "state", "clickSupported", "detail",
    // and "canAuthorize" while permission was never asked.
    static nlohmann::json state(const NotificationSettings& settings);

    void willPresentNotification(const NotificationRequest& request,
                                 std::function<void(PresentationOptions)> completion) override;
    void didReceiveNotificationResponse(const NotificationResponse& response,
                                        std::function<void()> completion) override;

private:
    std::shared_ptr<NotificationCenter> center_;
    std::shared_ptr<MainLoop> mainLoop_;
    // Blocks queued on the main loop hold this weakly, so a click arriving as the object goes
    // away still completes, without touching it.
    std::shared_ptr<LocalNotifications*> self_;
};

// The user-info key under which a notification carries its dashboard target.
inline constexpr const char* kNotificationTargetKey = "target";
// The action identifier of the notification's "Review" button.
inline constexpr const char* kReviewActionIdentifier = "review";

}  // namespace tallowmere
