#pragma once

#include <string_view>

namespace tallowmere {

// Whether `target` names a dashboard location a notification, deep link or start-up argument
// may open: "notifications", "decoys" or "incident/" with 24 lower-case hex digits. Exact text.
bool validNotificationTarget(std::string_view target);

}  // namespace tallowmere
