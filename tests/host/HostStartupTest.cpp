#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include <filesystem>

#include "host/HostTexts.h"
#include "HostHarness.h"

namespace tallowmere {
namespace {

using testing::HostHarness;
using testing::kInstance;
using testing::kToken;

TEST(HostStartupTest, BuildsTheWindowAndRecoveryView) {
    HostHarness h;
    h.platform.bundle->resources["Tallowmere.svg"] = "/icons/Tallowmere.svg";
    const auto host = h.start();
    ASSERT_EQ(h.windows->windows.size(), 1u);
    const WindowShape& shape = h.window().shape;
    EXPECT_EQ(shape.title, "Tallowmere");
    EXPECT_EQ(shape.width, 1280);
    EXPECT_EQ(shape.height, 850);
    EXPECT_EQ(shape.minimumWidth, 760);
    EXPECT_EQ(shape.minimumHeight, 600);
    EXPECT_EQ(shape.frameAutosaveName, "TallowmereMainWindow");
    EXPECT_EQ(h.window().centerCalls, 1);
    EXPECT_EQ(h.window().presentCalls, 1);
    EXPECT_TRUE(h.showsRecoveryView());
    EXPECT_EQ(h.recoveryView().label->history.front(), "Opening Tallowmere\u2026");
    EXPECT_EQ(h.windows->activations, 1);
    EXPECT_EQ(h.windows->applicationIcon, "/icons/Tallowmere.svg");
    EXPECT_EQ(h.webView().delegate.lock(), host);
    EXPECT_EQ(host->connection().statusLabel(), h.recoveryView().label);
    EXPECT_TRUE(host->applicationShouldTerminateAfterLastWindowClosed());
}

TEST(HostStartupTest, SecondStartChangesNothing) {
    HostHarness h;
    const auto host = h.start();
    const auto runs = h.platform.children->runs.size();
    host->startInterface();
    EXPECT_EQ(h.windows->windows.size(), 1u);
    EXPECT_EQ(h.platform.children->runs.size(), runs);
}

TEST(HostStartupTest, NotificationClickReachesTheHost) {
    HostHarness h;
    const auto host = h.start();
    ASSERT_TRUE(host->notifications()->openTarget);
    host->notifications()->openTarget("decoys");
    EXPECT_EQ(host->connection().pendingTarget(), "decoys");
    host->openNotificationTarget("Decoys");
    EXPECT_EQ(host->connection().pendingTarget(), "decoys");
}

TEST(HostStartupTest, BeforeStartNothingIsShownAndClosingDoesNotQuit) {
    HostHarness h;
    const auto host = std::make_shared<TallowmereWindow>(h.ports());
    EXPECT_FALSE(host->applicationShouldTerminateAfterLastWindowClosed());
    EXPECT_TRUE(h.windows->windows.empty());
    EXPECT_EQ(host->connection().attempts(), 0);
    EXPECT_FALSE(host->connection().launched());
    EXPECT_FALSE(host->connection().ready());
    EXPECT_FALSE(host->connection().endpoint().has_value());
}

// --- "--url" ----------------------------------------------------------------------------

TEST(HostStartupTest, UnacceptableURLEndsTheApplicationBeforeAnyWindow) {
    for (const std::string url : {"https://127.0.0.1:5000", "http://LOCALHOST:5000", "http://user@127.0.0.1:5000",
                                  "http://127.0.0.1", "http://192.168.0.2:5000", "not a url"}) {
        SCOPED_TRACE(url);
        HostHarness h;
        h.arguments({"--data", h.dataDirectory, "--url", url});
        const auto host = h.start();
        EXPECT_EQ(h.windows->terminateRequests, 1);
        EXPECT_TRUE(h.windows->windows.empty());
        EXPECT_TRUE(h.platform.children->starts.empty());
        EXPECT_FALSE(host->connection().endpoint().has_value());
    }
}

TEST(HostStartupTest, URLAsLastArgumentIsIgnored) {
    HostHarness h;
    h.arguments({"--data", h.dataDirectory, "--url"});
    const auto host = h.start();
    EXPECT_EQ(h.windows->terminateRequests, 0);
    EXPECT_EQ(h.windows->windows.size(), 1u);
    EXPECT_FALSE(host->connection().suppliedURL());
}

TEST(HostStartupTest, SuppliedURLAndTargets) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::string> pendingTarget;
    };
    const std::string incident = "incident/0123456789abcdef01234567";
    const std::vector<Case> cases = {
        {{"--url", "http://127.0.0.1:5000/#notifications"}, "notifications"},
        {{"--url", "http://127.0.0.1:5000/#" + incident}, incident},
        {{"--url", "http://127.0.0.1:5000/#Notifications"}, std::nullopt},
        {{"--url", "http://127.0.0.1:5000/#notifications", "--target", "decoys"}, "decoys"},
        {{"--url", "http://127.0.0.1:5000/#notifications", "--target", "bogus"}, "notifications"},
        {{"--target", "decoys", "--target", "notifications"}, "decoys"},
        {{"--target"}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments.back());
        HostHarness h;
        std::vector<std::string> arguments{"--data", h.dataDirectory};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        h.arguments(arguments);
        const auto host = h.start();
        EXPECT_EQ(host->connection().pendingTarget(), c.pendingTarget);
        EXPECT_EQ(h.windows->terminateRequests, 0);
    }
}

