#pragma once

#include <string>

#include "platform/NotificationCenter.h"

namespace tallowmere {

// A notification's text as the freedesktop service takes it: a one-line summary and a body.
struct NotificationText {
    std::string summary;
    std::string body;
    bool operator==(const NotificationText&) const = default;
};

// Title as summary, subtitle and body as lines of the body. An empty title gives way to the
// subtitle, and an empty notification shows `applicationName`. With `bodyMarkup` (the service
// reads the body as markup) the body is escaped so that it shows exactly as written. NUL
// characters, which D-Bus cannot carry, become U+FFFD.
NotificationText renderNotificationText(const NotificationContent& content, bool bodyMarkup,
                                        const std::string& applicationName);

}  // namespace tallowmere
