#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/HttpClient.h"
#include "platform/MainBundle.h"

namespace tallowmere {

enum class HealthVerdict {
    verified,         // the instance that wrote the endpoint file, of this build
    versionConflict,  // the right instance, but another build
    failed,           // anything else, a missing answer included
};

// A base-10 integer: an optional sign followed by digits only; absent for anything else or
// a value outside 64 bits.
std::optional<std::int64_t> parseBuildNumber(std::string_view text);

// This application's build number from "CFBundleVersion" ("0" when there is none).
std::optional<std::int64_t> bundleBuildNumber(const MainBundle& bundle);

// Judges an answer to GET api/health. The instance comes from "X-Tallowmere-Instance", or,
// only when that header is absent, from "X-Glimsey-Instance". The body must be a JSON object
// with "app" the string "Tallowmere" and "local" the Boolean true; "build" is compared only
// when `buildNumber` is a positive integer, and must then be that JSON integer.
HealthVerdict judgeHealthAnswer(const std::optional<HttpResponse>& response,
                                const std::optional<std::string>& expectedInstance,
                                std::optional<std::int64_t> buildNumber);

}  // namespace tallowmere
