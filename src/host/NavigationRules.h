#pragma once

#include <optional>
#include <string>

#include "common/Url.h"
#include "platform/NavigationAction.h"

namespace tallowmere {

// The start of every object URL that the dashboard page makes for its own content:
// "blob:" + scheme + "://" + host + ":" + port in decimal + "/". Absent without an endpoint
// (or one without a port number), so that no URL counts as the dashboard's then.
std::optional<std::string> blobPrefix(const std::optional<Url>& endpoint);

// Download what is marked as an attachment ("attachment" anywhere in the lower-cased
// Content-Disposition of an HTTP response) or what the view cannot show; allow the rest.
NavigationResponsePolicy decideResponsePolicy(const NavigationResponse& response);

}  // namespace tallowmere
