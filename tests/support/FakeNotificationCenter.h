#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/NotificationCenter.h"

namespace tallowmere {

// A notification centre that answers only when the test says so, as a real one answers later
// from a thread of its own. It keeps what was asked of it and plays the user's part: the answer to
// the permission prompt, and clicks on delivered notifications.
class FakeNotificationCenter final : public NotificationCenter {
public:
    // What the settings are; "authorize" changes them as the user answers.
    NotificationSettings settings{AuthorizationStatus::notDetermined, NotificationSetting::notSupported};
    // The user's answer to the prompt; absent: no prompt can be shown (no display).
    std::optional<bool> userAllows;
    // When set, the centre refuses requests with this error.
    std::optional<ProgramError> addError;

    int promptsShown = 0;
    int settingsRequests = 0;
    int authorizationRequests = 0;
    int removeAllPendingCalls = 0;
    int removeAllDeliveredCalls = 0;
    std::vector<NotificationRequest> added;
    // How the delegate wanted each added request presented, in the same order.
    std::vector<PresentationOptions> presentations;

    void setDelegate(NotificationCenterDelegate* delegate) override { delegate_ = delegate; }
    NotificationCenterDelegate* delegate() const override { return delegate_; }

    void requestAuthorization(AuthorizationOptions options,
                              std::function<void(bool, std::optional<ProgramError>)> completion) override {
        ++authorizationRequests;
        lastAuthorizationOptions = options;
        later([this, completion = std::move(completion)] {
            if (settings.authorizationStatus != AuthorizationStatus::notDetermined) {
                completion(allowed(), std::nullopt);
                return;
            }
            if (!userAllows) {
                completion(false, ProgramError{"Fake", 2, "There is no display to ask the user on"});
                return;
            }
            ++promptsShown;
            settings = *userAllows ? NotificationSettings{AuthorizationStatus::authorized, NotificationSetting::enabled}
                                   : NotificationSettings{AuthorizationStatus::denied, NotificationSetting::notSupported};
            completion(*userAllows, std::nullopt);
        });
    }

    void getNotificationSettings(std::function<void(NotificationSettings)> completion) override {
        ++settingsRequests;
        later([this, completion = std::move(completion)] { completion(settings); });
    }

    void add(const NotificationRequest& request, std::function<void(std::optional<ProgramError>)> completion) override {
        later([this, request, completion = std::move(completion)] {
            PresentationOptions options;
            if (delegate_ != nullptr) delegate_->willPresentNotification(request, [&](PresentationOptions o) { options = o; });
            if (addError) {
                completion(addError);
                return;
            }
            added.push_back(request);
            presentations.push_back(options);
            completion(std::nullopt);
        });
    }

    void removeAllPendingNotificationRequests() override { ++removeAllPendingCalls; }
    void removeAllDeliveredNotifications() override { ++removeAllDeliveredCalls; }

    // Runs the held answers in order, including answers queued meanwhile; returns how many ran.
    int answerAll() {
        int answered = 0;
        while (!pending_.empty()) {
            auto next = std::move(pending_.front());
            pending_.pop_front();
            next();
            ++answered;
        }
        return answered;
    }
    std::size_t pendingAnswers() const { return pending_.size(); }

    // The user acts on a delivered notification. The answer counts the delegate's completions,
    // which may come later (from the main loop).
    std::shared_ptr<int> respond(const NotificationResponse& response) {
        auto completions = std::make_shared<int>(0);
        if (delegate_ != nullptr) delegate_->didReceiveNotificationResponse(response, [completions] { ++*completions; });
        return completions;
    }

    std::optional<AuthorizationOptions> lastAuthorizationOptions;

private:
    bool allowed() const {
        return settings.authorizationStatus == AuthorizationStatus::authorized ||
               settings.authorizationStatus == AuthorizationStatus::provisional;
    }
    void later(std::function<void()> work) { pending_.push_back(std::move(work)); }

    NotificationCenterDelegate* delegate_ = nullptr;
    std::deque<std::function<void()>> pending_;
};

}  // namespace tallowmere
