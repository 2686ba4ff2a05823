#pragma once

#include <string>

namespace tallowmere::dashboard {

inline constexpr const char* updateLogFileName = "update.log";

// "--native-update prepare": backs up the state files, asks a running server of the folder to end
// (without waiting: the desktop app waits for its own child), and notes it in "update.log".
// Throws CommandFailure.
void prepareNativeUpdate(const std::string& dataDirectory);

// "--native-update finish": notes in "update.log" that the update finished. A data folder that
// does not exist yet has nothing to finish and is not created.
void finishNativeUpdate(const std::string& dataDirectory);

} // namespace tallowmere::dashboard
