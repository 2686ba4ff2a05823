#pragma once

#include <gdk/gdk.h>

#include <optional>

#include "common/WindowFit.h"

namespace tallowmere {

// The room a window has on `monitor`, in logical pixels: on X11 its work area (the window
// manager's _NET_WORKAREA, panels left out, where it publishes one), elsewhere its whole area,
// as Wayland tells clients nothing about panels. None without a monitor.
std::optional<WindowSize> workAreaOf(GdkMonitor* monitor);

// The room a new window has on `display` before the desktop has put it on a monitor: on X11
// the primary monitor's, where new windows open; elsewhere the first monitor's, as a Wayland
// compositor says where a window is only once it is shown. None when the display has no
// monitor.
std::optional<WindowSize> workAreaForNewWindow(GdkDisplay* display);

}  // namespace tallowmere
