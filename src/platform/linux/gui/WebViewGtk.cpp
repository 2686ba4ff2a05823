// Messages of this file are the application's own in the log.
#define G_LOG_DOMAIN "Tallowmere"

#include "platform/linux/gui/WebViewGtk.h"

#include <cmath>

#include "common/StartupTrace.h"
#include "platform/linux/gui/DownloadGtk.h"
#include "platform/linux/gui/EngineAddress.h"

namespace tallowmere {

namespace {

// The codes the host expects for the two failures that the engine names differently: a load
// that was cancelled (or gave way to a download) and one that did not get an answer in time.
constexpr long kTimedOutLoadCode = -1001;
// Loaded when the view is made, only to start the web content process (a sandbox and a
// process, a good part of a second) while the owner is still making sure of its page.
constexpr const char* kWarmUpURL = "about:blank";

const char* terminationReasonText(WebKitWebProcessTerminationReason reason) {
    switch (reason) {
        case WEBKIT_WEB_PROCESS_CRASHED: return "it crashed";
        case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "it exceeded its memory limit";
        case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "the application ended it";
    }
    return "for an unknown reason";
}

WebError webErrorFrom(const GError* error) {
    WebError result;
    if (error == nullptr) return result;
    result.domain = g_quark_to_string(error->domain);
    result.code = error->code;
    result.description = error->message != nullptr ? error->message : "";
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) result.code = kCancelledLoadCode;
    // A response that the policy turns into a download ends its page load with this error; the
    // download goes on and the page stays as it was, so for the page the load was only cancelled.
    if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
        result.code = kCancelledLoadCode;
    }
    return result;
}

NavigationType navigationTypeFrom(WebKitNavigationType type) {
    switch (type) {
        case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED: return NavigationType::linkActivated;
        case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED: return NavigationType::formSubmitted;
        case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD: return NavigationType::backForward;
        case WEBKIT_NAVIGATION_TYPE_RELOAD: return NavigationType::reload;
        case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED: return NavigationType::formResubmitted;
        case WEBKIT_NAVIGATION_TYPE_OTHER: break;
    }
    return NavigationType::other;
}

NavigationAction navigationActionFrom(WebKitNavigationAction* action, bool hasTargetFrame) {
    NavigationAction result;
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri != nullptr && *uri != '\0') {
        result.url = std::string(uri);
        // Where it leads, read as the engine reads addresses: the policy judges by this.
        EngineAddress address = readEngineAddress(uri);
        result.scheme = std::move(address.scheme);
        result.origin = std::move(address.origin);
    }
    result.navigationType = navigationTypeFrom(webkit_navigation_action_get_navigation_type(action));
    // A person's click or key press, as opposed to a script acting on its own (a timer's click()).
    result.isUserGesture = webkit_navigation_action_is_user_gesture(action) != FALSE;
    result.hasTargetFrame = hasTargetFrame;
    // WebKitGTK does not tell whether a link carries the "download" attribute. It honours the
    // attribute itself: such a link never asks for a new window, and once its action is
    // allowed the engine turns it into a download with the attribute's file name.
    result.shouldPerformDownload = false;
    return result;
}

}  // namespace

WebViewGtk::WebViewGtk(WebKitNetworkSession* session)
    : webView_(GObjectRef<WebKitWebView>::adopt(
          WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", session, nullptr)))) {
    gtk_widget_set_hexpand(widget(), TRUE);
    gtk_widget_set_vexpand(widget(), TRUE);
    // Screen readers would otherwise say the engine's type name for it.
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget()), GTK_ACCESSIBLE_PROPERTY_LABEL, "Dashboard", -1);
    loadChanged_ = SignalConnection(webView_.get(), "load-changed", G_CALLBACK(loadChanged), this);
    loadFailed_ = SignalConnection(webView_.get(), "load-failed", G_CALLBACK(loadFailed), this);
    processTerminated_ =
        SignalConnection(webView_.get(), "web-process-terminated", G_CALLBACK(webProcessTerminated), this);
    decidePolicy_ = SignalConnection(webView_.get(), "decide-policy", G_CALLBACK(decidePolicy), this);
    create_ = SignalConnection(webView_.get(), "create", G_CALLBACK(createRequested), this);
    downloadStarted_ = SignalConnection(session, "download-started", G_CALLBACK(downloadStarted), this);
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
    traceStartup("page-requested");
    webkit_web_view_load_uri(webView_.get(), url.c_str());
}

void WebViewGtk::showWhenReady(std::function<void()> show) {
    pendingShow_ = [show = std::move(show)] {
        show();
        traceStartup("web-view-shown");
    };
    if (firstPageArrived_) firstPageArrived();
}

void WebViewGtk::firstPageArrived() {
    firstPageArrived_ = true;
    // Taken out first: showing may replace the wish.
    auto show = std::move(pendingShow_);
    pendingShow_ = nullptr;
    if (show) show();
}

