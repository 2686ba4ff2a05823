#pragma once

#include <functional>
#include <memory>

#include "platform/Port.h"

namespace tallowmere {

// A scheduled timer; destroying the handle does not cancel it, `cancel` does.
class Timer : public Port {
public:
    virtual void cancel() = 0;
};

// The main thread's run loop. All host state lives on it.
class MainLoop : public Port {
public:
    // Runs `work` on the main loop soon. May be called from any thread.
    virtual void post(std::function<void()> work) = 0;
    // Runs `work` once on the main loop after `seconds`. Main thread only.
    virtual std::shared_ptr<Timer> after(double seconds, std::function<void()> work) = 0;
    // Runs `work` every `seconds` on the main loop until cancelled. Main thread only.
    virtual std::shared_ptr<Timer> every(double seconds, std::function<void()> work) = 0;
};

// Wall-clock time in seconds since 1970-01-01 00:00:00 UTC.
class Clock : public Port {
public:
    virtual double now() const = 0;
};

// Runs work off the main thread; results come back by `MainLoop::post`.
class WorkerQueue : public Port {
public:
    virtual void run(std::function<void()> work) = 0;
};

}  // namespace tallowmere
