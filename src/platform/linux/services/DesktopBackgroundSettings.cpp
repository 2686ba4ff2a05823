#include "platform/linux/services/DesktopBackgroundSettings.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>
#include <sstream>
#include <string>

namespace tallowmere {

namespace {

std::optional<ChildLaunch> settingsLaunch(const std::string& desktops) {
    // XDG_CURRENT_DESKTOP is a colon-separated list, most specific first.
    std::istringstream names(desktops);
    for (std::string name; std::getline(names, name, ':');) {
        if (name == "GNOME" && ::access("/usr/bin/gnome-control-center", X_OK) == 0) {
            return ChildLaunch{"/usr/bin/gnome-control-center", {"applications"}, std::string(), {}};
        }
        if (name == "KDE" && ::access("/usr/bin/systemsettings", X_OK) == 0) {
            return ChildLaunch{"/usr/bin/systemsettings", {"kcm_autostart"}, std::string(), {}};
        }
    }
    return std::nullopt;
}

}  // namespace

void openDesktopBackgroundSettings(const ProcessEnvironment& process, ChildProcesses& children) {
    const auto desktops = process.variable("XDG_CURRENT_DESKTOP");
    if (!desktops) return;
    const auto launch = settingsLaunch(*desktops);
    if (!launch) return;
    FileHandle nowhere(::open("/dev/null", O_WRONLY | O_CLOEXEC));
    if (!nowhere.valid()) return;
    // Best effort, as on any desktop without these settings: the status is reported either way.
    (void)children.start(*launch, &nowhere, {});
}

}  // namespace tallowmere
