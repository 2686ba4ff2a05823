#pragma once

#include "platform/Port.h"

namespace tallowmere {

// The software-update framework: finds, downloads and installs new versions and relaunches.
class Updater : public Port {
public:
    virtual void start() = 0;
    // A check the user asked for: the framework shows its own progress and answer.
    virtual void checkForUpdates() = 0;
};

}  // namespace tallowmere
