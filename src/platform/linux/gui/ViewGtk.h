#pragma once

#include <gtk/gtk.h>

namespace tallowmere {

// What every view of this backend has: the widget a window shows. Each view holds a
// reference of its own on its widget, so a view taken out of the window stays alive (a web
// view keeps its page) until it is put back.
class ViewGtk {
public:
    virtual ~ViewGtk() = default;
    virtual GtkWidget* widget() const = 0;
};

}  // namespace tallowmere
