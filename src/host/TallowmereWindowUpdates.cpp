#include "host/TallowmereWindow.h"

namespace tallowmere {

void TallowmereWindow::makeNativeUpdates() {
    const auto& platform = ports_.platform;
    NativeUpdatesPorts updatePorts;
    updatePorts.updater = ports_.updater;
    updatePorts.bundle = platform.bundle;
    updatePorts.children = platform.children;
    updatePorts.mainLoop = ports_.mainLoop;
    updatePorts.workers = ports_.workers;
    updatePorts.windowSystem = ports_.windowSystem;
    updatePorts.files = platform.files;
    updatePorts.process = platform.process;
    updatePorts.clock = ports_.clock ? ports_.clock : platform.clock;
    updatePorts.sleeper = ports_.sleeper;
    nativeUpdates_ = NativeUpdates::create(std::weak_ptr<NativeUpdatesOwner>(shared_from_this()), std::move(updatePorts));
}

TerminationReply TallowmereWindow::applicationShouldTerminate() {
    if (nativeUpdates_) return nativeUpdates_->terminationReply();
    return TerminationReply::terminateNow;
}

void TallowmereWindow::checkForUpdates() {
    if (nativeUpdates_) nativeUpdates_->check();
}

void TallowmereWindow::showUpdateStatus(const std::string& text) { setStatus(text); }

void TallowmereWindow::dashboardStoppedForUpdate(const std::shared_ptr<ChildProcess>& process) {
    if (dashboard_ == process) dashboard_.reset();
}

}  // namespace tallowmere
