#include "platform/linux/gui/MonitorWorkAreaGtk.h"

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif

namespace tallowmere {

std::optional<WindowSize> workAreaOf(GdkMonitor* monitor) {
    if (monitor == nullptr) return std::nullopt;
    GdkRectangle area{};
#ifdef GDK_WINDOWING_X11
    // GDK intersects the work area with the monitor and answers in logical pixels.
    if (GDK_IS_X11_MONITOR(monitor)) {
        gdk_x11_monitor_get_workarea(monitor, &area);
        return WindowSize{area.width, area.height};
    }
#endif
    gdk_monitor_get_geometry(monitor, &area);
    return WindowSize{area.width, area.height};
}

std::optional<WindowSize> workAreaForNewWindow(GdkDisplay* display) {
    if (display == nullptr) return std::nullopt;
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) {
        if (GdkMonitor* primary = gdk_x11_display_get_primary_monitor(display)) return workAreaOf(primary);
    }
#endif
    GListModel* monitors = gdk_display_get_monitors(display);
    if (g_list_model_get_n_items(monitors) == 0) return std::nullopt;
    auto* first = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, 0));
    const auto area = workAreaOf(first);
    g_object_unref(first);
    return area;
}

}  // namespace tallowmere
