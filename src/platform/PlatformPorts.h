#pragma once

#include <memory>

#include "platform/ChildProcesses.h"
#include "platform/FileSystem.h"
#include "platform/MainBundle.h"
#include "platform/MainLoop.h"
#include "platform/ProcessEnvironment.h"
#include "platform/StandardStreams.h"
#include "platform/UserDefaults.h"

namespace tallowmere {

// The ports every mode of the program may use. Made once by the entry and handed down;
// the windowed mode adds its own (main loop, HTTP, window) on top.
struct PlatformPorts {
    std::shared_ptr<ProcessEnvironment> process;
    std::shared_ptr<StandardStreams> streams;
    std::shared_ptr<MainBundle> bundle;
    std::shared_ptr<FileSystem> files;
    std::shared_ptr<ChildProcesses> children;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<UserDefaults> defaults;
};

}  // namespace tallowmere
