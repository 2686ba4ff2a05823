#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tallowmere {

// The notification request the dashboard executable sends to the notification command mode.
struct LocalNotificationPayload {
    std::string id;
    std::string title;
    std::string subtitle;
    std::string body;
    std::string target;
    std::string severity;  // carried only; it changes nothing about the posted notification

    bool operator==(const LocalNotificationPayload&) const = default;
};

// Limits a payload must meet before anything is shown; lengths in user-perceived characters.
inline constexpr std::size_t kMaximumPayloadBytes = 16384;
inline constexpr std::size_t kMaximumTitleLength = 100;
inline constexpr std::size_t kMaximumSubtitleLength = 180;
inline constexpr std::size_t kMaximumBodyLength = 420;

// Reads UTF-8 JSON bytes holding one object with the six keys, each a string. Other keys are
// ignored; values are taken as they are. Absent when the bytes are not such an object.
std::optional<LocalNotificationPayload> readLocalNotificationPayload(std::string_view bytes);

// Whether the payload may be posted: a valid target, a well-formed id, and the length limits.
bool acceptLocalNotificationPayload(const LocalNotificationPayload& payload);

// Both steps, as the command mode applies them to standard input (already limited in size).
std::optional<LocalNotificationPayload> readAcceptedLocalNotificationPayload(std::string_view bytes);

}  // namespace tallowmere
