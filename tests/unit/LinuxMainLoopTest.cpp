#include <gtest/gtest.h>

#include <thread>

#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/LinuxPorts.h"

namespace tallowmere {
namespace {

// Posted work runs later and on the main thread, even when the loop is not running while
// it is posted. A direct call there would run a termination report on the thread that
// noticed the exit, beside the main thread tearing the host down.
TEST(LinuxMainLoop, PostedWorkRunsLaterOnTheMainThreadWhoeverPostsIt) {
    const auto loop = makeLinuxMainLoop();
    const std::thread::id mainThread = std::this_thread::get_id();

    bool ranFromMain = false;
    loop->post([&] { ranFromMain = true; });
    ASSERT_FALSE(ranFromMain) << "posting from the main thread ran the work inside post";

    std::thread::id ranOn;
    bool ranFromWorker = false;
    std::thread worker([&] {
        loop->post([&] {
            ranFromWorker = true;
            ranOn = std::this_thread::get_id();
            quitLinuxMainLoop();
        });
    });
    worker.join();
    ASSERT_FALSE(ranFromWorker) << "posting from a worker ran the work on the worker";

    runLinuxMainLoop();
    EXPECT_TRUE(ranFromMain);
    EXPECT_TRUE(ranFromWorker);
    EXPECT_EQ(ranOn, mainThread);
}

}  // namespace
}  // namespace tallowmere
