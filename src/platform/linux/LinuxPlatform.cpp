#include <csignal>

#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/LinuxPorts.h"

namespace tallowmere {

PlatformPorts makeLinuxPlatformPorts(int argc, char** argv) {
    // A child that stops reading must give us an error, not end this process.
    std::signal(SIGPIPE, SIG_IGN);
    PlatformPorts ports;
    ports.process = makeLinuxProcessEnvironment(argc, argv);
    ports.streams = makeLinuxStandardStreams();
    ports.files = makeLinuxFileSystem();
    ports.bundle = makeLinuxMainBundle(ports.files);
    ports.children = makeLinuxChildProcesses();
    ports.clock = makeLinuxClock();
    ports.defaults = makeLinuxUserDefaults(ports.files);
    return ports;
}

}  // namespace tallowmere
