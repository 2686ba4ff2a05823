#pragma once

#include <functional>
#include <memory>

#include "platform/Sleeper.h"
#include "support/FakeMainLoop.h"

namespace tallowmere {

// Sleeping on the virtual clock: time passes without running the main loop's work, as for a
// worker that sleeps while the main thread waits. `whileSleeping` runs after each pause, so a
// test can end a process at a chosen moment.
class FakeSleeper final : public Sleeper {
public:
    explicit FakeSleeper(std::shared_ptr<FakeMainLoop> loop) : loop_(std::move(loop)) {}
    void sleep(double seconds) override {
        ++sleeps;
        loop_->passTime(seconds);
        if (whileSleeping) whileSleeping();
    }
    std::function<void()> whileSleeping;
    int sleeps = 0;

private:
    std::shared_ptr<FakeMainLoop> loop_;
};

}  // namespace tallowmere
