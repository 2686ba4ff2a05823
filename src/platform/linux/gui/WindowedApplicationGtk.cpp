#include "platform/linux/gui/WindowedApplicationGtk.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "common/StartupTrace.h"
#include "platform/linux/gui/ApplicationIdentityGtk.h"
#include "platform/linux/gui/DesktopOpenerGtk.h"
#include "platform/linux/glib/GObjectRef.h"
#include "platform/linux/gui/LifecycleActionsGtk.h"
#include "platform/linux/gui/UpdateWindowGtk.h"
#include "platform/linux/gui/WindowSheetsGtk.h"
#include "platform/linux/gui/WindowSystemGtk.h"

namespace tallowmere {

namespace {
constexpr const char* kApplicationId = "app.tallowmere.desktop";
constexpr const char* kObjectPath = "/app/tallowmere/desktop";
constexpr const char* kLauncherInterface = "app.tallowmere.desktop.Launcher";
// The flag with which the session bus starts a desktop entry marked DBusActivatable.
constexpr const char* kServiceFlag = "--gapplication-service";
constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// A later launch hands over its whole command line and working folder (byte strings: a
// path need not be UTF-8) and the desktop's start-up id; it ends with the status and message
// it gets back.
constexpr const char* kLauncherXml =
    "<node>"
    "  <interface name='app.tallowmere.desktop.Launcher'>"
    "    <method name='Launch'>"
    "      <arg type='aay' name='arguments' direction='in'/>"
    "      <arg type='ay' name='directory' direction='in'/>"
    "      <arg type='a{sv}' name='platformData' direction='in'/>"
    "      <arg type='i' name='exitStatus' direction='out'/>"
    "      <arg type='s' name='message' direction='out'/>"
    "    </method>"
    "  </interface>"
    "</node>";

GDBusInterfaceInfo* launcherInterfaceInfo() {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kLauncherXml, nullptr);
    return node != nullptr ? g_dbus_node_info_lookup_interface(node, kLauncherInterface) : nullptr;
}

// The GtkApplication of the windowed mode; the logic is its owner's.
class WindowedApplicationGtk {
public:
    WindowedApplicationGtk(const PlatformPorts& platform, WindowedApplicationOwner& owner);
    ~WindowedApplicationGtk();
    WindowedApplicationGtk(const WindowedApplicationGtk&) = delete;
    WindowedApplicationGtk& operator=(const WindowedApplicationGtk&) = delete;

    // Runs the application until it ends; answers the process's exit status.
    int run();

private:
    static void registrationChanged(GObject* application, GParamSpec* property, gpointer self);
    static void startedUp(GApplication* application, gpointer self);
    static void activated(GApplication* application, gpointer self);
    static void opened(GApplication* application, GFile** files, int count, const char* hint, gpointer self);
    static void shuttingDown(GApplication* application, gpointer self);
    static void sessionEnding(GtkApplication* application, gpointer self);
    static void quitActivated(GSimpleAction* action, GVariant* parameter, gpointer self);
    static gboolean signalled(gpointer self);
    static void launchCalled(GDBusConnection* connection, const char* sender, const char* path,
                             const char* interface, const char* method, GVariant* parameters,
                             GDBusMethodInvocation* invocation, gpointer self);

    void finishLaunching();
    void exportLauncher();
    int forwardLaunch();
    static int forwardedStatus(GApplication* application, GVariantDict* options, gpointer status);

