#include "platform/linux/gui/RecoveryViewGtk.h"

#include "platform/linux/gui/WidthClampGtk.h"

namespace tallowmere {

namespace {
constexpr int kSpacing = 20;
constexpr int kMaximumWidth = 560;
constexpr const char* kRetryClass = "retry";

// The Retry button is one flat, square-cornered fill tinted from its own text colour, so it reads
// as a button in light and dark styles alike. The stock theme's raised look (a gradient, an inset
// shadow and a border) costs a software renderer most of a second of shader compiling before the
// window's first frame can show, and rounded corners (a rounded clip) still a sixth of that
// frame; a square fill costs nothing beyond what the window's other fills need anyway. Themes
// that are flat already draw it the same way but for the corners, and their "flat" and "pill"
// buttons keep their own shape.
constexpr const char* kRetryStyle =
    "button.retry { background-image: none; border-style: none; box-shadow: none; text-shadow: none; }"
    "button.retry:not(.flat):not(.pill) { border-radius: 0; }"
    "button.retry:not(.flat) { background-color: alpha(currentColor, 0.1); }"
    "button.retry:not(.flat):hover { background-color: alpha(currentColor, 0.15); }"
    "button.retry:not(.flat):active, button.retry:not(.flat).keyboard-activating"
    " { background-color: alpha(currentColor, 0.3); }"
    "button.retry:not(.flat):disabled { background-color: alpha(currentColor, 0.05); }";

// Once per display, above the theme so that its button states cannot bring the costly parts back.
void addRetryStyle(GtkWidget* widget) {
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (display == nullptr || g_object_get_data(G_OBJECT(display), kRetryStyle) != nullptr) return;
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, kRetryStyle, -1);
    gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                               GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_set_data_full(G_OBJECT(display), kRetryStyle, provider, g_object_unref);
}
}  // namespace

RecoveryViewGtk::RecoveryViewGtk(const std::string& initialText, std::function<void()> retry)
    : label_(std::make_shared<LabelGtk>(initialText)), retry_(std::move(retry)) {
    GtkWidget* stack = gtk_box_new(GTK_ORIENTATION_VERTICAL, kSpacing);
    gtk_box_append(GTK_BOX(stack), label_->widget());

    GtkWidget* button = gtk_button_new_with_label("Retry");
    gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(button, kRetryClass);
    addRetryStyle(button);
    gtk_box_append(GTK_BOX(stack), button);
    clicked_ = SignalConnection(button, "clicked", G_CALLBACK(retryClicked), this);

    GtkWidget* clamp = widthClampNew(stack, kMaximumWidth);
    gtk_widget_set_halign(clamp, GTK_ALIGN_CENTER);
    gtk_widget_set_valign(clamp, GTK_ALIGN_CENTER);
    gtk_widget_set_hexpand(clamp, TRUE);
    gtk_widget_set_vexpand(clamp, TRUE);

    // A plain container fills the window and centres the stack in it.
    GtkWidget* container = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(container), clamp);
    container_ = GObjectRef<GtkWidget>::adopt(container);
}

void RecoveryViewGtk::retryClicked(GtkButton*, gpointer self) {
    auto* view = static_cast<RecoveryViewGtk*>(self);
    // A copy: the action may replace this view's callback while it runs.
    auto retry = view->retry_;
    if (retry) retry();
}

}  // namespace tallowmere
