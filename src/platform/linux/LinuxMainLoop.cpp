#include <glib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/LinuxPorts.h"

namespace tallowmere {

namespace {

using Work = std::function<void()>;

// Work of the main loop that came due while held, in the order it came due. Main thread only.
struct HeldWork {
    int holds = 0;
    bool drainScheduled = false;
    std::deque<Work> waiting;
};

HeldWork& heldWork() {
    static HeldWork held;
    return held;
}

gboolean drainHeldWork(gpointer) {
    HeldWork& held = heldWork();
    held.drainScheduled = false;
    // A step may open another alert: what is left then waits for that one to close.
    while (held.holds == 0 && !held.waiting.empty()) {
        Work next = std::move(held.waiting.front());
        held.waiting.pop_front();
        next();
    }
    return G_SOURCE_REMOVE;
}

void scheduleDrain() {
    HeldWork& held = heldWork();
    if (held.holds > 0 || held.waiting.empty() || held.drainScheduled) return;
    held.drainScheduled = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, drainHeldWork, nullptr, nullptr);
}

// Runs main-loop work now, or queues it behind the work that is waiting for a hold to end.
void dispatch(const Work& work) {
    HeldWork& held = heldWork();
    if (held.holds == 0 && held.waiting.empty()) {
        work();
        return;
    }
    held.waiting.push_back(work);
    scheduleDrain();
}

// GLib hands a posted source to the main thread under locks of its own, which ThreadSanitizer
// cannot see; this counter makes the hand-over of the work (built on the posting thread) one
// that it sees: released by `post`, acquired before the work runs.
std::atomic<unsigned long> postedWork{0};

gboolean runOnce(gpointer data) {
    (void)postedWork.load(std::memory_order_acquire);
    dispatch(*static_cast<Work*>(data));
    return G_SOURCE_REMOVE;
}

// A repeating timer's work. While held, its ticks fold into one: the work runs once after
// the hold, not once for every interval that passed meanwhile.
struct RepeatingWork {
    std::shared_ptr<Work> work;
    std::shared_ptr<bool> tickWaiting = std::make_shared<bool>(false);
    explicit RepeatingWork(Work body) : work(std::make_shared<Work>(std::move(body))) {}
};

gboolean runRepeating(gpointer data) {
    auto* repeating = static_cast<RepeatingWork*>(data);
    if (*repeating->tickWaiting) return G_SOURCE_CONTINUE;
    *repeating->tickWaiting = true;
    dispatch([work = repeating->work, tickWaiting = repeating->tickWaiting] {
        *tickWaiting = false;
        (*work)();
    });
    return G_SOURCE_CONTINUE;
}

void deleteRepeating(gpointer data) { delete static_cast<RepeatingWork*>(data); }

void deleteWork(gpointer data) { delete static_cast<Work*>(data); }

class GLibTimer final : public Timer {
public:
    explicit GLibTimer(guint source) : source_(source) {}
    void setSource(guint source) { source_ = source; }
    void cancel() override {
        cancelled_ = true;
        const guint source = source_.exchange(0);
        if (source != 0) g_source_remove(source);
    }
    // A one-shot timer's source is gone once it ran; cancelling then must not touch it.
    void fired() { source_ = 0; }
    // A tick that waited through a hold does not run once the timer was cancelled.
    bool cancelled() const { return cancelled_; }

private:
    std::atomic<guint> source_;
    std::atomic<bool> cancelled_ = false;
};

// A one-shot timer's work. Its source is gone the moment GLib calls it, even when the work then
// waits through a hold: a cancel meanwhile must not remove the source again.
struct OnceTimerWork {
    std::weak_ptr<GLibTimer> timer;
    Work work;
};

gboolean runTimerOnce(gpointer data) {
    auto* due = static_cast<OnceTimerWork*>(data);
    if (const auto timer = due->timer.lock()) timer->fired();
    (void)postedWork.load(std::memory_order_acquire);
    dispatch(due->work);
    return G_SOURCE_REMOVE;
}

void deleteOnceTimerWork(gpointer data) { delete static_cast<OnceTimerWork*>(data); }

class LinuxMainLoop final : public MainLoop {
public:
    void post(std::function<void()> work) override {
        // Always a source on the main context, never a direct call: g_main_context_invoke would
        // run the work at once on whichever thread could acquire the context (the main thread
        // outside the loop, or a worker once the loop has ended), which breaks both the
        // "later" and the "on the main thread" promise.
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        auto* posted = new Work(std::move(work));
        postedWork.fetch_add(1, std::memory_order_release);
        g_source_set_callback(source, runOnce, posted, deleteWork);
        g_source_attach(source, nullptr);
        g_source_unref(source);
    }

    std::shared_ptr<Timer> after(double seconds, std::function<void()> work) override {
        auto timer = std::make_shared<GLibTimer>(0);
        auto* due = new OnceTimerWork{timer, [weak = std::weak_ptr<GLibTimer>(timer), work = std::move(work)] {
            const auto strong = weak.lock();
            if (strong && strong->cancelled()) return;
            work();
        }};
        const auto milliseconds = static_cast<guint>(seconds * 1000.0 + 0.5);
        timer->setSource(g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds, runTimerOnce, due, deleteOnceTimerWork));
        return timer;
    }

    std::shared_ptr<Timer> every(double seconds, std::function<void()> work) override {
        auto timer = std::make_shared<GLibTimer>(0);
        std::weak_ptr<GLibTimer> weak = timer;
        auto* repeating = new RepeatingWork{[weak, work = std::move(work)] {
            const auto strong = weak.lock();
            if (strong && strong->cancelled()) return;
            work();
        }};
        const auto milliseconds = static_cast<guint>(seconds * 1000.0 + 0.5);
        timer->setSource(g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds, runRepeating, repeating, deleteRepeating));
        return timer;
    }
};

class LinuxWorkerQueue final : public WorkerQueue {
public:
    void run(std::function<void()> work) override { std::thread(std::move(work)).detach(); }
};

class LinuxSleeper final : public Sleeper {
public:
    void sleep(double seconds) override { std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); }
};

GMainLoop* commandLoop = nullptr;

}  // namespace

std::shared_ptr<MainLoop> makeLinuxMainLoop() { return std::make_shared<LinuxMainLoop>(); }
std::shared_ptr<WorkerQueue> makeLinuxWorkerQueue() { return std::make_shared<LinuxWorkerQueue>(); }
std::shared_ptr<Sleeper> makeLinuxSleeper() { return std::make_shared<LinuxSleeper>(); }

void holdLinuxMainLoopWork() { ++heldWork().holds; }

void releaseLinuxMainLoopWork() {
    HeldWork& held = heldWork();
    if (held.holds > 0) --held.holds;
    scheduleDrain();
}

void runLinuxMainLoop() {
    commandLoop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(commandLoop);
    g_main_loop_unref(commandLoop);
    commandLoop = nullptr;
}

void quitLinuxMainLoop() {
    if (commandLoop != nullptr) g_main_loop_quit(commandLoop);
}

}  // namespace tallowmere
