#include "host/HostTexts.h"
#include "host/NavigationRules.h"
#include "host/TallowmereWindow.h"

namespace tallowmere {

namespace {
// What a load the page asked for may take, as for any other request of the view.
constexpr double kRequestTimeout = 60.0;
}  // namespace

void TallowmereWindow::webViewDidFailProvisionalNavigation(const WebError& error) { showConnectionFailure(error); }

void TallowmereWindow::webViewDidFailNavigation(const WebError& error) { showConnectionFailure(error); }

// The page's process is gone; the dashboard server is not affected, so nothing is restarted
// until the user asks.
void TallowmereWindow::webViewWebContentProcessDidTerminate() {
    ready_ = false;
    showRecoveryView();
    setStatus(hosttexts::kNeedsReload);
}

// The window shows the verified dashboard and nothing else: its own pages and object URLs
// load (or download), a new window for them opens in this one, "https" link clicks go to the
// user's browser, and everything else is dropped without a word.
NavigationActionPolicy TallowmereWindow::webViewDecidePolicyForNavigationAction(const NavigationAction& action) {
    if (!action.url) return NavigationActionPolicy::cancel;
    const std::string& url = *action.url;
    const auto prefix = blobPrefix(endpoint_);
    const bool inside = isLocal(url) || (prefix && url.starts_with(*prefix));
    if (inside) {
        if (action.shouldPerformDownload) return NavigationActionPolicy::download;
        if (action.hasTargetFrame) return NavigationActionPolicy::allow;
        // A new window or tab: the dashboard has one window, so the page opens in it. The load
        // comes back here with a target frame and is allowed.
        if (webView_) webView_->load(url, kRequestTimeout);
        return NavigationActionPolicy::cancel;
    }
    // Only what the user clicked may leave the window, and only for the browser: a form or a
    // script could otherwise send the user anywhere without asking.
    if (action.navigationType != NavigationType::linkActivated) return NavigationActionPolicy::cancel;
    const auto parsed = Url::parse(url);
    if (!parsed || !parsed->scheme) return NavigationActionPolicy::cancel;
    if (*parsed->scheme == "https" && ports_.opener) ports_.opener->openURI(url);
    return NavigationActionPolicy::cancel;
}

NavigationResponsePolicy TallowmereWindow::webViewDecidePolicyForNavigationResponse(const NavigationResponse& response) {
    return decideResponsePolicy(response);
}

}  // namespace tallowmere
