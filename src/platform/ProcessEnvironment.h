#pragma once

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "platform/Port.h"

namespace tallowmere {

// The running process: its argument list, environment, identity and end.
// Called on the main thread unless noted.
class ProcessEnvironment : public Port {
public:
    // The whole argument list, element 0 (the program path) included.
    virtual std::vector<std::string> arguments() const = 0;

    virtual std::optional<std::string> variable(const std::string& name) const = 0;
    // Replaces any inherited value; child processes started later inherit it.
    virtual void setVariable(const std::string& name, const std::string& value) = 0;

    // Where the running executable lies, symbolic links resolved.
    virtual std::string executablePath() const = 0;

    // The real user id (getuid).
    virtual unsigned userId() const = 0;
    virtual std::string currentDirectory() const = 0;

    // Ends the process with the status. Output written before is flushed first.
    [[noreturn]] void exitProcess(int status) {
        endProcess(status);
        std::abort();  // an implementation that returned has broken its contract
    }

protected:
    // Must not return (a test double may throw instead).
    virtual void endProcess(int status) = 0;
};

}  // namespace tallowmere
