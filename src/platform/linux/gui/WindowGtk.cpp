#include "platform/linux/gui/WindowGtk.h"

#include <algorithm>

#include "common/StartupTrace.h"
#include "common/WindowFit.h"
#include "platform/linux/gui/ContentHolderGtk.h"
#include "platform/linux/gui/MonitorWorkAreaGtk.h"
#include "platform/linux/gui/ViewGtk.h"

namespace tallowmere {

namespace {
// Resizing sends a stream of size changes; the size is written once it has settled.
constexpr guint kSaveDelayMilliseconds = 500;
}  // namespace

WindowGtk::WindowGtk(GtkApplication* application, const WindowShape& shape, std::shared_ptr<UserDefaults> defaults,
                     std::function<void()> closeRequested)
    : window_(GObjectRef<GtkWindow>::retain(GTK_WINDOW(gtk_application_window_new(application)))),
      frames_(std::move(defaults), shape.frameAutosaveName),
      closeRequested_(std::move(closeRequested)) {
    GtkWindow* window = window_.get();
    gtk_window_set_title(window, shape.title.c_str());
    // GTK 4 leaves the application's menu bar off unless asked.
    gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(window), TRUE);
    holder_ = contentHolderNew();
    gtk_window_set_child(window, holder_);

    WindowSize wanted{shape.width, shape.height};
    bool maximized = false;
    if (const auto frame = frames_.load()) {
        wanted = WindowSize{frame->width, frame->height};
        maximized = frame->maximized;
    }
    // The first and the remembered size, and the minimum too, fit the monitor's free area, so
    // that on a small or scaled screen the window and its title bar stay on screen. Until the
    // desktop has placed the window, that is the monitor new windows usually open on; once it
    // is known, the fit is made again for the monitor the window is actually on.
    wanted_ = wanted;
    minimum_ = WindowSize{shape.minimumWidth, shape.minimumHeight};
    applyFit(fitWindow(wanted_, minimum_, workAreaForNewWindow(gtk_widget_get_display(GTK_WIDGET(window)))));
    if (maximized) gtk_window_maximize(window);
    realized_ = SignalConnection(window, "realize", G_CALLBACK(realized), this);

    closeRequest_ = SignalConnection(window, "close-request", G_CALLBACK(closeRequest), this);
    if (!shape.frameAutosaveName.empty()) {
        widthChanged_ = SignalConnection(window, "notify::default-width", G_CALLBACK(sizeChanged), this);
        heightChanged_ = SignalConnection(window, "notify::default-height", G_CALLBACK(sizeChanged), this);
        maximizedChanged_ = SignalConnection(window, "notify::maximized", G_CALLBACK(sizeChanged), this);
    }
}

WindowGtk::~WindowGtk() {
    if (saveSource_ != 0) saveFrame();
    closeRequest_.disconnect();
    widthChanged_.disconnect();
    heightChanged_.disconnect();
    maximizedChanged_.disconnect();
    firstFrame_.disconnect();
    realized_.disconnect();
    monitorEntered_.disconnect();
    sizeComputed_.disconnect();
    if (auto* shown = dynamic_cast<ViewGtk*>(content_.get())) shown->dropShow();
    gtk_window_set_child(window_.get(), nullptr);
    gtk_window_destroy(window_.get());
}

void WindowGtk::applyFit(const WindowFit& fit) {
    fit_ = fit;
    gtk_widget_set_size_request(GTK_WIDGET(window_.get()), fit.minimum.width, fit.minimum.height);
    gtk_window_set_default_size(window_.get(), fit.size.width, fit.size.height);
}

void WindowGtk::realized(GtkWidget*, gpointer self) {
    auto* window = static_cast<WindowGtk*>(self);
    window->realized_.disconnect();
    // The surface exists from here on; the desktop says which monitor it is on once it is shown.
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window->window_.get()));
    if (surface != nullptr) {
        window->monitorEntered_ = SignalConnection(surface, "enter-monitor", G_CALLBACK(monitorEntered), self);
        window->sizeComputed_ = SignalConnection(surface, "compute-size", G_CALLBACK(sizeComputed), self);
    }
}

void WindowGtk::sizeComputed(GdkToplevel*, GdkToplevelSize* size, gpointer self) {
    int width = 0;
    int height = 0;
    gdk_toplevel_size_get_bounds(size, &width, &height);
    if (width > 0 && height > 0) static_cast<WindowGtk*>(self)->bounds_ = WindowSize{width, height};
}

