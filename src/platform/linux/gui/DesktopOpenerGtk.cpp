#include "platform/linux/gui/DesktopOpenerGtk.h"

namespace tallowmere {

namespace {

void opened(GObject* parent, GAsyncResult* result, gpointer) {
    // A handler that is missing or fails to start is not reported: the caller has nothing to
    // tell the user that the desktop has not already shown.
    GError* error = nullptr;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_show_uri_full_finish(GTK_WINDOW(parent), result, &error);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_clear_error(&error);
}

}  // namespace

void DesktopOpenerGtk::openURI(const std::string& uri) {
    GtkWindow* parent = application_ != nullptr ? gtk_application_get_active_window(application_) : nullptr;
    if (parent == nullptr) {
        // Without a window (the install offer opens a folder and then ends the application)
        // the handler is started before this returns: an asynchronous request would die
        // with the application's main loop.
        GError* error = nullptr;
        g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
        g_clear_error(&error);
        return;
    }
    // GTK 4.8 has no GtkUriLauncher yet; gtk_show_uri_full is its forerunner (deprecated from
    // 4.10) and takes the same way: the portal with the parent window, else GIO's default handler.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_show_uri_full(parent, uri.c_str(), GDK_CURRENT_TIME, nullptr, opened, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace tallowmere
