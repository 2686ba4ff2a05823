// Starting the update helper as the application does: a copy out of the bundle, its ready pipe
// on descriptor 3, the answer through the real GLib main loop.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <glib.h>

#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/LinuxPorts.h"
#include "unit/TemporaryFolder.h"
#include "updater/ReleaseStaging.h"
#include "updater/UpdateHelper.h"

namespace tallowmere::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A process standing in for the application the helper waits for.
class StandIn {
public:
    // The child becomes sleep, so it has a pid of its own that lives until the destructor kills it
    // or 300 seconds pass.
    StandIn() : pid_(::fork()) {
        // If exec fails, the child must leave through _exit; otherwise it would return from the
        // constructor and run the rest of the test a second time.
        if (pid_ == 0) {
            ::execl("/bin/sleep", "sleep", "300", nullptr);
            ::_exit(127);
        }
    }
    ~StandIn() {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // A copy would kill and wait for the same pid a second time.
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;
    pid_t pid() const { return pid_; }

private:
    pid_t pid_;
};

class HelperLauncherTest : public ::testing::Test {
protected:
    // Turns the callback into a return value: the completion writes to a local, and the main
    // context is turned here until it has. The check right after the call holds the launcher to
    // answering from the loop, even for an executable that cannot be started.
    Status startAndWait(const ChildLaunch& launch) {
        std::optional<Status> answer;
        launcher->startAwaitingReady(launch, [&](Status status) { answer = status; });
        EXPECT_FALSE(answer) << "never from inside the call";
        const auto deadline = Clock::now() + std::chrono::seconds(60);
        while (!answer && Clock::now() < deadline) g_main_context_iteration(nullptr, TRUE);
        if (!answer) return programError(1, "no answer");
        return *answer;
    }

    TemporaryFolder folder;
    // Declared before the launcher because members are initialised in this order and the launcher
    // is built from the loop.
    std::shared_ptr<MainLoop> loop = makeLinuxMainLoop();
    std::shared_ptr<HelperLauncher> launcher = makeLinuxHelperLauncher(loop);
};

TEST_F(HelperLauncherTest, TheHelperCopyReportsReadyAndRemovesItself) {
    // The bundle as built, with the helper in Contents/MacOS.
    const std::string helper = TALLOWMERE_UPDATE_HELPER;
    // Three steps up drop the helper's name, MacOS and Contents: X.app/Contents/MacOS/helper gives
    // X.app.
    const std::string bundle = fs::path(helper).parent_path().parent_path().parent_path().string();
    fs::create_directories(folder / "tmp");
    const auto copy = copyUpdateHelper(bundle, folder / "tmp");
    ASSERT_TRUE(copy) << copy.error().description;
    // The mask leaves only the nine permission bits, so the copy's folder must be exactly 0700.
    EXPECT_EQ(fs::status(fs::path(*copy).parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);

    StandIn application;
    UpdateHelperOptions options;
    options.applicationPid = application.pid();
    options.bundle = folder / "Applications/Tallowmere.app";
    options.staged = folder / "Applications/.Tallowmere-update-x/Tallowmere.app";
    options.build = 43;
    options.record = folder / "state/update-undone";
    ChildLaunch launch;
    launch.executable = *copy;
    launch.arguments = updateHelperArguments(options);
    const auto ready = startAndWait(launch);
    EXPECT_TRUE(ready) << ready.error().description;
    // Ready means it watches the application; its copy is already gone.
    EXPECT_FALSE(fs::exists(fs::path(*copy).parent_path()));
    EXPECT_TRUE(fs::exists(helper)) << "the bundle's own helper stays";
}

TEST_F(HelperLauncherTest, AHelperThatIsNotReadyIsAFailure) {
    // The exit status is 0, so this case shows that a clean end without the ready message still
    // counts as a failure.
    const std::string ends = folder.write("ends", "#!/bin/sh\nexit 0\n", fs::perms::owner_all);
    // Records its pid so the test can end it; keeps none of the test's output open.
    const std::string closes =
        folder.write("closes", "#!/bin/sh\nexec 3>&-\necho $$ > '" + folder / "closes.pid" +
                                   "'\nexec sleep 300 </dev/null >/dev/null 2>&1\n",
                     fs::perms::owner_all);
    struct Case {
        const char* what;
        std::string executable;
    };
    const std::vector<Case> cases = {
        {"missing", folder / "missing"},
        {"ends without a word", ends},
        {"closes the pipe and goes on", closes},
        {"usage refused (no arguments)", TALLOWMERE_UPDATE_HELPER},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.what);
        ChildLaunch launch;
        launch.executable = test.executable;
        EXPECT_FALSE(startAndWait(launch));
    }
    // The shell wrote its own pid before exec, and exec keeps the pid, so this number now names
    // the sleep.
    std::ifstream pidFile(folder / "closes.pid");
    pid_t stillRunning = 0;
    ASSERT_TRUE(pidFile >> stillRunning);
    // Signal 0 delivers nothing and only checks that the process exists. The sleep must still be
    // there, which shows that closing the pipe alone brought the answer.
    EXPECT_EQ(::kill(stillRunning, 0), 0) << "the answer did not wait for the helper to end";
    ::kill(stillRunning, SIGKILL);
}

}  // namespace
}  // namespace tallowmere::testing
