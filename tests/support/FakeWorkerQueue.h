#pragma once

#include <deque>

#include "platform/MainLoop.h"

namespace tallowmere {

// Holds work until the test runs it, on the test's own thread.
class FakeWorkerQueue final : public WorkerQueue {
public:
    std::deque<std::function<void()>> queued;

    void run(std::function<void()> work) override { queued.push_back(std::move(work)); }

    int runAll() {
        int ran = 0;
        while (!queued.empty()) {
            auto next = std::move(queued.front());
            queued.pop_front();
            next();
            ++ran;
        }
        return ran;
    }
};

}  // namespace tallowmere
