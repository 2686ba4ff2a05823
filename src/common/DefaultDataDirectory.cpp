#include "common/DefaultDataDirectory.h"

#include "common/Paths.h"

namespace tallowmere {

std::string defaultDataDirectory(const FileSystem& files) {
    const std::string base = files.applicationSupportDirectory();
    const std::string current = joinPath(base, "Tallowmere");
    if (files.exists(current)) return current;
    const std::string legacy = joinPath(base, "Hearthwren");
    if (files.exists(legacy)) return legacy;
    return current;
}

}  // namespace tallowmere
