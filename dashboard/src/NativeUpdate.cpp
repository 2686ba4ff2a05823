#include "NativeUpdate.h"

#include "Backup.h"
#include "CommandFailure.h"
#include "PageLog.h"
#include "PrivateFile.h"
#include "ShutdownRequest.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <system_error>

namespace tallowmere::dashboard {

namespace fs = std::filesystem;

namespace {

// False when the folder does not exist; a path that is something else is an error.
bool existingFolder(const std::string& dataDirectory)
{
    std::error_code error;
    const auto status = fs::status(dataDirectory, error);
    if (status.type() == fs::file_type::not_found) {
        return false;
    }
    if (error || status.type() != fs::file_type::directory) {
        throw CommandFailure("The data folder " + dataDirectory + " is not a folder.\n");
    }
    return true;
}

void record(const std::string& dataDirectory, nlohmann::ordered_json entry)
{
    nlohmann::ordered_json line = {{"time", isoTime(currentUnixTime())}};
    line.update(entry);
    if (const auto error = appendPrivateLine(dataDirectory + "/" + updateLogFileName, line.dump())) {
        throw CommandFailure(*error + "\n");
    }
}

} // namespace

void prepareNativeUpdate(const std::string& dataDirectory)
{
    if (!existingFolder(dataDirectory)) {
        return; // no data and no server of this folder
    }
    const std::string backup = backUpStateFiles(dataDirectory);
    const auto stop = askServerToStop(dataDirectory);
    record(dataDirectory, {{"event", "prepare"},
                           {"backup", backup},
                           {"server", stop == StopRequest::asked ? "asked to stop" : "not running"}});
}

void finishNativeUpdate(const std::string& dataDirectory)
{
    if (!existingFolder(dataDirectory)) {
        return;
    }
    record(dataDirectory, {{"event", "finish"}});
}

} // namespace tallowmere::dashboard
