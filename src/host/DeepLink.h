#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tallowmere {

// The notification target a deep link opens: the address's scheme exactly "tallowmere" or
// "glimsey", no user, password, port, query or fragment, and host then path a valid
// notification target. Nothing for any other text.
std::optional<std::string> deepLinkTarget(std::string_view address);

}  // namespace tallowmere
