#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ProgramError.h"
#include "platform/FileHandle.h"
#include "platform/Port.h"

namespace tallowmere {

// How a child process ended: `exited` with `code` as exit status, or killed by signal `code`.
struct ChildExit {
    bool exited = true;
    int code = 0;
    bool succeeded() const { return exited && code == 0; }
    bool operator==(const ChildExit&) const = default;
};

struct ChildLaunch {
    std::string executable;              // an absolute path; never looked up on PATH
    std::vector<std::string> arguments;  // without the program name
    // Written to the child's standard input, which is then closed. Absent: the child inherits ours.
    std::optional<std::string> standardInput;
    // Environment additions for this child only; the rest is inherited.
    std::vector<std::pair<std::string, std::string>> environment;
};

struct ChildRunResult {
    ChildExit exit;
    std::string standardOutput;
    std::string standardError;
};

// A running child started with `ChildProcesses::start`.
class ChildProcess : public Port {
public:
    virtual int processId() const = 0;
    virtual bool isRunning() const = 0;
    // Asks the process to end (SIGTERM) without waiting.
    virtual void terminate() = 0;
    // Blocks until the process has ended.
    virtual ChildExit waitUntilExit() = 0;
    // Replaces the termination handler. It runs once, on any thread, after the process ended.
    virtual void setTerminationHandler(std::function<void(ChildExit)> handler) = 0;
};

class ChildProcesses : public Port {
public:
    // Runs the child to its end, capturing standard output and error. Both are read to their
    // end before the exit is awaited, however much the child writes. Blocks the caller.
    virtual Result<ChildRunResult> run(const ChildLaunch& launch) = 0;

    // Runs the child to its end as a command of ours: it gets our own standard input, standard
    // output, environment (plus `launch.environment`) and working directory; only its standard
    // error is captured, read to its end before the exit is awaited. Something the child leaves
    // running with our standard output open does not hold this up. `standardOutput` of the
    // result stays empty and `launch.standardInput` must be absent. Blocks the caller; no
    // time-out.
    virtual Result<ChildRunResult> runReadingStandardError(const ChildLaunch& launch) = 0;

    // Starts a long-running child. With `output`, its standard output and error go to that
    // handle; otherwise they are inherited. The termination handler runs once, on any thread.
    virtual Result<std::shared_ptr<ChildProcess>> start(const ChildLaunch& launch, const FileHandle* output,
                                                        std::function<void(ChildExit)> terminationHandler) = 0;
};

}  // namespace tallowmere
