#pragma once

#include <string>
#include <vector>

namespace tallowmere::dashboard {

// The data folder's state: the logs and any JSON state file, never the endpoint file (it describes
// a running process, not data) nor a pending update request.
std::vector<std::string> stateFileNames(const std::string& dataDirectory);

// Copies the state files into DIR/backups/<UTC time, e.g. 20241217T185300Z>/ (a suffix "-2", "-3"…
// when that exists), folders 0700, files 0600. Returns the folder relative to DIR.
// Throws CommandFailure.
std::string backUpStateFiles(const std::string& dataDirectory);

} // namespace tallowmere::dashboard
