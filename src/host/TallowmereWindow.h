#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/BundleWatch.h"
#include "host/ConnectionSupervisor.h"
#include "host/ExclusiveActivities.h"
#include "host/HostPorts.h"
#include "host/LifecycleController.h"
#include "host/MenuCommands.h"
#include "host/WebTrafficPolicy.h"
#include "notifications/LocalNotifications.h"
#include "platform/TerminationReply.h"
#include "platform/WindowSystem.h"
#include "updates/NativeUpdates.h"

namespace tallowmere {

// The windowed mode's host: the application delegate that owns the window. It coordinates
// its parts, each with its own state: the connection supervisor (dashboard process, endpoint,
// health, retry, recovery view), the web traffic policy (navigation and downloads), the
// lifecycle controller (install offer, migration, uninstall), the menu commands, the bundle
// watch and the update coordinator. Which of the exclusive activities (Retry, Uninstall,
// update preparation, Quit) may begin is decided by one rule, ExclusiveActivities.
//
// One instance per process, always held by a shared_ptr (callbacks that may outlive it hold
// it or its parts weakly). Everything here runs on the main thread; work that leaves it comes
// back through MainLoop::post before it touches any state.
class TallowmereWindow final : public WebViewDelegate,
                               private ConnectionSupervisorOwner,
                               private WebTrafficOwner,
                               private MenuCommandsOwner,
                               private LifecycleOwner,
                               public std::enable_shared_from_this<TallowmereWindow> {
public:
    // Nothing is shown; the data directory is the default choice (current, else legacy, else
    // current location).
    explicit TallowmereWindow(HostPorts ports);

    // Start-up --------------------------------------------------------------------------
    void applicationDidFinishLaunching();
    // Builds the window and makes the first connection attempt; does nothing once the
    // window exists. An unacceptable "--url" asks the application to terminate instead.
    void startInterface();

    // Termination and reopen ------------------------------------------------------------
    // Closing the main window quits, unless the install offer is moving the application.
    bool applicationShouldTerminateAfterLastWindowClosed() const;
    // Every request to terminate passes here: refused while an update preparation runs, else
    // the update coordinator decides while it runs (a later answer comes through
    // WindowSystem::replyToApplicationShouldTerminate).
    TerminationReply applicationShouldTerminate();
    // The application is ending: asks a running dashboard to terminate, without waiting for it.
    void applicationWillTerminate();
    // The user reopens the running application (a launch while it runs, the desktop's
    // activation): the window comes back to the front. Always answers true.
    bool applicationShouldHandleReopen(bool hasVisibleWindows);

    // The Retry button: start over, after the update coordinator's recovery when there is one.
    // Refused while an uninstall, an update preparation or another Retry runs, or once ending.
    void retryConnection();

    // Deep links and later launches -------------------------------------------------------
    // Addresses the desktop hands over ("tallowmere://<target>", "glimsey://<target>"), in
    // order; anything else is skipped silently.
    void applicationOpenURLs(const std::vector<std::string>& urls);
    // Remembers a valid target, shows it now when the dashboard is on screen (else with the
    // next page load) and brings the application forward. Anything else is ignored.
    void openNotificationTarget(const std::string& target);
    // What a later launch of the application answers its caller: an exit status and, when
    // the launch could not be honoured, why.
    struct LaunchAnswer {
        int exitStatus = 0;
        std::string message;
    };
    // A later launch's command line (program path first) and working folder, handed over by
    // that process. Its addresses and "--target" open here; without them it is a reopen. A
    // "--data" or "--url" that names another dashboard than this one's is refused.
    LaunchAnswer applicationDidReceiveLaunch(const std::vector<std::string>& arguments,
                                             const std::string& workingDirectory);

    // Commands the menu and the desktop's actions run ---------------------------------------
    // "Background Access…" and "Uninstall Tallowmere…": the lifecycle controller's.
    void openBackgroundSettings() override;
    void uninstallApplication() override;
    // "Check for Updates…": the coordinator's user-initiated check; nothing without one.
    void checkForUpdates() override;

    // WebViewDelegate: failures go to the connection, decisions to the traffic policy.
    void webViewDidFailProvisionalNavigation(const WebError& error) override;
    void webViewDidFailNavigation(const WebError& error) override;
    void webViewWebContentProcessDidTerminate() override;
    NavigationActionPolicy webViewDecidePolicyForNavigationAction(const NavigationAction& action) override;
    NavigationResponsePolicy webViewDecidePolicyForNavigationResponse(const NavigationResponse& response) override;
    void webViewDidBecomeDownload(const std::shared_ptr<Download>& download) override;

    // The parts, for reading their state.
    ConnectionSupervisor& connection() const { return *connection_; }
    WebTrafficPolicy& webTraffic() const { return *webTraffic_; }
    LifecycleController& lifecycle() const { return *lifecycle_; }
    MenuCommands& commands() const { return *commands_; }
    const ExclusiveActivities& activities() const { return activities_; }
    const BundleWatch& bundleWatch() const { return bundleWatch_; }
    const std::shared_ptr<NativeUpdates>& nativeUpdates() const { return nativeUpdates_; }
    const std::shared_ptr<LocalNotifications>& notifications() const { return ports_.notifications; }
    // Quitting or uninstalling.
    bool quitting() const { return activities_.ending(); }

private:
    void makeWindow();
    void presentWindow();
    void endPresentHold();
    void startConnecting();
    void recoverInterruptedUpdate();
    void makeNativeUpdates();

    // ConnectionSupervisorOwner
    bool applicationEnding() const override { return activities_.ending(); }
    void dashboardShown() override;
    void attemptAnswered() override { presentWindow(); }
    bool updatePreparationAllowed() const override { return activities_.mayBegin(Activity::updatePreparation); }
    // WebTrafficOwner
    const std::optional<Url>& dashboardEndpoint() const override;
    void loadInWindow(const std::string& url) override;
    // MenuCommandsOwner
    std::shared_ptr<WebView> zoomedView() const override;
    // LifecycleOwner
    std::string lifecycleDataDirectory() const override;
    std::shared_ptr<ChildProcess> runningDashboard() const override;
    void dashboardStoppedForUninstall() override;
    void showLifecycleProgress(const std::string& text) override;
    void showLifecycleStatus(const std::string& text) override;
    void forgetWindowFrame() override;

    HostPorts ports_;
    ExclusiveActivities activities_;
    BundleWatch bundleWatch_;
    const std::shared_ptr<ConnectionSupervisor> connection_;
    const std::shared_ptr<WebTrafficPolicy> webTraffic_;
    const std::shared_ptr<LifecycleController> lifecycle_;
    const std::shared_ptr<MenuCommands> commands_;
    std::shared_ptr<NativeUpdates> nativeUpdates_;  // the update coordinator, in an ".app" only
    // The first present(), held back for the first attempt's answer for a bounded time.
    std::shared_ptr<Timer> presentHold_;
    bool presented_ = false;
};

}  // namespace tallowmere
