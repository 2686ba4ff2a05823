// The notification command mode against fakes: every row of its results, one case each.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "notifications/LocalNotifications.h"
#include "notifications/NotificationCommand.h"
#include "support/FakeMainBundle.h"
#include "support/FakeMainLoop.h"
#include "support/FakeNotificationCenter.h"
#include "support/FakeProcessEnvironment.h"
#include "support/FakeStandardStreams.h"

namespace tallowmere {
namespace {

using json = nlohmann::json;

// Runs the command mode with fakes around it and checks the exit status and the JSON on standard
// output. `run` builds a context from the fixture's members, calls the command and turns the
// exception that signals process exit into an `Outcome`; its event loop alternates between the
// centre's answers and the posted work until both are used up. Tests set the bundle, settings and
// input before `run`. The members live on between runs, so a test that runs the command repeatedly
// clears the output itself.
const std::string kIncident = "incident/0123456789abcdef01234567";

// A payload that is accepted as it stands. Callers get a fresh object, so a test can spoil one
// field without touching the others.
json payload() {
    return {{"id", "alert-7"}, {"title", "Decoy touched"}, {"subtitle", "SSH decoy"}, {"body", "Login from 10.0.0.5"},
            {"target", kIncident}, {"severity", "high"}};
}

struct Outcome {
    // Stays -1 if the command returns instead of exiting, so a check for 0 fails.
    int status = -1;
    std::string output;
    json result;
};

class NotificationCommandTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeProcessEnvironment> process = std::make_shared<FakeProcessEnvironment>();
    std::shared_ptr<FakeStandardStreams> streams = std::make_shared<FakeStandardStreams>();
    std::shared_ptr<FakeMainBundle> bundle = std::make_shared<FakeMainBundle>();
    std::shared_ptr<FakeMainLoop> loop = std::make_shared<FakeMainLoop>();
    std::shared_ptr<FakeNotificationCenter> center = std::make_shared<FakeNotificationCenter>();
    // Lets a test prove that a refusal came before any centre was made.
    int centresMade = 0;
    std::vector<std::string> openedURLs;
    // Played while the mode waits in its event loop, before the centre answers.
    std::function<void()> whileWaiting;
    // With `staysToHearClicks`, the mode posts from a process that outlives the command.
    bool staysToHearClicks = false;
    // Whether a process could be made to stay (false: the command posts and ends).
    bool aPosterCanStay = true;
    int deliveriesBegun = 0;
    // A copy of standard output for each call of `watchResponses`, so a test can see what had been
    // written by then.
    std::vector<std::string> outputWhenWatching;
    std::function<void()> whileWatching;

