#pragma once

#include <string>

#include "common/ProgramError.h"

namespace tallowmere {

// Writes `bundle` (a Tallowmere.app folder) as a gzip-compressed tar archive whose only top
// entry is "Tallowmere.app", keeping modes and symbolic links, owned by nobody in particular.
Status writeReleaseArchive(const std::string& bundle, const std::string& output);

}  // namespace tallowmere