std::optional<std::string> WebViewGtk::currentURL() const {
    // The warm-up page is not a page of the owner's.
    if (!loadRequested_) return std::nullopt;
    const char* uri = webkit_web_view_get_uri(webView_.get());
    if (uri == nullptr || *uri == '\0') return std::nullopt;
    return std::string(uri);
}

bool WebViewGtk::isWarmUp(const char* uri) const {
    return !loadRequested_ && g_strcmp0(uri, kWarmUpURL) == 0;
}

gboolean WebViewGtk::decidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) {
    auto* view = static_cast<WebViewGtk*>(self);
    auto delegate = view->delegate_.lock();
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* responseDecision = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        WebKitURIResponse* response = webkit_response_policy_decision_get_response(responseDecision);
        NavigationResponse described;
        SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response);
        described.isHTTP = headers != nullptr;
        if (headers != nullptr) {
            // Header names match regardless of case, as HTTP has them.
            if (const char* value = soup_message_headers_get_one(headers, "Content-Disposition")) {
                described.contentDisposition = std::string(value);
            }
        }
        described.canShowMIMEType = webkit_response_policy_decision_is_mime_type_supported(responseDecision);
        const auto policy = delegate ? delegate->webViewDecidePolicyForNavigationResponse(described)
                                     : NavigationResponsePolicy::allow;
        if (policy == NavigationResponsePolicy::download) {
            webkit_policy_decision_download(decision);
        } else {
            // Shown before the page is let through: the page process learns that it is on screen
            // before it makes the page's document, which it then draws as soon as it can.
            if (view->loadRequested_ && webkit_response_policy_decision_is_main_frame_main_resource(responseDecision)) {
                view->firstPageArrived();
            }
            webkit_policy_decision_use(decision);
        }
        return TRUE;
    }

    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const NavigationAction described = navigationActionFrom(action, type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION);
    // The warm-up page is this view's own, not a navigation of the owner's page.
    if (view->isWarmUp(described.url ? described.url->c_str() : nullptr) && described.hasTargetFrame) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    const auto policy = delegate ? delegate->webViewDecidePolicyForNavigationAction(described) : NavigationActionPolicy::cancel;
    switch (policy) {
        case NavigationActionPolicy::allow: webkit_policy_decision_use(decision); break;
        case NavigationActionPolicy::download: webkit_policy_decision_download(decision); break;
        case NavigationActionPolicy::cancel: webkit_policy_decision_ignore(decision); break;
    }
    return TRUE;
}

GtkWidget* WebViewGtk::createRequested(WebKitWebView*, WebKitNavigationAction* action, gpointer self) {
    // A window opened by script (window.open) does not pass the new-window decision: it is
    // asked here, as a navigation without a target frame. No second view is ever made.
    auto* view = static_cast<WebViewGtk*>(self);
    if (auto delegate = view->delegate_.lock()) {
        delegate->webViewDecidePolicyForNavigationAction(navigationActionFrom(action, false));
    }
    return nullptr;
}

void WebViewGtk::downloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer self) {
    auto* view = static_cast<WebViewGtk*>(self);
    // The session is shared by every view; each takes only its own downloads.
    if (webkit_download_get_web_view(download) != view->webView_.get()) return;
    auto wrapped = std::make_shared<DownloadGtk>(download, [view](DownloadGtk* ended) {
        for (auto it = view->downloads_.begin(); it != view->downloads_.end(); ++it) {
            if (it->get() == ended) {
                view->downloads_.erase(it);
                return;
            }
        }
    });
    view->downloads_.insert(wrapped);
    if (auto delegate = view->delegate_.lock()) delegate->webViewDidBecomeDownload(wrapped);
}

double WebViewGtk::pageZoom() const {
    return webkit_web_view_get_zoom_level(webView_.get());
}

void WebViewGtk::setPageZoom(double factor) {
    // The whole page scales, text and images alike, as the desktop's browsers do.
    webkit_settings_set_zoom_text_only(webkit_web_view_get_settings(webView_.get()), FALSE);
    webkit_web_view_set_zoom_level(webView_.get(), factor);
}

void WebViewGtk::executeEditingCommand(const char* command) {
    webkit_web_view_execute_editing_command(webView_.get(), command);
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
    if (event == WEBKIT_LOAD_COMMITTED) traceStartup("page-committed");
    if (view->loadRequested_ && (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED)) {
        view->firstPageArrived();
    }
    if (event == WEBKIT_LOAD_FINISHED) traceStartup("page-finished");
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
    // On screen before the owner hears of it, so that what the owner shows instead wins.
    if (view->loadRequested_) view->firstPageArrived();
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

void WebViewGtk::webProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
    auto* view = static_cast<WebViewGtk*>(self);
    view->cancelTimeout();
    // The window only says that it must reload; the log keeps why, for whoever looks into it.
    g_message("the page's web content process ended: %s", terminationReasonText(reason));
    if (view->loadRequested_) view->firstPageArrived();
    // Before the owner's first load only the warm-up page is lost; the next load starts a new
    // process anyway.
    if (!view->loadRequested_) return;
    if (auto delegate = view->delegate_.lock()) delegate->webViewWebContentProcessDidTerminate();
}

}  // namespace tallowmere
