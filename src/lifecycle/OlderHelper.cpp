#include "lifecycle/OlderHelper.h"

#include "common/Utf8.h"
#include "lifecycle/LifecycleTexts.h"

namespace tallowmere {

std::vector<std::string> olderHelperLocations(unsigned userId) {
    const std::string id = std::to_string(userId);
    return {"/Library/PrivilegedHelperTools/app.tallowmere.binding." + id + "/helper",
            "/Library/PrivilegedHelperTools/local.hearthwren.binding." + id + "/helper"};
}

std::optional<std::string> installedOlderHelper(const FileSystem& files, unsigned userId) {
    for (const auto& location : olderHelperLocations(userId)) {
        if (files.exists(location)) return location;
    }
    return std::nullopt;
}

std::optional<std::string> migrationFailureText(const ChildRunResult& run) {
    if (run.exit.succeeded()) return std::nullopt;
    if (!isValidUtf8(run.standardError)) return std::string(lifecycletexts::kUpgradeUnreadableReason);
    return run.standardError;
}

}  // namespace tallowmere