    Outcome run(const std::string& operation) {
        NotificationCommandContext context;
        context.process = process;
        context.streams = streams;
        context.bundle = bundle;
        // The member is read when the command asks, so a test may put a new centre in `center`
        // before `run`.
        context.makeCenter = [this] {
            ++centresMade;
            return center;
        };
        context.mainLoop = loop;
        context.runEventLoop = [this] {
            if (whileWaiting) whileWaiting();
            // A plus rather than `||` lets both sides run in every round. An answer can post work
            // and that work can ask again, so the loop ends after a round in which neither had
            // anything to do.
            while (center->answerAll() + loop->drain() > 0) {
            }
        };
        context.openURL = [this](const std::string& url) { openedURLs.push_back(url); };
        // Both hooks stay empty otherwise, and the command then has to do without them.
        if (staysToHearClicks) {
            context.beginDelivery = [this] {
                ++deliveriesBegun;
                return aPosterCanStay;
            };
            context.watchResponses = [this] {
                outputWhenWatching.push_back(streams->output);
                // Posted rather than called, so it runs after `watchResponses` has returned.
                if (whileWatching) loop->post(whileWatching);
            };
        }
        Outcome outcome;
        try {
            runNotificationCommand(operation, context);
        } catch (const ProcessExited& exited) {
            outcome.status = exited.status;
        }
        outcome.output = streams->output;
        // Parsing without exceptions turns bad text into a discarded value, which then fails the
        // object check with the text shown.
        if (!outcome.output.empty()) outcome.result = json::parse(outcome.output, nullptr, false);
        // Nothing on standard error, ever; one compact object on standard output.
        EXPECT_TRUE(streams->error.empty()) << streams->error;
        if (!outcome.output.empty()) {
            EXPECT_TRUE(outcome.result.is_object()) << outcome.output;
            // `dump()` puts in no spaces and no line end, and sorts the keys, so an extra byte or
            // another order in the output fails.
            EXPECT_EQ(outcome.output, outcome.result.dump()) << "not compact";
        }
        return outcome;
    }
};

TEST_F(NotificationCommandTest, AnotherIdentityIsRefusedBeforeTheOperationIsLookedAt) {
    const json identity = {{"platform", "darwin"},
                           {"state", "unavailable"},
                           {"detail", "Use the packaged Tallowmere app"},
                           {"error", "Application bundle identity unavailable"}};
    struct Case {
        std::optional<std::string> identifier;
        std::string operation;
    };
    // Near misses are refused too: a longer identifier, other capitals and an empty one. "bogus"
    // gets the identity error and not the one for unsupported operations, which fixes the order of
    // the two checks.
    for (const auto& c : std::vector<Case>{{std::nullopt, "status"},
                                           {std::nullopt, "bogus"},
                                           {"app.tallowmere.desktop.other", "deliver"},
                                           {"App.Tallowmere.Desktop", "authorize"},
                                           {"", "status"}}) {
        streams->output.clear();
        if (c.identifier) {
            bundle->info["CFBundleIdentifier"] = *c.identifier;
        } else {
            // The bundle is shared by the rows, so a missing identifier has to be taken out, not
            // just left unset.
            bundle->info.erase("CFBundleIdentifier");
        }
        const auto outcome = run(c.operation);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.result, identity) << c.operation;
    }
    EXPECT_EQ(centresMade, 0);
    EXPECT_EQ(streams->lastReadLimit, 0u) << "standard input must not be read";
}

TEST_F(NotificationCommandTest, UnsupportedOperationsAreAnswered) {
    // Operations match to the letter: capitals, a trailing space or leading dashes make a
    // different word.
    for (const std::string operation : {"Status", "", "authorize ", "--deliver", "notify"}) {
        streams->output.clear();
        const auto outcome = run(operation);
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.result,
                  (json{{"platform", "darwin"}, {"state", "unavailable"}, {"error", "Unsupported notification operation"}}))
            << operation;
    }
    EXPECT_EQ(center->settingsRequests + center->authorizationRequests, 0);
}

TEST_F(NotificationCommandTest, RefusedPayloadsNeverReachTheCentre) {
    // With permission in place, the payload check alone can stop the delivery.
    center->settings = {AuthorizationStatus::authorized, NotificationSetting::enabled};
    auto tooLong = payload();
    tooLong["title"] = std::string(101, 't');
    auto badTarget = payload();
    badTarget["target"] = "incident/0123";
    const std::string valid = payload().dump();
    // The padded input is still good JSON, since spaces may follow a value, so its size of 16385
    // bytes is the sole ground for refusal. The last row wraps a valid object in an array, which
    // is good JSON of the wrong kind.
    for (const std::string& input : {std::string(), std::string("{}"), tooLong.dump(), badTarget.dump(),
                                    valid + std::string(16385 - valid.size(), ' '), std::string("\xFF\xFE"),
                                    std::string("[") + valid + "]"}) {
        streams->output.clear();
        streams->input = input;
        const auto outcome = run("deliver");
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.result,
                  (json{{"platform", "darwin"}, {"state", "unavailable"}, {"error", "Invalid notification payload"}}))
            << input.substr(0, 60);
        // An input that fills this limit is refused, so 16384 bytes is the most that can pass, and
        // the command learns of an overlong input without reading all of it.
        EXPECT_EQ(streams->lastReadLimit, 16385u);
    }
    // The payload is judged before the settings are read.
    EXPECT_EQ(center->settingsRequests, 0);
    EXPECT_TRUE(center->added.empty());
}

