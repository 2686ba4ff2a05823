// The notification payload rules on any standard input: what is accepted is small, valid UTF-8
// throughout (the bus refuses anything else), names a valid target, and within the limits; and
// a payload whose texts are short in code points is never refused for its length.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <regex>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "common/Utf8.h"
#include "notifications/LocalNotificationPayload.h"
#include "notifications/NotificationTarget.h"

using namespace tallowmere;

namespace {

bool referenceTarget(const std::string& target) {
    static const std::regex pattern("notifications|decoys|incident/[0-9a-f]{24}");
    return std::regex_match(target, pattern);
}

bool referenceId(const std::string& id) {
    static const std::regex pattern("[A-Za-z0-9-]{1,100}");
    return std::regex_match(id, pattern);
}

// A grapheme holds at least one code point, so a text this short in code points is within the limit.
bool shortInCodePoints(const std::string& text, std::size_t limit) {
    const auto length = utf8Length(text);
    return length && *length <= limit;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto accepted = readAcceptedLocalNotificationPayload(bytes);
    if (accepted) {
        FUZZ_CHECK(size <= kMaximumPayloadBytes, "an accepted payload is within the size limit");
        FUZZ_CHECK(bytes.find('\0') == std::string_view::npos, "a payload with a NUL byte is refused");
        for (const std::string* text : {&accepted->id, &accepted->title, &accepted->subtitle, &accepted->body,
                                        &accepted->target, &accepted->severity}) {
            FUZZ_CHECK(isValidUtf8(*text), "every accepted text is valid UTF-8");
        }
    }

    const auto payload = readLocalNotificationPayload(bytes);
    if (!payload) {
        FUZZ_CHECK(!accepted, "what cannot be read is not accepted");
        return 0;
    }
    const bool rulesHold = referenceTarget(payload->target) && referenceId(payload->id);
    FUZZ_CHECK(validNotificationTarget(payload->target) == referenceTarget(payload->target),
               "targets follow the target pattern");
    const bool accept = acceptLocalNotificationPayload(*payload);
    if (accept) FUZZ_CHECK(rulesHold, "an accepted payload has a valid target and id");
    if (rulesHold && shortInCodePoints(payload->title, kMaximumTitleLength) &&
        shortInCodePoints(payload->subtitle, kMaximumSubtitleLength) &&
        shortInCodePoints(payload->body, kMaximumBodyLength)) {
        FUZZ_CHECK(accept, "texts within the limits in code points are accepted");
    }
    return 0;
}
