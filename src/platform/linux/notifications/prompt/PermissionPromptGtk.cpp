#include <gtk/gtk.h>

#include "platform/linux/notifications/prompt/PromptModule.h"

namespace {

constexpr int kAllowResponse = 1;
constexpr int kDenyResponse = 2;

struct PromptRun {
    GMainLoop* loop = nullptr;
    int answer = kPromptDismissed;
};

void onResponse(GtkDialog* dialog, int response, gpointer data) {
    auto* run = static_cast<PromptRun*>(data);
    run->answer = response == kAllowResponse ? kPromptAllow : response == kDenyResponse ? kPromptDeny : kPromptDismissed;
    gtk_window_destroy(GTK_WINDOW(dialog));
    g_main_loop_quit(run->loop);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int tallowmere_prompt_ask(const TallowmerePromptText* text) {
    if (text == nullptr || !gtk_init_check()) return kPromptUnavailable;

    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                               text->message);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text->detail);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text->denyLabel, kDenyResponse);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text->allowLabel, kAllowResponse);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kAllowResponse);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_set_title(GTK_WINDOW(dialog), text->title);
    gtk_window_set_hide_on_close(GTK_WINDOW(dialog), FALSE);

    PromptRun run;
    run.loop = g_main_loop_new(nullptr, FALSE);
    g_signal_connect(dialog, "response", G_CALLBACK(onResponse), &run);
    gtk_window_present(GTK_WINDOW(dialog));
    g_main_loop_run(run.loop);
    g_main_loop_unref(run.loop);
    return run.answer;
}
