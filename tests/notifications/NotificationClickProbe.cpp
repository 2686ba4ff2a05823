// Stands in for the windowed application's side of a click: the Linux notification centre with a
// `LocalNotifications` delegate, in a running GLib main loop. Prints "ready" once it listens, and
// "open <target>" for every target its handler receives; ends after the target "notifications".
#include <iostream>

#include "notifications/LocalNotifications.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/notifications/LinuxNotificationCenter.h"

int main(int argc, char** argv) {
    using namespace tallowmere;
    const PlatformPorts ports = makeLinuxPlatformPorts(argc, argv);
    const auto mainLoop = makeLinuxMainLoop();
    const auto center = makeLinuxNotificationCenter(ports);
    LocalNotifications notifications(center, mainLoop);
    notifications.openTarget = [](const std::string& target) {
        std::cout << "open " << target << std::endl;
        if (target == "notifications") quitLinuxMainLoop();
    };
    notifications.install();
    // The answer comes over the same connection after the centre's signal match, so once it is
    // here no signal can be missed.
    center->getNotificationSettings([](NotificationSettings) { std::cout << "ready" << std::endl; });
    runLinuxMainLoop();
    return 0;
}
