#include <gtest/gtest.h>

#include "support/FakeChildProcesses.h"
#include "support/FakeMainBundle.h"
#include "support/FakeMainLoop.h"
#include "support/FakeSleeper.h"
#include "support/FakeUpdater.h"
#include "support/FakeWindowSystem.h"
#include "support/FakeWorkerQueue.h"
#include "updates/NativeUpdates.h"

namespace tallowmere {
namespace {

// The host's share, as the coordinator sees it: a status line and a supervised dashboard.
struct Owner final : NativeUpdatesOwner {
    std::string updateDataDirectory() const override { return directory; }
    void showUpdateStatus(const std::string& text) override { statuses.push_back(text); }
    std::shared_ptr<ChildProcess> updateDashboardProcess() const override { return dashboard; }
    void dashboardStoppedForUpdate(const std::shared_ptr<ChildProcess>& process) override {
        if (dashboard == process) dashboard.reset();
    }

    // A running dashboard server whose exit the host watches, as the host's own handler would.
    std::shared_ptr<FakeChildProcess> runDashboard() {
        auto process = std::make_shared<FakeChildProcess>(4242);
        process->setTerminationHandler([this](ChildExit) { ++hostSawDashboardExit; });
        dashboard = process;
        return process;
    }

    std::string directory = "/home/someone/data";
    std::vector<std::string> statuses;
    std::shared_ptr<ChildProcess> dashboard;
    int hostSawDashboardExit = 0;
};

constexpr const char* kPreparingText = "Preparing update: stopping monitoring and backing up your data\u2026";

class NativeUpdatesTest : public ::testing::Test {
protected:
    NativeUpdatesTest() {
        bundle->path = "/Applications/Tallowmere.app";
        updates = NativeUpdates::create(owner, NativeUpdatesPorts{updater, bundle, children, loop, workers, windows,
                                                                   nullptr, nullptr, loop, sleeper});
        updater->start();
    }
    // Lets every command and wait run to its end, with the completions that follow.
    void finish() {
        while (workers->runAll() + loop->drain() > 0) {
        }
    }
    // Runs the next queued worker only (one command), then the main loop.
    void finishOne() {
        ASSERT_FALSE(workers->queued.empty());
        auto next = std::move(workers->queued.front());
        workers->queued.pop_front();
        next();
        loop->drain();
    }
    std::vector<std::string> verbs() const {
        std::vector<std::string> run;
        for (const auto& launch : children->commandRuns) run.push_back(launch.arguments.at(1));
        return run;
    }
    void script(ChildExit exit, std::string standardError) {
        children->runResults.push_back(ChildRunResult{exit, "", std::move(standardError)});
    }
    // The error `command` reports for a run that ends so.
    std::optional<ProgramError> commandResult(Result<ChildRunResult> run) {
        children->runResults.push_back(std::move(run));
        std::optional<std::optional<ProgramError>> reported;
        updates->command("prepare", [&](std::optional<ProgramError> error) { reported = error; });
        EXPECT_FALSE(reported.has_value());  // never before the worker and the main loop ran
        finish();
        EXPECT_TRUE(reported.has_value());
        return reported.value_or(std::nullopt);
    }

    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    std::shared_ptr<FakeUpdater> updater = std::make_shared<FakeUpdater>();
    std::shared_ptr<FakeMainBundle> bundle = std::make_shared<FakeMainBundle>();
    std::shared_ptr<FakeChildProcesses> children = std::make_shared<FakeChildProcesses>();
    std::shared_ptr<FakeMainLoop> loop = std::make_shared<FakeMainLoop>();
    std::shared_ptr<FakeWorkerQueue> workers = std::make_shared<FakeWorkerQueue>();
    std::shared_ptr<FakeWindowSystem> windows = std::make_shared<FakeWindowSystem>();
    std::shared_ptr<FakeSleeper> sleeper = std::make_shared<FakeSleeper>(loop);
    std::shared_ptr<NativeUpdates> updates;
};

TEST_F(NativeUpdatesTest, CommandRunsTheBundlesDashboardOnAWorker) {
    EXPECT_EQ(commandResult(ChildRunResult{ChildExit{}, "", ""}), std::nullopt);
    ASSERT_EQ(children->commandRuns.size(), 1u);
    EXPECT_EQ(children->commandRuns[0].executable, "/Applications/Tallowmere.app/Contents/MacOS/tallowmere-dashboard");
    EXPECT_EQ(children->commandRuns[0].arguments,
              (std::vector<std::string>{"--native-update", "prepare", "--data", "/home/someone/data"}));
}

TEST_F(NativeUpdatesTest, CommandResults) {
    const std::string ascii5000(5000, 'x');
    const std::string cutCharacter = std::string(4095, 'a') + "\xC3\xA9";  // the 4096th byte splits "é"
    struct Case {
        const char* name;
        Result<ChildRunResult> run;
        std::optional<ProgramError> error;
    };
    const std::vector<Case> cases = {
        {"success ignores standard error", ChildRunResult{ChildExit{}, "", "warning\n"}, std::nullopt},
        {"status 3 with one line", ChildRunResult{ChildExit{true, 3}, "", "Backup failed.\n"},
         ProgramError{"Tallowmere", 7, "Backup failed.\n"}},
        {"nothing written", ChildRunResult{ChildExit{true, 1}, "", ""}, ProgramError{"Tallowmere", 7, ""}},
        {"killed", ChildRunResult{ChildExit{false, 9}, "", "stop"}, ProgramError{"Tallowmere", 7, "stop"}},
        {"only 4096 bytes", ChildRunResult{ChildExit{true, 1}, "", ascii5000},
         ProgramError{"Tallowmere", 7, std::string(4096, 'x')}},
        {"cut inside a character", ChildRunResult{ChildExit{true, 1}, "", cutCharacter},
         ProgramError{"Tallowmere", 7, "Could not coordinate background services."}},
        {"not UTF-8", ChildRunResult{ChildExit{true, 1}, "", "\xFF\xFE"},
         ProgramError{"Tallowmere", 7, "Could not coordinate background services."}},
        {"launch failure passed on", ProgramError{"posix", 2, "No such file or directory"},
         ProgramError{"posix", 2, "No such file or directory"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(commandResult(c.run), c.error);
    }
}

TEST_F(NativeUpdatesTest, WithoutItsOwnerACommandDoesNothing) {
    owner.reset();
    bool called = false;
    updates->command("finish", [&](std::optional<ProgramError>) { called = true; });
    EXPECT_TRUE(workers->queued.empty());
    // A recovery requested now stays marked as running, so later ones are ignored too.
    updates->recover([&](bool) { called = true; });
    EXPECT_TRUE(updates->recovering());
    finish();
    EXPECT_FALSE(called);
    EXPECT_TRUE(children->commandRuns.empty());
}

TEST_F(NativeUpdatesTest, RecoverReportsSuccess) {
    std::optional<bool> result;
    updates->recover([&](bool recovered) { result = recovered; });
    EXPECT_TRUE(updates->recovering());
    finish();
    EXPECT_EQ(result, true);
    EXPECT_FALSE(updates->recovering());
    EXPECT_TRUE(windows->alerts.empty());
    EXPECT_EQ(children->commandRuns.at(0).arguments.at(1), "finish");
}

TEST_F(NativeUpdatesTest, RecoverShowsTheErrorBeforeReportingFailure) {
    script(ChildExit{true, 3}, "Could not restore the backup.\n");
    std::optional<bool> result;
    std::size_t alertsWhenReported = 0;
    updates->recover([&](bool recovered) {
        result = recovered;
        alertsWhenReported = windows->alerts.size();
    });
    finish();
    EXPECT_EQ(result, false);
    EXPECT_EQ(alertsWhenReported, 1u);
    ASSERT_EQ(windows->alerts.size(), 1u);
    EXPECT_EQ(windows->alerts[0].title, "Update needs attention");
    EXPECT_EQ(windows->alerts[0].detail, "Could not restore the backup.\n Your settings and history are retained.");
    EXPECT_FALSE(updates->recovering());
}

TEST_F(NativeUpdatesTest, RecoverWhileRecoveringIsIgnored) {
    int first = 0;
    int second = 0;
    updates->recover([&](bool) { ++first; });
    updates->recover([&](bool) { ++second; });
    finish();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(children->commandRuns.size(), 1u);
    // Once it ended, a new recovery runs.
    updates->recover([&](bool) { ++second; });
    finish();
    EXPECT_EQ(second, 1);
}

TEST_F(NativeUpdatesTest, ShowErrorWithAnEmptyDescription) {
    updates->showError(ProgramError{"Tallowmere", 7, ""});
    ASSERT_EQ(windows->alerts.size(), 1u);
    EXPECT_EQ(windows->alerts[0].detail, " Your settings and history are retained.");
}

TEST_F(NativeUpdatesTest, IsTheUpdatersDelegateAndForwardsChecks) {
    EXPECT_TRUE(updater->hasDelegate());
    updates->check();
    updates->check();
    EXPECT_EQ(updater->checks, 2);
}

TEST(NativeUpdatesCreationTest, ChecksReachTheUpdaterBeforeItStarts) {
    auto updater = std::make_shared<FakeUpdater>();
    auto loop = std::make_shared<FakeMainLoop>();
    auto made = NativeUpdates::create(std::make_shared<Owner>(), NativeUpdatesPorts{updater, nullptr, nullptr, loop,
                                                                                    nullptr, nullptr, nullptr,
                                                                                    nullptr, loop, nullptr});
    made->check();
    EXPECT_EQ(updater->checks, 1);
    EXPECT_EQ(updater->starts, 0);
    made->start();
    EXPECT_EQ(updater->starts, 1);
}

// --- the framework's three questions ------------------------------------------------------

TEST_F(NativeUpdatesTest, AnnouncementThenAbortRunsNoCommand) {
    updater->announceInstall();
    EXPECT_TRUE(updates->installing());
    updater->abort();
    EXPECT_FALSE(updates->installing());
    finish();
    EXPECT_TRUE(children->commandRuns.empty());
    EXPECT_EQ(updates->terminationReply(), TerminationReply::terminateNow);
}

TEST_F(NativeUpdatesTest, PostponementPreparesThenLetsTheRelaunchGo) {
    const auto dashboard = owner->runDashboard();
    dashboard->endsOnTerminate = true;
    const auto question = updater->askToPostponeRelaunch();
    EXPECT_TRUE(updater->postponement(question).postponed);
    EXPECT_TRUE(updates->installing());
    EXPECT_TRUE(updates->preparing());
    EXPECT_EQ(owner->statuses, std::vector<std::string>{kPreparingText});
    EXPECT_EQ(updater->postponement(question).relaunches, 0);  // not before the dashboard is prepared

    finish();
    EXPECT_EQ(verbs(), std::vector<std::string>{"prepare"});
    EXPECT_EQ(dashboard->terminateRequests, 1);
    EXPECT_EQ(owner->hostSawDashboardExit, 0);  // the host's own exit handling was taken off first
    EXPECT_EQ(owner->dashboard, nullptr);
    EXPECT_TRUE(updates->prepared());
    EXPECT_FALSE(updates->preparing());
    EXPECT_EQ(updater->postponement(question).relaunches, 1);
    EXPECT_TRUE(windows->alerts.empty());
    // The relaunch asks the application to end: it may, at once, with nothing left to stop.
    EXPECT_EQ(updates->terminationReply(), TerminationReply::terminateNow);
    EXPECT_EQ(children->commandRuns.size(), 1u);
}

TEST_F(NativeUpdatesTest, PostponementWhenAlreadyPreparedRelaunchesAtOnce) {
    updater->askToPostponeRelaunch();
    finish();
    ASSERT_TRUE(updates->prepared());
    const auto second = updater->askToPostponeRelaunch();
    EXPECT_TRUE(updater->postponement(second).postponed);
    EXPECT_EQ(updater->postponement(second).relaunches, 1);
    EXPECT_TRUE(updater->postponement(second).calledDuringQuestion);
    EXPECT_EQ(children->commandRuns.size(), 1u);
    EXPECT_EQ(owner->statuses.size(), 1u);
}

TEST_F(NativeUpdatesTest, TwoPostponementsInARowRunOnePreparation) {
    const auto first = updater->askToPostponeRelaunch();
    const auto second = updater->askToPostponeRelaunch();
    EXPECT_TRUE(updater->postponement(second).postponed);
    finish();
    EXPECT_EQ(verbs(), std::vector<std::string>{"prepare"});
    EXPECT_EQ(updater->postponement(first).relaunches, 1);
    EXPECT_EQ(updater->postponement(second).relaunches, 0);
    EXPECT_EQ(updater->relaunchesAllowed(), 1);
}

TEST_F(NativeUpdatesTest, FailedPreparationDropsTheContinuation) {
    children->runResults.push_back(ChildRunResult{ChildExit{true, 2}, "", "Monitoring would not stop.\n"});
    const auto question = updater->askToPostponeRelaunch();
    finish();
    EXPECT_EQ(verbs(), (std::vector<std::string>{"prepare", "finish"}));
    EXPECT_EQ(updater->postponement(question).relaunches, 0);
    EXPECT_FALSE(updates->prepared());
    EXPECT_FALSE(updates->installing());  // the "finish" succeeded
}

TEST_F(NativeUpdatesTest, AbortAfterPreparationRecovers) {
    updater->askToPostponeRelaunch();
    finish();
    ASSERT_TRUE(updates->prepared());
    updater->abort();
    EXPECT_TRUE(updates->recovering());
    EXPECT_TRUE(updates->installing());  // until the dashboard accepts "finish"
    finish();
    EXPECT_EQ(verbs(), (std::vector<std::string>{"prepare", "finish"}));
    EXPECT_FALSE(updates->installing());
    EXPECT_FALSE(updates->prepared());
    EXPECT_EQ(updates->terminationReply(), TerminationReply::terminateNow);
    finish();
    EXPECT_EQ(children->commandRuns.size(), 2u);
}

TEST_F(NativeUpdatesTest, AbortAfterPreparationWhoseFinishFailsKeepsTheFlags) {
    updater->askToPostponeRelaunch();
    finish();
    children->runResults.push_back(ChildRunResult{ChildExit{true, 1}, "", "Restore failed."});
    updater->abort();
    finish();
    ASSERT_EQ(windows->alerts.size(), 1u);
    EXPECT_EQ(windows->alerts[0].detail, "Restore failed. Your settings and history are retained.");
    EXPECT_TRUE(updates->installing());
    EXPECT_TRUE(updates->prepared());
    EXPECT_FALSE(updates->recovering());
}

TEST_F(NativeUpdatesTest, AbortDuringPrepareStartsFinishAtOnce) {
    const auto question = updater->askToPostponeRelaunch();
    ASSERT_TRUE(updates->preparing());
    updater->abort();
    // The two commands overlap: "finish" is queued while "prepare" still runs.
    EXPECT_TRUE(updates->recovering());
    EXPECT_EQ(workers->queued.size(), 2u);
    finishOne();  // "prepare" ends first and succeeds
    EXPECT_FALSE(updates->preparing());
    finish();
    EXPECT_EQ(verbs(), (std::vector<std::string>{"prepare", "finish"}));
    EXPECT_FALSE(updates->recovering());
    EXPECT_FALSE(updates->installing());
    EXPECT_EQ(updater->postponement(question).relaunches, 1);
}

TEST_F(NativeUpdatesTest, AbortWhileFinishRunsDoesNothingMore) {
    updater->askToPostponeRelaunch();
    finish();
    updater->abort();
    ASSERT_TRUE(updates->recovering());
    updater->abort();
    finish();
    EXPECT_EQ(verbs(), (std::vector<std::string>{"prepare", "finish"}));
}

// --- termination during an installation ----------------------------------------------------

TEST_F(NativeUpdatesTest, QuitWithNoInstallationEndsAtOnce) {
    EXPECT_EQ(updates->terminationReply(), TerminationReply::terminateNow);
    finish();
    EXPECT_TRUE(children->commandRuns.empty());
    EXPECT_TRUE(windows->terminationAnswers.empty());
}

TEST_F(NativeUpdatesTest, QuitWhilePreparingIsRefusedAtOnce) {
    updater->announceInstall();
    const auto question = updater->askToPostponeRelaunch();
    EXPECT_EQ(updates->terminationReply(), TerminationReply::terminateCancel);
    EXPECT_TRUE(windows->terminationAnswers.empty());
    EXPECT_EQ(workers->queued.size(), 1u);  // no second preparation
    finish();
    EXPECT_EQ(verbs(), std::vector<std::string>{"prepare"});
    EXPECT_TRUE(windows->terminationAnswers.empty());  // the preparation answers only its relaunch
    EXPECT_EQ(updater->postponement(question).relaunches, 1);
}

TEST_F(NativeUpdatesTest, QuitDuringAnInstallationWaitsForThePreparation) {
    struct Case {
        const char* name;
        Result<ChildRunResult> prepare;
        std::vector<bool> answers;
    };
    const std::vector<Case> cases = {
        {"prepared", ChildRunResult{}, {true}},
        {"prepare fails", ChildRunResult{ChildExit{true, 4}, "", "busy"}, {false}},
        {"dashboard missing", ProgramError{"posix", 2, "No such file or directory"}, {false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto fresh = std::make_shared<FakeUpdater>();
        windows->terminationAnswers.clear();
        auto coordinator = NativeUpdates::create(owner, NativeUpdatesPorts{fresh, bundle, children, loop, workers,
                                                                           windows, nullptr, nullptr, loop, sleeper});
        fresh->start();
        fresh->announceInstall();
        children->runResults.push_back(c.prepare);
        EXPECT_EQ(coordinator->terminationReply(), TerminationReply::terminateLater);
        EXPECT_TRUE(coordinator->preparing());
        EXPECT_TRUE(windows->terminationAnswers.empty());
        finish();
        EXPECT_EQ(windows->terminationAnswers, c.answers);
    }
}

// A failed "prepare" while a recovery already runs never calls its completion; a quit waiting
// on it is answered "keep running" rather than left without an answer.
TEST_F(NativeUpdatesTest, QuitWhoseFailedPreparationMeetsARunningRecoveryKeepsRunning) {
    updater->announceInstall();
    children->runResults.push_back(ChildRunResult{ChildExit{true, 1}, "", "no"});
    ASSERT_EQ(updates->terminationReply(), TerminationReply::terminateLater);
    updates->recover([](bool) {});
    finishOne();  // "prepare" fails while "finish" is still queued
    EXPECT_EQ(windows->alerts.size(), 1u);
    EXPECT_EQ(windows->terminationAnswers, std::vector<bool>{false});
    finish();
    EXPECT_EQ(windows->terminationAnswers, std::vector<bool>{false});
    EXPECT_EQ(verbs(), (std::vector<std::string>{"prepare", "finish"}));
}

// --- the preparation ------------------------------------------------------------------------

TEST_F(NativeUpdatesTest, PrepareWhenPreparedOrPreparingAnswersAtOnce) {
    updates->prepare([](bool) {});
    std::optional<bool> whilePreparing;
    updates->prepare([&](bool ok) { whilePreparing = ok; });
    EXPECT_EQ(whilePreparing, false);
    finish();
    ASSERT_TRUE(updates->prepared());
    const auto statuses = owner->statuses.size();
    std::optional<bool> whenPrepared;
    updates->prepare([&](bool ok) { whenPrepared = ok; });
    EXPECT_EQ(whenPrepared, true);
    EXPECT_TRUE(workers->queued.empty());
    EXPECT_EQ(owner->statuses.size(), statuses);
    EXPECT_EQ(children->commandRuns.size(), 1u);
}

TEST_F(NativeUpdatesTest, PrepareWithoutADashboardIsPreparedAtOnce) {
    std::optional<bool> result;
    updates->prepare([&](bool ok) { result = ok; });
    EXPECT_EQ(owner->statuses, std::vector<std::string>{kPreparingText});
    finish();
    EXPECT_EQ(result, true);
    EXPECT_TRUE(updates->prepared());
    EXPECT_EQ(sleeper->sleeps, 0);
}

TEST_F(NativeUpdatesTest, PrepareWaitsForTheDashboardToStop) {
    const auto dashboard = owner->runDashboard();
    const double start = loop->now();
    sleeper->whileSleeping = [&] {
        if (loop->now() - start >= 3.0) dashboard->end(ChildExit{false, 15});
    };
    std::optional<bool> result;
    double reportedAfter = 0;
    updates->prepare([&](bool ok) {
        result = ok;
        reportedAfter = loop->now() - start;
    });
    finish();
    EXPECT_EQ(result, true);
    EXPECT_NEAR(reportedAfter, 3.0, 0.051);
    EXPECT_NEAR(sleeper->sleeps, 60, 1);  // polled every 0.05 s
    EXPECT_EQ(owner->dashboard, nullptr);
    EXPECT_TRUE(updates->prepared());
    EXPECT_EQ(owner->hostSawDashboardExit, 0);
    EXPECT_TRUE(windows->alerts.empty());
}

TEST_F(NativeUpdatesTest, ADashboardThatDoesNotStopFailsAfterTwelveSeconds) {
    const auto dashboard = owner->runDashboard();
    const double start = loop->now();
    std::optional<bool> result;
    double reportedAfter = 0;
    std::size_t alertsWhenReported = 0;
    updates->prepare([&](bool ok) {
        result = ok;
        reportedAfter = loop->now() - start;
        alertsWhenReported = windows->alerts.size();
    });
    finish();
    EXPECT_EQ(result, false);
    EXPECT_NEAR(reportedAfter, 12.0, 0.051);
    EXPECT_EQ(alertsWhenReported, 1u);
    ASSERT_EQ(windows->alerts.size(), 1u);
    EXPECT_EQ(windows->alerts[0].title, "Update needs attention");
    EXPECT_EQ(windows->alerts[0].detail,
              "The dashboard is still closing. The app has not been replaced. Quit and reopen Tallowmere before "
              "retrying. Your settings and history are retained.");
    EXPECT_EQ(verbs(), std::vector<std::string>{"prepare"});  // no "finish"
    EXPECT_FALSE(updates->prepared());
    EXPECT_FALSE(updates->preparing());
    EXPECT_EQ(dashboard->terminateRequests, 1);
    // The host keeps the process, without its exit handling.
    EXPECT_EQ(owner->dashboard, dashboard);
    dashboard->end(ChildExit{false, 9});
    EXPECT_EQ(owner->hostSawDashboardExit, 0);
}

TEST_F(NativeUpdatesTest, FailedPrepareShowsTheAlertBeforeItRecovers) {
    children->runResults.push_back(ChildRunResult{ChildExit{true, 3}, "", "Backup failed.\n"});
    std::vector<std::string> verbsWhileAlertUp;
    windows->whileAlertIsUp = [&](const FakeWindowSystem::Alert&) {
        verbsWhileAlertUp = verbs();
        // Nothing else happens behind the alert: no worker is queued for "finish" yet.
        EXPECT_TRUE(workers->queued.empty());
    };
    std::optional<bool> result;
    updates->prepare([&](bool ok) { result = ok; });
    finish();
    EXPECT_EQ(verbsWhileAlertUp, std::vector<std::string>{"prepare"});
    EXPECT_EQ(verbs(), (std::vector<std::string>{"prepare", "finish"}));
    EXPECT_EQ(result, false);  // even though "finish" succeeded
    ASSERT_EQ(windows->alerts.size(), 1u);
    EXPECT_EQ(windows->alerts[0].detail, "Backup failed.\n Your settings and history are retained.");
    EXPECT_FALSE(updates->prepared());
    EXPECT_FALSE(updates->installing());
}

TEST_F(NativeUpdatesTest, FailedPrepareThenFailedFinishShowsTwoAlerts) {
    children->runResults.push_back(ChildRunResult{ChildExit{true, 3}, "", "A"});
    children->runResults.push_back(ChildRunResult{ChildExit{true, 3}, "", "B"});
    updater->announceInstall();
    std::optional<bool> result;
    updates->prepare([&](bool ok) { result = ok; });
    finish();
    EXPECT_EQ(result, false);
    ASSERT_EQ(windows->alerts.size(), 2u);
    EXPECT_EQ(windows->alerts[1].detail, "B Your settings and history are retained.");
    EXPECT_TRUE(updates->installing());
    EXPECT_FALSE(updates->recovering());
}

TEST_F(NativeUpdatesTest, FailedPrepareDuringARecoveryNeverCompletes) {
    children->runResults.push_back(ChildRunResult{ChildExit{true, 3}, "", "A"});
    bool called = false;
    updates->prepare([&](bool) { called = true; });
    updates->recover([](bool) {});
    finish();
    EXPECT_FALSE(called);
    EXPECT_EQ(verbs(), (std::vector<std::string>{"prepare", "finish"}));
}

TEST_F(NativeUpdatesTest, WithoutItsOwnerAPreparationStaysMarkedAsRunning) {
    owner.reset();
    bool called = false;
    updates->prepare([&](bool) { called = true; });
    finish();
    EXPECT_FALSE(called);
    EXPECT_TRUE(updates->preparing());
    std::optional<bool> later;
    updates->prepare([&](bool ok) { later = ok; });
    EXPECT_EQ(later, false);
}

}  // namespace
}  // namespace tallowmere
