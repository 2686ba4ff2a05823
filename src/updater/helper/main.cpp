// The update helper: runs from a copy outside the bundle it replaces, without any toolkit.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "updater/UpdateHelper.h"

namespace {
// The application passes the write end of a pipe as this descriptor and waits for one byte.
constexpr int kReadyDescriptor = 3;
}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto options = tallowmere::parseUpdateHelperArguments(arguments);
    if (!options) {
        std::cerr << "usage: tallowmere-update-helper --wait-pid PID --bundle PATH --staged PATH --build N "
                     "--record PATH [--limit SECONDS] -- [ARGUMENT…]\n";
        return 2;
    }
    // A session of its own, so the application's end (and its terminal's) does not end the helper.
    ::setsid();
    const int ready = ::fcntl(kReadyDescriptor, F_GETFD) >= 0 ? kReadyDescriptor : -1;
    switch (tallowmere::runUpdateHelper(*options, ready)) {
        case tallowmere::UpdateOutcome::installed: return 0;
        case tallowmere::UpdateOutcome::rolledBack: return 3;
        case tallowmere::UpdateOutcome::notInstalled: return 4;
    }
    return 4;
}
