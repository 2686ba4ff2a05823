#pragma once

#include <gdk/gdk.h>

namespace tallowmere {

// Who the application is, to people and to the desktop. GTK 4.8 announces the accessible
// application by the program's name, so the program bears the name people read; the desktop
// matches windows to the desktop entry by the application id, which every window keeps.

// Names the program and the application `name`. Before the toolkit starts.
void nameProgram(const char* name);

// Gives every window of `display` the application id as its class on X (the name part is the
// program's) and as its app id on Wayland, windows made outside the application included (the
// about dialog, the toolkit's own file chooser), which would otherwise take the program's name.
// Once the display is open, before the first window is made; `applicationId` lives as long as
// the process.
void keepApplicationId(GdkDisplay* display, const char* applicationId);

}  // namespace tallowmere
