#include "host/NavigationRules.h"

#include <algorithm>
#include <cctype>

namespace tallowmere {

std::optional<std::string> blobPrefix(const std::optional<Url>& endpoint) {
    if (!endpoint || !endpoint->scheme || !endpoint->host) return std::nullopt;
    const auto port = endpoint->portNumber();
    if (!port) return std::nullopt;
    return "blob:" + *endpoint->scheme + "://" + *endpoint->host + ":" + std::to_string(*port) + "/";
}

NavigationResponsePolicy decideResponsePolicy(const NavigationResponse& response) {
    if (response.isHTTP && response.contentDisposition) {
        std::string value = *response.contentDisposition;
        std::transform(value.begin(), value.end(), value.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // A substring test over the whole value: an inline file whose name holds the word
        // downloads too.
        if (value.find("attachment") != std::string::npos) return NavigationResponsePolicy::download;
    }
    return response.canShowMIMEType ? NavigationResponsePolicy::allow : NavigationResponsePolicy::download;
}

}  // namespace tallowmere
