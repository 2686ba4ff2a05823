#pragma once

#include <gtk/gtk.h>

namespace tallowmere {

// A window's content: the view it shows and, while that one waits for something to show, the
// view it will show next. Both are given the whole space, so a web view waiting for its first
// page lays that page out at the size it will be shown at (the page sees no resize when it
// appears); only the shown view is mapped, drawn, reached by input and presented to
// assistive technologies.
GtkWidget* contentHolderNew();
// `view` (or nothing) is shown from now on; every other view leaves the holder.
void contentHolderShow(GtkWidget* holder, GtkWidget* view);
// `view` is laid out, hidden, beside the one shown, in place of any other waiting one.
void contentHolderWait(GtkWidget* holder, GtkWidget* view);

}  // namespace tallowmere