void WindowGtk::monitorEntered(GdkSurface*, GdkMonitor* monitor, gpointer self) {
    auto* window = static_cast<WindowGtk*>(self);
    // Only where the desktop first puts the window: a window later dragged onto a smaller
    // monitor keeps the size its user gave it.
    window->monitorEntered_.disconnect();
    window->sizeComputed_.disconnect();
    auto area = workAreaOf(monitor);
    // A window whose shadow reaches into the next monitor enters that one too, maybe first. The
    // bounds a compositor gives are the room on the monitor it put the window on (without them
    // the toolkit takes the whole screen), so the smaller of the two is the window's room.
    if (area && window->bounds_) {
        area = WindowSize{std::min(area->width, window->bounds_->width), std::min(area->height, window->bounds_->height)};
    }
    const WindowFit fit = fitWindow(window->wanted_, window->minimum_, area);
    if (fit != window->fit_) window->applyFit(fit);
}

void WindowGtk::setContent(std::shared_ptr<View> view) {
    auto* viewGtk = dynamic_cast<ViewGtk*>(view.get());
    if (view && viewGtk == nullptr) return;  // not a view of this backend
    if (view == content_) return;
    if (auto* shown = dynamic_cast<ViewGtk*>(content_.get())) shown->dropShow();
    // Each view holds its own reference on its widget, so the one taken out stays alive.
    content_ = std::move(view);
    GtkWidget* holder = holder_;
    if (viewGtk == nullptr) {
        contentHolderShow(holder, nullptr);
        return;
    }
    // What the window showed stays until the new view has something to show; meanwhile the new
    // one is laid out at its size.
    contentHolderWait(holder, viewGtk->widget());
    viewGtk->showWhenReady([holder, viewGtk] { contentHolderShow(holder, viewGtk->widget()); });
}

void WindowGtk::prepareContent(const std::shared_ptr<View>& view) {
    auto* viewGtk = dynamic_cast<ViewGtk*>(view.get());
    if (viewGtk == nullptr || view == content_) return;
    contentHolderWait(holder_, viewGtk->widget());
}

void WindowGtk::center() {
    // GTK 4 leaves the placement of new windows to the window manager or compositor, which
    // puts them where the desktop's own rules say; there is no position to set from here.
}

void WindowGtk::present() {
    traceStartup("present");
    gtk_window_present(window_.get());
    traceStartup("presented");
    if (!firstFrameWatched_) {
        // The frame clock exists once the window is realized, which presenting it did.
        firstFrameWatched_ = true;
        GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window_.get()));
        if (clock != nullptr) firstFrame_ = SignalConnection(clock, "after-paint", G_CALLBACK(framePainted), this);
    }
}

void WindowGtk::afterFirstFrame(std::function<void()> work) {
    if (firstFrameDrawn_) {
        work();
        return;
    }
    afterFirstFrame_.push_back(std::move(work));
}

void WindowGtk::framePainted(GdkFrameClock*, gpointer self) {
    traceStartup("first-frame");
    auto* window = static_cast<WindowGtk*>(self);
    window->firstFrame_.disconnect();
    window->firstFrameDrawn_ = true;
    // A copy: the work may ask for more.
    const auto waiting = std::move(window->afterFirstFrame_);
    window->afterFirstFrame_.clear();
    for (const auto& work : waiting) work();
}

void WindowGtk::hide() {
    saveFrame();
    gtk_widget_set_visible(GTK_WIDGET(window_.get()), FALSE);
}

void WindowGtk::saveFrame() {
    if (saveSource_ != 0) g_source_remove(saveSource_);
    saveSource_ = 0;
    if (!rememberFrame_) return;
    GtkWindow* window = window_.get();
    // The default size tracks the window's size while it is neither maximized nor full screen.
    int width = 0;
    int height = 0;
    gtk_window_get_default_size(window, &width, &height);
    if (width <= 0 || height <= 0) return;
    frames_.save(WindowFrame{width, height, gtk_window_is_maximized(window) != FALSE});
}

gboolean WindowGtk::closeRequest(GtkWindow*, gpointer self) {
    auto* window = static_cast<WindowGtk*>(self);
    window->saveFrame();
    // A copy: the handler may end the application and with it this window.
    auto handler = window->closeRequested_;
    if (handler) handler();
    return TRUE;
}

void WindowGtk::sizeChanged(GObject*, GParamSpec*, gpointer self) {
    auto* window = static_cast<WindowGtk*>(self);
    if (window->saveSource_ != 0) g_source_remove(window->saveSource_);
    window->saveSource_ = g_timeout_add(kSaveDelayMilliseconds, saveSoon, self);
}

gboolean WindowGtk::saveSoon(gpointer self) {
    auto* window = static_cast<WindowGtk*>(self);
    window->saveSource_ = 0;
    window->saveFrame();
    return G_SOURCE_REMOVE;
}

}  // namespace tallowmere
