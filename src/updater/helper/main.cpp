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
// The private folder the application copies the helper into.
constexpr const char* kCopyFolderPrefix = "tallowmere-update-helper-";

// A copy run from its private folder removes itself and that folder at once (the running
// program needs neither), so no copy is left behind however the update ends. The bundle's own
// helper is never removed.
void removeOwnCopy() {
    char buffer[4096];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) return;
    const std::string self(buffer, static_cast<std::size_t>(length));
    const auto slash = self.rfind('/');
    if (slash == std::string::npos || slash == 0) return;
    const std::string folder = self.substr(0, slash);
    const std::string folderName = folder.substr(folder.rfind('/') + 1);
    if (folderName.rfind(kCopyFolderPrefix, 0) != 0) return;
    ::unlink(self.c_str());
    ::rmdir(folder.c_str());  // only when nothing else is in it
}
}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    const auto options = tallowmere::parseUpdateHelperArguments(arguments);
    if (!options) {
        std::cerr << "usage: tallowmere-update-helper --wait-pid PID --bundle PATH --staged PATH --build N "
                     "--record PATH [--limit SECONDS] -- [ARGUMENT…]\n";
        return 2;
    }
    removeOwnCopy();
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
