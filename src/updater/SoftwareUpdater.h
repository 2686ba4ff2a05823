#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/HelperLauncher.h"
#include "platform/MainBundle.h"
#include "platform/MainLoop.h"
#include "platform/UpdateTransfer.h"
#include "platform/UpdateWindow.h"
#include "platform/Updater.h"
#include "platform/UserDefaults.h"
#include "platform/WindowSystem.h"
#include "updater/UpdateFeed.h"
#include "updater/UpdaterConfiguration.h"

namespace tallowmere {

struct SoftwareUpdaterPorts {
    std::shared_ptr<MainBundle> bundle;
    std::shared_ptr<MainLoop> mainLoop;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<WorkerQueue> workers;  // verification and unpacking
    std::shared_ptr<UserDefaults> defaults;
    std::shared_ptr<UpdateTransfer> transfer;
    std::shared_ptr<HelperLauncher> helpers;
    std::shared_ptr<UpdateWindow> window;
    std::shared_ptr<WindowSystem> windowSystem;  // the application's normal termination path
};

// What the session needs to know of the process it runs in.
struct SoftwareUpdaterSettings {
    pid_t applicationPid = 0;
    std::string kernelRelease;             // as uname reports it
    bool allowLoopbackHttp = false;
    std::string temporaryFolder = "/tmp";  // where the helper's private copy goes
    std::string undoneRecordPath;          // where a rolled-back update leaves its record
    std::vector<std::string> relaunchArguments;
};

// Defaults the updater keeps, in the bundle identifier's domain.
inline constexpr const char* kLastCheckTimeKey = "UpdateLastCheckTime";
inline constexpr const char* kSkippedBuildKey = "UpdateSkippedBuild";
// The first scheduled check waits this long after `start`, so it never competes with start-up.
inline constexpr double kFirstCheckDelaySeconds = 30;
// The feed is a small document; anything larger is not one.
inline constexpr std::uint64_t kFeedLimitBytes = 1024 * 1024;

// The updater of the Linux build: checks the feed, offers a release in its window, downloads,
// verifies and stages it beside the bundle, then starts the helper that exchanges the bundles
// once the application has ended. Main thread only; always held by a shared_ptr.
class SoftwareUpdater final : public Updater,
                              public UpdateWindowDelegate,
                              public std::enable_shared_from_this<SoftwareUpdater> {
    struct Passkey {};

public:
    static std::shared_ptr<SoftwareUpdater> create(SoftwareUpdaterPorts ports, SoftwareUpdaterSettings settings);
    SoftwareUpdater(Passkey, SoftwareUpdaterPorts ports, SoftwareUpdaterSettings settings);
    ~SoftwareUpdater() override;

    void setDelegate(std::weak_ptr<UpdaterDelegate> delegate) override;
    void start() override;
    void checkForUpdates() override;

    void updateWindowDidChoose(UpdateWindowAction action) override;

    enum class Phase { idle, checking, offering, downloading, staging, installing, showingMessage };
    Phase phase() const { return phase_; }

private:
    void scheduleCheck(double seconds);
    void scheduledCheck();
    void beginCheck(bool userInitiated);
    void feedArrived(const Result<std::string>& body);
    void offer(const ReleaseEntry& release);
    void beginDownload();
    void downloadProgress(std::uint64_t received);
    void downloadEnded(const Status& status);
    void staged(const Result<std::string>& stagedBundle);
    void helperReady(const Status& status);
    void relaunchAllowed();
    void relaunchDropped();
    void fail(const ProgramError& error);
    void reportAbort(const ProgramError& error);
    void showMessage(const UpdateWindowContent& content);
    void finish();
    void cleanUp();
    void recordLastCheck();
    std::optional<long long> skippedBuild() const;
    std::shared_ptr<UpdaterDelegate> delegate() const { return delegate_.lock(); }

    SoftwareUpdaterPorts ports_;
    SoftwareUpdaterSettings settings_;
    std::optional<UpdaterConfiguration> configuration_;
    std::optional<ProgramError> configurationError_;
    std::weak_ptr<UpdaterDelegate> delegate_;
    bool started_ = false;

    Phase phase_ = Phase::idle;
    bool windowShown_ = false;       // this attempt shows its window
    unsigned attempt_ = 0;           // answers of an older attempt are dropped
    std::shared_ptr<Timer> timer_;
    std::shared_ptr<Transfer> transfer_;
    std::optional<ReleaseEntry> release_;
    std::string downloadFolder_;
    std::string stagedBundle_;
    std::string helperCopy_;
    std::shared_ptr<StartedHelper> helper_;
    std::string handedOverStaging_;  // the staging folder the waiting helper holds
    bool askingToPostpone_ = false;
    bool relaunchRequested_ = false;
    bool terminating_ = false;
};

}  // namespace tallowmere
