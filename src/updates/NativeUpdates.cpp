#include "updates/NativeUpdates.h"

namespace tallowmere {

namespace {

// Answers a deferred termination exactly once: with the preparation's result, or with "keep
// running" when the preparation drops its completion (a failed "prepare" while a recovery was
// already running), so a quit is never left waiting for an answer that cannot come.
class DeferredTerminationAnswer {
public:
    explicit DeferredTerminationAnswer(std::shared_ptr<WindowSystem> windowSystem)
        : windowSystem_(std::move(windowSystem)) {}
    ~DeferredTerminationAnswer() {
        if (!answered_) windowSystem_->replyToApplicationShouldTerminate(false);
    }
    DeferredTerminationAnswer(const DeferredTerminationAnswer&) = delete;
    DeferredTerminationAnswer& operator=(const DeferredTerminationAnswer&) = delete;

    void answer(bool shouldTerminate) {
        if (answered_) return;
        answered_ = true;
        windowSystem_->replyToApplicationShouldTerminate(shouldTerminate);
    }

private:
    std::shared_ptr<WindowSystem> windowSystem_;
    bool answered_ = false;
};

}  // namespace

std::shared_ptr<NativeUpdates> NativeUpdates::create(std::weak_ptr<NativeUpdatesOwner> owner, NativeUpdatesPorts ports) {
    auto made = std::make_shared<NativeUpdates>(Passkey{}, std::move(owner), std::move(ports));
    if (made->controller_) made->controller_->setDelegate(made);
    return made;
}

NativeUpdates::NativeUpdates(Passkey, std::weak_ptr<NativeUpdatesOwner> owner, NativeUpdatesPorts ports)
    : owner_(std::move(owner)), controller_(ports.updater), ports_(std::move(ports)) {}

void NativeUpdates::start() {
    if (controller_) controller_->start();
}

void NativeUpdates::check() {
    if (controller_) controller_->checkForUpdates();
}

void NativeUpdates::updaterWillInstallUpdate() { installing_ = true; }

bool NativeUpdates::updaterShouldPostponeRelaunch(std::function<void()> relaunch) {
    installing_ = true;
    // Already prepared: relaunch at once. Already preparing: this continuation is dropped and
    // the running preparation answers only its own. Otherwise the relaunch waits for it.
    prepare([relaunch = std::move(relaunch)](bool prepared) {
        if (prepared && relaunch) relaunch();
    });
    return true;
}

void NativeUpdates::updaterDidAbort(const ProgramError&) {
    if (prepared_ || preparing_) {
        // The dashboard may have stopped monitoring for an update that will not come: give it
        // "finish", even while the "prepare" still runs.
        recover([](bool) {});
        return;
    }
    installing_ = false;
}

TerminationReply NativeUpdates::terminationReply() {
    if (!installing_ || prepared_) return TerminationReply::terminateNow;
    if (preparing_) return TerminationReply::terminateCancel;
    auto answer = std::make_shared<DeferredTerminationAnswer>(ports_.windowSystem);
    prepare([answer](bool prepared) { answer->answer(prepared); });
    return TerminationReply::terminateLater;
}

}  // namespace tallowmere
