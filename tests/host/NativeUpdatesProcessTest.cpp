#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/LinuxPorts.h"
#include "support/FakeMainBundle.h"
#include "support/FakeMainLoop.h"
#include "support/FakeUpdater.h"
#include "support/FakeWindowSystem.h"
#include "unit/TemporaryFolder.h"
#include "updates/NativeUpdates.h"

namespace tallowmere {
namespace {

using testing::TemporaryFolder;

struct Owner final : NativeUpdatesOwner {
    std::string updateDataDirectory() const override { return directory; }
    void showUpdateStatus(const std::string&) override {}
    std::shared_ptr<ChildProcess> updateDashboardProcess() const override { return nullptr; }
    void dashboardStoppedForUpdate(const std::shared_ptr<ChildProcess>&) override {}
    std::string directory;
};

std::string readAll(const std::string& path) {
    std::ifstream stream(path);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

bool alive(pid_t pid) { return ::kill(pid, 0) == 0; }

// Points this process's standard output at a file for as long as it lives, so that what a
// command inherits can be read back, and nothing it leaves behind holds the test runner's pipe.
class StandardOutputToFile {
public:
    explicit StandardOutputToFile(const std::string& path) {
        std::fflush(stdout);
        saved_ = ::dup(STDOUT_FILENO);
        const int file = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(file, STDOUT_FILENO);
        ::close(file);
    }
    ~StandardOutputToFile() {
        std::fflush(stdout);
        ::dup2(saved_, STDOUT_FILENO);
        ::close(saved_);
    }
    StandardOutputToFile(const StandardOutputToFile&) = delete;
    StandardOutputToFile& operator=(const StandardOutputToFile&) = delete;

private:
    int saved_ = -1;
};

// The dashboard's update commands as real child processes of a bundle in a temporary folder,
// with the real worker threads; only the updater, the alerts and the main queue are fakes.
class NativeUpdatesProcessTest : public ::testing::Test {
protected:
    NativeUpdatesProcessTest() {
        owner->directory = folder / "data";
        std::filesystem::create_directories(owner->directory);
        bundle->path = folder / "Tallowmere.app";
        updates = NativeUpdates::create(owner, NativeUpdatesPorts{updater, bundle, makeLinuxChildProcesses(), loop,
                                                                   makeLinuxWorkerQueue(), windows, nullptr, nullptr,
                                                                   loop, makeLinuxSleeper()});
    }
    ~NativeUpdatesProcessTest() override {
        const std::string pid = readAll(owner->directory + "/helper.pid");
        if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
    }
    void dashboardScript(const std::string& body) {
        const std::string path = folder.write("Tallowmere.app/Contents/MacOS/tallowmere-dashboard", "#!/bin/sh\n" + body);
        ::chmod(path.c_str(), 0755);
    }
    // Drains the main queue until `done`; gives up (and fails) after a minute.
    void waitUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            loop->drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(done()) << "the command did not report within a minute";
    }

    TemporaryFolder folder;
    std::shared_ptr<Owner> owner = std::make_shared<Owner>();
    std::shared_ptr<FakeUpdater> updater = std::make_shared<FakeUpdater>();
    std::shared_ptr<FakeMainBundle> bundle = std::make_shared<FakeMainBundle>();
    std::shared_ptr<FakeMainLoop> loop = std::make_shared<FakeMainLoop>();
    std::shared_ptr<FakeWindowSystem> windows = std::make_shared<FakeWindowSystem>();
    std::shared_ptr<NativeUpdates> updates;
};

// A "finish" that leaves a helper running with standard output open (as a dashboard that
// restarts its monitoring would) has still finished: the recovery reports at once, while the
// helper runs on.
TEST_F(NativeUpdatesProcessTest, FinishLeavingAHelperWithStandardOutputOpenCompletesAtOnce) {
    dashboardScript(
        "echo \"dashboard ran $1 $2\"\n"
        "sleep 300 2>/dev/null &\n"  // inherits standard output, not the standard-error pipe
        "echo $! > \"$4/helper.pid\"\n"
        "echo 'restarted monitoring' >&2\n"
        "exit 0\n");
    std::optional<bool> recovered;
    {
        StandardOutputToFile output(folder / "stdout.txt");
        updates->recover([&](bool ok) { recovered = ok; });
        waitUntil([&] { return recovered.has_value(); });
    }
    EXPECT_EQ(recovered, true);
    const pid_t helper = std::stoi(readAll(owner->directory + "/helper.pid"));
    EXPECT_TRUE(alive(helper)) << "the recovery should not have waited for the helper";
    EXPECT_EQ(readAll(folder / "stdout.txt"), "dashboard ran --native-update finish\n");
    EXPECT_TRUE(windows->alerts.empty());
}

TEST_F(NativeUpdatesProcessTest, AFailedCommandIsDescribedByItsStandardError) {
    dashboardScript("printf 'Monitoring is still running.\\n' >&2\nexit 3\n");
    std::optional<std::optional<ProgramError>> reported;
    updates->command("prepare", [&](std::optional<ProgramError> error) { reported = error; });
    waitUntil([&] { return reported.has_value(); });
    EXPECT_EQ(*reported, (ProgramError{"Tallowmere", 7, "Monitoring is still running.\n"}));
}

TEST_F(NativeUpdatesProcessTest, AMissingDashboardReportsTheLaunchError) {
    std::optional<std::optional<ProgramError>> reported;
    updates->command("finish", [&](std::optional<ProgramError> error) { reported = error; });
    waitUntil([&] { return reported.has_value(); });
    ASSERT_TRUE(reported->has_value());
    EXPECT_EQ((*reported)->domain, "posix");
    EXPECT_EQ((*reported)->code, ENOENT);
}

}  // namespace
}  // namespace tallowmere
