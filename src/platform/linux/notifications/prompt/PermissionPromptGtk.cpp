#include <gtk/gtk.h>

#include "platform/linux/gui/ApplicationIdentityGtk.h"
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

// Who asks, as the main window says it: the program bears the name people read (GTK 4.8
// announces the accessible application by it), set before GTK starts; the window keeps the
// application id as its class (X) and app id (Wayland), which the desktop entry names.
void takeIdentity(const TallowmerePromptText& text) {
    if (text.applicationName != nullptr) tallowmere::nameProgram(text.applicationName);
}

// The application's icon on the window and beside the question. Answers the icon's name when
// the theme has it.
const char* useIcon(const TallowmerePromptText& text) {
    if (text.iconFolder == nullptr || text.iconName == nullptr) return nullptr;
    GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
    gtk_icon_theme_add_search_path(theme, text.iconFolder);
    if (!gtk_icon_theme_has_icon(theme, text.iconName)) return nullptr;
    gtk_window_set_default_icon_name(text.iconName);
    return text.iconName;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int tallowmere_prompt_ask(const TallowmerePromptText* text) {
    if (text == nullptr) return kPromptUnavailable;
    takeIdentity(*text);
    if (!gtk_init_check()) return kPromptUnavailable;
    if (text->applicationId != nullptr) tallowmere::keepApplicationId(gdk_display_get_default(), text->applicationId);
    const char* icon = useIcon(*text);

    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
                                               text->message);
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text->detail);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text->denyLabel, kDenyResponse);
    gtk_dialog_add_button(GTK_DIALOG(dialog), text->allowLabel, kAllowResponse);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kAllowResponse);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (icon != nullptr) {
        GtkWidget* image = gtk_image_new_from_icon_name(icon);
        gtk_image_set_pixel_size(GTK_IMAGE(image), 64);
        if (text->applicationName != nullptr) {
            gtk_accessible_update_property(GTK_ACCESSIBLE(image), GTK_ACCESSIBLE_PROPERTY_LABEL, text->applicationName, -1);
        }
        gtk_widget_set_halign(image, GTK_ALIGN_CENTER);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_box_prepend(GTK_BOX(gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))), image);
        G_GNUC_END_IGNORE_DEPRECATIONS
        gtk_window_set_icon_name(GTK_WINDOW(dialog), icon);
    }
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
