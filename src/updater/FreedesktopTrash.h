#pragma once

#include <string>

#include "common/ProgramError.h"

namespace tallowmere {

// Moves `path` (absolute) to the user's freedesktop Trash so a file manager can show and
// restore it: the home Trash ($XDG_DATA_HOME/Trash) when it lies on the same file system,
// otherwise "$topdir/.Trash-$uid" of the file system holding `path`. The ".trashinfo" file is
// created first, exclusively, which reserves the name; answers the path it now has.
// `originalPath`, when given, is what the info file records as the item's place (the helper
// trashes the old bundle from beside the place it had until the exchange).
Result<std::string> moveToTrash(const std::string& path, const std::string& originalPath = {});

// The Trash's own escaping of a path for the "Path=" line: every byte outside the unreserved
// set and "/" as %XX.
std::string trashInfoEscape(const std::string& path);

}  // namespace tallowmere
