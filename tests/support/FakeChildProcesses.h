#pragma once

#include <deque>
#include <mutex>
#include <stdexcept>

#include "platform/ChildProcesses.h"

namespace tallowmere {

class FakeChildProcess final : public ChildProcess {
public:
    explicit FakeChildProcess(int pid) : pid_(pid) {}

    int processId() const override { return pid_; }
    bool isRunning() const override { return !exit_.has_value(); }
    void terminate() override {
        ++terminateRequests;
        if (endsOnTerminate) end(ChildExit{false, 15});
    }
    ChildExit waitUntilExit() override {
        if (!exit_) end(ChildExit{false, 15});  // a test that waits on a live child ends it
        return *exit_;
    }
    void setTerminationHandler(std::function<void(ChildExit)> handler) override { handler_ = std::move(handler); }

    // Ends the process as the system would, running its termination handler.
    void end(ChildExit exit) {
        if (exit_) return;
        exit_ = exit;
        if (handler_) handler_(exit);
    }

    int terminateRequests = 0;
    bool endsOnTerminate = false;

private:
    int pid_;
    std::optional<ChildExit> exit_;
    std::function<void(ChildExit)> handler_;
};

// Scripted child processes: `run` answers from `runResults` in order (or a default), `start`
// hands out FakeChildProcess objects the test can end. Every launch is recorded.
class FakeChildProcesses final : public ChildProcesses {
public:
    std::vector<ChildLaunch> runs;
    std::vector<ChildLaunch> commandRuns;  // runs through runReadingStandardError
    std::deque<Result<ChildRunResult>> runResults;
    std::vector<ChildLaunch> starts;
    std::vector<bool> outputRedirected;  // per start: whether an open output handle was given
    std::vector<std::shared_ptr<FakeChildProcess>> started;
    std::optional<ProgramError> startFailure;
    int nextPid = 1000;

    Result<ChildRunResult> run(const ChildLaunch& launch) override {
        std::lock_guard lock(mutex_);
        runs.push_back(launch);
        if (runResults.empty()) return ChildRunResult{};
        auto result = std::move(runResults.front());
        runResults.pop_front();
        return result;
    }

    // Answers from the same `runResults`; a scripted result with standard output is a test
    // error, since such a run cannot capture it.
    Result<ChildRunResult> runReadingStandardError(const ChildLaunch& launch) override {
        std::lock_guard lock(mutex_);
        if (launch.standardInput) throw std::logic_error("a command inherits standard input");
        commandRuns.push_back(launch);
        if (runResults.empty()) return ChildRunResult{};
        auto result = std::move(runResults.front());
        runResults.pop_front();
        if (result && !result->standardOutput.empty()) {
            throw std::logic_error("a command's standard output is inherited, never captured");
        }
        return result;
    }

    Result<std::shared_ptr<ChildProcess>> start(const ChildLaunch& launch, const FileHandle* output,
                                                std::function<void(ChildExit)> terminationHandler) override {
        std::lock_guard lock(mutex_);
        starts.push_back(launch);
        outputRedirected.push_back(output != nullptr && output->valid());
        if (startFailure) return *startFailure;
        auto process = std::make_shared<FakeChildProcess>(nextPid++);
        process->setTerminationHandler(std::move(terminationHandler));
        started.push_back(process);
        return std::shared_ptr<ChildProcess>(process);
    }

private:
    std::mutex mutex_;
};

}  // namespace tallowmere
