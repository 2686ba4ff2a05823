// The deep-link parser: whatever the address, what it opens is a valid notification target and
// the address is exactly a link of one of the two schemes to it; and every valid target's link
// opens that target and nothing else.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "host/DeepLink.h"
#include "notifications/NotificationTarget.h"

using namespace tallowmere;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    if (const auto target = deepLinkTarget(text)) {
        FUZZ_CHECK(validNotificationTarget(*target), "a deep link opens only a valid target");
        // Host then path: with no authority at all ("tallowmere:decoys") the path alone is the target.
        bool linksToTarget = false;
        for (const char* prefix : {"tallowmere://", "glimsey://", "tallowmere:", "glimsey:"}) {
            linksToTarget = linksToTarget || text == prefix + *target;
        }
        FUZZ_CHECK(linksToTarget, "an accepted address is exactly a link to its target, nothing added");
    }

    // The input as a target: its link opens it exactly when it is a valid target.
    const bool valid = validNotificationTarget(text);
    for (const char* scheme : {"tallowmere://", "glimsey://"}) {
        const auto opened = deepLinkTarget(scheme + std::string(text));
        FUZZ_CHECK(opened.has_value() == valid, "a link opens exactly the valid targets");
        FUZZ_CHECK(!opened || *opened == text, "a link opens its own target");
    }
    return 0;
}
