#pragma once

#include <gtk/gtk.h>

namespace tallowmere {

// A container of one child that never asks for more than `maximumWidth` pixels of width
// (unless the child cannot be narrower), so that a wrapping label inside it wraps there.
GtkWidget* widthClampNew(GtkWidget* child, int maximumWidth);

}  // namespace tallowmere
