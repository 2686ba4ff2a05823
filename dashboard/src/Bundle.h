#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>

namespace tallowmere::dashboard {

// The bundle this executable belongs to: X.app when the executable lies in X.app/Contents/MacOS,
// otherwise the folder named by TALLOWMERE_APP_BUNDLE, otherwise none. The health answer's build
// comes from here, so a dashboard from another bundle shows up as another build.
std::optional<std::filesystem::path> ownBundle();

// The bundle of the shell that runs us: TALLOWMERE_APP_BUNDLE when set, otherwise our own bundle.
// Its Contents/MacOS/tallowmere is the shell executable.
std::optional<std::filesystem::path> shellBundle();

// CFBundleVersion of `bundle`'s Contents/Info.plist as the health answer's "build": an integer when
// the value is a plain base-10 integer, the text itself when it is some other text, null when the
// bundle, the file or the key is missing.
nlohmann::json bundleBuild(const std::optional<std::filesystem::path>& bundle);

} // namespace tallowmere::dashboard
