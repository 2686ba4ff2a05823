#include <algorithm>

#include "host/TallowmereWindow.h"

namespace tallowmere {

namespace {
constexpr double kZoomStep = 0.1;
constexpr double kLargestZoom = 1.75;
constexpr double kSmallestZoom = 0.75;
constexpr double kActualSize = 1.0;

MenuItem standardItem(const char* title, const char* action, const char* key, StandardAction standard) {
    MenuItem item;
    item.title = title;
    item.action = action;
    item.keyEquivalent = key;
    item.standardAction = standard;
    return item;
}
}  // namespace

void TallowmereWindow::makeMenu() {
    // Items with the host as target hold it weakly: the menu outlives nothing, but a late
    // activation must not keep the host alive or reach a host that is gone.
    const auto hostItem = [weak = weak_from_this()](const char* title, const char* action, const char* key,
                                                    void (TallowmereWindow::*method)()) {
        MenuItem item;
        item.title = title;
        item.action = action;
        item.keyEquivalent = key;
        item.run = [weak, method] {
            if (const auto self = weak.lock()) ((*self).*method)();
        };
        return item;
    };

    Menu application;
    application.title = "Tallowmere";
    application.items = {
        standardItem("About Tallowmere", "about", "", StandardAction::about),
        hostItem("Check for Updates\u2026", "checkForUpdates", "", &TallowmereWindow::checkForUpdates),
        hostItem("Background Access\u2026", "openBackgroundSettings", "", &TallowmereWindow::openBackgroundSettings),
        hostItem("Uninstall Tallowmere\u2026", "uninstallApplication", "", &TallowmereWindow::uninstallApplication),
        MenuItem::separatorItem(),
        standardItem("Hide Tallowmere", "hide", "h", StandardAction::hide),
        standardItem("Quit Tallowmere", "quit", "q", StandardAction::terminate),
    };

    Menu edit;
    edit.title = "Edit";
    edit.items = {
        standardItem("Undo", "undo", "z", StandardAction::undo),
        standardItem("Cut", "cut", "x", StandardAction::cut),
        standardItem("Copy", "copy", "c", StandardAction::copy),
        standardItem("Paste", "paste", "v", StandardAction::paste),
        standardItem("Select All", "selectAll", "a", StandardAction::selectAll),
    };

    Menu view;
    view.title = "View";
    view.items = {
        hostItem("Zoom In", "zoomIn", "+", &TallowmereWindow::zoomIn),
        hostItem("Zoom Out", "zoomOut", "-", &TallowmereWindow::zoomOut),
        hostItem("Actual Size", "resetZoom", "0", &TallowmereWindow::resetZoom),
    };

    ports_.windowSystem->setMainMenu({application, edit, view});
}

// Each step starts from the view's own factor, with no rounding to a grid: stepping down from
// the largest factor passes 1.5499999999999998, and only Actual Size comes back to 1.0 exactly.
void TallowmereWindow::zoomIn() {
    if (!webView_) return;
    webView_->setPageZoom(std::min(webView_->pageZoom() + kZoomStep, kLargestZoom));
}

void TallowmereWindow::zoomOut() {
    if (!webView_) return;
    webView_->setPageZoom(std::max(webView_->pageZoom() - kZoomStep, kSmallestZoom));
}

void TallowmereWindow::resetZoom() {
    if (!webView_) return;
    webView_->setPageZoom(kActualSize);
}

}  // namespace tallowmere
