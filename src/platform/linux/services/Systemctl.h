#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/ProgramError.h"
#include "platform/ChildProcesses.h"

namespace tallowmere {

enum class SystemdScope { user, system };

// Runs systemctl against the user's or the system's service manager, as a child process with an
// argument list. Safe to use from any thread.
class Systemctl {
public:
    Systemctl(std::shared_ptr<ChildProcesses> children, SystemdScope scope);

    SystemdScope scope() const { return scope_; }

    // Runs systemctl with `arguments` and captures its output.
    Result<ChildRunResult> run(const std::vector<std::string>& arguments) const;
    // Runs it and turns a non-zero exit into an error carrying systemctl's own message.
    Status check(const std::vector<std::string>& arguments) const;

    // The unit file state the manager reports ("enabled", "disabled", "masked", …). Absent
    // when the manager knows no such unit file or cannot be reached.
    std::optional<std::string> unitFileState(const std::string& unit) const;
    // Whether the service manager answers at all.
    bool reachable() const;
    // Whether the unit is running (or on its way there).
    bool isActive(const std::string& unit) const;

    // The launch for `arguments`, for callers that run it themselves.
    Result<ChildLaunch> launch(const std::vector<std::string>& arguments) const;

private:
    std::shared_ptr<ChildProcesses> children_;
    SystemdScope scope_;
};

}  // namespace tallowmere
