#pragma once

#include <string_view>

namespace tallowmere {

// What a request file's contents ask for, judged at `now` (seconds since the epoch).
enum class UpdateRequestVerdict {
    keep,     // not a JSON object: the file stays and is refused again at every tick
    discard,  // an object that asks for nothing valid now: the file goes without effect
    check,    // a check requested within the last 30 seconds: the file goes and a check runs
};

// The request file's rules, apart from how the file is read: a JSON object (read through the
// shared reader, so a NUL byte is refused) with "action" exactly "check" and a numeric "time"
// at most 30 seconds old and not in the future.
UpdateRequestVerdict judgeUpdateRequest(std::string_view contents, double now);

}  // namespace tallowmere