    PlatformPorts platform_;
    WindowedApplicationOwner& owner_;
    GObjectRef<GtkApplication> application_;
    std::shared_ptr<WindowSystemGtk> windowSystem_;
    bool launched_ = false;
    SignalConnection registered_;
    SignalConnection startup_;
    SignalConnection activate_;
    SignalConnection open_;
    SignalConnection shutdown_;
    SignalConnection queryEnd_;
    SignalConnection quit_;
    GObjectRef<GDBusConnection> bus_;
    guint launcherRegistration_ = 0;
    guint signalSources_[3] = {0, 0, 0};
    bool launchedAsService_ = false;
};

WindowedApplicationGtk::WindowedApplicationGtk(const PlatformPorts& platform, WindowedApplicationOwner& owner)
    : platform_(platform),
      owner_(owner),
      application_(GObjectRef<GtkApplication>::adopt(gtk_application_new(kApplicationId, G_APPLICATION_HANDLES_OPEN))) {
    registered_ = SignalConnection(application_.get(), "notify::is-registered", G_CALLBACK(registrationChanged), this);
    startup_ = SignalConnection(application_.get(), "startup", G_CALLBACK(startedUp), this);
    activate_ = SignalConnection(application_.get(), "activate", G_CALLBACK(activated), this);
    open_ = SignalConnection(application_.get(), "open", G_CALLBACK(opened), this);
    shutdown_ = SignalConnection(application_.get(), "shutdown", G_CALLBACK(shuttingDown), this);
    // The session ending asks first, like any other request to quit.
    g_object_set(application_.get(), "register-session", TRUE, nullptr);
    queryEnd_ = SignalConnection(application_.get(), "query-end", G_CALLBACK(sessionEnding), this);

    // "app.quit": the menu's Quit, and how the desktop asks a GApplication to quit.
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
    if (launcherRegistration_ != 0 && bus_) g_dbus_connection_unregister_object(bus_.get(), launcherRegistration_);
    launcherRegistration_ = 0;
    // The logic's window and views go before the application that they belong to.
    if (launched_) owner_.releaseLogic();
    windowSystem_.reset();
    g_action_map_remove_action(G_ACTION_MAP(application_.get()), "quit");
    removeLifecycleActionsGtk(application_.get());
}

int WindowedApplicationGtk::run() {
    // GApplication never sees our own options or addresses: it would refuse "--data" and
    // read addresses as files. A later launch forwards them itself.
    const auto arguments = platform_.process->arguments();
    // What screen readers and the desktop call the application. Its windows keep the
    // application's id (which the desktop entry names as its StartupWMClass) once the toolkit
    // has started.
    nameProgram("Tallowmere");
    launchedAsService_ = std::find(arguments.begin(), arguments.end(), kServiceFlag) != arguments.end();
    exportLauncher();
    if (!launchedAsService_) {
        GError* error = nullptr;
        const bool registered = g_application_register(G_APPLICATION(application_.get()), nullptr, &error);
        if (error != nullptr) g_error_free(error);  // the run below reports it again
        if (registered && g_application_get_is_remote(G_APPLICATION(application_.get()))) {
            // The application's own run is what unregisters it from the bus again; here it
            // only answers with the forwarded launch's status, activating nothing.
            int status = forwardLaunch();
            g_signal_connect(application_.get(), "handle-local-options", G_CALLBACK(forwardedStatus), &status);
            std::string program = arguments.empty() ? std::string("tallowmere") : arguments.front();
            char* argv[] = {program.data(), nullptr};
            (void)g_application_run(G_APPLICATION(application_.get()), 1, argv);
            g_signal_handlers_disconnect_by_data(application_.get(), &status);
            return status;
        }
    }
    std::string program = arguments.empty() ? std::string("tallowmere") : arguments.front();
    std::string service = kServiceFlag;
    std::vector<char*> argv{program.data()};
    if (launchedAsService_) argv.push_back(service.data());
    argv.push_back(nullptr);
    return g_application_run(G_APPLICATION(application_.get()), static_cast<int>(argv.size() - 1), argv.data());
}

int WindowedApplicationGtk::forwardedStatus(GApplication*, GVariantDict*, gpointer status) {
    return *static_cast<int*>(status);
}

// The launcher is on the bus before the application's name is, so a later launch that finds
// the name always finds the launcher too.
void WindowedApplicationGtk::exportLauncher() {
    bus_ = GObjectRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    GDBusInterfaceInfo* info = launcherInterfaceInfo();
    if (!bus_ || info == nullptr) return;
    static const GDBusInterfaceVTable vtable = {launchCalled, nullptr, nullptr, {}};
    launcherRegistration_ = g_dbus_connection_register_object(bus_.get(), kObjectPath, info, &vtable, this, nullptr, nullptr);
}

int WindowedApplicationGtk::forwardLaunch() {
    GDBusConnection* connection = g_application_get_dbus_connection(G_APPLICATION(application_.get()));
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("aay"));
    for (const auto& argument : platform_.process->arguments()) {
        g_variant_builder_add_value(&arguments, g_variant_new_bytestring(argument.c_str()));
    }
    GVariantBuilder platformData;
    g_variant_builder_init(&platformData, G_VARIANT_TYPE("a{sv}"));
    if (const auto startupId = platform_.process->variable("DESKTOP_STARTUP_ID")) {
        g_variant_builder_add(&platformData, "{sv}", "desktop-startup-id", g_variant_new_string(startupId->c_str()));
    }
    if (const auto token = platform_.process->variable("XDG_ACTIVATION_TOKEN")) {
        g_variant_builder_add(&platformData, "{sv}", "activation-token", g_variant_new_string(token->c_str()));
    }
    const std::string directory = platform_.process->currentDirectory();
    GError* error = nullptr;
    // No time-out: the running window may be showing a modal alert, and answers after it.
    GVariant* reply = g_dbus_connection_call_sync(
        connection, kApplicationId, kObjectPath, kLauncherInterface, "Launch",
        g_variant_new("(@aay@ay@a{sv})", g_variant_builder_end(&arguments), g_variant_new_bytestring(directory.c_str()),
                      g_variant_builder_end(&platformData)),
        G_VARIANT_TYPE("(is)"), G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr, &error);
    if (reply == nullptr) {
        const std::string why = error != nullptr && error->message != nullptr ? error->message : "no answer";
        if (error != nullptr) g_error_free(error);
        platform_.streams->writeError("tallowmere: Tallowmere is already running but did not take this launch: " + why +
                                      "\n");
        return 1;
    }
    gint32 status = 0;
    const char* message = nullptr;
    g_variant_get(reply, "(i&s)", &status, &message);
    if (message != nullptr && *message != '\0') platform_.streams->writeError(message);
    g_variant_unref(reply);
    return status;
}

