#pragma once

#include <memory>

#include "platform/PlatformPorts.h"
#include "platform/ServiceManager.h"

namespace tallowmere {

// The background services on systemd: the agent as a unit of the user's service manager, the
// daemon as a unit of the system's. Each unit is generated from the template the bundle ships
// in Contents/Resources (the definition name without ".plist", as a ".service" file), with the
// bundle's own paths filled in, so the bundle may live anywhere. Uses the process, bundle,
// file-system and child-process ports; `systemctl` is run as a child process, never a shell.
std::shared_ptr<ServiceManager> makeSystemdServiceManager(const PlatformPorts& ports);

}  // namespace tallowmere
