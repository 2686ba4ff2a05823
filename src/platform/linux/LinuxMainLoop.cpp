#include <glib.h>

#include <atomic>
#include <thread>

#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/LinuxPorts.h"

namespace tallowmere {

namespace {

using Work = std::function<void()>;

gboolean runOnce(gpointer data) {
    (*static_cast<Work*>(data))();
    return G_SOURCE_REMOVE;
}

gboolean runRepeating(gpointer data) {
    (*static_cast<Work*>(data))();
    return G_SOURCE_CONTINUE;
}

void deleteWork(gpointer data) { delete static_cast<Work*>(data); }

class GLibTimer final : public Timer {
public:
    explicit GLibTimer(guint source) : source_(source) {}
    void setSource(guint source) { source_ = source; }
    void cancel() override {
        const guint source = source_.exchange(0);
        if (source != 0) g_source_remove(source);
    }
    // A one-shot timer's source is gone once it ran; cancelling then must not touch it.
    void fired() { source_ = 0; }

private:
    std::atomic<guint> source_;
};

guint addTimeout(double seconds, GSourceFunc function, Work* work) {
    const auto milliseconds = static_cast<guint>(seconds * 1000.0 + 0.5);
    return g_timeout_add_full(G_PRIORITY_DEFAULT, milliseconds, function, work, deleteWork);
}

class LinuxMainLoop final : public MainLoop {
public:
    void post(std::function<void()> work) override {
        // Always a source on the main context, never a direct call: g_main_context_invoke would
        // run the work at once on whichever thread could acquire the context (the main thread
        // outside the loop, or a worker once the loop has ended), which breaks both the
        // "later" and the "on the main thread" promise.
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, runOnce, new Work(std::move(work)), deleteWork);
        g_source_attach(source, nullptr);
        g_source_unref(source);
    }

    std::shared_ptr<Timer> after(double seconds, std::function<void()> work) override {
        auto timer = std::make_shared<GLibTimer>(0);
        std::weak_ptr<GLibTimer> weak = timer;
        auto* wrapped = new Work([weak, work = std::move(work)] {
            if (auto strong = weak.lock()) strong->fired();
            work();
        });
        timer->setSource(addTimeout(seconds, runOnce, wrapped));
        return timer;
    }

    std::shared_ptr<Timer> every(double seconds, std::function<void()> work) override {
        return std::make_shared<GLibTimer>(addTimeout(seconds, runRepeating, new Work(std::move(work))));
    }
};

class LinuxWorkerQueue final : public WorkerQueue {
public:
    void run(std::function<void()> work) override { std::thread(std::move(work)).detach(); }
};

GMainLoop* commandLoop = nullptr;

}  // namespace

std::shared_ptr<MainLoop> makeLinuxMainLoop() { return std::make_shared<LinuxMainLoop>(); }
std::shared_ptr<WorkerQueue> makeLinuxWorkerQueue() { return std::make_shared<LinuxWorkerQueue>(); }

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
