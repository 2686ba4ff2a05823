#pragma once

#include <string>

namespace tallowmere {

// What the update coordinator needs from the host that owns it. The coordinator holds its
// owner weakly; every call happens on the main thread.
class NativeUpdatesOwner {
public:
    virtual ~NativeUpdatesOwner() = default;
    // The path of the shared data directory, passed to the dashboard's update commands.
    virtual std::string updateDataDirectory() const = 0;
};

}  // namespace tallowmere
