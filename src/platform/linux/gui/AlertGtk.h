#pragma once

#include <gtk/gtk.h>

#include <string>

#include "platform/ChoiceAlert.h"

namespace tallowmere {

// Every modal alert of the windowed mode runs through `runModalDialogGtk`: it presents the
// dialog and turns the main loop in a nested loop until the dialog answers, with the host's
// own scheduled work (timers, retries, posted completions, health answers) held back until
// the dialog is gone, so nothing of the host moves behind an alert. The toolkit's drawing and
// input go on. An alert with other buttons or a checkbox builds its dialog and hands it here.

// Runs `dialog` modally and answers its response id. The dialog is destroyed afterwards.
int runModalDialogGtk(GtkWidget* dialog);

// Shows a modal message with an "OK" button over `parent` (or on its own without one) and
// returns when the user has dismissed it.
void runAlertGtk(GtkWindow* parent, const std::string& title, const std::string& detail);

// The same for an alert with a choice: its buttons in order (the first one the default) and an
// optional checkbox under the text. Every modal alert of the application passes through here.
ChoiceAlertAnswer runChoiceAlertGtk(GtkWindow* parent, const ChoiceAlertRequest& request);

}  // namespace tallowmere