void WindowedApplicationGtk::launchCalled(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                          GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
    auto* application = static_cast<WindowedApplicationGtk*>(self);
    if (g_strcmp0(method, "Launch") != 0) {
        g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD, "no method %s",
                                              method);
        return;
    }
    GVariant* argumentList = nullptr;
    GVariant* directoryValue = nullptr;
    GVariant* platformData = nullptr;
    g_variant_get(parameters, "(@aay@ay@a{sv})", &argumentList, &directoryValue, &platformData);
    std::vector<std::string> arguments;
    GVariantIter iter;
    g_variant_iter_init(&iter, argumentList);
    while (GVariant* item = g_variant_iter_next_value(&iter)) {
        arguments.emplace_back(g_variant_get_bytestring(item));
        g_variant_unref(item);
    }
    const std::string directory = g_variant_get_bytestring(directoryValue);
    const char* startupId = nullptr;
    if (!g_variant_lookup(platformData, "activation-token", "&s", &startupId)) {
        g_variant_lookup(platformData, "desktop-startup-id", "&s", &startupId);
    }
    const std::string startup = startupId != nullptr ? startupId : "";
    g_variant_unref(argumentList);
    g_variant_unref(directoryValue);
    g_variant_unref(platformData);

    // Started by the bus and asked for nothing yet: this launch is the first.
    if (!application->launched_) application->finishLaunching();
    application->windowSystem_->useStartupId(startup);
    const auto answer = application->owner_.receiveLaunch(arguments, directory);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(is)", answer.exitStatus, answer.message.c_str()));
}

