#pragma once

namespace tallowmere {

// What the connection supervisor needs from the window that owns it. Main thread only.
class ConnectionSupervisorOwner {
public:
    virtual ~ConnectionSupervisorOwner() = default;
    // The application is quitting or uninstalling: no attempt starts and no exit is a failure.
    virtual bool applicationEnding() const = 0;
    // A verified dashboard has been put on screen: after the window's first frame, so that a
    // page that failed before that frame may already have gone again.
    virtual void dashboardShown() = 0;
    // An attempt has had its answer, or found no dashboard to ask and started one: a window
    // held back from its first frame for the first answer may be presented now.
    virtual void attemptAnswered() = 0;
    // Whether the update coordinator may begin preparing an update now.
    virtual bool updatePreparationAllowed() const = 0;
};

}  // namespace tallowmere