TEST_F(NotificationCommandTest, StatusReportsTheSettingsWithoutAsking) {
    struct Case {
        NotificationSettings settings;
        std::string state;
    };
    for (const auto& c : std::vector<Case>{{{AuthorizationStatus::authorized, NotificationSetting::enabled}, "ready"},
                                           {{AuthorizationStatus::notDetermined, NotificationSetting::notSupported}, "permission-required"},
                                           {{AuthorizationStatus::denied, NotificationSetting::notSupported}, "denied"},
                                           {{AuthorizationStatus::unavailable, NotificationSetting::notSupported}, "unavailable"}}) {
        streams->output.clear();
        center->settings = c.settings;
        // A user who would agree makes a stray prompt visible: the undecided row would turn to
        // ready.
        center->userAllows = true;
        const auto outcome = run("status");
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.result["state"], c.state);
        EXPECT_FALSE(outcome.result.contains("error"));
    }
    EXPECT_EQ(center->promptsShown, 0);
    EXPECT_EQ(center->authorizationRequests, 0);
}

TEST_F(NotificationCommandTest, AuthorizeAsksOnlyWhenUndecidedAndReportsTheOutcome) {
    struct Case {
        const char* name;
        AuthorizationStatus before;
        // Empty when there is nobody to answer; the state then stays undecided and no prompt is
        // counted.
        std::optional<bool> userAllows;
        int prompts;
        std::string state;
    };
    // Where the matter is already settled, `userAllows` says the opposite of it, so a prompt would
    // show in the state as well as in the count.
    const std::vector<Case> cases = {
        {"user allows", AuthorizationStatus::notDetermined, true, 1, "ready"},
        {"user refuses", AuthorizationStatus::notDetermined, false, 1, "denied"},
        {"nobody to ask", AuthorizationStatus::notDetermined, std::nullopt, 0, "permission-required"},
        {"already denied", AuthorizationStatus::denied, true, 0, "denied"},
        {"already allowed", AuthorizationStatus::authorized, false, 0, "ready"},
        {"no service", AuthorizationStatus::unavailable, true, 0, "unavailable"},
    };
    for (const auto& c : cases) {
        // A new centre puts the counts back to 0 for the row.
        center = std::make_shared<FakeNotificationCenter>();
        center->settings = {c.before, NotificationSetting::enabled};
        center->userAllows = c.userAllows;
        streams->output.clear();
        const auto outcome = run("authorize");
        EXPECT_EQ(outcome.status, 0) << c.name;
        EXPECT_EQ(outcome.result["state"], c.state) << c.name;
        EXPECT_FALSE(outcome.result.contains("error")) << c.name;
        EXPECT_EQ(center->promptsShown, c.prompts) << c.name;
        // Set in all rows, also those without a prompt: the command makes its request regardless
        // and leaves it to the centre whether to ask.
        ASSERT_TRUE(center->lastAuthorizationOptions) << c.name;
        EXPECT_TRUE(center->lastAuthorizationOptions->alert && center->lastAuthorizationOptions->sound) << c.name;
    }
}

