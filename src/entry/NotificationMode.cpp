#include <utility>

#include "entry/BundleModule.h"
#include "entry/TallowmereApp.h"
#include "notifications/NotificationCommand.h"
#include "platform/ModeModules.h"

namespace tallowmere {

void runNotificationModeModule(const std::string& operation, const PlatformPorts& ports) {
    // Outside its bundle the executable has no modules to load, and loads none from elsewhere.
    if (!hasApplicationIdentity(*ports.bundle)) {
        const auto bytes = serializeNotificationResult(identityResult());
        if (!bytes.empty()) ports.streams->writeOutput(bytes);
        ports.process->exitProcess(0);
    }
    // The light module answers the frequent "status" without loading GIO; it returns when it
    // cannot, and so does a missing one: the full module answers everything.
    for (const auto& [name, symbol] : {std::pair{TALLOWMERE_NOTIFICATION_STATUS_MODULE, TALLOWMERE_NOTIFICATION_STATUS_ENTRY},
                                       std::pair{TALLOWMERE_NOTIFICATION_MODULE, TALLOWMERE_NOTIFICATION_ENTRY}}) {
        auto entry = reinterpret_cast<TallowmereNotificationEntry>(bundleModuleSymbol(ports, name, symbol, false));
        if (entry != nullptr) entry(&ports, operation.c_str());
    }
    // A broken install still answers as the mode always answers: one result, status 0.
    const auto bytes = serializeNotificationResult(
        nlohmann::json{{"platform", "darwin"},
                       {"state", "unavailable"},
                       {"detail", "Reinstall Tallowmere"},
                       {"error", "Notification support is missing from this copy of Tallowmere"}});
    if (!bytes.empty()) ports.streams->writeOutput(bytes);
    ports.process->exitProcess(0);
}

}  // namespace tallowmere
