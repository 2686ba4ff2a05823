#pragma once

#include <string>

#include "common/ProgramError.h"
#include "platform/MainBundle.h"

namespace tallowmere {

// Info.plist keys of the updater. The public key is the 32-byte Ed25519 key in standard base64;
// the interval is a whole number of seconds.
inline constexpr const char* kUpdateFeedKey = "TallowmereUpdateFeedURL";
inline constexpr const char* kUpdatePublicKeyKey = "TallowmereUpdatePublicKey";
inline constexpr const char* kUpdateCheckIntervalKey = "TallowmereUpdateCheckInterval";

inline constexpr double kDefaultCheckIntervalSeconds = 24 * 60 * 60;
// Anything shorter would have every copy ask the feed server more than once an hour.
inline constexpr double kShortestCheckIntervalSeconds = 60 * 60;

struct UpdaterConfiguration {
    std::string feedUrl;
    std::string publicKey;  // 32 raw bytes
    double checkIntervalSeconds = kDefaultCheckIntervalSeconds;
    std::string bundleIdentifier;
    std::string shortVersion;
    long long build = 0;
};

// The running bundle's update settings. A bundle without a feed address or a usable key, or
// without a build number, answers an error (code notConfigured) whose description says that
// this copy does not receive updates; such an updater never downloads anything. An interval
// that is missing, not a whole number or shorter than an hour falls back to one day.
Result<UpdaterConfiguration> readUpdaterConfiguration(const MainBundle& bundle);

// A build number as written in CFBundleVersion: digits only, no sign, fits a long long.
std::optional<long long> parseBundleBuild(const std::string& text);

}  // namespace tallowmere
