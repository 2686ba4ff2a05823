#include "host/DeepLink.h"

#include "common/Url.h"
#include "notifications/NotificationTarget.h"

namespace tallowmere {

std::optional<std::string> deepLinkTarget(std::string_view address) {
    const auto url = Url::parse(address);
    if (!url) return std::nullopt;
    const std::string scheme = url->scheme.value_or("");
    if (scheme != "tallowmere" && scheme != "glimsey") return std::nullopt;
    if (url->user || url->password || url->port || url->query || url->fragment) return std::nullopt;
    std::string target = url->host.value_or("") + url->path;
    if (!validNotificationTarget(target)) return std::nullopt;
    return target;
}

}  // namespace tallowmere
