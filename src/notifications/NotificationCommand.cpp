#include "notifications/NotificationCommand.h"

#include "notifications/LocalNotificationPayload.h"
#include "notifications/LocalNotifications.h"

namespace tallowmere {

namespace {

// The answer of every request the mode cannot serve.
nlohmann::json unavailableResult(const char* error) {
    return nlohmann::json{{"platform", "darwin"}, {"state", "unavailable"}, {"error", error}};
}

// Everything the mode keeps alive until the process ends.
struct CommandRun {
    NotificationCommandContext context;
    std::shared_ptr<NotificationCenter> center;
    std::unique_ptr<LocalNotifications> notifications;
    // False when the notification is posted by a process that will not stay to hear its click.
    bool clicksHeard = true;

    void write(const nlohmann::json& result) const {
        const auto bytes = serializeNotificationResult(result);
        if (!bytes.empty()) context.streams->writeOutput(bytes);
    }

    [[noreturn]] void finish(const nlohmann::json& result) const {
        write(result);
        context.process->exitProcess(0);
    }
};

// The centre keeps the completions it has not called yet, and the run keeps the centre: the
// completions hold the run weakly so that the two never keep each other alive. The run itself
// lives on the stack of runNotificationCommand, which never returns while the loop runs.
using WeakRun = std::weak_ptr<CommandRun>;

void deliver(const std::shared_ptr<CommandRun>& command, LocalNotificationPayload payload) {
    command->center->getNotificationSettings([weak = WeakRun(command), payload = std::move(payload)](NotificationSettings settings) {
        const auto run = weak.lock();
        if (!run) return;
        settings.clicksReachApplication = settings.clicksReachApplication && run->clicksHeard;
        auto result = LocalNotifications::state(settings);
        if (result["state"] != "ready") {
            result["error"] = result["detail"];
            run->finish(result);
        }
        NotificationRequest request;
        request.identifier = payload.id;
        request.content.title = payload.title;
        request.content.subtitle = payload.subtitle;
        request.content.body = payload.body;
        request.content.defaultSound = true;
        request.content.userInfo[kNotificationTargetKey] = payload.target;
        request.content.threadIdentifier = payload.target;
        run->center->add(request, [weak, result](std::optional<ProgramError> error) mutable {
            const auto posted = weak.lock();
            if (!posted) return;
            if (error) {
                result["error"] = "The system could not accept the notification";
                posted->finish(result);
            }
            // A command that could not leave a process behind must still end at once.
            if (!posted->context.watchResponses || !posted->clicksHeard) posted->finish(result);
            // The answer goes out now; this process stays to hear the click.
            posted->write(result);
            posted->context.watchResponses();
        });
    });
}

}  // namespace

void runNotificationCommand(const std::string& operation, const NotificationCommandContext& context) {
    auto run = std::make_shared<CommandRun>();
    run->context = context;

    if (!hasApplicationIdentity(*context.bundle)) run->finish(identityResult());

    const bool known = operation == "authorize" || operation == "status" || operation == "deliver";
    if (!known) run->finish(unavailableResult("Unsupported notification operation"));
    std::optional<LocalNotificationPayload> payload;
    if (operation == "deliver") {
        payload = readAcceptedLocalNotificationPayload(context.streams->readInput(kPayloadReadLimit));
        // A refused payload never reaches the notification centre.
        if (!payload) run->finish(unavailableResult("Invalid notification payload"));
        if (context.beginDelivery) run->clicksHeard = context.beginDelivery();
    }

    // While it waits for the centre, this process is the application's delegate: a click on one
    // of its notifications is handed to the windowed application through the desktop.
    run->center = context.makeCenter();
    run->notifications = std::make_unique<LocalNotifications>(run->center, context.mainLoop);
    run->notifications->openTarget = [openURL = context.openURL](const std::string& target) {
        if (openURL) openURL("tallowmere://" + target);
    };
    run->notifications->install();

    if (operation == "authorize") {
        run->center->requestAuthorization(AuthorizationOptions{.alert = true, .sound = true},
                                          [weak = WeakRun(run)](bool, std::optional<ProgramError>) {
                                              const auto asked = weak.lock();
                                              if (!asked) return;
                                              // Whatever the answer, the settings tell the outcome.
                                              asked->center->getNotificationSettings([weak](NotificationSettings settings) {
                                                  if (const auto done = weak.lock()) done->finish(LocalNotifications::state(settings));
                                              });
                                          });
    } else if (operation == "status") {
        run->center->getNotificationSettings([weak = WeakRun(run)](NotificationSettings settings) {
            if (const auto done = weak.lock()) done->finish(LocalNotifications::state(settings));
        });
    } else {
        deliver(run, std::move(*payload));
    }

    if (context.runEventLoop) context.runEventLoop();
    context.process->exitProcess(0);
}

}  // namespace tallowmere
