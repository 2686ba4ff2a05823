#include "services/ManagedBackgroundServices.h"

#include <chrono>
#include <cmath>

#include "services/ServiceRemovalResult.h"

namespace tallowmere {

namespace {

// A wait longer than a year is as good as forever, and keeps the clock arithmetic in range.
constexpr double kLongestWait = 365.0 * 24 * 3600;

std::chrono::steady_clock::duration waitDuration(double seconds) {
    if (!(seconds > 0)) seconds = 0;  // also catches NaN
    if (seconds > kLongestWait) seconds = kLongestWait;
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

Result<std::shared_ptr<ManagedBackgroundService>> managedService(ServiceManager& manager, const std::string& kind) {
    if (kind == kAgentKind) return manager.agentService(kAgentDefinitionName);
    if (kind == kDaemonKind) return manager.daemonService(kDaemonDefinitionName);
    return programError(unknownServiceCode, "Unknown background service");
}

Status changeManagedService(ManagedBackgroundService& service, const std::string& action,
                            const std::optional<std::string>& previousVersion, const std::string& version,
                            double unregisterTimeout) {
    if (action == "enable" || action == "start") {
        if (service.status() == ServiceStatus::enabled && previousVersion != version) {
            // Registered by another version of the application: register it again so that the
            // system picks up this version's definition.
            if (auto removed = unregisterManagedService(service, unregisterTimeout); !removed) return removed;
        }
        const ServiceStatus current = service.status();
        if (current == ServiceStatus::notRegistered || current == ServiceStatus::notFound) {
            Status registered = service.registerService();
            if (!registered && service.status() != ServiceStatus::requiresApproval) return registered;
        }
        return success();
    }
    if (action == "disable") return unregisterManagedService(service, unregisterTimeout);
    if (action == "status") return success();
    return programError(unknownActionCode, "Unknown service action");
}

Status unregisterManagedService(ManagedBackgroundService& service, double timeout) {
    if (service.status() == ServiceStatus::notRegistered) return success();

    auto result = std::make_shared<ServiceRemovalResult>();
    service.unregisterService([result](std::optional<ProgramError> error) {
        std::lock_guard lock(result->mutex);
        result->failure = std::move(error);
        result->finished = true;
        result->condition.notify_all();
    });

    std::unique_lock lock(result->mutex);
    const auto deadline = std::chrono::steady_clock::now() + waitDuration(timeout);
    while (!result->finished) {
        if (result->condition.wait_until(lock, deadline) == std::cv_status::timeout) {
            if (result->finished) break;
            return programError(unregistrationUnfinishedCode,
                                "systemd has not finished stopping the background service. Wait a moment and retry.");
        }
    }
    if (result->failure) return *result->failure;
    lock.unlock();

    // A service the user switched off themselves (on Linux, masked) reads as requiring approval
    // once our registration is gone: that is the user's own "off", not a registration left.
    const ServiceStatus remaining = service.status();
    if (remaining != ServiceStatus::notRegistered && remaining != ServiceStatus::requiresApproval) {
        return programError(stillRegisteredCode, "systemd still reports a background registration. Wait a moment and retry.");
    }
    return success();
}

std::string serviceStatusName(ServiceStatus status) {
    switch (status) {
        case ServiceStatus::notRegistered: return "not-registered";
        case ServiceStatus::enabled: return "enabled";
        case ServiceStatus::requiresApproval: return "requires-approval";
        case ServiceStatus::notFound: return "not-found";
    }
    return "unknown";
}

}  // namespace tallowmere
