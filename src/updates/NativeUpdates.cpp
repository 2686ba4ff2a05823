#include "updates/NativeUpdates.h"

#include "common/DashboardInvocation.h"
#include "common/Utf8.h"

namespace tallowmere {

namespace {
constexpr std::size_t kFailureDescriptionBytes = 4096;
constexpr long kCommandFailedCode = 7;
}  // namespace

std::string updateCommandFailureDescription(const std::string& standardError) {
    std::string head = standardError.substr(0, kFailureDescriptionBytes);
    if (!isValidUtf8(head)) return "Could not coordinate background services.";
    return head;
}

NativeUpdates::NativeUpdates(std::weak_ptr<NativeUpdatesOwner> owner, NativeUpdatesPorts ports)
    : owner_(std::move(owner)), controller_(ports.updater), ports_(std::move(ports)) {}

void NativeUpdates::start() {
    if (controller_) controller_->start();
}

void NativeUpdates::check() {
    if (controller_) controller_->checkForUpdates();
}

void NativeUpdates::command(const std::string& verb, std::function<void(std::optional<ProgramError>)> completion) {
    const auto owner = owner_.lock();
    if (!owner) return;
    const std::string executable = dashboardExecutableInBundle(ports_.bundle->bundlePath());
    std::vector<std::string> arguments{"--native-update", verb, "--data", owner->updateDataDirectory()};

    ports_.workers->run([children = ports_.children, mainLoop = ports_.mainLoop, executable,
                         arguments = std::move(arguments), completion = std::move(completion)]() mutable {
        std::optional<ProgramError> failure;
        const auto run = runDashboardExecutable(*children, executable, arguments);
        if (!run) {
            failure = run.error();
        } else if (!run->exit.succeeded()) {
            failure = programError(kCommandFailedCode, updateCommandFailureDescription(run->standardError));
        }
        mainLoop->post([completion = std::move(completion), failure = std::move(failure)] { completion(failure); });
    });
}

void NativeUpdates::recover(std::function<void(bool)> completion) {
    if (recovering_) return;
    recovering_ = true;
    // The command's completion arrives on the main loop; holding the coordinator keeps the
    // flags alive until then.
    command("finish", [self = shared_from_this(), completion = std::move(completion)](std::optional<ProgramError> failure) {
        self->recovering_ = false;
        if (failure) {
            self->showError(*failure);
        } else {
            self->prepared_ = false;
            self->installing_ = false;
        }
        if (completion) completion(!failure);
    });
}

void NativeUpdates::showError(const ProgramError& error) {
    ports_.windowSystem->alert("Update needs attention", error.description + " Your settings and history are retained.");
}

}  // namespace tallowmere
