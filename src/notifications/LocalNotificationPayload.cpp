#include "notifications/LocalNotificationPayload.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "common/JsonText.h"
#include "notifications/GraphemeCount.h"
#include "notifications/NotificationTarget.h"

namespace tallowmere {

namespace {

bool validRequestId(std::string_view id) {
    if (id.empty() || id.size() > 100) return false;
    return std::all_of(id.begin(), id.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

bool readString(const nlohmann::json& object, const char* key, std::string& into) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return false;
    into = found->get<std::string>();
    return true;
}

}  // namespace

std::optional<LocalNotificationPayload> readLocalNotificationPayload(std::string_view bytes) {
    // The reader checks UTF-8 inside strings and keeps its own stack, so deep nesting is safe.
    const auto parsed = parseJsonObject(bytes);
    if (!parsed) return std::nullopt;
    const nlohmann::json& json = *parsed;
    LocalNotificationPayload payload;
    if (!readString(json, "id", payload.id) || !readString(json, "title", payload.title) ||
        !readString(json, "subtitle", payload.subtitle) || !readString(json, "body", payload.body) ||
        !readString(json, "target", payload.target) || !readString(json, "severity", payload.severity)) {
        return std::nullopt;
    }
    return payload;
}

bool acceptLocalNotificationPayload(const LocalNotificationPayload& payload) {
    return validNotificationTarget(payload.target) && validRequestId(payload.id) &&
           hasAtMostGraphemes(payload.title, kMaximumTitleLength) &&
           hasAtMostGraphemes(payload.subtitle, kMaximumSubtitleLength) &&
           hasAtMostGraphemes(payload.body, kMaximumBodyLength);
}

std::optional<LocalNotificationPayload> readAcceptedLocalNotificationPayload(std::string_view bytes) {
    if (bytes.size() > kMaximumPayloadBytes) return std::nullopt;
    auto payload = readLocalNotificationPayload(bytes);
    if (!payload || !acceptLocalNotificationPayload(*payload)) return std::nullopt;
    return payload;
}

}  // namespace tallowmere
