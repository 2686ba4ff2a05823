#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ServiceManager.h"
#include "platform/linux/services/Systemctl.h"

namespace tallowmere {

struct SystemdUnitSetup {
    std::string unitName;                     // "app.tallowmere.service"
    std::optional<std::string> templatePath;  // the bundle's template; absent: the service is not found
    std::string unitFolder;                   // where the generated unit is written
    // The system's units need an administrator. Without the right to change `unitFolder`,
    // registration leaves its generated unit here as a request and the service then reads as
    // requiring approval until an administrator registers it (or the request is withdrawn).
    std::optional<std::string> approvalFolder;
    // Whether this process has the right to change `unitFolder`; by default, whether it may
    // write there.
    std::function<bool()> mayChangeUnits;
    // Placeholder name → quoted text, filled into the template when registering.
    std::function<Result<std::vector<std::pair<std::string, std::string>>>()> replacements;
};

// One generated unit of a systemd service manager.
//  status:     no template in the bundle, or no manager answering → not found; unit enabled →
//              enabled; masked by the user, or waiting for an administrator → requires approval;
//              anything else → not registered.
//  register:   writes the unit from the template, then `systemctl enable` (which reloads).
//  unregister: on a thread of its own, `systemctl disable --now`, removes the generated unit
//              and reloads; the handler runs on that thread. A user's mask stays: it is the
//              user's "off", and the service reads as requiring approval until they lift it.
//              Without a service manager it fails: there is nobody to unregister from.
//  A unit that was running when it was unregistered runs again when the same object registers
//  it again (a re-registration for a new version must not leave monitoring off).
class SystemdUnitService final : public ManagedBackgroundService,
                                 public std::enable_shared_from_this<SystemdUnitService> {
public:
    SystemdUnitService(Systemctl systemctl, SystemdUnitSetup setup);

    ServiceStatus status() const override;
    Status registerService() override;
    void unregisterService(std::function<void(std::optional<ProgramError>)> completionHandler) override;

    std::string unitPath() const;
    std::optional<std::string> approvalRequestPath() const;

private:
    bool mayChangeUnits() const;
    Result<std::string> renderedUnit() const;
    std::optional<ProgramError> removeRegistration() const;

    Systemctl systemctl_;
    SystemdUnitSetup setup_;
    // Set by the unregistration's thread before its handler runs; read after the caller's wait.
    mutable std::atomic<bool> restartWhenRegistered_{false};
};

}  // namespace tallowmere
