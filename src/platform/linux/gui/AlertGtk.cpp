#include "platform/linux/gui/AlertGtk.h"

#include "platform/linux/LinuxPlatform.h"

namespace tallowmere {

namespace {

// Responses are the buttons' indices; GTK's own (negative) ones mean closed without a button.
struct AlertRun {
    GMainLoop* loop = nullptr;
    int response = GTK_RESPONSE_NONE;
};

void responded(GtkDialog*, int response, gpointer data) {
    auto* run = static_cast<AlertRun*>(data);
    run->response = response;
    g_main_loop_quit(run->loop);
}

// The host's work waits for as long as the dialog is up, even if the dialog code returns early.
class HeldMainLoopWork {
public:
    HeldMainLoopWork() { holdLinuxMainLoopWork(); }
    ~HeldMainLoopWork() { releaseLinuxMainLoopWork(); }
    HeldMainLoopWork(const HeldMainLoopWork&) = delete;
    HeldMainLoopWork& operator=(const HeldMainLoopWork&) = delete;
};

}  // namespace

int runModalDialogGtk(GtkWidget* dialog) {
    HeldMainLoopWork held;
    AlertRun run;
    run.loop = g_main_loop_new(nullptr, FALSE);
    const gulong handler = g_signal_connect(dialog, "response", G_CALLBACK(responded), &run);
    gtk_window_present(GTK_WINDOW(dialog));
    g_main_loop_run(run.loop);
    g_signal_handler_disconnect(dialog, handler);
    gtk_window_destroy(GTK_WINDOW(dialog));
    g_main_loop_unref(run.loop);
    return run.response;
}

void runAlertGtk(GtkWindow* parent, const std::string& title, const std::string& detail) {
    // The stock "_OK" button would be read out by screen readers with its mnemonic mark.
    (void)runChoiceAlertGtk(parent, ChoiceAlertRequest{title, detail, {"OK"}, std::nullopt});
}

ChoiceAlertAnswer runChoiceAlertGtk(GtkWindow* parent, const ChoiceAlertRequest& request) {
    // GtkMessageDialog is deprecated from GTK 4.10 in favour of GtkAlertDialog, which this
    // GTK (4.8) does not have yet.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_WARNING, GTK_BUTTONS_NONE, "%s", request.title.c_str());
    if (!request.detail.empty()) {
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", request.detail.c_str());
    }
    GtkWidget* checkbox = nullptr;
    if (request.checkbox) {
        checkbox = gtk_check_button_new_with_label(request.checkbox->title.c_str());
        gtk_check_button_set_active(GTK_CHECK_BUTTON(checkbox), request.checkbox->on);
        gtk_widget_set_sensitive(checkbox, request.checkbox->enabled);
        gtk_widget_set_margin_start(checkbox, 12);
        gtk_widget_set_margin_end(checkbox, 12);
        gtk_box_append(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), checkbox);
    }
    for (std::size_t index = 0; index < request.buttons.size(); ++index) {
        gtk_dialog_add_button(GTK_DIALOG(dialog), request.buttons[index].c_str(), static_cast<int>(index));
    }
    if (!request.buttons.empty()) gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());

    HeldMainLoopWork held;
    AlertRun run;
    run.loop = g_main_loop_new(nullptr, FALSE);
    const gulong handler = g_signal_connect(dialog, "response", G_CALLBACK(responded), &run);
    gtk_window_present(GTK_WINDOW(dialog));
    g_main_loop_run(run.loop);
    g_signal_handler_disconnect(dialog, handler);

    ChoiceAlertAnswer answer;
    if (run.response >= 0 && static_cast<std::size_t>(run.response) < request.buttons.size()) {
        answer.button = static_cast<std::size_t>(run.response);
    }
    if (checkbox != nullptr) answer.checkboxOn = gtk_check_button_get_active(GTK_CHECK_BUTTON(checkbox));
    gtk_window_destroy(GTK_WINDOW(dialog));
    g_main_loop_unref(run.loop);
    return answer;
}

}  // namespace tallowmere
