#pragma once

#include <nlohmann/json.hpp>

#include <functional>

namespace tallowmere::dashboard {

// A payload the desktop app's notification mode accepts.
nlohmann::json testNotificationPayload(double unixTime);

// Runs "<shell bundle>/Contents/MacOS/tallowmere --desktop-notification deliver" with the payload on
// standard input, without a shell, and reports on the main loop:
// {"executable":…, "exitStatus":N|null, "signal":N|null, "answer":<stdout as JSON>|null,
//  "standardOutput":…, "standardError":…, "launchError":…|null}
void runTestNotification(std::function<void(nlohmann::json)> done);

} // namespace tallowmere::dashboard
