#pragma once

#include <nlohmann/json.hpp>

#include <functional>

namespace tallowmere::dashboard {

// A payload the desktop app's notification mode accepts.
nlohmann::json testNotificationPayload(double unixTime);

// Runs "<shell bundle>/Contents/MacOS/tallowmere --desktop-notification deliver" with the payload on
// standard input, without a shell, and reports on the main loop:
// {"executable":…, "exitStatus":N|null, "signal":N|null, "answer":<stdout as JSON>|null,
//  "standardOutput":…, "standardError":…, "launchError":…|null, "timedOut":true|false}
// A command that has not ended within `timeoutMs` is killed and reported with "timedOut" true.
void runTestNotification(std::function<void(nlohmann::json)> done, unsigned timeoutMs);

// The shell bounds each of its own bus operations; this is well beyond the slowest of them.
inline constexpr unsigned testNotificationTimeoutMs = 60000;

} // namespace tallowmere::dashboard
