#pragma once

#include <string>

#include "common/ProgramError.h"

namespace tallowmere::posix {

// Moves `path` to the user's Trash the way file managers read it, so it can be shown and put
// back: the home Trash ($XDG_DATA_HOME/Trash) when the item lies on the same file system;
// otherwise the Trash of the item's file system, "$topdir/.Trash/$uid" when an administrator
// set up "$topdir/.Trash" (a real, sticky folder), else "$topdir/.Trash-$uid". The item is only
// ever renamed, never copied. Its ".trashinfo" record is created first, exclusively, which
// reserves the name. Answers the path the item now has.
// `originalPath`, when given, is what the record names as the item's place (the update helper
// trashes the old bundle from beside the place it had until the exchange).
Result<std::string> moveToTrash(const std::string& path, const std::string& originalPath = {});

// Puts an item back from the Trash: `trashed` is the path moveToTrash answered for it, `place`
// where it goes (nothing may be there; nothing is ever replaced). Its record is removed with
// it. Refuses a path that is no item of a Trash, and leaves it where it is when it cannot go.
Status restoreFromTrash(const std::string& trashed, const std::string& place);

// The "Path=" value of a record: every byte outside the unreserved characters and "/" as %XX.
std::string trashInfoEscape(const std::string& path);

}  // namespace tallowmere::posix
