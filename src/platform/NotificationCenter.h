#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "common/ProgramError.h"
#include "platform/Port.h"

namespace tallowmere {

// Whether the user lets the application post notifications.
enum class AuthorizationStatus {
    notDetermined,  // never asked
    denied,
    authorized,
    provisional,  // allowed quietly, without asking first
    ephemeral,    // allowed for a limited time
    unavailable,  // the desktop has no notification service, or it cannot be reached
};

// How one kind of alert is set for the application.
enum class NotificationSetting { notSupported, disabled, enabled };

struct NotificationSettings {
    NotificationSettings() = default;
    NotificationSettings(AuthorizationStatus status, NotificationSetting alert)
        : authorizationStatus(status), alertSetting(alert) {}

    AuthorizationStatus authorizationStatus = AuthorizationStatus::notDetermined;
    NotificationSetting alertSetting = NotificationSetting::notSupported;
    // Whether a click on a posted notification reaches the application at all (a desktop whose
    // notification service offers no actions shows notifications that cannot be clicked).
    bool clicksReachApplication = true;
    // Where on this desktop the user changes these settings, as the user reads it, for example
    // "GNOME Settings → Notifications → Tallowmere". Empty when the centre cannot say.
    std::string settingsPlace;
};

// What the application asks permission for.
struct AuthorizationOptions {
    bool alert = false;
    bool sound = false;
};

// A value of a notification's user info. The program writes text only, but a response can carry
// whatever the posting process stored.
using NotificationUserInfoValue = std::variant<std::string, long long, bool>;
using NotificationUserInfo = std::map<std::string, NotificationUserInfoValue>;

struct NotificationContent {
    std::string title;
    std::string subtitle;
    std::string body;
    bool defaultSound = false;
    NotificationUserInfo userInfo;
    // Notifications with the same thread identifier are grouped together.
    std::string threadIdentifier;
};

// A request for immediate delivery. A request with the identifier of an earlier one replaces it.
struct NotificationRequest {
    std::string identifier;
    NotificationContent content;
};

// The action identifier of a response when the user clicked the notification itself.
inline constexpr const char* kDefaultActionIdentifier = "default";
// The action identifier of a response when the user dismissed the notification.
inline constexpr const char* kDismissActionIdentifier = "dismiss";

// The user's response to a delivered notification.
struct NotificationResponse {
    std::string actionIdentifier;
    NotificationRequest request;  // as far as the centre still knows it (identifier and user info)
};

// How a notification appears while the application is the active one.
struct PresentationOptions {
    bool banner = false;
    bool list = false;
    bool sound = false;
    bool badge = false;
};

// Receives what the notification centre asks of the application. The centre calls it on a thread
// of its choosing; each completion must be called exactly once, from any thread.
class NotificationCenterDelegate {
public:
    virtual ~NotificationCenterDelegate() = default;
    virtual void willPresentNotification(const NotificationRequest& request,
                                         std::function<void(PresentationOptions)> completion) = 0;
    virtual void didReceiveNotificationResponse(const NotificationResponse& response,
                                                std::function<void()> completion) = 0;
};

// The desktop's notification centre, for this application. Create and use it on the main
// thread. Completions run once each, on a thread of the centre's choosing.
class NotificationCenter : public Port {
public:
    // The centre does not own its delegate; a delegate going away first sets nullptr.
    virtual void setDelegate(NotificationCenterDelegate* delegate) = 0;
    virtual NotificationCenterDelegate* delegate() const = 0;

    // Asks the user for permission unless the answer is known already (then nobody is asked).
    // `granted` says whether posting is allowed afterwards; an error says why nobody could be asked.
    virtual void requestAuthorization(AuthorizationOptions options,
                                      std::function<void(bool granted, std::optional<ProgramError> error)> completion) = 0;
    virtual void getNotificationSettings(std::function<void(NotificationSettings)> completion) = 0;
    // Posts the request for immediate delivery; the completion receives an error when the
    // desktop did not take it.
    virtual void add(const NotificationRequest& request,
                     std::function<void(std::optional<ProgramError> error)> completion) = 0;

    virtual void removeAllPendingNotificationRequests() = 0;
    virtual void removeAllDeliveredNotifications() = 0;
};

}  // namespace tallowmere
