#include "platform/linux/gui/ApplicationIdentityGtk.h"

#include <gtk/gtk.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/x11/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif

namespace tallowmere {

namespace {

#ifdef GDK_WINDOWING_WAYLAND
constexpr const char* kWatchedKey = "tallowmere-application-id-watched";

// A window of the application takes its id from the application; any other takes it here.
// The toolkit takes a new id only for a window it has mapped, which it has by now, though the
// window shows nothing before its first frame, so the desktop knows the id from the start.
void windowMapped(GtkWidget* widget, gpointer applicationId) {
    if (gtk_window_get_application(GTK_WINDOW(widget)) != nullptr) return;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (surface != nullptr && GDK_IS_WAYLAND_TOPLEVEL(surface)) {
        gdk_wayland_toplevel_set_application_id(GDK_TOPLEVEL(surface), static_cast<const char*>(applicationId));
    }
}

void watchWindows(GListModel* toplevels, guint position, guint added, gpointer applicationId) {
    for (guint index = position; index < position + added; ++index) {
        auto* window = static_cast<GObject*>(g_list_model_get_item(toplevels, index));
        if (window != nullptr && g_object_get_data(window, kWatchedKey) == nullptr) {
            g_object_set_data(window, kWatchedKey, GINT_TO_POINTER(1));
            g_signal_connect(window, "map", G_CALLBACK(windowMapped), applicationId);
        }
        if (window != nullptr) g_object_unref(window);
    }
}

void watchWindowsChanged(GListModel* toplevels, guint position, guint, guint added, gpointer applicationId) {
    watchWindows(toplevels, position, added, applicationId);
}
#endif

}  // namespace

void nameProgram(const char* name) {
    g_set_prgname(name);
    // Unnamed, the application goes by the program's name; GLib allows naming it only once, and
    // the prompt's module may run in a process whose window already named it.
    if (g_strcmp0(g_get_application_name(), name) != 0) g_set_application_name(name);
}

void keepApplicationId(GdkDisplay* display, const char* applicationId) {
    if (display == nullptr) return;
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_DISPLAY(display)) {
        gdk_x11_display_set_program_class(display, applicationId);
        return;
    }
#endif
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) {
        static bool watching = false;
        if (watching) return;
        watching = true;
        GListModel* toplevels = gtk_window_get_toplevels();
        watchWindows(toplevels, 0, g_list_model_get_n_items(toplevels), const_cast<char*>(applicationId));
        g_signal_connect(toplevels, "items-changed", G_CALLBACK(watchWindowsChanged), const_cast<char*>(applicationId));
    }
#endif
}

}  // namespace tallowmere