// GApplication tells of its registration after taking or finding its name on the bus and
// before it starts the toolkit: the first moment at which this process knows it is the one
// that will launch.
void WindowedApplicationGtk::registrationChanged(GObject*, GParamSpec*, gpointer self) {
    auto* application = static_cast<WindowedApplicationGtk*>(self);
    GApplication* gapplication = G_APPLICATION(application->application_.get());
    if (!g_application_get_is_registered(gapplication)) return;
    application->registered_.disconnect();
    traceStartup("registered");
    if (!g_application_get_is_remote(gapplication) && !application->launched_) application->owner_.willLaunch();
}

// The toolkit has started (its own start-up runs first) and no window exists yet.
void WindowedApplicationGtk::startedUp(GApplication*, gpointer) {
    keepApplicationId(gdk_display_get_default(), kApplicationId);
}

void WindowedApplicationGtk::activated(GApplication*, gpointer self) {
    auto* application = static_cast<WindowedApplicationGtk*>(self);
    if (application->launched_) {
        // The desktop activates the running application: as a reopen.
        application->windowSystem_->reopen();
        return;
    }
    application->finishLaunching();
    // The first launch's own addresses open once the window is up, as any later ones do.
    if (!application->launchedAsService_) application->owner_.openLaunchAddresses();
}

void WindowedApplicationGtk::opened(GApplication*, GFile** files, int count, const char*, gpointer self) {
    auto* application = static_cast<WindowedApplicationGtk*>(self);
    if (!application->launched_) application->finishLaunching();
    std::vector<std::string> urls;
    for (int index = 0; index < count; ++index) {
        // Our schemes have no file system: the file is a stand-in that keeps the text as given.
        char* uri = g_file_get_uri(files[index]);
        if (uri != nullptr) urls.emplace_back(uri);
        g_free(uri);
    }
    application->owner_.openURLs(urls);
}

void WindowedApplicationGtk::shuttingDown(GApplication*, gpointer self) {
    auto* application = static_cast<WindowedApplicationGtk*>(self);
    // However the application came to end, the dashboard is told.
    if (application->windowSystem_) application->windowSystem_->applicationEnding();
}

void WindowedApplicationGtk::sessionEnding(GtkApplication*, gpointer self) {
    quitActivated(nullptr, nullptr, self);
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
    traceStartup("launching");
    // The desktop's start-up id and activation token were for this launch: the toolkit has
    // read them, and no program the application starts (the dashboard, the browser) may pass
    // them on as its own. This GTK takes only the first out of the environment itself.
    g_unsetenv("DESKTOP_STARTUP_ID");
    g_unsetenv("XDG_ACTIVATION_TOKEN");
    windowSystem_ = std::make_shared<WindowSystemGtk>(application_.get(), platform_);
    for (std::size_t index = 0; index < std::size(kEndingSignals); ++index) {
        signalSources_[index] = g_unix_signal_add(kEndingSignals[index], signalled, this);
    }

    launched_ = true;

    WindowedApplicationPorts ports;
    ports.windowSystem = windowSystem_;
    ports.choices = windowSystem_;
    ports.opener = std::make_shared<DesktopOpenerGtk>(application_.get());
    ports.sheets = std::make_shared<WindowSheetsGtk>(application_.get());
    ports.updateWindow = std::make_shared<UpdateWindowGtk>(application_.get());
    owner_.buildLogic(ports);

    WindowedApplicationOwner& owner = owner_;
    windowSystem_->setDelegate(ApplicationDelegateGtk{
        [&owner] { return owner.shouldTerminateAfterLastWindowClosed(); },
        [&owner] { return owner.shouldTerminate(); },
        [&owner] { owner.willTerminate(); },
        [&owner](bool hasVisibleWindows) { return owner.shouldHandleReopen(hasVisibleWindows); },
    });
    addLifecycleActionsGtk(application_.get(), [&owner] { owner.openBackgroundSettings(); },
                           [&owner] { owner.uninstallApplication(); });
    owner_.didFinishLaunching();
}

}  // namespace

int runWindowedApplicationGtk(const PlatformPorts& platform, WindowedApplicationOwner& owner) {
    WindowedApplicationGtk application(platform, owner);
    return application.run();
}

}  // namespace tallowmere
