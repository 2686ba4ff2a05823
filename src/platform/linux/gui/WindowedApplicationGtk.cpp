#include "platform/linux/gui/WindowedApplicationGtk.h"

#include <glib-unix.h>

#include <csignal>
#include <string>
#include <vector>

#include "host/HostPorts.h"
#include "host/TallowmereWindow.h"
#include "notifications/LocalNotifications.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/gui/DesktopOpenerGtk.h"
#include "platform/linux/gui/UpdaterLinux.h"
#include "platform/linux/gui/WindowSheetsGtk.h"
#include "platform/linux/gui/WindowSystemGtk.h"
#include "platform/linux/http/HttpClientSoup.h"
#if TALLOWMERE_HAS_LINUX_NOTIFICATION_CENTER
#include "platform/linux/notifications/LinuxNotificationCenter.h"
#endif

namespace tallowmere {

namespace {
constexpr const char* kApplicationId = "app.tallowmere.desktop";
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
}  // namespace

WindowedApplicationGtk::WindowedApplicationGtk(const PlatformPorts& platform)
    : platform_(platform),
      application_(GObjectRef<GtkApplication>::adopt(gtk_application_new(kApplicationId, G_APPLICATION_HANDLES_OPEN))) {
    activate_ = SignalConnection(application_.get(), "activate", G_CALLBACK(activated), this);
    open_ = SignalConnection(application_.get(), "open", G_CALLBACK(opened), this);

    // "app.quit": how the desktop (and a session ending) asks a GApplication to quit.
    GSimpleAction* quit = g_simple_action_new("quit", nullptr);
    quit_ = SignalConnection(quit, "activate", G_CALLBACK(quitActivated), this);
    g_action_map_add_action(G_ACTION_MAP(application_.get()), G_ACTION(quit));
    g_object_unref(quit);
}

WindowedApplicationGtk::~WindowedApplicationGtk() {
    for (guint& source : signalSources_) {
        if (source != 0) g_source_remove(source);
        source = 0;
    }
    // The host's window and views go before the application that they belong to.
    host_.reset();
    windowSystem_.reset();
    g_action_map_remove_action(G_ACTION_MAP(application_.get()), "quit");
}

int WindowedApplicationGtk::run() {
    // GApplication sees only the program path: "--data", "--url" and "--target" are the
    // host's, which reads them from the process's own argument list.
    const auto arguments = platform_.process->arguments();
    std::string program = arguments.empty() ? std::string("tallowmere") : arguments.front();
    std::vector<char*> argv{program.data(), nullptr};
    return g_application_run(G_APPLICATION(application_.get()), 1, argv.data());
}

void WindowedApplicationGtk::activated(GApplication*, gpointer self) {
    auto* application = static_cast<WindowedApplicationGtk*>(self);
    if (application->host_) {
        // Another launch while this one runs: bring its window forward.
        application->windowSystem_->reopen();
        return;
    }
    application->finishLaunching();
}

void WindowedApplicationGtk::opened(GApplication*, GFile**, int, const char*, gpointer self) {
    auto* application = static_cast<WindowedApplicationGtk*>(self);
    // FIXME: hand the addresses to the host once it takes deep links; until then the launch
    // that carried them only brings the window forward.
    if (!application->host_) {
        application->finishLaunching();
    } else {
        application->windowSystem_->reopen();
    }
}

void WindowedApplicationGtk::quitActivated(GSimpleAction*, GVariant*, gpointer self) {
    auto* application = static_cast<WindowedApplicationGtk*>(self);
    if (application->windowSystem_) {
        application->windowSystem_->terminate();
    } else {
        g_application_quit(G_APPLICATION(application->application_.get()));
    }
}

gboolean WindowedApplicationGtk::signalled(gpointer self) {
    // A polite request to end (logout, kill): end as a quit from the menu would.
    quitActivated(nullptr, nullptr, self);
    return G_SOURCE_CONTINUE;
}

void WindowedApplicationGtk::finishLaunching() {
    windowSystem_ = std::make_shared<WindowSystemGtk>(application_.get(), platform_);
    for (std::size_t index = 0; index < std::size(kEndingSignals); ++index) {
        signalSources_[index] = g_unix_signal_add(kEndingSignals[index], signalled, this);
    }

    HostPorts ports;
    ports.platform = platform_;
    ports.mainLoop = makeLinuxMainLoop();
    ports.clock = platform_.clock;
    ports.workers = makeLinuxWorkerQueue();
    ports.http = makeHttpClientSoup(ports.mainLoop);
    ports.windowSystem = windowSystem_;
    ports.updater = std::make_shared<UpdaterLinux>();
#if TALLOWMERE_HAS_LINUX_NOTIFICATION_CENTER
    ports.notifications = std::make_shared<LocalNotifications>(makeLinuxNotificationCenter(platform_), ports.mainLoop);
#else
    ports.notifications = std::make_shared<LocalNotifications>(nullptr, ports.mainLoop);
#endif

    ports.opener = std::make_shared<DesktopOpenerGtk>(application_.get());
    ports.sheets = std::make_shared<WindowSheetsGtk>(application_.get());

    host_ = std::make_shared<TallowmereWindow>(std::move(ports));
    std::weak_ptr<TallowmereWindow> host = host_;
    windowSystem_->setDelegate(ApplicationDelegateGtk{
        [host] {
            auto strong = host.lock();
            return strong && strong->applicationShouldTerminateAfterLastWindowClosed();
        },
        [host] {
            if (auto strong = host.lock()) strong->applicationWillTerminate();
        },
    });
    host_->applicationDidFinishLaunching();
}

}  // namespace tallowmere
