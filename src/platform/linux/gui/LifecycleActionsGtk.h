#pragma once

#include <gtk/gtk.h>

#include <memory>

namespace tallowmere {

class TallowmereWindow;

// The application's actions "background-access" and "uninstall" (what the menu's "Background
// Access…" and "Uninstall Tallowmere…" activate, and what the desktop may activate over D-Bus).
// Each runs the host's command from the main loop after the activation has returned, so a
// caller over D-Bus gets its answer while the command's alert is open.
void addLifecycleActionsGtk(GtkApplication* application, std::weak_ptr<TallowmereWindow> host);
void removeLifecycleActionsGtk(GtkApplication* application);

}  // namespace tallowmere
