#include "platform/linux/gui/AlertGtk.h"

namespace tallowmere {

namespace {

struct AlertRun {
    GMainLoop* loop = nullptr;
};

void responded(GtkDialog*, int, gpointer data) {
    g_main_loop_quit(static_cast<AlertRun*>(data)->loop);
}

}  // namespace

void runAlertGtk(GtkWindow* parent, const std::string& title, const std::string& detail) {
    // GtkMessageDialog is deprecated from GTK 4.10 in favour of GtkAlertDialog, which this
    // GTK (4.8) does not have yet.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", title.c_str());
    if (!detail.empty()) gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail.c_str());
    // The stock "_OK" button would be read out by screen readers with its mnemonic mark.
    gtk_dialog_add_button(GTK_DIALOG(dialog), "OK", GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());

    AlertRun run;
    run.loop = g_main_loop_new(nullptr, FALSE);
    const gulong handler = g_signal_connect(dialog, "response", G_CALLBACK(responded), &run);
    gtk_window_present(GTK_WINDOW(dialog));
    g_main_loop_run(run.loop);
    g_signal_handler_disconnect(dialog, handler);
    gtk_window_destroy(GTK_WINDOW(dialog));
    g_main_loop_unref(run.loop);
}

}  // namespace tallowmere