TEST(HostStartupTest, SuppliedURLIsKeptWhole) {
    HostHarness h;
    h.arguments({"--data", h.dataDirectory, "--url", "http://127.0.0.1:5000/x?y=1#bogus"});
    const auto host = h.start();
    ASSERT_TRUE(host->connection().endpoint().has_value());
    EXPECT_EQ(host->connection().endpoint()->toString(), "http://127.0.0.1:5000/x?y=1#bogus");
    EXPECT_TRUE(host->connection().suppliedURL());
    EXPECT_FALSE(host->connection().pendingTarget().has_value());
}

// --- data directory ---------------------------------------------------------------------

// A case of finding the data directory. "{T}" in its texts stands for the test's temporary
// folder, so that nothing is made outside it.
struct ProfileCase {
    const char* name;
    std::optional<std::string> profileOutput;  // absent: the run fails
    std::vector<std::string> arguments;
    std::string expected;
};

std::string inFolder(const HostHarness& h, std::string text) {
    if (const auto at = text.find("{T}"); at != std::string::npos) text.replace(at, 3, h.folder.path());
    return text;
}

// Gives the harness the case's arguments and the result its profile run answers with.
void prepareProfileCase(HostHarness& h, const ProfileCase& c) {
    std::vector<std::string> arguments;
    for (const auto& argument : c.arguments) arguments.push_back(inFolder(h, argument));
    h.arguments(arguments);
    h.platform.children->runResults.push_back(
        c.profileOutput ? ChildRunResult{ChildExit{}, inFolder(h, *c.profileOutput), ""}
                        : ChildRunResult{ChildExit{true, 1}, "", "failed"});
}

