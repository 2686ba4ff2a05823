#pragma once

#include <functional>
#include <memory>

#include "common/ProgramError.h"
#include "platform/Port.h"

namespace tallowmere {

// The three questions the software-update framework puts to its owner while it installs an
// update. Every call arrives on the main thread (the updater hops there itself before it
// calls), one at a time, never from inside `start` or `checkForUpdates`.
class UpdaterDelegate {
public:
    virtual ~UpdaterDelegate() = default;

    // The updater is about to install an update it has downloaded and verified.
    virtual void updaterWillInstallUpdate() = 0;

    // The new version is in place and the updater is about to relaunch into it: may that wait?
    //
    // Answer false to let it relaunch at once; `relaunch` is then never called and the
    // delegate must not keep it. Answer true to postpone: the updater waits, with the
    // application running, until the delegate calls `relaunch` on the main thread: either
    // before this call returns (when the application is ready at once; the updater relaunches
    // after it has the answer) or at any later time. The delegate calls it at most once. It may also drop it without calling it (destroy every copy): the relaunch is then
    // off for this update attempt and the updater does not relaunch on its own; what it does
    // with the installed update afterwards (for instance finish when the application ends) is
    // the updater's business. `relaunch` holds the updater weakly: calling it after the
    // updater is gone does nothing.
    virtual bool updaterShouldPostponeRelaunch(std::function<void()> relaunch) = 0;

    // The update attempt ended without relaunching, because of `error` (a failed download or
    // check, a refused signature, a failed installation, the user cancelling). Not sent for a
    // check that found nothing new.
    virtual void updaterDidAbort(const ProgramError& error) = 0;
};

// The software-update framework: finds, downloads and installs new versions of the bundle and
// relaunches the application. Main thread only. The owner keeps it for the life of the
// process; it never owns its delegate.
class Updater : public Port {
public:
    // The delegate is held weakly; set once, before `start` and before any check. Without a
    // delegate (or once it is gone) the updater takes its own default answers: it does not
    // postpone the relaunch.
    virtual void setDelegate(std::weak_ptr<UpdaterDelegate> delegate) = 0;

    // Starts the updater's own schedule of background checks. Called at most once per process.
    virtual void start() = 0;

    // A check the user asked for: the updater shows its own progress and answer, whether or not
    // it was started. A check while one already runs brings that one forward instead.
    virtual void checkForUpdates() = 0;
};

}  // namespace tallowmere