TEST_F(NotificationCommandTest, DeliverPostsOnlyWhenReady) {
    struct Case {
        NotificationSettings settings;
        std::string state;
        bool posted;
    };
    // The authorization status alone decides here: provisional is ready even with the setting
    // disabled, and ephemeral is unavailable even with it enabled.
    const std::vector<Case> cases = {
        {{AuthorizationStatus::notDetermined, NotificationSetting::notSupported}, "permission-required", false},
        {{AuthorizationStatus::denied, NotificationSetting::notSupported}, "denied", false},
        {{AuthorizationStatus::unavailable, NotificationSetting::notSupported}, "unavailable", false},
        {{AuthorizationStatus::ephemeral, NotificationSetting::enabled}, "unavailable", false},
        {{AuthorizationStatus::provisional, NotificationSetting::disabled}, "ready", true},
        {{AuthorizationStatus::authorized, NotificationSetting::enabled}, "ready", true},
    };
    for (const auto& c : cases) {
        center = std::make_shared<FakeNotificationCenter>();
        center->settings = c.settings;
        center->userAllows = true;
        streams->output.clear();
        streams->input = payload().dump();
        const auto outcome = run("deliver");
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(outcome.result["state"], c.state);
        if (c.posted) {
            EXPECT_EQ(outcome.result, LocalNotifications::state(c.settings)) << "a delivery answers with the report";
        } else {
            // A refusal is the ordinary report with its detail repeated as the error, so the
            // expectation is derived from `state` and does not copy its wording.
            auto expected = LocalNotifications::state(c.settings);
            expected["error"] = expected["detail"];
            EXPECT_EQ(outcome.result, expected);
        }
        EXPECT_EQ(center->added.size(), c.posted ? 1u : 0u) << c.state;
        EXPECT_EQ(center->promptsShown, 0) << "delivery never asks for permission";
    }
}

TEST_F(NotificationCommandTest, TheRequestCarriesThePayload) {
    center->settings = {AuthorizationStatus::authorized, NotificationSetting::enabled};
    streams->input = payload().dump();
    run("deliver");
    ASSERT_EQ(center->added.size(), 1u);
    const auto& request = center->added.front();
    EXPECT_EQ(request.identifier, "alert-7");
    EXPECT_EQ(request.content.title, "Decoy touched");
    EXPECT_EQ(request.content.subtitle, "SSH decoy");
    EXPECT_EQ(request.content.body, "Login from 10.0.0.5");
    EXPECT_TRUE(request.content.defaultSound);
    // The target is the sole entry, so the severity does not travel in the user info.
    EXPECT_EQ(request.content.userInfo, (NotificationUserInfo{{"target", kIncident}}));
    // The target is also the thread identifier, so alerts about one incident share a thread.
    EXPECT_EQ(request.content.threadIdentifier, kIncident);
    // The mode is the delegate while it posts, so it is shown as a banner with sound.
    ASSERT_EQ(center->presentations.size(), 1u);
    EXPECT_TRUE(center->presentations.front().banner && center->presentations.front().sound);
}

TEST_F(NotificationCommandTest, ARefusedRequestIsReportedWithTheReadyState) {
    center->settings = {AuthorizationStatus::authorized, NotificationSetting::disabled};
    // The service's own text must not reach the output: the report keeps its ready state and gains
    // a fixed error.
    center->addError = ProgramError{"Fake", 4, "The service refused it"};
    streams->input = payload().dump();
    const auto outcome = run("deliver");
    auto expected = LocalNotifications::state(center->settings);
    expected["error"] = "The system could not accept the notification";
    EXPECT_EQ(outcome.result, expected);
}

TEST_F(NotificationCommandTest, AClickWhileWaitingIsHandedToTheWindowedApplication) {
    center->settings = {AuthorizationStatus::notDetermined, NotificationSetting::notSupported};
    center->userAllows = true;
    // Runs before `answerAll`, so the click comes while the permission request is still open.
    whileWaiting = [this] {
        NotificationResponse response;
        response.actionIdentifier = kDefaultActionIdentifier;
        response.request.content.userInfo["target"] = kIncident;
        center->respond(response);
        // A malformed target is dropped in silence, which is why one URL is expected for two
        // clicks.
        response.request.content.userInfo["target"] = "incident/x";
        center->respond(response);
        // Opens the URL now, before the centre's answer lets the command finish.
        loop->drain();
    };
    run("authorize");
    EXPECT_EQ(openedURLs, std::vector<std::string>{"tallowmere://" + kIncident});
}

