#pragma once

#include <functional>
#include <memory>

#include "common/ProgramError.h"
#include "platform/ChildProcesses.h"
#include "platform/Port.h"

namespace tallowmere {

// A helper that was started. Stopping it (SIGTERM) is for a helper that has not been told to go
// ahead: one that still waits for the application to end.
class StartedHelper : public Port {
public:
    virtual void stop() = 0;
};

// Starts a helper program that outlives the application: it inherits our standard streams and
// environment (plus `launch.environment`), and gets the write end of a pipe as descriptor 3, on
// which it writes one byte once it is ready. The application is not told when it ends.
class HelperLauncher : public Port {
public:
    // `completion` runs once on the main loop: success when the byte arrived; an error when the
    // program could not start, or closed the descriptor or ended without writing.
    // The handle is there even when the start failed (stopping it then does nothing).
    virtual std::shared_ptr<StartedHelper> startAwaitingReady(const ChildLaunch& launch,
                                                              std::function<void(Status)> completion) = 0;
};

}  // namespace tallowmere
