#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace tallowmere::guitest {

// Turns the default main context until `done` answers true. The checks run from a plain GLib
// source, as the toolkit's own would: never as the host's scheduled work, which an alert holds.
inline void turnUntil(const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
}

// Calls `check` from a plain GLib timeout every 20 ms until it answers true.
inline void pollFromToolkit(std::function<bool()> check) {
    auto* held = new std::function<bool()>(std::move(check));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, 20,
        [](gpointer data) -> gboolean {
            return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
        },
        held, [](gpointer data) { delete static_cast<std::function<bool()>*>(data); });
}

// The toplevel message dialog with `title`, when one is up.
inline GtkWidget* messageDialogTitled(const std::string& title) {
    GListModel* toplevels = gtk_window_get_toplevels();
    GtkWidget* found = nullptr;
    for (guint index = 0; index < g_list_model_get_n_items(toplevels) && found == nullptr; ++index) {
        auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels, index));
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        const bool dialog = GTK_IS_MESSAGE_DIALOG(window);
        G_GNUC_END_IGNORE_DEPRECATIONS
        const char* windowTitle = gtk_window_get_title(window);
        if (dialog && windowTitle != nullptr && title == windowTitle && gtk_widget_get_visible(GTK_WIDGET(window))) {
            found = GTK_WIDGET(window);
        }
        g_object_unref(window);
    }
    return found;
}

// Presses the dialog's button for `response` the way a click does: its "clicked" signal.
inline void clickResponse(GtkWidget* dialog, int response) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_emit_by_name(button, "clicked");
}

}  // namespace tallowmere::guitest
