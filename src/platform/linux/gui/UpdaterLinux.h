#pragma once

#include "platform/Updater.h"

namespace tallowmere {

// The updater of the Linux build. It has no feed to look at yet, so starting it and checking
// do nothing; the coordinator around it works the same either way.
class UpdaterLinux final : public Updater {
public:
    void start() override {}
    void checkForUpdates() override {}
};

}  // namespace tallowmere
