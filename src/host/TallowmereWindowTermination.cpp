#include "host/TallowmereWindow.h"

namespace tallowmere {

bool TallowmereWindow::applicationShouldTerminateAfterLastWindowClosed() const {
    return connection_->window() && !lifecycle_->installing();
}

TerminationReply TallowmereWindow::applicationShouldTerminate() {
    // Quit may not interrupt an update preparation (ExclusiveActivities). A request repeated
    // once the application is ending is not refused: it is the same quit.
    if (activities_.running(Activity::updatePreparation)) return TerminationReply::terminateCancel;
    if (nativeUpdates_) return nativeUpdates_->terminationReply();
    return TerminationReply::terminateNow;
}

void TallowmereWindow::applicationWillTerminate() {
    activities_.beginQuitting();
    // Quitting does not wait for the dashboard; its exit is ignored from here on.
    connection_->stopDashboard();
}

bool TallowmereWindow::applicationShouldHandleReopen(bool) {
    if (const auto& window = connection_->window()) {
        endPresentHold();
        window->present();
    }
    return true;
}

}  // namespace tallowmere
