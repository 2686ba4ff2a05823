#pragma once

#include <string>

#include "platform/FileSystem.h"

namespace tallowmere {

// The data directory unless start-up says otherwise: "Tallowmere" under the user's
// application-data folder, or the earlier edition's "Hearthwren" there when only that one
// exists. Nothing is created or moved. The window and the background agent share it.
std::string defaultDataDirectory(const FileSystem& files);

}  // namespace tallowmere
