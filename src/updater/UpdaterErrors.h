#pragma once

#include <string>

#include "common/ProgramError.h"

namespace tallowmere {

// Errors of the updater: the domain "Tallowmere.updater" with one code per kind of failure, and
// a description written for the person reading the update window.
inline constexpr const char* kUpdaterErrorDomain = "Tallowmere.updater";

enum class UpdaterErrorCode : long {
    notConfigured = 1,
    network = 2,
    feedDamaged = 3,
    addressRefused = 4,
    downloadDamaged = 5,
    badSignature = 6,
    archiveRefused = 7,
    wrongBundle = 8,
    diskSpace = 9,
    cancelled = 10,
    installFailed = 11,
};

inline ProgramError updaterError(UpdaterErrorCode code, std::string description) {
    return ProgramError{kUpdaterErrorDomain, static_cast<long>(code), std::move(description)};
}

}  // namespace tallowmere
