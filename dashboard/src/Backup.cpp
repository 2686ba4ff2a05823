#include "Backup.h"

#include "CommandFailure.h"
#include "EndpointFile.h"
#include "PrivateFile.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace tallowmere::dashboard {

namespace fs = std::filesystem;

namespace {

std::string timeStamp()
{
    const std::time_t now = std::time(nullptr);
    std::tm parts {};
    ::gmtime_r(&now, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &parts);
    return text;
}

} // namespace

std::vector<std::string> stateFileNames(const std::string& dataDirectory)
{
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(dataDirectory, error)) {
        const std::string name = entry.path().filename().string();
        const bool wanted = name == "page.log" || name == "page.log.1" || name == "dashboard.log" || name == "update.log"
            || (entry.path().extension() == ".json" && name != endpointFileName);
        // symlink_status: a link is not copied, wherever it points.
        if (wanted && !name.starts_with(".") && fs::is_regular_file(entry.symlink_status(error))) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string backUpStateFiles(const std::string& dataDirectory)
{
    const fs::path root = fs::path(dataDirectory) / "backups";
    if (const auto error = makePrivateDirectory(root.string())) {
        throw CommandFailure("Could not create the backup folder: " + *error + "\n");
    }
    const std::string stamp = timeStamp();
    std::string name = stamp;
    for (int suffix = 2; ::mkdir((root / name).c_str(), 0700) != 0; ++suffix) {
        if (errno != EEXIST || suffix > 1000) {
            throw CommandFailure("Could not create the backup folder " + (root / name).string() + ": "
                                 + systemErrorText(errno) + ".\n");
        }
        name = stamp + "-" + std::to_string(suffix);
    }
    for (const auto& file : stateFileNames(dataDirectory)) {
        std::error_code error;
        const fs::path target = root / name / file;
        fs::copy_file(fs::path(dataDirectory) / file, target, error);
        if (!error) {
            fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, error);
        }
        if (error) {
            throw CommandFailure("Could not back up " + file + " to " + (root / name).string() + ": " + error.message()
                                 + ".\n");
        }
    }
    return "backups/" + name;
}

} // namespace tallowmere::dashboard