TEST(HostStartupTest, ProfileResolutionAndDataArgument) {
    const std::vector<ProfileCase> cases = {
        {"default", std::nullopt, {}, "{T}/xdg-data/Tallowmere"},
        {"profile", "{T}/profile\n", {}, "{T}/profile"},
        {"relative profile ignored", "srv/profile", {}, "{T}/xdg-data/Tallowmere"},
        {"--data wins over profile", "{T}/profile\n", {"--data", "{T}/chosen"}, "{T}/chosen"},
        {"--data relative", std::nullopt, {"--data", "mine"}, "{T}/mine"},
        {"second --data ignored", std::nullopt, {"--data", "{T}/one", "--data", "{T}/two"}, "{T}/one"},
        {"--data last ignored", "{T}/profile", {"--data"}, "{T}/profile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostHarness h;
        prepareProfileCase(h, c);
        const auto host = h.start();
        const std::string expected = inFolder(h, c.expected);
        EXPECT_EQ(host->connection().dataDirectory(), expected);
        ASSERT_FALSE(h.platform.children->runs.empty());
        EXPECT_EQ(h.platform.children->runs[0].executable, h.folder / "bin/Contents/MacOS/tallowmere-dashboard");
        EXPECT_EQ(h.platform.children->runs[0].arguments, std::vector<std::string>{"--resolve-profile"});
        // The dashboard is started with the same directory.
        ASSERT_EQ(h.platform.children->starts.size(), 1u);
        EXPECT_EQ(h.platform.children->starts[0].arguments,
                  (std::vector<std::string>{"--no-browser", "--data", expected}));
    }
}

TEST(HostStartupTest, ProfileResolvedAheadIsTakenInsteadOfARun) {
    const std::vector<ProfileCase> cases = {
        {"profile", "{T}/profile\n", {}, "{T}/profile"},
        {"failed run keeps the default", std::nullopt, {}, "{T}/xdg-data/Tallowmere"},
        {"--data still wins", "{T}/profile\n", {"--data", "{T}/chosen"}, "{T}/chosen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostHarness h;
        prepareProfileCase(h, c);
        h.profileAhead = ProfileResolution::start(h.platform.children, h.platform.bundle->path);
        const auto host = h.start();
        EXPECT_EQ(host->connection().dataDirectory(), inFolder(h, c.expected));
        // One run in all: the one started ahead.
        ASSERT_EQ(h.platform.children->runs.size(), 1u);
        EXPECT_EQ(h.platform.children->runs[0].arguments, std::vector<std::string>{"--resolve-profile"});
        ASSERT_EQ(h.platform.children->starts.size(), 1u);
        EXPECT_EQ(h.platform.children->starts[0].arguments,
                  (std::vector<std::string>{"--no-browser", "--data", inFolder(h, c.expected)}));
        // A second start-up has nothing to take and runs nothing.
        host->startInterface();
        EXPECT_EQ(h.platform.children->runs.size(), 1u);
    }
}

// --- the first frame before the dashboard ------------------------------------------------

// "Opening Tallowmere…" is drawn at least once. The first attempt goes out before the window is
// presented, so its answer may come before the window's first frame: the page then starts
// loading at once, but the dashboard replaces the status view only after that frame, and only
// if nothing has brought the status view back meanwhile.
TEST(FirstFrameTest, TheStatusViewIsDrawnBeforeTheDashboardReplacesIt) {
    struct Case {
        const char* name;
        bool frameBeforeAnswer;                               // the window drew before the answer came
        std::function<void(HostHarness&)> betweenAnswerAndFrame;  // what else happens before the frame
        bool dashboardOnScreen;                               // after the first frame
        std::string status;                                   // the status line at the end
    };
    const std::string opening = "Opening Tallowmere\u2026";
    const std::vector<Case> cases = {
        {"answer before the first frame", false, nullptr, true, opening},
        {"answer after the first frame", true, nullptr, true, opening},
        {"the page fails before the first frame", false,
         [](HostHarness& h) { h.host->webViewDidFailProvisionalNavigation(WebError{"soup", 2, "refused"}); }, false,
         "The connection to Tallowmere was interrupted. Retry to reopen the dashboard. Your monitoring service may "
         "still be running."},
        {"the page process ends before the first frame", false,
         [](HostHarness& h) { h.host->webViewWebContentProcessDidTerminate(); }, false,
         "The dashboard window needs to reload. Retry to reopen it; background monitoring is independent of this "
         "window."},
        {"quitting before the first frame", false, [](HostHarness& h) { h.host->applicationWillTerminate(); }, false,
         opening},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostHarness h;
        h.windows->windowsHoldFirstFrame = true;
        h.writeEndpoint("http://127.0.0.1:5000");
        const auto host = h.start();
        // The attempt was made before the window was presented.
        ASSERT_EQ(h.http->pending.size(), 1u);
        EXPECT_EQ(h.window().presentCalls, 1);
        EXPECT_FALSE(h.window().firstFrameDrawn);
        if (c.frameBeforeAnswer) h.window().drawFrame();

        ASSERT_TRUE(h.http->answer(HostHarness::health()));
        // The page is asked for at once, with the token, whether or not the window has drawn.
        ASSERT_EQ(h.webView().loads.size(), 1u);
        EXPECT_EQ(h.webView().loads[0].url, "http://127.0.0.1:5000#launch=" + kToken);
        EXPECT_TRUE(host->connection().ready());
        if (c.frameBeforeAnswer) {
            EXPECT_TRUE(h.showsWebView());
            EXPECT_TRUE(host->lifecycle().migrationOffered());
        } else {
            EXPECT_TRUE(h.showsRecoveryView()) << "the dashboard replaced the status view before it was drawn";
            EXPECT_EQ(h.status(), opening);
            EXPECT_FALSE(host->lifecycle().migrationOffered());
            if (c.betweenAnswerAndFrame) c.betweenAnswerAndFrame(h);
            h.window().drawFrame();
        }
        h.window().drawFrame();

        const auto& drawn = h.window().drawnContents;
        ASSERT_EQ(drawn.size(), 2u);
        EXPECT_EQ(drawn[0], h.windows->recoveryViews.at(0)) << "the first frame should show the status view";
        EXPECT_EQ(h.recoveryView().label->history.front(), opening);
        EXPECT_EQ(h.showsWebView(), c.dashboardOnScreen);
        EXPECT_EQ(drawn[1] == h.windows->webViews.at(0), c.dashboardOnScreen);
        EXPECT_EQ(h.showsRecoveryView(), !c.dashboardOnScreen);
        EXPECT_EQ(h.status(), c.status);
        // The background-access check follows a verified dashboard, unless the application is ending.
        EXPECT_EQ(host->lifecycle().migrationOffered(), !host->quitting());
    }
}

// --- the bundle watch -------------------------------------------------------------------

class BundleWatchTest : public ::testing::Test {
protected:
    BundleWatchTest() {
        std::filesystem::create_directories(bundle + "/Contents");
        restore();
        h.platform.process->variables["TALLOWMERE_APP_BUNDLE"] = bundle;
    }
    void restore() { h.folder.write("Watched.app/Contents/Info.plist", "<plist/>"); }
    void remove() { std::filesystem::remove(plist); }

    HostHarness h;
    std::string bundle = h.folder / "Watched.app";
    std::string plist = bundle + "/Contents/Info.plist";
};

TEST_F(BundleWatchTest, EndsTheApplicationAfter20SecondsOfAbsence) {
    h.start();
    h.platform.loop->advance(4.0);
    remove();
    h.platform.loop->advance(2.0);  // first tick without the file
    ASSERT_TRUE(h.host->bundleWatch().missingSince().has_value());
    h.platform.loop->advance(18.0);
    EXPECT_EQ(h.windows->terminateRequests, 0);
    h.platform.loop->advance(2.0);  // 20 seconds since the first tick that missed it
    EXPECT_EQ(h.windows->terminateRequests, 1);
}

TEST_F(BundleWatchTest, AbsenceOf19SecondsThenBackDoesNotEnd) {
    h.start();
    remove();
    h.platform.loop->advance(2.0);
    const auto firstMissed = h.host->bundleWatch().missingSince();
    ASSERT_TRUE(firstMissed.has_value());
    h.platform.loop->advance(18.0);  // 18 seconds after the first miss, under 20 s in all
    restore();
    h.platform.loop->advance(2.0);
    EXPECT_FALSE(h.host->bundleWatch().missingSince().has_value());
    EXPECT_EQ(h.windows->terminateRequests, 0);

    // The clock starts afresh on the next absence.
    remove();
    h.platform.loop->advance(2.0);
    ASSERT_TRUE(h.host->bundleWatch().missingSince().has_value());
    EXPECT_GT(*h.host->bundleWatch().missingSince(), *firstMissed + 19.0);
    h.platform.loop->advance(18.0);
    EXPECT_EQ(h.windows->terminateRequests, 0);
    h.platform.loop->advance(2.0);
    EXPECT_EQ(h.windows->terminateRequests, 1);
}

TEST_F(BundleWatchTest, DoesNothingWhileQuittingOrWithoutTheVariable) {
    h.start();
    h.host->applicationWillTerminate();
    remove();
    h.platform.loop->advance(60.0);
    EXPECT_EQ(h.windows->terminateRequests, 0);
    EXPECT_FALSE(h.host->bundleWatch().missingSince().has_value());

    HostHarness unset;
    unset.start();
    unset.platform.loop->advance(60.0);
    EXPECT_EQ(unset.windows->terminateRequests, 0);
    EXPECT_FALSE(unset.host->bundleWatch().missingSince().has_value());
}

TEST_F(BundleWatchTest, DoesNotKeepTheHostAlive) {
    h.start();
    std::weak_ptr<TallowmereWindow> weak = h.host;
    h.host.reset();
    // Neither the pending connection attempts nor the watch hold the host.
    h.platform.loop->advance(30.0);
    EXPECT_TRUE(weak.expired());
}

// --- recovery of an interrupted update at start-up ---------------------------------------

class StartupRecoveryTest : public ::testing::Test {
protected:
    StartupRecoveryTest() {
        h.runFromAppBundle();
        h.platform.children->runResults.push_back(ChildRunResult{});  // --resolve-profile: nothing
    }
    void finishAnswers(int code, std::string standardError = "") {
        h.platform.children->runResults.push_back(ChildRunResult{ChildExit{true, code}, "", std::move(standardError)});
    }
    void runWorkers() {
        h.workers->runAll();
        h.platform.loop->drain();
    }
    HostHarness h;
};

TEST_F(StartupRecoveryTest, SuccessStartsTheUpdaterThenConnects) {
    finishAnswers(0);
    const auto host = h.start();
    ASSERT_TRUE(host->nativeUpdates());
    // Nothing connects before the dashboard has finished any interrupted update.
    EXPECT_TRUE(h.platform.children->starts.empty());
    EXPECT_EQ(h.updater->starts, 0);
    runWorkers();
    ASSERT_EQ(h.platform.children->commandRuns.size(), 1u);
    EXPECT_EQ(h.platform.children->commandRuns[0].executable, h.folder / "Tallowmere.app/Contents/MacOS/tallowmere-dashboard");
    EXPECT_EQ(h.platform.children->commandRuns[0].arguments,
              (std::vector<std::string>{"--native-update", "finish", "--data", h.dataDirectory}));
    EXPECT_EQ(h.updater->starts, 1);
    EXPECT_EQ(h.platform.children->starts.size(), 1u);  // no endpoint file: the dashboard is started
    EXPECT_EQ(host->connection().attempts(), 1);
}

TEST_F(StartupRecoveryTest, TheRecoveryRunsWhileTheWindowIsMadeAndWhatFollowsItWaitsForTheWindow) {
    finishAnswers(0);
    std::size_t recoveriesAskedBeforeTheWindow = 0;
    h.windows->whileMakingWindow = [&] { recoveriesAskedBeforeTheWindow = h.workers->queued.size(); };
    const auto host = h.start();
    EXPECT_EQ(recoveriesAskedBeforeTheWindow, 1u) << "the recovery should be under way before the window is made";
    // A recovery that has already ended is still handled on the main loop, after start-up:
    // the window is made before the updater starts and the first attempt is made.
    h.workers->runAll();
    EXPECT_EQ(h.platform.children->commandRuns.size(), 1u);
    EXPECT_EQ(h.updater->starts, 0);
    EXPECT_TRUE(h.platform.children->starts.empty());
    ASSERT_EQ(h.windows->windows.size(), 1u);
    EXPECT_EQ(h.status(), "Opening Tallowmere\u2026");
    h.platform.loop->drain();
    EXPECT_EQ(h.updater->starts, 1);
    EXPECT_EQ(h.platform.children->starts.size(), 1u);
    EXPECT_EQ(host->connection().attempts(), 1);
    // No endpoint file: the dashboard was started, and the window does not wait for it.
    EXPECT_EQ(h.window().presentCalls, 1);
}

// From a bundle the first present() waits, for a bounded time, for the first attempt's answer,
// so that a verified dashboard's page is asked for before the renderer's set-up takes the main
// thread. The status view is still what the first frame shows, and the window comes up once
// whatever happens first: an answer, a failed recovery, the bound, a request to show it.
TEST(FirstPresentTest, WaitsForTheFirstAnswerForABoundedTime) {
    struct Case {
        const char* name;
        int finishCode;                            // the update recovery's exit
        bool endpoint;                             // an endpoint file is there
        std::function<void(HostHarness&)> whileHeld;  // what happens once the recovery ended
        bool pageAsked;                            // the page was asked for before the window came up
    };
    const std::string opening = "Opening Tallowmere\u2026";
    const std::vector<Case> cases = {
        {"a verified answer", 0, true, [](HostHarness& h) { ASSERT_TRUE(h.http->answer(HostHarness::health())); }, true},
        {"an answer from another instance", 0, true,
         [](HostHarness& h) { ASSERT_TRUE(h.http->answer(HostHarness::health(testing::kOtherInstance))); }, false},
        {"no answer within the bound", 0, true, [](HostHarness& h) { h.platform.loop->advance(0.3); }, false},
        {"no endpoint file: the dashboard is started", 0, false, nullptr, false},
        {"a failed recovery", 3, true, nullptr, false},
        {"the application is opened again", 0, true, [](HostHarness& h) { h.host->applicationShouldHandleReopen(false); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostHarness h;
        h.runFromAppBundle();
        h.platform.children->runResults.push_back(ChildRunResult{});
        h.platform.children->runResults.push_back(ChildRunResult{ChildExit{true, c.finishCode}, "", ""});
        if (c.endpoint) h.writeEndpoint("http://127.0.0.1:5000");
        const auto host = h.start();
        EXPECT_EQ(h.window().presentCalls, 0) << "the window should wait for the first answer";
        h.workers->runAll();
        h.platform.loop->drain();
        if (c.whileHeld) {
            if (c.endpoint && c.finishCode == 0) {
                ASSERT_EQ(h.http->pending.size(), 1u);
                EXPECT_EQ(h.window().presentCalls, 0) << "the window should wait for the health answer";
            }
            c.whileHeld(h);
        }
        EXPECT_EQ(h.window().presentCalls, 1);
        EXPECT_EQ(h.webView().loads.size(), c.pageAsked ? 1u : 0u);
        if (c.pageAsked) {
            EXPECT_EQ(h.webView().loads[0].url, "http://127.0.0.1:5000#launch=" + kToken);
            ASSERT_EQ(h.window().prepared.size(), 1u) << "the web view should be laid out before its page is asked for";
            EXPECT_EQ(h.window().prepared[0], h.windows->webViews.at(0));
        }
        const auto& drawn = h.window().drawnContents;
        ASSERT_FALSE(drawn.empty());
        EXPECT_EQ(drawn[0], h.windows->recoveryViews.at(0)) << "the first frame should show the status view";
        EXPECT_EQ(h.recoveryView().label->history.front(), opening);
        EXPECT_EQ(h.showsWebView(), c.pageAsked);
        // Later answers and the bound passing do not bring the window to the front again.
        h.platform.loop->advance(5.0);
        for (int i = 0; i < 3 && h.http->answer(HostHarness::health()); ++i) {}
        EXPECT_EQ(h.window().presentCalls, 1);
    }
}

TEST_F(StartupRecoveryTest, AnUnacceptableURLEndsTheLaunchBeforeAnyRecovery) {
    h.arguments({"--data", h.dataDirectory, "--url", "https://127.0.0.1:5000"});
    const auto host = h.start();
    EXPECT_EQ(h.windows->terminateRequests, 1);
    EXPECT_TRUE(h.workers->queued.empty());
    EXPECT_FALSE(host->nativeUpdates());
    EXPECT_TRUE(h.platform.children->commandRuns.empty());
}

TEST_F(StartupRecoveryTest, FailureShowsItsTextAndDoesNotConnect) {
    finishAnswers(3, "backup folder is full\n");
    const auto host = h.start();
    runWorkers();
    ASSERT_EQ(h.windows->alerts.size(), 1u);
    EXPECT_EQ(h.windows->alerts[0].title, "Update needs attention");
    EXPECT_EQ(h.windows->alerts[0].detail, "backup folder is full\n Your settings and history are retained.");
    EXPECT_EQ(h.status(),
              "Update recovery needs attention. Retry to reconnect after resolving the reported issue.");
    h.platform.loop->advance(30.0);
    EXPECT_TRUE(h.platform.children->starts.empty());
    EXPECT_TRUE(h.http->requestedURLs.empty());
    EXPECT_EQ(host->connection().attempts(), 0);
    EXPECT_EQ(h.updater->starts, 0);

    // Retry recovers again; on success it connects, but the updater stays unstarted.
    finishAnswers(0);
    h.recoveryView().pressRetry();
    EXPECT_EQ(h.status(), "Reconnecting to Tallowmere\u2026");
    EXPECT_TRUE(h.platform.children->starts.empty());
    runWorkers();
    EXPECT_EQ(h.platform.children->starts.size(), 1u);
    EXPECT_EQ(h.updater->starts, 0);
}

// What would fail every attempt is said before anything runs: no update recovery (and so no
// "Update needs attention" for what no update caused), no dashboard, no request. Once mended,
// Retry starts as the start-up would have.
TEST(StartupProblemTest, AnUnusableDataFolderOrAMissingDashboardIsSaidAtOnceAndRetryGoesOnOnceMended) {
    struct Case {
        const char* name;
        std::function<void(HostHarness&)> breakIt;
        std::function<void(HostHarness&)> mend;
        std::function<std::string(HostHarness&)> text;
    };
    const std::vector<Case> cases = {
        {"a file for the data folder",
         [](HostHarness& h) {
             h.folder.write("data-file", "");
             h.arguments({"--data", h.folder / "data-file"});
         },
         [](HostHarness& h) {
             std::filesystem::remove(h.folder / "data-file");
             std::filesystem::create_directory(h.folder / "data-file");
         },
         [](HostHarness& h) {
             return "Tallowmere can\u2019t use the data folder \u201c" + h.folder / "data-file" +
                    "\u201d: it is a file, not a folder. Move that file away, or open Tallowmere with --data naming a "
                    "folder.";
         }},
        {"no dashboard executable", [](HostHarness& h) { std::filesystem::remove(h.folder / "bin/tallowmere-dashboard"); },
         [](HostHarness& h) { h.folder.write("bin/tallowmere-dashboard", "", std::filesystem::perms::owner_all); },
         [](HostHarness& h) {
             return "Tallowmere\u2019s dashboard is missing. Repair or reinstall the application. It should be at "
                    "\u201c" + h.folder / "bin/tallowmere-dashboard" + "\u201d.";
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        HostHarness h;
        h.runFromAppBundle();
        h.platform.children->runResults.push_back(ChildRunResult{});  // --resolve-profile: nothing
        const auto runWorkers = [&] {
            h.workers->runAll();
            h.platform.loop->drain();
        };
        c.breakIt(h);
        const auto host = h.start();
        runWorkers();
        h.platform.loop->advance(30.0);
        EXPECT_EQ(h.status(), c.text(h));
        EXPECT_TRUE(h.windows->alerts.empty());
        EXPECT_TRUE(h.platform.children->commandRuns.empty());
        EXPECT_TRUE(h.platform.children->starts.empty());
        EXPECT_TRUE(h.http->requestedURLs.empty());
        EXPECT_FALSE(host->nativeUpdates());

        // Retry with the problem still there says it again; mended, the start goes on.
        h.recoveryView().pressRetry();
        EXPECT_EQ(h.status(), c.text(h));
        c.mend(h);
        h.platform.children->runResults.push_back(ChildRunResult{ChildExit{true, 0}, "", ""});  // finish
        h.recoveryView().pressRetry();
        EXPECT_EQ(h.status(), "Reconnecting to Tallowmere\u2026");
        runWorkers();
        EXPECT_EQ(h.platform.children->commandRuns.size(), 1u);
        EXPECT_EQ(h.updater->starts, 1);
        EXPECT_EQ(h.platform.children->starts.size(), 1u);
    }
}

TEST_F(StartupRecoveryTest, RetryDuringARunningRecoveryOnlyResetsTheView) {
    finishAnswers(0);
    h.start();
    h.recoveryView().pressRetry();
    EXPECT_EQ(h.workers->queued.size(), 1u);  // the second request was ignored
    runWorkers();
    EXPECT_EQ(h.platform.children->commandRuns.size(), 1u);
    EXPECT_EQ(h.updater->starts, 1);
    EXPECT_EQ(h.platform.children->starts.size(), 1u);
}

TEST(HostStartupTest, OutsideAnAppBundleThereIsNoCoordinatorAndConnectingStartsAtOnce) {
    HostHarness h;
    const auto host = h.start();
    EXPECT_FALSE(host->nativeUpdates());
    EXPECT_EQ(h.platform.children->runs.size(), 1u);  // only --resolve-profile
    EXPECT_EQ(h.platform.children->starts.size(), 1u);
    EXPECT_EQ(host->connection().attempts(), 1);
    EXPECT_EQ(h.updater->starts, 0);
}

}  // namespace
}  // namespace tallowmere
