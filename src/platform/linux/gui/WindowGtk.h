#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/WindowFit.h"
#include "platform/WindowSystem.h"
#include "platform/linux/glib/GObjectRef.h"
#include "platform/linux/gui/WindowFrameStore.h"

namespace tallowmere {

// The application's main window. Its size is remembered under the autosave name and restored
// when it is made again. Closing it does not destroy it: `closeRequested` decides what happens.
class WindowGtk final : public Window {
public:
    WindowGtk(GtkApplication* application, const WindowShape& shape, std::shared_ptr<UserDefaults> defaults,
              std::function<void()> closeRequested);
    ~WindowGtk() override;

    void setContent(std::shared_ptr<View> view) override;
    void prepareContent(const std::shared_ptr<View>& view) override;
    std::shared_ptr<View> content() const override { return content_; }
    void center() override;
    void present() override;
    void forgetFrame() override { rememberFrame_ = false; }

    // Hides the window without ending anything (the application may keep running).
    void hide();
    // Writes the current size now rather than after the pause that groups resizes.
    void saveFrame();
    void afterFirstFrame(std::function<void()> work) override;

    GtkWindow* window() const { return window_.get(); }

private:
    static gboolean closeRequest(GtkWindow* window, gpointer self);
    static void sizeChanged(GObject* window, GParamSpec* property, gpointer self);
    static gboolean saveSoon(gpointer self);
    static void framePainted(GdkFrameClock* clock, gpointer self);
    static void realized(GtkWidget* window, gpointer self);
    static void monitorEntered(GdkSurface* surface, GdkMonitor* monitor, gpointer self);
    static void sizeComputed(GdkToplevel* surface, GdkToplevelSize* size, gpointer self);
    void applyFit(const WindowFit& fit);

    GObjectRef<GtkWindow> window_;
    WindowFrameStore frames_;
    std::function<void()> closeRequested_;
    std::shared_ptr<View> content_;
    GtkWidget* holder_ = nullptr;  // the window's child, holding the views; owned by the window
    guint saveSource_ = 0;
    bool rememberFrame_ = true;
    bool firstFrameWatched_ = false;
    bool firstFrameDrawn_ = false;
    std::vector<std::function<void()>> afterFirstFrame_;
    WindowSize wanted_;   // the first or the remembered size, before it was fitted
    WindowSize minimum_;  // the shape's, before it was fitted
    WindowFit fit_;       // what the window was last given
    std::optional<WindowSize> bounds_;  // the room the compositor last said the window has
    SignalConnection closeRequest_;
    SignalConnection widthChanged_;
    SignalConnection heightChanged_;
    SignalConnection maximizedChanged_;
    SignalConnection firstFrame_;  // from the first presentation until the first frame
    SignalConnection realized_;
    SignalConnection monitorEntered_;  // until the desktop has first put the window on a monitor
    SignalConnection sizeComputed_;    // as long as monitorEntered_
};

}  // namespace tallowmere
