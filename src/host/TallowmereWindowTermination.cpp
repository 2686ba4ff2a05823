#include "host/TallowmereWindow.h"

namespace tallowmere {

bool TallowmereWindow::applicationShouldTerminateAfterLastWindowClosed() const { return window_ && !installing_; }

void TallowmereWindow::applicationWillTerminate() {
    quitting_ = true;
    // Quitting does not wait for the dashboard; its exit is ignored from here on.
    if (dashboard_ && dashboard_->isRunning()) dashboard_->terminate();
}

bool TallowmereWindow::applicationShouldHandleReopen(bool) {
    if (window_) window_->present();
    return true;
}

}  // namespace tallowmere
