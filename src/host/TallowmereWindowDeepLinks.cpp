#include "host/TallowmereWindow.h"
#include "notifications/NotificationTarget.h"

namespace tallowmere {

void TallowmereWindow::openNotificationTarget(const std::string& target) {
    if (!validNotificationTarget(target)) return;
    pendingTarget_ = target;
}

}  // namespace tallowmere
