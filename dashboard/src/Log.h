#pragma once

#include <string_view>

namespace tallowmere::dashboard {

// One line on standard error, which the shell appends to "dashboard.log". Never pass a secret.
void logLine(std::string_view text);

} // namespace tallowmere::dashboard
