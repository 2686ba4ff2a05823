#include <gtest/gtest.h>
#include <fcntl.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <sstream>

#include "platform/linux/LinuxPorts.h"
#include "unit/TemporaryFolder.h"

namespace tallowmere {
namespace {

using testing::TemporaryFolder;

std::string readAll(const std::string& path) {
    std::ifstream stream(path);
    std::ostringstream text;
    text << stream.rdbuf();
    return text.str();
}

TEST(LinuxChildProcesses, FeedsStandardInputWhileDrainingOutput) {
    auto children = makeLinuxChildProcesses();
    ChildLaunch launch{"/bin/cat", {}, std::string(500000, 'p'), {}};
    const auto result = children->run(launch);
    ASSERT_TRUE(result.ok());
    EXPECT_TRUE(result->exit.succeeded());
    EXPECT_EQ(result->standardOutput.size(), 500000U);
}

TEST(LinuxChildProcesses, PassesEnvironmentAdditionsToTheChildOnly) {
    auto children = makeLinuxChildProcesses();
    ChildLaunch launch{"/bin/sh", {"-c", "printf %s \"$TALLOWMERE_PROFILE\""}, std::nullopt,
                       {{"TALLOWMERE_PROFILE", "/srv/profile"}}};
    const auto result = children->run(launch);
    ASSERT_TRUE(result.ok());
    EXPECT_EQ(result->standardOutput, "/srv/profile");
    EXPECT_EQ(std::getenv("TALLOWMERE_PROFILE"), nullptr);
}

TEST(LinuxChildProcesses, StartedChildWritesToTheHandleAndReportsItsEndOnce) {
    TemporaryFolder folder;
    const std::string log = folder.write("dashboard.log", "earlier run\n");
    auto files = makeLinuxFileSystem();
    auto handle = files->openForAppend(log);
    ASSERT_TRUE(handle.ok());

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<ChildExit> exits;
    auto children = makeLinuxChildProcesses();
    auto started = children->start(ChildLaunch{"/bin/sh", {"-c", "echo out; echo err >&2; exec sleep 30"}, std::nullopt, {}},
                                   &*handle, [&](ChildExit exit) {
                                       std::lock_guard lock(mutex);
                                       exits.push_back(exit);
                                       changed.notify_all();
                                   });
    ASSERT_TRUE(started.ok());
    auto process = *started;
    EXPECT_TRUE(process->isRunning());
    // Let the child write before it is told to end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (readAll(log) != "earlier run\nout\nerr\n" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    process->terminate();
    EXPECT_EQ(process->waitUntilExit(), (ChildExit{false, 15}));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return !exits.empty(); }));
    }
    EXPECT_FALSE(process->isRunning());
    process->terminate();  // after the end: must not signal a reused process id
    EXPECT_EQ(exits.size(), 1U);

    EXPECT_EQ(readAll(log), "earlier run\nout\nerr\n");
}

TEST(LinuxChildProcesses, StartingAMissingExecutableFails) {
    auto children = makeLinuxChildProcesses();
    auto started = children->start(ChildLaunch{"/nonexistent/tallowmere-dashboard", {}, std::nullopt, {}}, nullptr,
                                   [](ChildExit) {});
    EXPECT_FALSE(started.ok());
}

}  // namespace
}  // namespace tallowmere
