#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/ProgramError.h"
#include "platform/ChildProcesses.h"
#include "platform/FileSystem.h"
#include "platform/ProcessEnvironment.h"
#include "platform/ServiceManager.h"
#include "platform/Trash.h"
#include "platform/UserDefaults.h"

namespace tallowmere {

// The application's identifier, then the earlier edition's: their leftovers go with the data.
std::vector<std::string> uninstallIdentifiers();

// `path` with "." and ".." components, repeated and trailing slashes taken out, as text only.
std::string standardizedPath(const std::string& path);

// "Tallowmere", then the earlier edition's "Hearthwren", under the user's application-data folder.
std::vector<std::string> standardDataDirectories(const FileSystem& files);
// Whether the data directory in use is one of those two: only then may uninstalling take data.
bool isStandardDataDirectory(const FileSystem& files, const std::string& dataDirectory);

// One step of the clean-up: an item to move to the Trash when it exists, or a user-defaults
// domain to remove.
struct CleanupStep {
    enum class Kind { trashItem, removeDefaultsDomain };
    Kind kind = Kind::trashItem;
    std::string target;
    bool operator==(const CleanupStep&) const = default;
};

// The user's data and per-user leftovers, in the order they go: both data directories, then for
// each identifier its defaults domain, caches, web data and saved state, then the settings folder.
std::vector<CleanupStep> dataCleanupSteps(const FileSystem& files, const ProcessEnvironment& process);
// The record of posted notifications; it goes after the notifications have been withdrawn.
std::string notificationStateFolder(const FileSystem& files, const ProcessEnvironment& process);
// The desktop entry that the install step wrote for this bundle; absent when there is none or it
// names another copy of the application.
std::optional<std::string> desktopEntryOf(const FileSystem& files, const std::string& bundle);

// Runs the steps in order and stops at the first item that cannot go to the Trash, answering its
// error. Items that do not exist are passed over.
std::optional<ProgramError> runCleanup(const std::vector<CleanupStep>& steps, const FileSystem& files, Trash& trash,
                                       UserDefaults& defaults);

// The outcome of the dashboard's "--prepare-uninstall" run: nothing on a clean exit, else the
// error to report (code 1; the whole standard error as written, or a fixed text if not UTF-8).
std::optional<ProgramError> preparationFailure(const Result<ChildRunResult>& run);

// Switches off the background agent if the dashboard's preparation left it enabled. Blocks for
// as long as the system takes to answer, at most the services layer's bound.
Status disableLeftoverServices(ServiceManager& services);

// What the failure alert says: the reason, then what has and has not happened.
std::string uninstallFailureDetail(const ProgramError& error);

}  // namespace tallowmere
