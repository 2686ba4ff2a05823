#pragma once

#include <memory>

#include "platform/MainLoop.h"
#include "platform/PlatformPorts.h"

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

}  // namespace tallowmere
