#include <utility>

#include "common/Paths.h"
#include "common/StartupTrace.h"
#include "host/DataDirectory.h"
#include "host/HostTexts.h"
#include "host/ProfileResolution.h"
#include "host/TallowmereWindow.h"
#include "updater/UpdateLaunchReport.h"

namespace tallowmere {

namespace {
constexpr double kBundleWatchInterval = 2.0;
// How long the first present() waits for the first attempt's answer. The update recovery and a
// running dashboard's health answer take a few tens of milliseconds; present() then takes the
// main thread for the renderer's set-up (hundreds of milliseconds on a software renderer), and
// the page, asked for before it, arrives meanwhile.
constexpr double kFirstAnswerWait = 0.3;
}  // namespace

TallowmereWindow::TallowmereWindow(HostPorts ports)
    : ports_(std::move(ports)),
      bundleWatch_(ports_),
      connection_(std::make_shared<ConnectionSupervisor>(ports_, static_cast<ConnectionSupervisorOwner&>(*this), defaultDataDirectory(*ports_.platform.files))),
      webTraffic_(std::make_shared<WebTrafficPolicy>(static_cast<WebTrafficOwner&>(*this), ports_.opener, ports_.sheets)),
      lifecycle_(std::make_shared<LifecycleController>(ports_, static_cast<LifecycleOwner&>(*this), activities_)),
      commands_(std::make_shared<MenuCommands>(static_cast<MenuCommandsOwner&>(*this), ports_.windowSystem)) {}

void TallowmereWindow::applicationDidFinishLaunching() {
    // A bundle outside the Applications folders ends here, before any window, dashboard or
    // data-directory work.
    if (lifecycle_->offerApplicationInstall()) return;
    startInterface();
}

void TallowmereWindow::startInterface() {
    if (connection_->window()) return;

    if (const auto& notifications = ports_.notifications) {
        notifications->openTarget = [weak = weak_from_this()](const std::string& target) {
            if (const auto self = weak.lock()) self->openNotificationTarget(target);
        };
        notifications->install();
    }

    // The dashboard may keep its profile elsewhere; an explicit "--data" still wins. The run
    // may have started ahead, beside the toolkit's start: then its answer is waited for here.
    const auto& platform = ports_.platform;
    auto profile = ports_.profileAhead ? std::exchange(ports_.profileAhead, nullptr)->take()
                                       : resolveProfileDataDirectory(*platform.children, platform.bundle->bundlePath());
    traceStartup("profile-taken");
    if (profile) connection_->useDataDirectory(std::move(*profile));
    if (auto chosen = dataDirectoryArgument(platform.process->arguments(), platform.process->currentDirectory())) {
        connection_->useDataDirectory(std::move(*chosen));
    }

    if (!connection_->applySuppliedURL()) {
        ports_.windowSystem->terminate();
        return;
    }

    // What would fail every attempt (an unusable data folder, no dashboard to start) is said
    // once the window is up, and nothing runs until Retry finds it mended. Otherwise, from a
    // bundle, the dashboard finishes any interrupted update before the first attempt: the run
    // needs only the data directory, so it starts now and runs while the window is made and
    // drawn. Its end comes through the main loop, so the window is made before anything follows;
    // the window's first present() then waits, for a bounded time, for the first attempt's answer.
    const auto problem = connection_->startupProblem();
    const bool fromBundle = pathExtension(platform.bundle->bundlePath()) == "app";
    if (!problem && fromBundle) recoverInterruptedUpdate();

    // The bundle's icon: the same picture for the window, the about dialog and the desktop entry.
    if (const auto icon = platform.bundle->resourcePath("Tallowmere", "svg")) {
        ports_.windowSystem->setApplicationIcon(*icon);
    }
    commands_->makeMenu();
    makeWindow();
    connection_->applyTargetArgument();
    if (problem) {
        connection_->setStatus(*problem);
        reportLaunchState(LaunchState::unreachable);
    } else if (!fromBundle) {
        // Outside a bundle the first attempt goes out before the window is presented, whose
        // renderer set-up and first frame take the main thread for a while; an answer that comes
        // before that frame waits for it to put the dashboard on screen.
        connection_->connect();
    }
    if (!problem && fromBundle) {
        presentHold_ = ports_.mainLoop->after(kFirstAnswerWait, [weak = weak_from_this()] {
            if (const auto self = weak.lock(); self && !self->activities_.ending()) self->presentWindow();
        });
    } else {
        presentWindow();
    }
    // Once the first frame is up, and on a worker: neither that frame nor the main thread waits
    // for it (queued behind the other start-up work it spawned processes beside the first paint).
    connection_->window()->afterFirstFrame([weak = weak_from_this()] {
        if (const auto self = weak.lock(); self && !self->activities_.ending()) self->lifecycle_->registerDesktopEntryInBackground();
    });

    // The timer is never cancelled: it lives as long as the process and holds the host weakly.
    ports_.mainLoop->every(kBundleWatchInterval, [weak = weak_from_this()] {
        const auto self = weak.lock();
        if (!self || self->activities_.ending()) return;
        self->bundleWatch_.look([&self] {
            if (self->nativeUpdates_) self->nativeUpdates_->pollRequest();
        });
    });
}

void TallowmereWindow::makeWindow() {
    WindowShape shape;
    shape.title = "Tallowmere";
    shape.width = 1280;
    shape.height = 850;
    shape.minimumWidth = 760;
    shape.minimumHeight = 600;
    shape.frameAutosaveName = "TallowmereMainWindow";
    auto window = ports_.windowSystem->makeWindow(shape);
    window->center();

    auto webView = ports_.windowSystem->makeWebView();
    webView->setDelegate(weak_from_this());

    auto recoveryView = ports_.windowSystem->makeRecoveryView(hosttexts::kOpening, [weak = weak_from_this()] {
        if (const auto self = weak.lock()) self->retryConnection();
    });
    connection_->showIn(std::move(window), std::move(webView), std::move(recoveryView));
    traceStartup("window-made");
}

void TallowmereWindow::presentWindow() {
    if (presented_ || !connection_->window()) return;
    endPresentHold();
    connection_->window()->present();
    ports_.windowSystem->activate();
}

// Whatever presents the window first (a notification's target, a reopen) ends the hold; later
// answers do not bring it to the front again.
void TallowmereWindow::endPresentHold() {
    presented_ = true;
    if (presentHold_) std::exchange(presentHold_, nullptr)->cancel();
}

// Retry without an update coordinator goes on as the start-up would have: from a bundle, the
// dashboard finishes any interrupted update before the first attempt.
void TallowmereWindow::startConnecting() {
    // What would fail every attempt is said at once, and nothing (the update recovery
    // included) runs until Retry finds it mended.
    if (connection_->reportStartupProblem()) {
        reportLaunchState(LaunchState::unreachable);
        return;
    }
    if (pathExtension(ports_.platform.bundle->bundlePath()) != "app") {
        connection_->connect();
        return;
    }
    recoverInterruptedUpdate();
}

// The updater starts only once the recovery succeeded, and then the first attempt follows.
void TallowmereWindow::recoverInterruptedUpdate() {
    makeNativeUpdates();
    traceStartup("recovery-start");
    nativeUpdates_->recover([weak = weak_from_this()](bool recovered) {
        traceStartup("recovered");
        const auto self = weak.lock();
        if (!self) return;
        if (!recovered) {
            self->presentWindow();
            self->connection_->setStatus(hosttexts::kUpdateRecoveryFailed);
            reportLaunchState(LaunchState::unreachable);
            return;
        }
        self->nativeUpdates_->start();
        self->connection_->connect();
    });
}

}  // namespace tallowmere
