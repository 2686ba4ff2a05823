#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tallowmere {

// Why 120 seconds: a healthy start reaches its dashboard in a few seconds, but the host gives
// up on an unreachable dashboard only after 50 counted failures of up to 1.3 seconds each
// (about 65 seconds), and a loaded machine can take seconds more for the first window frame.
// A version that has not proved itself by then, nor said that it is up without a dashboard, is
// taken as broken.
inline constexpr double kLaunchLimitSeconds = 120;
// How long the helper waits for the old application to end before it gives the update up.
inline constexpr double kQuitLimitSeconds = 600;

// What the application hands the helper (see `updateHelperArguments`).
struct UpdateHelperOptions {
    pid_t applicationPid = 0;
    std::string bundle;   // where the running bundle lies, and where the new one must end up
    std::string staged;   // the verified new bundle, in a folder beside it on the same file system
    long long build = 0;  // the new build, for the record of an undone update
    std::string record;   // where that record goes
    double launchLimitSeconds = kLaunchLimitSeconds;
    std::vector<std::string> relaunchArguments;  // given to both versions' executable
};

// The command line of the helper for `options`, without the program name.
std::vector<std::string> updateHelperArguments(const UpdateHelperOptions& options);
std::optional<UpdateHelperOptions> parseUpdateHelperArguments(const std::vector<std::string>& arguments);

enum class UpdateOutcome { installed, rolledBack, notInstalled };

// The helper's whole job. Once it watches the application it writes one byte to `readyFd` (the
// application waits for that byte before it quits, so the helper can never miss its end). It
// then waits for the application to end, exchanges the two bundles in one rename, starts the new
// version and watches it: the new version is kept when it reports a verified dashboard, or
// reports that it is up without one and still runs at the limit; the old bundle then goes to
// the Trash. Otherwise the new version is stopped, the bundles are exchanged back, the record
// is written and the old version starts again. The staging folder is removed at the end,
// unless it still holds the old bundle because the Trash refused it.
UpdateOutcome runUpdateHelper(const UpdateHelperOptions& options, int readyFd);

}  // namespace tallowmere
