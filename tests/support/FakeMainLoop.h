#pragma once

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "platform/MainLoop.h"

namespace tallowmere {

// A main loop on a virtual clock. Nothing runs until the test drains the queue or advances
// the clock; `post` may be called from any thread.
class FakeMainLoop final : public MainLoop, public Clock {
public:
    explicit FakeMainLoop(double startTime = 1'800'000'000.0) : now_(startTime) {}

    double now() const override { return now_; }

    void post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        posted_.push_back(std::move(work));
    }

    std::shared_ptr<Timer> after(double seconds, std::function<void()> work) override {
        return schedule(seconds, std::move(work), false);
    }
    std::shared_ptr<Timer> every(double seconds, std::function<void()> work) override {
        return schedule(seconds, std::move(work), true);
    }

    // Runs posted work until none is left, including work posted while draining.
    int drain() {
        int ran = 0;
        for (;;) {
            std::function<void()> next;
            {
                std::lock_guard lock(mutex_);
                if (posted_.empty()) return ran;
                next = std::move(posted_.front());
                posted_.pop_front();
            }
            next();
            ++ran;
        }
    }

    // Moves the clock forward, firing due timers in time order and draining after each.
    void advance(double seconds) {
        const double end = now_ + seconds;
        drain();
        for (;;) {
            auto due = nextDue(end);
            if (!due) break;
            now_ = std::max(now_, due->when);
            due->fire();
            drain();
        }
        now_ = end;
    }

    // Moves the clock forward without running anything: time passing on another thread.
    void passTime(double seconds) { now_ += seconds; }

    std::size_t pendingTimers() const {
        return static_cast<std::size_t>(std::count_if(timers_.begin(), timers_.end(),
                                                      [](const auto& t) { return !t->cancelled; }));
    }
    std::size_t pendingPosts() const {
        std::lock_guard lock(mutex_);
        return posted_.size();
    }

private:
    struct FakeTimer final : Timer {
        double when = 0;
        double interval = 0;
        bool repeating = false;
        bool cancelled = false;
        std::function<void()> work;
        void cancel() override { cancelled = true; }
        void fire() {
            if (repeating) {
                when += interval;
            } else {
                cancelled = true;
            }
            auto copy = work;
            copy();
        }
    };

    std::shared_ptr<Timer> schedule(double seconds, std::function<void()> work, bool repeating) {
        auto timer = std::make_shared<FakeTimer>();
        timer->when = now_ + seconds;
        timer->interval = seconds;
        timer->repeating = repeating;
        timer->work = std::move(work);
        timers_.push_back(timer);
        return timer;
    }

    std::shared_ptr<FakeTimer> nextDue(double end) {
        std::shared_ptr<FakeTimer> best;
        for (const auto& timer : timers_) {
            if (timer->cancelled || timer->when > end) continue;
            if (!best || timer->when < best->when) best = timer;
        }
        std::erase_if(timers_, [](const auto& t) { return t->cancelled; });
        return best;
    }

    double now_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> posted_;
    std::vector<std::shared_ptr<FakeTimer>> timers_;
};

}  // namespace tallowmere
