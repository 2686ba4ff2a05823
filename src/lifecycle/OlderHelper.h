#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/ProgramError.h"
#include "platform/ChildProcesses.h"
#include "platform/FileSystem.h"

namespace tallowmere {

// Where earlier editions installed their privileged port helper for the user `userId`, in the
// order they are looked for: this edition's prefix first, then the earlier edition's.
std::vector<std::string> olderHelperLocations(unsigned userId);

// The first of those locations where something exists; absent when none does.
std::optional<std::string> installedOlderHelper(const FileSystem& files, unsigned userId);

// What a finished upgrade run tells the user: nothing after a clean exit; otherwise its whole
// standard error as written (possibly empty), or a fixed hint when that is not UTF-8.
std::optional<std::string> migrationFailureText(const ChildRunResult& run);

}  // namespace tallowmere
