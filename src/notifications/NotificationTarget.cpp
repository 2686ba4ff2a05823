#include "notifications/NotificationTarget.h"

#include <algorithm>

namespace tallowmere {

bool validNotificationTarget(std::string_view target) {
    if (target == "notifications" || target == "decoys") return true;
    constexpr std::string_view prefix = "incident/";
    constexpr std::size_t digits = 24;
    if (target.size() != prefix.size() + digits || !target.starts_with(prefix)) return false;
    const auto id = target.substr(prefix.size());
    return std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace tallowmere
