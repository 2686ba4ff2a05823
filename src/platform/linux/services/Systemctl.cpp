#include "platform/linux/services/Systemctl.h"

#include <unistd.h>

#include <cerrno>

namespace tallowmere {

namespace {

constexpr const char* kSystemdErrorDomain = "systemd";

std::optional<std::string> systemctlPath() {
    for (const char* candidate : {"/usr/bin/systemctl", "/bin/systemctl"}) {
        if (::access(candidate, X_OK) == 0) return std::string(candidate);
    }
    return std::nullopt;
}

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

}  // namespace

Systemctl::Systemctl(std::shared_ptr<ChildProcesses> children, SystemdScope scope)
    : children_(std::move(children)), scope_(scope) {}

Result<ChildLaunch> Systemctl::launch(const std::vector<std::string>& arguments) const {
    auto executable = systemctlPath();
    if (!executable) return ProgramError{kPosixErrorDomain, ENOENT, "systemd is not installed (no systemctl)"};
    ChildLaunch launch;
    launch.executable = *executable;
    if (scope_ == SystemdScope::user) launch.arguments.emplace_back("--user");
    // Never wait for a password prompt: this runs unattended.
    launch.arguments.emplace_back("--no-ask-password");
    launch.arguments.insert(launch.arguments.end(), arguments.begin(), arguments.end());
    launch.standardInput = std::string();
    return launch;
}

Result<ChildRunResult> Systemctl::run(const std::vector<std::string>& arguments) const {
    auto prepared = launch(arguments);
    if (!prepared) return prepared.error();
    return children_->run(*prepared);
}

Status Systemctl::check(const std::vector<std::string>& arguments) const {
    auto result = run(arguments);
    if (!result) return result.error();
    if (result->exit.succeeded()) return success();
    std::string message = trimmed(result->standardError);
    if (message.empty()) message = "systemctl " + (arguments.empty() ? std::string() : arguments.front()) + " failed";
    return ProgramError{kSystemdErrorDomain, result->exit.code, message};
}

std::optional<std::string> Systemctl::unitFileState(const std::string& unit) const {
    auto result = run({"is-enabled", unit});
    if (!result) return std::nullopt;
    // is-enabled exits non-zero for every state but the enabled ones, so judge by its output.
    std::string state = trimmed(result->standardOutput);
    if (state.empty() || state.find_first_of(" \n") != std::string::npos) return std::nullopt;
    return state;
}

bool Systemctl::isActive(const std::string& unit) const {
    auto result = run({"is-active", unit});
    if (!result) return false;
    const std::string state = trimmed(result->standardOutput);
    return state == "active" || state == "activating" || state == "reloading";
}

bool Systemctl::reachable() const {
    auto result = run({"show", "--property=Version"});
    return result && result->exit.succeeded();
}

}  // namespace tallowmere
