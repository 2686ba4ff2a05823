#include "host/HostTexts.h"
#include "host/TallowmereWindow.h"

namespace tallowmere {

void TallowmereWindow::webViewDidFailProvisionalNavigation(const WebError& error) { showConnectionFailure(error); }

void TallowmereWindow::webViewDidFailNavigation(const WebError& error) { showConnectionFailure(error); }

// The page's process is gone; the dashboard server is not affected, so nothing is restarted
// until the user asks.
void TallowmereWindow::webViewWebContentProcessDidTerminate() {
    ready_ = false;
    showRecoveryView();
    setStatus(hosttexts::kNeedsReload);
}

}  // namespace tallowmere