TEST_F(NotificationCommandTest, AnEventLoopThatEndsWithoutAnAnswerStillExitsWithZero) {
    NotificationCommandContext context;
    context.process = process;
    context.streams = streams;
    context.bundle = bundle;
    context.makeCenter = [this] { return center; };
    context.mainLoop = loop;
    // Returns at once without passing on an answer, which `run` could not do; hence the context
    // built by hand.
    context.runEventLoop = [] {};
    try {
        runNotificationCommand("status", context);
        FAIL() << "returned";
    } catch (const ProcessExited& exited) {
        EXPECT_EQ(exited.status, 0);
    }
    EXPECT_EQ(streams->output, "");
    // The centre still holds the completion it never called; that must not keep the mode's
    // state (and through it the centre) alive.
    EXPECT_EQ(center->pendingAnswers(), 1u);
    // The one pointer left is the fixture's. `makeCenter` captures `this` and copies the pointer
    // when called, so the context does not add to the count.
    EXPECT_EQ(center.use_count(), 1);
}

TEST_F(NotificationCommandTest, APosterThatStaysToHearTheClickAnswersFirst) {
    staysToHearClicks = true;
    center->settings = {AuthorizationStatus::authorized, NotificationSetting::enabled};
    // The click comes after the command has answered and begun to listen, and its target must
    // still reach `openURL`.
    whileWatching = [this] {
        NotificationResponse response;
        response.actionIdentifier = kReviewActionIdentifier;
        response.request.content.userInfo["target"] = "decoys";
        center->respond(response);
    };
    streams->input = payload().dump();
    const auto outcome = run("deliver");
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.result, LocalNotifications::state(center->settings));
    // The one result was out before the process went on listening, and nothing came after it.
    EXPECT_EQ(outputWhenWatching, std::vector<std::string>{outcome.output});
    EXPECT_EQ(deliveriesBegun, 1);
    EXPECT_EQ(openedURLs, std::vector<std::string>{"tallowmere://decoys"});

    // Nothing posted: the command's process answers and ends as it always did.
    struct Case {
        std::string operation;
        std::string input;
        AuthorizationStatus status;
        int begun;
    };
    // A denied delivery counts 1: the poster is prepared once the payload is accepted, even if
    // nothing is posted in the end. An invalid payload ends before that, and the other operations
    // prepare none. No row goes on to listen.
    for (const auto& c : std::vector<Case>{{"deliver", payload().dump(), AuthorizationStatus::denied, 1},
                                           {"deliver", "{}", AuthorizationStatus::authorized, 0},
                                           {"status", "", AuthorizationStatus::authorized, 0},
                                           {"authorize", "", AuthorizationStatus::authorized, 0}}) {
        deliveriesBegun = 0;
        outputWhenWatching.clear();
        streams->output.clear();
        streams->input = c.input;
        center->settings = {c.status, NotificationSetting::enabled};
        const auto other = run(c.operation);
        EXPECT_EQ(other.status, 0) << c.operation;
        EXPECT_FALSE(other.output.empty()) << c.operation;
        EXPECT_EQ(deliveriesBegun, c.begun) << c.operation << " " << c.input;
        EXPECT_TRUE(outputWhenWatching.empty()) << c.operation;
    }
}

TEST_F(NotificationCommandTest, WithoutAPosterThatStaysNoClickIsPromisedAndTheCommandEnds) {
    staysToHearClicks = true;
    // `beginDelivery` then returns false, so the command has to post from its own process.
    aPosterCanStay = false;
    center->settings = {AuthorizationStatus::authorized, NotificationSetting::enabled};
    streams->input = payload().dump();
    const auto outcome = run("deliver");
    EXPECT_EQ(outcome.status, 0);
    auto expected = LocalNotifications::state(center->settings);
    // No process will be there to hear a click, so the report has to take back that promise while
    // the state stays ready.
    expected["clickSupported"] = false;
    EXPECT_EQ(outcome.result, expected);
    EXPECT_EQ(center->added.size(), 1u) << "the notification is still posted";
    EXPECT_TRUE(outputWhenWatching.empty()) << "the command's own process must not stay to listen";
}

}  // namespace
}  // namespace tallowmere
