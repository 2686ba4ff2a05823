#pragma once

#include <gtk/gtk.h>

#include <string>

#include "platform/ChoiceAlert.h"

namespace tallowmere {

// Shows a modal message with an "OK" button over `parent` (or on its own without one) and
// returns when the user has dismissed it. The main loop keeps turning meanwhile, in a nested
// loop, so timers and replies still arrive.
void runAlertGtk(GtkWindow* parent, const std::string& title, const std::string& detail);

// The same for an alert with a choice: its buttons in order (the first one the default) and an
// optional checkbox under the text. Every modal alert of the application passes through here.
ChoiceAlertAnswer runChoiceAlertGtk(GtkWindow* parent, const ChoiceAlertRequest& request);

}  // namespace tallowmere
