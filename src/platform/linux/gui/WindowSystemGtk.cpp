#include "platform/linux/gui/WindowSystemGtk.h"

#include "common/Paths.h"
#include "platform/linux/gui/AlertGtk.h"
#include "platform/linux/gui/RecoveryViewGtk.h"
#include "platform/linux/gui/WebViewGtk.h"
#include "platform/linux/gui/WindowGtk.h"

namespace tallowmere {

namespace {
constexpr const char* kApplicationId = "app.tallowmere.desktop";
}

WindowSystemGtk::WindowSystemGtk(GtkApplication* application, const PlatformPorts& platform)
    : application_(application), platform_(platform) {
    // The application lives until it is asked to terminate, with or without a window, as the
    // owner's termination rules expect; GApplication would otherwise end with its last window.
    g_application_hold(G_APPLICATION(application_));
    held_ = true;
}

WindowSystemGtk::~WindowSystemGtk() {
    if (held_) g_application_release(G_APPLICATION(application_));
}

void WindowSystemGtk::terminate() {
    if (terminating_) return;
    terminating_ = true;
    if (auto window = mainWindow_.lock()) window->saveFrame();
    if (delegate_.willTerminate) delegate_.willTerminate();
    if (held_) {
        held_ = false;
        g_application_release(G_APPLICATION(application_));
    }
    g_application_quit(G_APPLICATION(application_));
}

void WindowSystemGtk::activate() {
    if (auto window = mainWindow_.lock()) window->present();
}

void WindowSystemGtk::reopen() {
    activate();
}

void WindowSystemGtk::setApplicationIcon(const std::string& imagePath) {
    // GTK names window icons through the icon theme: the image's folder joins the theme's
    // search path and its file name without extension becomes the default icon name.
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || imagePath.empty()) return;
    const std::string name = lastPathComponent(imagePath);
    const auto dot = name.rfind('.');
    const std::string iconName = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
    gtk_icon_theme_add_search_path(theme, parentPath(imagePath).c_str());
    if (gtk_icon_theme_has_icon(theme, iconName.c_str())) gtk_window_set_default_icon_name(iconName.c_str());
}

void WindowSystemGtk::alert(const std::string& title, const std::string& detail) {
    auto window = mainWindow_.lock();
    runAlertGtk(window ? window->window() : nullptr, title, detail);
}

std::shared_ptr<Window> WindowSystemGtk::makeWindow(const WindowSpec& shape) {
    auto window = std::make_shared<WindowGtk>(application_, shape, platform_.defaults, [this] { windowCloseRequested(); });
    if (mainWindow_.expired()) mainWindow_ = window;
    return window;
}

std::shared_ptr<WebView> WindowSystemGtk::makeWebView() {
    return std::make_shared<WebViewGtk>(networkSession());
}

std::shared_ptr<RecoveryView> WindowSystemGtk::makeRecoveryView(const std::string& initialText,
                                                                std::function<void()> retry) {
    return std::make_shared<RecoveryViewGtk>(initialText, std::move(retry));
}

void WindowSystemGtk::windowCloseRequested() {
    const bool endApplication =
        delegate_.shouldTerminateAfterLastWindowClosed && delegate_.shouldTerminateAfterLastWindowClosed();
    if (endApplication) {
        terminate();
    } else if (auto window = mainWindow_.lock()) {
        window->hide();
    }
}

WebKitNetworkSession* WindowSystemGtk::networkSession() {
    if (!networkSession_) {
        // One session for every web view: cookies and storage under the web data folder, the
        // disk cache among the user's caches, where the desktop's cleaners look for it.
        const std::string data = platform_.files->webDataDirectory();
        const std::string cache = joinPath(joinPath(platform_.files->cachesDirectory(), kApplicationId), "WebKit");
        networkSession_ = GObjectRef<WebKitNetworkSession>::adopt(webkit_network_session_new(data.c_str(), cache.c_str()));
        // The view shows only the loopback dashboard: a configured proxy could only fail it.
        // Outside links leave for the browser, which keeps the user's proxy.
        webkit_network_session_set_proxy_settings(networkSession_.get(), WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
    }
    return networkSession_.get();
}

}  // namespace tallowmere
