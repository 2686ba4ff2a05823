#pragma once

#include <memory>

#include "platform/Trash.h"

namespace tallowmere {

// The freedesktop Trash through GIO: the home Trash under $XDG_DATA_HOME for items on the home
// file system, the volume's own Trash for items elsewhere, each with its ".trashinfo" record of
// the original place. Any thread.
std::shared_ptr<Trash> makeTrashGio();

}  // namespace tallowmere
