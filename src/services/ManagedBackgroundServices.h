#pragma once

#include <memory>
#include <optional>
#include <string>

#include "common/ProgramError.h"
#include "platform/ServiceManager.h"

namespace tallowmere {

// The two services the bundle defines, by kind.
inline constexpr const char* kAgentKind = "agent";
inline constexpr const char* kDaemonKind = "daemon";
inline constexpr const char* kAgentDefinitionName = "app.tallowmere.service.plist";
inline constexpr const char* kDaemonDefinitionName = "app.tallowmere.binding.plist";
inline constexpr const char* kAgentLabel = "app.tallowmere.service";

// How long an unregistration may take before the caller is told to retry.
inline constexpr double kDefaultUnregisterTimeout = 15.0;

// Error codes of this layer, domain "Tallowmere".
enum ServiceErrorCode : long {
    unknownServiceCode = 1,
    unknownActionCode = 3,
    unregistrationUnfinishedCode = 4,
    stillRegisteredCode = 5,
};

// The service of `kind` ("agent" or "daemon", exact text); code 1 for any other kind.
Result<std::shared_ptr<ManagedBackgroundService>> managedService(ServiceManager& manager, const std::string& kind);

// Applies `action` ("enable", "start", "disable", "status") to the service. An enabled service
// is registered anew when `previousVersion` is absent or differs from `version`. Blocks the
// caller for up to `unregisterTimeout` seconds while a service is unregistered.
Status changeManagedService(ManagedBackgroundService& service, const std::string& action,
                            const std::optional<std::string>& previousVersion, const std::string& version,
                            double unregisterTimeout = kDefaultUnregisterTimeout);

// Unregisters the service and waits for the system's answer for at most `timeout` seconds.
Status unregisterManagedService(ManagedBackgroundService& service, double timeout = kDefaultUnregisterTimeout);

// "not-registered", "enabled", "requires-approval", "not-found", or "unknown" for any other value.
std::string serviceStatusName(ServiceStatus status);

}  // namespace tallowmere
