#pragma once

#include <gtk/gtk.h>

#include <string>

namespace tallowmere {

// Shows a modal message with an "OK" button over `parent` (or on its own without one) and
// returns when the user has dismissed it. The main loop keeps turning meanwhile, in a nested
// loop, so timers and replies still arrive.
void runAlertGtk(GtkWindow* parent, const std::string& title, const std::string& detail);

}  // namespace tallowmere
