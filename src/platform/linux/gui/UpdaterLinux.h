#pragma once

#include "platform/Updater.h"

namespace tallowmere {

// The updater of the Linux build. It has no feed to look at yet, so starting it and checking
// do nothing and its delegate never hears from it; the coordinator around it works the same
// either way.
class UpdaterLinux final : public Updater {
public:
    void setDelegate(std::weak_ptr<UpdaterDelegate> delegate) override { delegate_ = std::move(delegate); }
    void start() override {}
    void checkForUpdates() override {}

private:
    std::weak_ptr<UpdaterDelegate> delegate_;
};

}  // namespace tallowmere
