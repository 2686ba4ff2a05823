#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/MainBundle.h"
#include "platform/MainLoop.h"
#include "platform/NotificationCenter.h"
#include "platform/ProcessEnvironment.h"
#include "platform/StandardStreams.h"

namespace tallowmere {

// What the notification command mode needs from the machine.
struct NotificationCommandContext {
    std::shared_ptr<ProcessEnvironment> process;
    std::shared_ptr<StandardStreams> streams;
    std::shared_ptr<MainBundle> bundle;
    // Made only once the bundle identity has been checked, so an unpackaged run touches nothing.
    std::function<std::shared_ptr<NotificationCenter>()> makeCenter;
    std::shared_ptr<MainLoop> mainLoop;
    // Runs the main loop until the process ends from one of the centre's completions.
    std::function<void()> runEventLoop;
    // Hands an address to the desktop's default handler for it (or, failing that, to this
    // application); the outcome is not looked at.
    std::function<void(const std::string& url)> openURL;
    // Where a click reaches only the process that posted the notification, the poster must
    // outlive the command. Both are optional and used by "deliver" only:
    // `beginDelivery` runs once a payload is accepted, before the centre is made, and returns
    // in the process that will post (the command's own process then passes on the one result
    // that process writes, and ends); it answers false when no process can stay behind, and the
    // command posts itself, so that no click can reach anybody;
    // `watchResponses` runs after the result of a posted notification is written, and returns
    // at once; the event loop then runs on until the centre has no click left to hear.
    std::function<bool()> beginDelivery;
    std::function<void()> watchResponses;
};

// The bundle identifier the notification command mode requires.
inline constexpr const char* kApplicationBundleIdentifier = "app.tallowmere.desktop";
// The most the "deliver" operation reads from standard input: one byte beyond the payload limit.
inline constexpr std::size_t kPayloadReadLimit = 16385;

// Answers "authorize", "status" or "deliver" with one compact JSON object on standard output and
// ends the process with status 0, whatever happened.
[[noreturn]] void runNotificationCommand(const std::string& operation, const NotificationCommandContext& context);

// Serialises the result compactly; empty when it cannot be serialised.
inline std::string serializeNotificationResult(const nlohmann::json& result) {
    try {
        return result.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception&) {
        return {};
    }
}

// Whether the process runs from the application's own bundle. Checked before anything else: a
// run from elsewhere touches nothing and gets `identityResult`, whatever the operation.
inline bool hasApplicationIdentity(const MainBundle& bundle) {
    return bundle.infoString("CFBundleIdentifier") == kApplicationBundleIdentifier;
}

inline nlohmann::json identityResult() {
    return nlohmann::json{{"platform", "darwin"},
                          {"state", "unavailable"},
                          {"detail", "Use the packaged Tallowmere app"},
                          {"error", "Application bundle identity unavailable"}};
}

}  // namespace tallowmere
