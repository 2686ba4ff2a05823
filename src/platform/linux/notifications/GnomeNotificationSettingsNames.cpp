// The parts of GNOME's notification settings that are plain text rules, apart from GSettings so
// that processes without GIO can use them.
#include <cctype>
#include <sstream>

#include "platform/linux/notifications/GnomeNotificationSettings.h"

namespace tallowmere {

std::string gnomeNotificationSettingsId(const std::string& applicationId) {
    // Lower case, anything but letters, digits and hyphens as a hyphen, runs of hyphens as one.
    std::string id;
    for (char c : applicationId) {
        const auto lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const bool keep = (lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9');
        const char next = keep ? lower : '-';
        if (next == '-' && !id.empty() && id.back() == '-') continue;
        id.push_back(next);
    }
    return id;
}

bool desktopKeepsGnomeNotificationSettings(const std::string& currentDesktop) {
    std::istringstream names(currentDesktop);
    std::string name;
    while (std::getline(names, name, ':')) {
        if (name == "GNOME" || name == "GNOME-Flashback" || name == "Unity") return true;
    }
    return false;
}

}  // namespace tallowmere
