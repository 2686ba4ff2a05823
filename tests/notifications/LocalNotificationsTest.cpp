// The notification centre's delegate: presentation in front, and clicks turned into targets.
#include <gtest/gtest.h>

#include <thread>

#include "notifications/LocalNotifications.h"
#include "support/FakeMainLoop.h"
#include "support/FakeNotificationCenter.h"

namespace tallowmere {
namespace {

// Checks how LocalNotifications answers the notification centre, with fakes in place of the centre
// and the main loop. A click enters through `center->respond`, which returns a shared count of
// completions; nothing is opened until the test calls `loop->drain()`, which runs the handler and
// fills `opened` and `openedOn`. `SetUp` sets the handler before it installs the delegate, so a
// test can send a click at once, but it must drain before it looks at results.
class LocalNotificationsTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeNotificationCenter> center = std::make_shared<FakeNotificationCenter>();
    std::shared_ptr<FakeMainLoop> loop = std::make_shared<FakeMainLoop>();
    std::unique_ptr<LocalNotifications> notifications = std::make_unique<LocalNotifications>(center, loop);
    std::vector<std::string> opened;
    std::vector<std::thread::id> openedOn;

    void SetUp() override {
        notifications->openTarget = [this](const std::string& target) {
            opened.push_back(target);
            // The thread is kept so that a test can tell the main loop's thread from the one that
            // brought the click.
            openedOn.push_back(std::this_thread::get_id());
        };
        notifications->install();
    }

    static NotificationResponse response(std::string action, NotificationUserInfo userInfo) {
        NotificationResponse r;
        r.actionIdentifier = std::move(action);
        r.request.identifier = "alert-1";
        r.request.content.userInfo = std::move(userInfo);
        return r;
    }
};

TEST_F(LocalNotificationsTest, InstallMakesItTheDelegateUntilItGoes) {
    EXPECT_EQ(center->delegate(), notifications.get());
    // The centre is compared by raw address, so a pointer kept after this reset would refer to a
    // destroyed object.
    notifications.reset();
    EXPECT_EQ(center->delegate(), nullptr);
}

TEST_F(LocalNotificationsTest, PresentsAsBannerInTheListWithSoundAndNoBadge) {
    std::optional<PresentationOptions> options;
    notifications->willPresentNotification(NotificationRequest{}, [&](PresentationOptions o) { options = o; });
    // Nothing drains the loop here, so the options must have arrived before the call returned.
    ASSERT_TRUE(options);
    EXPECT_TRUE(options->banner);
    EXPECT_TRUE(options->list);
    EXPECT_TRUE(options->sound);
    EXPECT_FALSE(options->badge);
}

struct ClickCase {
    const char* name;
    std::string action;
    NotificationUserInfo userInfo;
    std::optional<std::string> opens;
};

TEST_F(LocalNotificationsTest, ClickRulesCompleteExactlyOnceOnEveryPath) {
    const std::string incident = "incident/0123456789abcdef01234567";
    const std::vector<ClickCase> cases = {
        {"default action", kDefaultActionIdentifier, {{"target", "decoys"}}, "decoys"},
        {"review action", "review", {{"target", incident}}, incident},
        {"dismiss action", kDismissActionIdentifier, {{"target", "decoys"}}, std::nullopt},
        {"another action", "Review", {{"target", "decoys"}}, std::nullopt},
        {"empty action", "", {{"target", "decoys"}}, std::nullopt},
        {"no target", kDefaultActionIdentifier, {{"other", "decoys"}}, std::nullopt},
        {"number target", kDefaultActionIdentifier, {{"target", 7LL}}, std::nullopt},
        {"boolean target", kDefaultActionIdentifier, {{"target", true}}, std::nullopt},
        {"invalid target", kDefaultActionIdentifier, {{"target", "Decoys"}}, std::nullopt},
        {"target with slash", kDefaultActionIdentifier, {{"target", "notifications/"}}, std::nullopt},
    };
    for (const auto& c : cases) {
        // One fixture serves the whole table, so targets from the previous row must go.
        opened.clear();
        const auto completions = center->respond(response(c.action, c.userInfo));
        loop->drain();
        // A count catches both a completion that is missing and one that comes twice, and refused
        // clicks need theirs too.
        EXPECT_EQ(*completions, 1) << c.name;
        EXPECT_EQ(opened, c.opens ? std::vector<std::string>{*c.opens} : std::vector<std::string>{}) << c.name;
    }
}

TEST_F(LocalNotificationsTest, TheTargetIsOpenedOnTheMainLoopBeforeTheCompletion) {
    std::shared_ptr<int> completions;
    // The centre calls from a thread of its own.
    std::thread([&] { completions = center->respond(response(kDefaultActionIdentifier, {{"target", "decoys"}})); }).join();
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(*completions, 0);

    // No real count is negative, so -1 shows that the handler never ran.
    int completionsWhenOpened = -1;
    // The click is already queued when the handler is replaced, so this also pins that
    // `openTarget` is looked up when the queued work runs.
    notifications->openTarget = [&](const std::string& target) {
        opened.push_back(target);
        openedOn.push_back(std::this_thread::get_id());
        completionsWhenOpened = *completions;
    };
    // One piece of work does both steps: the count is still 0 inside the handler and 1 once the
    // drain is over.
    EXPECT_EQ(loop->drain(), 1);
    EXPECT_EQ(opened, std::vector<std::string>{"decoys"});
    EXPECT_EQ(openedOn.front(), std::this_thread::get_id());
    EXPECT_EQ(completionsWhenOpened, 0);
    EXPECT_EQ(*completions, 1);
}

TEST_F(LocalNotificationsTest, AValidClickWithoutHandlerStillCompletes) {
    // An empty `std::function` throws when called, so the delegate has to test it and go on to the
    // completion.
    notifications->openTarget = nullptr;
    const auto completions = center->respond(response(kDefaultActionIdentifier, {{"target", "notifications"}}));
    loop->drain();
    EXPECT_EQ(*completions, 1);
}

TEST_F(LocalNotificationsTest, AClickQueuedWhileTheObjectGoesStillCompletesWithoutIt) {
    const auto completions = center->respond(response(kDefaultActionIdentifier, {{"target", "notifications"}}));
    // The click is queued but has not run: the queued work has to notice that the object is gone,
    // skip the opening and still call the completion.
    notifications.reset();
    loop->drain();
    EXPECT_EQ(*completions, 1);
    EXPECT_TRUE(opened.empty());
}

}  // namespace
}  // namespace tallowmere
