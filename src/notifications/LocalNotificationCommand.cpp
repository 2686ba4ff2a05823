#include "notifications/LocalNotificationCommand.h"

#include "notifications/NotificationCommand.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/notifications/LinuxNotificationCenter.h"

namespace tallowmere {

// Where the mode meets this machine's backends; the behaviour itself is in runNotificationCommand.
void runLocalNotificationCommand(const std::string& operation, const PlatformPorts& ports) {
    discardStandardError();
    NotificationCommandContext context;
    context.process = ports.process;
    context.streams = ports.streams;
    context.bundle = ports.bundle;
    context.makeCenter = [ports] { return makeLinuxNotificationCenter(ports); };
    context.mainLoop = makeLinuxMainLoop();
    context.runEventLoop = [] { runLinuxMainLoop(); };
    context.openURL = [](const std::string& url) { openUriWithDesktopHandler(url); };
    runNotificationCommand(operation, context);
}

}  // namespace tallowmere
