#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <string>

#include "platform/PlatformPorts.h"
#include "platform/WindowSystem.h"
#include "platform/linux/gui/GObjectRef.h"

namespace tallowmere {

class WindowGtk;

// What the application's owner answers for it; set once, before the first window is made.
struct ApplicationDelegateGtk {
    // Whether closing the last window ends the application; otherwise the window is only hidden.
    std::function<bool()> shouldTerminateAfterLastWindowClosed;
    // Runs once, just before the application ends.
    std::function<void()> willTerminate;
};

// The windowed application on GTK 4 and WebKitGTK: a GtkApplication and the views it shows.
// Main thread only.
class WindowSystemGtk final : public WindowSystem {
public:
    WindowSystemGtk(GtkApplication* application, const PlatformPorts& platform);
    ~WindowSystemGtk() override;

    void setDelegate(ApplicationDelegateGtk delegate) { delegate_ = std::move(delegate); }

    void terminate() override;
    void activate() override;
    void setApplicationIcon(const std::string& imagePath) override;
    void alert(const std::string& title, const std::string& detail) override;

    std::shared_ptr<Window> makeWindow(const WindowSpec& shape) override;
    std::shared_ptr<WebView> makeWebView() override;
    std::shared_ptr<RecoveryView> makeRecoveryView(const std::string& initialText,
                                                   std::function<void()> retry) override;

    // Shows and raises the main window, for a launch that found this application running.
    void reopen();
    bool terminating() const { return terminating_; }

private:
    void windowCloseRequested();
    WebKitNetworkSession* networkSession();

    GtkApplication* application_;
    PlatformPorts platform_;
    ApplicationDelegateGtk delegate_;
    std::weak_ptr<WindowGtk> mainWindow_;
    GObjectRef<WebKitNetworkSession> networkSession_;
    bool terminating_ = false;
    bool held_ = false;
};

}  // namespace tallowmere
