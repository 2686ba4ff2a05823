#include <gtest/gtest.h>

#include "support/FakeChildProcesses.h"
#include "support/FakeMainBundle.h"
#include "support/FakeMainLoop.h"
#include "support/FakeUpdater.h"
#include "support/FakeWindowSystem.h"
#include "support/FakeWorkerQueue.h"
#include "updates/NativeUpdates.h"

namespace tallowmere {
namespace {

struct Owner final : NativeUpdatesOwner {
    std::string updateDataDirectory() const override { return "/home/someone/data"; }
};

class NativeUpdatesTest : public ::testing::Test {
protected:
    NativeUpdatesTest() {
        bundle->path = "/Applications/Tallowmere.app";
        updates = std::make_shared<NativeUpdates>(owner, NativeUpdatesPorts{updater, bundle, children, loop, workers,
                                                                            windows});
    }
    void finish() {
        workers->runAll();
        loop->drain();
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
    std::shared_ptr<NativeUpdates> updates;
};

TEST_F(NativeUpdatesTest, CommandRunsTheBundlesDashboardOnAWorker) {
    EXPECT_EQ(commandResult(ChildRunResult{ChildExit{}, "", ""}), std::nullopt);
    ASSERT_EQ(children->runs.size(), 1u);
    EXPECT_EQ(children->runs[0].executable, "/Applications/Tallowmere.app/Contents/MacOS/tallowmere-dashboard");
    EXPECT_EQ(children->runs[0].arguments,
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
    EXPECT_TRUE(children->runs.empty());
}

TEST_F(NativeUpdatesTest, RecoverReportsSuccess) {
    std::optional<bool> result;
    updates->recover([&](bool recovered) { result = recovered; });
    EXPECT_TRUE(updates->recovering());
    finish();
    EXPECT_EQ(result, true);
    EXPECT_FALSE(updates->recovering());
    EXPECT_TRUE(windows->alerts.empty());
    EXPECT_EQ(children->runs.at(0).arguments.at(1), "finish");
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
    EXPECT_EQ(children->runs.size(), 1u);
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

TEST_F(NativeUpdatesTest, StartAndCheckReachTheUpdater) {
    updates->start();
    updates->check();
    updates->check();
    EXPECT_EQ(updater->starts, 1);
    EXPECT_EQ(updater->checks, 2);
}

}  // namespace
}  // namespace tallowmere
