#include "platform/linux/notifications/NotificationText.h"

namespace tallowmere {

namespace {

std::string withoutNul(const std::string& text) {
    std::string clean;
    clean.reserve(text.size());
    for (char c : text) {
        if (c == '\0') {
            clean += "\xEF\xBF\xBD";
        } else {
            clean.push_back(c);
        }
    }
    return clean;
}

std::string escapeMarkup(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        default: escaped.push_back(c);
        }
    }
    return escaped;
}

}  // namespace

NotificationText renderNotificationText(const NotificationContent& content, bool bodyMarkup,
                                        const std::string& applicationName) {
    std::string summary = content.title;
    std::string firstLine = content.subtitle;
    if (summary.empty()) std::swap(summary, firstLine);
    if (summary.empty()) summary = applicationName;

    std::string body = firstLine;
    if (!body.empty() && !content.body.empty()) body += "\n";
    body += content.body;
    body = withoutNul(body);
    return NotificationText{withoutNul(summary), bodyMarkup ? escapeMarkup(body) : body};
}

}  // namespace tallowmere
