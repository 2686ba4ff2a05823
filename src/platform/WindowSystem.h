#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/MenuBar.h"
#include "platform/NavigationAction.h"
#include "platform/Port.h"
#include "platform/TerminationReply.h"

namespace tallowmere {

// Something that can be a window's content.
class View : public Port {};

// A wrapping, centred status line.
class Label : public Port {
public:
    virtual void setText(const std::string& text) = 0;
    virtual std::string text() const = 0;
};

// The view shown while connecting or after a failure: `statusLabel` above a "Retry" button.
class RecoveryView : public View {
public:
    virtual std::shared_ptr<Label> statusLabel() const = 0;
};

// A failed load as the web engine reports it; a cancelled load has code -999.
struct WebError {
    std::string domain;
    long code = 0;
    std::string description;
};
inline constexpr long kCancelledLoadCode = -999;

class Download;

// What the web view reports to its owner. Called on the main thread.
class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    virtual void webViewDidFailProvisionalNavigation(const WebError& error) = 0;
    virtual void webViewDidFailNavigation(const WebError& error) = 0;
    virtual void webViewWebContentProcessDidTerminate() = 0;

    // Navigation policy and downloads -----------------------------------------------------
    // Each decision is answered before the call returns; the owner may load another page
    // from inside it.
    virtual NavigationActionPolicy webViewDecidePolicyForNavigationAction(const NavigationAction& action) = 0;
    virtual NavigationResponsePolicy webViewDecidePolicyForNavigationResponse(const NavigationResponse& response) = 0;
    // A download has started in this view: the owner sets its delegate before it asks anything.
    virtual void webViewDidBecomeDownload(const std::shared_ptr<Download>& download) = 0;
};

class WebView : public View {
public:
    // The delegate is held weakly.
    virtual void setDelegate(std::weak_ptr<WebViewDelegate> delegate) = 0;
    virtual void load(const std::string& url, double timeoutSeconds) = 0;
    virtual std::optional<std::string> currentURL() const = 0;

    // Zoom ------------------------------------------------------------------------------
    // The page zoom factor, 1.0 being the page's natural size. It belongs to the view: it
    // stays in force across navigations and reloads.
    virtual double pageZoom() const = 0;
    virtual void setPageZoom(double factor) = 0;
};

struct WindowShape {
    std::string title;
    int width = 0;
    int height = 0;
    int minimumWidth = 0;
    int minimumHeight = 0;
    std::string frameAutosaveName;  // remembers and restores the window's size
};

class Window : public Port {
public:
    virtual void setContent(std::shared_ptr<View> view) = 0;
    // Lays `view` out at the window's size, out of sight, so that a page it loads before it is
    // made the content does not see its size change; what the window shows stays as it is.
    virtual void prepareContent(const std::shared_ptr<View>& view) = 0;
    virtual std::shared_ptr<View> content() const = 0;
    virtual void center() = 0;
    // Makes the window key and brings it to the front, shown again if it was hidden.
    virtual void present() = 0;
    // Runs `work` on the main thread once the window has drawn its first frame after being
    // presented, or at once when it already has. Pieces of work run in the order given.
    virtual void afterFirstFrame(std::function<void()> work) = 0;
    // Stops remembering the window's size: nothing is written for it from now on (used once the
    // user's settings have gone with an uninstall).
    virtual void forgetFrame() = 0;
};

// The application object of the windowed mode and the factory of its views. Main thread only.
class WindowSystem : public Port {
public:
    // Asks the application to terminate; the owner's termination rules decide what happens.
    virtual void terminate() = 0;
    // Brings the application to the front, ahead of other applications.
    virtual void activate() = 0;
    virtual void setApplicationIcon(const std::string& imagePath) = 0;
    // Shows a modal alert with one default button; returns when the user has dismissed it.
    virtual void alert(const std::string& title, const std::string& detail) = 0;

    virtual std::shared_ptr<Window> makeWindow(const WindowShape& shape) = 0;
    virtual std::shared_ptr<WebView> makeWebView() = 0;
    // `retry` runs when the Retry button is pressed.
    virtual std::shared_ptr<RecoveryView> makeRecoveryView(const std::string& initialText, std::function<void()> retry) = 0;

    // Menu bar and termination ----------------------------------------------------------
    // Installs the application's menu bar, built once per run. Items without a target carry
    // out their standard action; items with one run it on the main thread.
    virtual void setMainMenu(const std::vector<Menu>& menus) = 0;
    // The deferred answer to a termination request answered with `terminateLater`: true ends
    // the application now, false keeps it running.
    virtual void replyToApplicationShouldTerminate(bool shouldTerminate) = 0;
};

}  // namespace tallowmere
