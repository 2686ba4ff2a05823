#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace tallowmere {

// What every view of this backend has: the widget a window shows. Each view holds a
// reference of its own on its widget, so a view taken out of the window stays alive (a web
// view keeps its page) until it is put back.
class ViewGtk {
public:
    virtual ~ViewGtk() = default;
    virtual GtkWidget* widget() const = 0;
    // How a window puts the view on screen: `show` runs now, or, for a view still waiting for
    // something to show, once it has it. One at a time: a later call replaces one still waiting.
    virtual void showWhenReady(std::function<void()> show) { show(); }
    // Forgets a `show` that has not run yet (the window shows something else, or goes).
    virtual void dropShow() {}
};

}  // namespace tallowmere
