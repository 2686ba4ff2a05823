#pragma once

#include <webkit/webkit.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/WindowSystem.h"
#include "platform/linux/glib/GObjectRef.h"
#include "platform/linux/gui/ViewGtk.h"

namespace tallowmere {

// The dashboard's web view on WebKitGTK. Reports failed loads (a cancelled one with code
// -999) and the end of its web content process to its delegate, asks it about every
// navigation, new window and response, and hands it the downloads that start in this view.
// A window shows it only once the answer to its owner's first page has come (or that load has
// ended): put on screen earlier, in the middle of that load, the engine holds the main thread
// while its page process sets up drawing for it (most of a frame's time on a software
// renderer), and the load's own answers wait behind that; put on screen later, once the page
// has begun to arrive, the page sees its size change and the engine waits for it to be drawn.
class WebViewGtk final : public WebView, public ViewGtk {
public:
    explicit WebViewGtk(WebKitNetworkSession* session);
    ~WebViewGtk() override;

    void setDelegate(std::weak_ptr<WebViewDelegate> delegate) override { delegate_ = std::move(delegate); }
    void load(const std::string& url, double timeoutSeconds) override;
    std::optional<std::string> currentURL() const override;
    double pageZoom() const override;
    void setPageZoom(double factor) override;

    // Runs one of the engine's editing commands (WEBKIT_EDITING_COMMAND_…) on the page.
    void executeEditingCommand(const char* command);

    GtkWidget* widget() const override { return GTK_WIDGET(webView_.get()); }
    void showWhenReady(std::function<void()> show) override;
    void dropShow() override { pendingShow_ = nullptr; }

private:
    static void loadChanged(WebKitWebView* webView, WebKitLoadEvent event, gpointer self);
    static gboolean loadFailed(WebKitWebView* webView, WebKitLoadEvent event, const char* uri, GError* error,
                               gpointer self);
    static void webProcessTerminated(WebKitWebView* webView, WebKitWebProcessTerminationReason reason, gpointer self);
    static gboolean loadTimedOut(gpointer self);
    // Navigation policy and downloads.
    static gboolean decidePolicy(WebKitWebView* webView, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self);
    static GtkWidget* createRequested(WebKitWebView* webView, WebKitNavigationAction* action, gpointer self);
    static void downloadStarted(WebKitNetworkSession* session, WebKitDownload* download, gpointer self);
    bool isWarmUp(const char* uri) const;

    void cancelTimeout();
    // The answer to the first page has come, or its load has ended: a window waiting may show it.
    void firstPageArrived();

    GObjectRef<WebKitWebView> webView_;
    std::weak_ptr<WebViewDelegate> delegate_;
    guint timeoutSource_ = 0;
    bool timedOut_ = false;
    bool loadRequested_ = false;  // the owner has asked for a page
    bool warmingUp_ = true;       // the warm-up page has not ended yet
    bool firstPageArrived_ = false;     // the owner's first page was answered, or its load ended
    std::function<void()> pendingShow_;  // a window's wish to show this view, until then
    SignalConnection loadChanged_;
    SignalConnection loadFailed_;
    SignalConnection processTerminated_;
    SignalConnection decidePolicy_;
    SignalConnection create_;
    SignalConnection downloadStarted_;
    std::set<std::shared_ptr<class DownloadGtk>> downloads_;  // until the engine is done with each
};

}  // namespace tallowmere
