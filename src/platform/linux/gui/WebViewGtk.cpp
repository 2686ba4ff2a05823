#include "platform/linux/gui/WebViewGtk.h"

#include <cmath>

namespace tallowmere {

namespace {

// The codes the host expects for the two failures that the engine names differently: a load
// that was cancelled and one that did not get an answer in time.
constexpr long kTimedOutLoadCode = -1001;
// Loaded when the view is made, only to start the web content process (a sandbox and a
// process, a good part of a second) while the owner is still making sure of its page.
constexpr const char* kWarmUpURL = "about:blank";

WebError webErrorFrom(const GError* error) {
    WebError result;
    if (error == nullptr) return result;
    result.domain = g_quark_to_string(error->domain);
    result.code = error->code;
    result.description = error->message != nullptr ? error->message : "";
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) result.code = kCancelledLoadCode;
    return result;
}

}  // namespace

WebViewGtk::WebViewGtk(WebKitNetworkSession* session)
    : webView_(GObjectRef<WebKitWebView>::adopt(
          WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr)))) {
    gtk_widget_set_hexpand(widget(), TRUE);
    gtk_widget_set_vexpand(widget(), TRUE);
    loadChanged_ = SignalConnection(webView_.get(), "load-changed", G_CALLBACK(loadChanged), this);
    loadFailed_ = SignalConnection(webView_.get(), "load-failed", G_CALLBACK(loadFailed), this);
    processTerminated_ =
        SignalConnection(webView_.get(), "web-process-terminated", G_CALLBACK(webProcessTerminated), this);
    webkit_web_view_load_uri(webView_.get(), kWarmUpURL);
}

WebViewGtk::~WebViewGtk() {
    cancelTimeout();
}

void WebViewGtk::load(const std::string& url, double timeoutSeconds) {
    cancelTimeout();
    timedOut_ = false;
    loadRequested_ = true;
    // WebKitGTK has no time-out per request: a timer stops a load that has not started to
    // arrive in time, and the cancellation it causes is reported as a time-out.
    if (timeoutSeconds > 0) {
        const auto milliseconds = static_cast<guint>(std::lround(timeoutSeconds * 1000.0));
        timeoutSource_ = g_timeout_add(milliseconds, loadTimedOut, this);
    }
    webkit_web_view_load_uri(webView_.get(), url.c_str());
}

std::optional<std::string> WebViewGtk::currentURL() const {
    // The warm-up page is not a page of the owner's.
    if (!loadRequested_) return std::nullopt;
    const char* uri = webkit_web_view_get_uri(webView_.get());
    if (uri == nullptr || *uri == '\0') return std::nullopt;
    return std::string(uri);
}

void WebViewGtk::cancelTimeout() {
    if (timeoutSource_ != 0) g_source_remove(timeoutSource_);
    timeoutSource_ = 0;
}

gboolean WebViewGtk::loadTimedOut(gpointer self) {
    auto* view = static_cast<WebViewGtk*>(self);
    view->timeoutSource_ = 0;
    view->timedOut_ = true;
    webkit_web_view_stop_loading(view->webView_.get());
    return G_SOURCE_REMOVE;
}

void WebViewGtk::loadChanged(WebKitWebView* webView, WebKitLoadEvent event, gpointer self) {
    auto* view = static_cast<WebViewGtk*>(self);
    if (view->warmingUp_ && g_strcmp0(webkit_web_view_get_uri(webView), kWarmUpURL) == 0) {
        if (event == WEBKIT_LOAD_FINISHED) view->warmingUp_ = false;
        return;
    }
    // Once the page has begun to arrive the load is no longer waiting for an answer.
    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) view->cancelTimeout();
}

gboolean WebViewGtk::loadFailed(WebKitWebView*, WebKitLoadEvent event, const char* uri, GError* error,
                                gpointer self) {
    auto* view = static_cast<WebViewGtk*>(self);
    // The warm-up page, cut short by the owner's first load, is nobody's failure.
    if (view->warmingUp_ && g_strcmp0(uri, kWarmUpURL) == 0) {
        view->warmingUp_ = false;
        return TRUE;
    }
    view->cancelTimeout();
    WebError webError = webErrorFrom(error);
    if (view->timedOut_ && webError.code == kCancelledLoadCode) {
        webError.code = kTimedOutLoadCode;
        webError.description = "The request timed out.";
    }
    view->timedOut_ = false;
    if (auto delegate = view->delegate_.lock()) {
        // A load fails provisionally until its first data arrives (the commit).
        if (event == WEBKIT_LOAD_COMMITTED) {
            delegate->webViewDidFailNavigation(webError);
        } else {
            delegate->webViewDidFailProvisionalNavigation(webError);
        }
    }
    // Handled: the owner shows its own message instead of the engine's error page.
    return TRUE;
}

void WebViewGtk::webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self) {
    auto* view = static_cast<WebViewGtk*>(self);
    view->cancelTimeout();
    // Before the owner's first load only the warm-up page is lost; the next load starts a new
    // process anyway.
    if (!view->loadRequested_) return;
    if (auto delegate = view->delegate_.lock()) delegate->webViewWebContentProcessDidTerminate();
}

}  // namespace tallowmere
