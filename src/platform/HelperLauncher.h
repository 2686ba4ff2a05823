#pragma once

#include <functional>

#include "common/ProgramError.h"
#include "platform/ChildProcesses.h"
#include "platform/Port.h"

namespace tallowmere {

// Starts a helper program that outlives the application: it inherits our standard streams and
// environment (plus `launch.environment`), and gets the write end of a pipe as descriptor 3, on
// which it writes one byte once it is ready. The application is not told when it ends.
class HelperLauncher : public Port {
public:
    // `completion` runs once on the main loop: success when the byte arrived; an error when the
    // program could not start, or closed the descriptor or ended without writing.
    virtual void startAwaitingReady(const ChildLaunch& launch, std::function<void(Status)> completion) = 0;
};

}  // namespace tallowmere
