#include "platform/linux/services/SystemdUnitService.h"

#include <unistd.h>

#include <cerrno>
#include <thread>

#include "common/Paths.h"
#include "platform/linux/services/SystemdUnitText.h"
#include "platform/linux/services/UnitFiles.h"

namespace tallowmere {

namespace {

bool isEnabledState(const std::string& state) { return state == "enabled" || state == "enabled-runtime"; }
bool isMaskedState(const std::string& state) { return state == "masked" || state == "masked-runtime"; }

// Whether this process may create or replace files in `folder`, judged at its nearest existing
// ancestor when it does not exist yet.
bool mayWriteInto(std::string folder) {
    while (!folder.empty()) {
        if (::access(folder.c_str(), F_OK) == 0) return ::access(folder.c_str(), W_OK | X_OK) == 0;
        if (folder == "/") return false;
        folder = parentPath(folder);
    }
    return false;
}

}  // namespace

SystemdUnitService::SystemdUnitService(Systemctl systemctl, SystemdUnitSetup setup)
    : systemctl_(std::move(systemctl)), setup_(std::move(setup)) {}

std::string SystemdUnitService::unitPath() const { return joinPath(setup_.unitFolder, setup_.unitName); }

std::optional<std::string> SystemdUnitService::approvalRequestPath() const {
    if (!setup_.approvalFolder) return std::nullopt;
    return joinPath(*setup_.approvalFolder, setup_.unitName);
}

bool SystemdUnitService::mayChangeUnits() const {
    return setup_.mayChangeUnits ? setup_.mayChangeUnits() : mayWriteInto(setup_.unitFolder);
}

ServiceStatus SystemdUnitService::status() const {
    if (!setup_.templatePath || !fileExists(*setup_.templatePath)) return ServiceStatus::notFound;
    const auto request = approvalRequestPath();
    const bool awaitingApproval = request && fileExists(*request);

    const auto state = systemctl_.unitFileState(setup_.unitName);
    if (!state) {
        if (!systemctl_.reachable()) return ServiceStatus::notFound;
        return awaitingApproval ? ServiceStatus::requiresApproval : ServiceStatus::notRegistered;
    }
    if (isEnabledState(*state)) return ServiceStatus::enabled;
    // A masked unit is one the user has switched off; it runs again only with their consent.
    if (isMaskedState(*state) || awaitingApproval) return ServiceStatus::requiresApproval;
    return ServiceStatus::notRegistered;
}

Result<std::string> SystemdUnitService::renderedUnit() const {
    auto text = readSmallFile(*setup_.templatePath);
    if (!text) return posixError(errno ? errno : EIO, "Cannot read " + *setup_.templatePath);
    auto replacements = setup_.replacements();
    if (!replacements) return replacements.error();
    return renderUnitTemplate(*text, *replacements);
}

Status SystemdUnitService::registerService() {
    if (!setup_.templatePath || !fileExists(*setup_.templatePath)) {
        return posixError(ENOENT, "The application bundle holds no definition of " + setup_.unitName);
    }
    if (!systemctl_.reachable()) {
        return posixError(ECONNREFUSED, std::string("No systemd ") +
                                            (systemctl_.scope() == SystemdScope::user ? "user" : "system") +
                                            " service manager is running");
    }
    auto unit = renderedUnit();
    if (!unit) return unit.error();

    if (!mayChangeUnits()) {
        const auto request = approvalRequestPath();
        if (request) {
            if (auto written = writeGeneratedUnit(*request, *unit); !written) return written;
        }
        return posixError(EACCES, "Administrator rights are needed to register " + setup_.unitName);
    }

    const bool existedBefore = fileExists(unitPath());
    if (auto written = writeGeneratedUnit(unitPath(), *unit); !written) return written;
    if (auto enabled = systemctl_.check({"enable", setup_.unitName}); !enabled) {
        if (!existedBefore) (void)removeGeneratedUnit(unitPath());
        return enabled;
    }
    if (const auto request = approvalRequestPath()) (void)removeGeneratedUnit(*request);
    if (restartWhenRegistered_.exchange(false)) return systemctl_.check({"start", setup_.unitName});
    return success();
}

void SystemdUnitService::unregisterService(std::function<void(std::optional<ProgramError>)> completionHandler) {
    // Stopping a unit waits for its process to end, so it runs on a thread of its own; the
    // caller decides how long it waits for the answer.
    std::thread([self = shared_from_this(), handler = std::move(completionHandler)] {
        handler(self->removeRegistration());
    }).detach();
}

std::optional<ProgramError> SystemdUnitService::removeRegistration() const {
    if (const auto request = approvalRequestPath()) {
        if (auto withdrawn = removeGeneratedUnit(*request); !withdrawn) return withdrawn.error();
    }
    if (!systemctl_.reachable()) {
        return posixError(ECONNREFUSED, std::string("No systemd ") +
                                            (systemctl_.scope() == SystemdScope::user ? "user" : "system") +
                                            " service manager is running, so there is no registration to remove");
    }
    const auto state = systemctl_.unitFileState(setup_.unitName);
    const bool installed = state.has_value() || fileExists(unitPath());
    if (!installed) return std::nullopt;
    if (!mayChangeUnits()) return posixError(EACCES, "Administrator rights are needed to unregister " + setup_.unitName);

    if (systemctl_.isActive(setup_.unitName)) restartWhenRegistered_ = true;
    if (auto disabled = systemctl_.check({"disable", "--now", setup_.unitName}); !disabled) return disabled.error();
    // A mask is the user's own "off" and stays; only a unit file we generated goes (the mask
    // may sit where it was, and is never one of ours).
    if (auto removed = removeGeneratedUnit(unitPath()); !removed) return removed.error();
    if (auto reloaded = systemctl_.check({"daemon-reload"}); !reloaded) return reloaded.error();
    return std::nullopt;
}

}  // namespace tallowmere
