#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "common/ProgramError.h"
#include "platform/ChildProcesses.h"
#include "platform/MainBundle.h"
#include "platform/MainLoop.h"
#include "platform/Updater.h"
#include "platform/WindowSystem.h"
#include "updates/NativeUpdatesOwner.h"

namespace tallowmere {

struct NativeUpdatesPorts {
    std::shared_ptr<Updater> updater;
    std::shared_ptr<MainBundle> bundle;
    std::shared_ptr<ChildProcesses> children;
    std::shared_ptr<MainLoop> mainLoop;
    std::shared_ptr<WorkerQueue> workers;
    std::shared_ptr<WindowSystem> windowSystem;
};

// The update coordinator: between the software-update framework and the dashboard
// executable. One per process, made by the host only when it runs from an ".app" bundle.
// Every operation is called on the main thread, and every completion runs there. Always
// held by a shared_ptr: a running recovery keeps the coordinator alive until it reports.
class NativeUpdates : public std::enable_shared_from_this<NativeUpdates> {
public:
    // The owner is held weakly; without it the dashboard commands do nothing.
    NativeUpdates(std::weak_ptr<NativeUpdatesOwner> owner, NativeUpdatesPorts ports);

    // Starts the framework's updater. At most once per process.
    void start();
    // A check the user asked for.
    void check();

    // Runs the bundle's dashboard executable with "--native-update" `verb` "--data" dir on a
    // worker. The completion runs once on the main loop with no error on exit status 0, the
    // launch error, or a code-7 error describing the first 4096 bytes of standard error.
    // When the owner is gone nothing happens and the completion never runs.
    void command(const std::string& verb, std::function<void(std::optional<ProgramError>)> completion);

    // Gives the dashboard the "finish" command; the completion receives whether it succeeded
    // (a failure is shown first, with `showError`). While a recovery runs, another request is
    // ignored and its completion never runs.
    void recover(std::function<void(bool)> completion);

    // A modal alert "Update needs attention" with the error's description; returns when the
    // user has dismissed it.
    void showError(const ProgramError& error);

    bool installing() const { return installing_; }
    bool prepared() const { return prepared_; }
    bool preparing() const { return preparing_; }
    bool recovering() const { return recovering_; }

private:
    std::weak_ptr<NativeUpdatesOwner> owner_;
    std::shared_ptr<Updater> controller_;
    bool installing_ = false;
    bool prepared_ = false;
    bool preparing_ = false;
    bool recovering_ = false;

    NativeUpdatesPorts ports_;
};

// The description of a failed update command: the first 4096 bytes of its standard error
// when they are UTF-8 (even when empty), else a fixed sentence.
std::string updateCommandFailureDescription(const std::string& standardError);

}  // namespace tallowmere
