#include "platform/linux/gui/RecoveryViewGtk.h"

#include "platform/linux/gui/WidthClampGtk.h"

namespace tallowmere {

namespace {
constexpr int kSpacing = 20;
constexpr int kMaximumWidth = 560;
}  // namespace

RecoveryViewGtk::RecoveryViewGtk(const std::string& initialText, std::function<void()> retry)
    : label_(std::make_shared<LabelGtk>(initialText)), retry_(std::move(retry)) {
    GtkWidget* stack = gtk_box_new(GTK_ORIENTATION_VERTICAL, kSpacing);
    gtk_box_append(GTK_BOX(stack), label_->widget());

    GtkWidget* button = gtk_button_new_with_label("Retry");
    gtk_widget_set_halign(button, GTK_ALIGN_CENTER);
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
