#pragma once

#include "platform/Updater.h"

namespace tallowmere {

class FakeUpdater final : public Updater {
public:
    void start() override { ++starts; }
    void checkForUpdates() override { ++checks; }
    int starts = 0;
    int checks = 0;
};

}  // namespace tallowmere
