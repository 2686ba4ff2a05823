#include <glib.h>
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

// A one-shot timer that came due while an alert held the main loop's work, then cancelled
// before the alert closed (the window presented by something else meanwhile): its work never
// runs, and the cancel does not remove the source GLib already removed (a GLib critical).
TEST(LinuxMainLoop, ATimerDueDuringAHoldThenCancelledNeitherRunsNorRemovesItsSourceTwice) {
    const auto loop = makeLinuxMainLoop();
    guint criticals = 0;
    const guint handler = g_log_set_handler(
        "GLib", G_LOG_LEVEL_CRITICAL,
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer count) { ++*static_cast<guint*>(count); }, &criticals);

    holdLinuxMainLoopWork();
    bool ran = false;
    const auto timer = loop->after(0.01, [&] { ran = true; });
    // A plain GLib timeout, not held, due after the timer: once it ran, the timer came due.
    bool later = false;
    g_timeout_add(50, [](gpointer flag) { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; }, &later);
    while (!later) g_main_context_iteration(nullptr, TRUE);

    timer->cancel();
    releaseLinuxMainLoopWork();
    loop->post([] { quitLinuxMainLoop(); });
    runLinuxMainLoop();
    g_log_remove_handler("GLib", handler);

    EXPECT_FALSE(ran) << "a cancelled timer's held work ran";
    EXPECT_EQ(criticals, 0u) << "cancelling a timer whose source had run removed it again";
}

}  // namespace
}  // namespace tallowmere
