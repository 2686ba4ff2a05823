#pragma once

#include <memory>

#include "platform/MainLoop.h"
#include "platform/PlatformPorts.h"
#include "platform/Sleeper.h"

namespace tallowmere {

// The Linux side of the basic ports. `argv` must outlive the returned ports.
PlatformPorts makeLinuxPlatformPorts(int argc, char** argv);

// The GLib main context of the calling thread's default loop.
std::shared_ptr<MainLoop> makeLinuxMainLoop();
// Runs the default main loop until `quitLinuxMainLoop` is called (used by command modes that
// must wait for asynchronous platform answers).
void runLinuxMainLoop();
void quitLinuxMainLoop();

std::shared_ptr<WorkerQueue> makeLinuxWorkerQueue();
std::shared_ptr<Sleeper> makeLinuxSleeper();

// Holding the main loop's work, for modal alerts. While a hold is in place, what the main
// loops of makeLinuxMainLoop would run (posted work and timers) waits; when the last hold ends
// it runs in the order it came due, a repeating timer at most once for the whole hold. The
// toolkit's own sources (drawing, input, the alert itself) go on. Main thread only.
void holdLinuxMainLoopWork();
void releaseLinuxMainLoopWork();

}  // namespace tallowmere
