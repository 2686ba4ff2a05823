#include <filesystem>

#include "common/Url.h"
#include "host/CommandLineOptions.h"
#include "host/DataDirectory.h"
#include "host/DeepLink.h"
#include "host/EndpointRules.h"
#include "host/LaunchArguments.h"
#include "host/TallowmereWindow.h"
#include "notifications/NotificationTarget.h"

namespace tallowmere {

namespace {

// A folder as compared between two launches: symbolic links resolved where it exists, and
// "." and ".." segments and a trailing slash gone either way.
std::string comparableFolder(const FileSystem& files, const std::string& path) {
    const std::string resolved = files.resolveSymbolicLinks(path).value_or(path);
    std::string normal = std::filesystem::path(resolved).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

std::string inQuotes(const std::string& text) { return "\u201c" + text + "\u201d"; }
}  // namespace

void TallowmereWindow::applicationOpenURLs(const std::vector<std::string>& urls) {
    for (const auto& text : urls) {
        if (const auto target = deepLinkTarget(text)) openNotificationTarget(*target);
    }
}

void TallowmereWindow::openNotificationTarget(const std::string& target) {
    if (!validNotificationTarget(target)) return;
    connection_->showTarget(target);
    if (const auto& window = connection_->window()) {
        endPresentHold();
        window->present();
    }
    ports_.windowSystem->activate();
}

TallowmereWindow::LaunchAnswer TallowmereWindow::applicationDidReceiveLaunch(const std::vector<std::string>& arguments,
                                                                             const std::string& workingDirectory) {
    // One process shows one dashboard: a launch for another one is answered, not half-done.
    const auto& files = *ports_.platform.files;
    const std::string& dataDirectory = connection_->dataDirectory();
    const auto& endpoint = connection_->endpoint();
    if (const auto data = dataDirectoryArgument(arguments, workingDirectory)) {
        if (comparableFolder(files, *data) != comparableFolder(files, dataDirectory)) {
            return {1, "Tallowmere is already running with the data folder " + inQuotes(dataDirectory) +
                           ". Quit it first to open " + inQuotes(*data) + ".\n"};
        }
    }
    std::optional<std::string> urlTarget;
    if (const auto value = optionValue(arguments, "--url")) {
        const auto url = Url::parse(*value);
        if (!url || !acceptableSuppliedURL(*url)) {
            return {1, inQuotes(*value) + " is not a local dashboard address (http, a loopback host and a port).\n"};
        }
        if (!endpoint || !connection_->isLocal(*url)) {
            const std::string running = endpoint ? "the dashboard at " + inQuotes(endpoint->toString())
                                                  : "its own dashboard";
            return {1, "Tallowmere is already running with " + running + ". Quit it first to open " +
                           inQuotes(*value) + ".\n"};
        }
        if (url->fragment && validNotificationTarget(*url->fragment)) urlTarget = url->fragment;
    }

    const auto addresses = launchAddresses(arguments);
    const auto target = optionValue(arguments, "--target");
    if (addresses.empty() && !target && !urlTarget) {
        applicationShouldHandleReopen(connection_->window() != nullptr);
        return {};
    }
    applicationOpenURLs(addresses);
    // As at start-up, "--target" wins over the address's fragment.
    if (target) {
        openNotificationTarget(*target);
    } else if (urlTarget) {
        openNotificationTarget(*urlTarget);
    }
    return {};
}

}  // namespace tallowmere
