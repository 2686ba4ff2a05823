#pragma once

#include <string>

namespace tallowmere::dashboard {

inline constexpr const char* userServiceName = "app.tallowmere.service";

// "--migrate-mac-services": Linux never had the older privileged port helper, so there is nothing
// to remove. Checks the data folder argument and succeeds.
void migrateMacServices(const std::string& dataDirectory);

// "--prepare-uninstall": stops a running server of the folder, then disables and stops our user
// service when systemctl and a user service manager exist. Throws CommandFailure.
void prepareUninstall(const std::string& dataDirectory);

} // namespace tallowmere::dashboard
