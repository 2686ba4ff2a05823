#include "platform/linux/gui/UpdateWindowGtk.h"

namespace tallowmere {

namespace {
constexpr const char* kTitle = "Software Update";
constexpr const char* kButtonIndexKey = "tallowmere-update-button";
constexpr int kWidth = 480;

GtkWidget* wrappingLabel() {
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
    return label;
}
}  // namespace

UpdateWindowGtk::UpdateWindowGtk(GtkApplication* application) : application_(application) {}

UpdateWindowGtk::~UpdateWindowGtk() { discard(); }

// Closing destroys the window (the next stage builds a new one): a hidden window left in the
// application's accessibility tree has overflowed the stack of AT-SPI clients walking it.
void UpdateWindowGtk::discard() {
    closeRequest_.disconnect();
    if (!window_) return;
    gtk_window_destroy(window_.get());
    window_ = {};
    heading_ = detail_ = spinner_ = progress_ = sizeLine_ = notesScroller_ = notes_ = buttons_ = nullptr;
    shownButtons_.clear();
}

void UpdateWindowGtk::build() {
    // Its role said from the start: with GTK 4.8, focusing the default button before the window
    // is shown publishes the window to screen readers before it has taken its role, and they
    // would never announce it as a window ("filler").
    window_ = GObjectRef<GtkWindow>::retain(
        GTK_WINDOW(g_object_new(GTK_TYPE_WINDOW, "accessible-role", GTK_ACCESSIBLE_ROLE_WINDOW, nullptr)));
    gtk_window_set_title(window_.get(), kTitle);
    gtk_window_set_default_size(window_.get(), kWidth, -1);
    gtk_window_set_application(window_.get(), application_);
    closeRequest_ = SignalConnection(window_.get(), "close-request", G_CALLBACK(closeRequested), this);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_top(box, 18);
    gtk_widget_set_margin_bottom(box, 18);
    gtk_widget_set_margin_start(box, 18);
    gtk_widget_set_margin_end(box, 18);

    heading_ = wrappingLabel();
    gtk_widget_add_css_class(heading_, "title-2");
    PangoAttrList* bold = pango_attr_list_new();
    pango_attr_list_insert(bold, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    pango_attr_list_insert(bold, pango_attr_scale_new(1.2));
    gtk_label_set_attributes(GTK_LABEL(heading_), bold);
    pango_attr_list_unref(bold);
    gtk_box_append(GTK_BOX(box), heading_);

    detail_ = wrappingLabel();
    gtk_label_set_selectable(GTK_LABEL(detail_), TRUE);
    gtk_box_append(GTK_BOX(box), detail_);

    spinner_ = gtk_spinner_new();
    gtk_widget_set_halign(spinner_, GTK_ALIGN_START);
    gtk_box_append(GTK_BOX(box), spinner_);

    progress_ = gtk_progress_bar_new();
    gtk_accessible_update_property(GTK_ACCESSIBLE(progress_), GTK_ACCESSIBLE_PROPERTY_LABEL, "Download progress", -1);
    gtk_box_append(GTK_BOX(box), progress_);
    sizeLine_ = wrappingLabel();
    gtk_box_append(GTK_BOX(box), sizeLine_);

    // A selectable label rather than a text view: plain text a person can select and copy,
    // read by screen readers as one text.
    notes_ = wrappingLabel();
    gtk_label_set_selectable(GTK_LABEL(notes_), TRUE);
    gtk_widget_set_valign(notes_, GTK_ALIGN_START);
    gtk_widget_set_margin_start(notes_, 6);
    gtk_widget_set_margin_end(notes_, 6);
    notesScroller_ = gtk_scrolled_window_new();
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(notesScroller_), notes_);
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(notesScroller_), 160);
    gtk_scrolled_window_set_has_frame(GTK_SCROLLED_WINDOW(notesScroller_), TRUE);
    gtk_widget_set_vexpand(notesScroller_, TRUE);
    gtk_box_append(GTK_BOX(box), notesScroller_);

    buttons_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_widget_set_halign(buttons_, GTK_ALIGN_END);
    gtk_widget_set_margin_top(buttons_, 6);
    gtk_box_append(GTK_BOX(box), buttons_);

    gtk_window_set_child(window_.get(), box);

    // Escape dismisses the window as a dialog's Escape does: Cancel where the stage has it,
    // otherwise as closing the window.
    GtkEventController* keys = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(
        GTK_SHORTCUT_CONTROLLER(keys),
        gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
                         gtk_callback_action_new(escapePressed, this, nullptr)));
    gtk_widget_add_controller(GTK_WIDGET(window_.get()), keys);
}

gboolean UpdateWindowGtk::escapePressed(GtkWidget*, GVariant*, gpointer data) {
    auto* self = static_cast<UpdateWindowGtk*>(data);
    for (const auto& button : self->shownButtons_) {
        if (button.action == UpdateWindowAction::cancel) {
            self->choose(UpdateWindowAction::cancel);
            return TRUE;
        }
    }
    gtk_window_close(self->window_.get());
    return TRUE;
}

void UpdateWindowGtk::show(const UpdateWindowContent& content) {
    const bool reused = static_cast<bool>(window_);
    if (!window_) build();
    gtk_label_set_text(GTK_LABEL(heading_), content.heading.c_str());
    gtk_label_set_text(GTK_LABEL(detail_), content.detail.c_str());
    gtk_widget_set_visible(detail_, !content.detail.empty());
    gtk_widget_set_visible(spinner_, content.busy);
    gtk_spinner_set_spinning(GTK_SPINNER(spinner_), content.busy);
    gtk_widget_set_visible(progress_, content.progress);
    gtk_widget_set_visible(sizeLine_, content.progress);
    if (content.progress) {
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), 0);
        gtk_label_set_text(GTK_LABEL(sizeLine_), "");
    }
    gtk_widget_set_visible(notesScroller_, content.notes.has_value());
    gtk_label_set_text(GTK_LABEL(notes_), content.notes.value_or("").c_str());

    // The window lets go of its default button before the button goes: it does not hold it, and
    // once the focus has moved on from it, nothing else makes the window let go.
    gtk_window_set_default_widget(window_.get(), nullptr);
    // The old buttons can go at once: a choice shows the next stage from the main loop, once
    // the pressed button's click (or keyboard activation) is over.
    while (GtkWidget* child = gtk_widget_get_first_child(buttons_)) {
        gtk_box_remove(GTK_BOX(buttons_), child);
    }
    shownButtons_ = content.buttons;
    GtkWidget* defaultButton = nullptr;
    for (std::size_t index = 0; index < content.buttons.size(); ++index) {
        GtkWidget* button = gtk_button_new_with_label(content.buttons[index].label.c_str());
        g_object_set_data(G_OBJECT(button), kButtonIndexKey, GSIZE_TO_POINTER(index + 1));
        g_signal_connect(button, "clicked", G_CALLBACK(buttonClicked), this);
        if (content.buttons[index].isDefault) {
            gtk_widget_add_css_class(button, "suggested-action");
            defaultButton = button;
        }
        gtk_box_append(GTK_BOX(buttons_), button);
    }
    // The content is replaced in place; the window becomes the main window's companion when
    // there is one.
    GtkWindow* parent = nullptr;
    for (GList* item = gtk_application_get_windows(application_); item != nullptr; item = item->next) {
        auto* candidate = GTK_WINDOW(item->data);
        if (candidate != window_.get() && gtk_widget_get_visible(GTK_WIDGET(candidate)) &&
            gtk_window_get_transient_for(candidate) == nullptr) {
            parent = candidate;
            break;
        }
    }
    gtk_window_set_transient_for(window_.get(), parent);
    if (reused) {
        // Each stage takes the height its own content needs: without this a window keeps the
        // height of its tallest stage so far (the offer with its notes).
        GtkWidget* widget = GTK_WIDGET(window_.get());
        int minimum = 0;
        int natural = 0;
        gtk_widget_measure(widget, GTK_ORIENTATION_VERTICAL, kWidth, &minimum, &natural, nullptr, nullptr);
        const bool grows = gtk_widget_get_visible(widget) && natural > gtk_widget_get_height(widget);
        gtk_window_set_default_size(window_.get(), kWidth, -1);
        if (grows) {
            // A shown window asked to grow while its last resize is still under way can stay at
            // the old height with the new content cut off (the offer's notes and buttons below
            // the checking stage's 144 pixels); shown again, it is sized afresh.
            gtk_widget_set_visible(widget, FALSE);
        } else {
            gtk_widget_queue_resize(widget);
        }
    }
    if (defaultButton != nullptr) {
        gtk_window_set_default_widget(window_.get(), defaultButton);
        gtk_widget_grab_focus(defaultButton);
    }
    gtk_window_present(window_.get());
}

void UpdateWindowGtk::setProgress(std::optional<double> fraction, const std::string& sizeLine) {
    if (!window_) return;
    if (fraction) {
        gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), *fraction);
    } else {
        gtk_progress_bar_pulse(GTK_PROGRESS_BAR(progress_));
    }
    gtk_label_set_text(GTK_LABEL(sizeLine_), sizeLine.c_str());
}

void UpdateWindowGtk::present() {
    if (window_) gtk_window_present(window_.get());
}

void UpdateWindowGtk::close() { discard(); }

void UpdateWindowGtk::choose(UpdateWindowAction action) {
    // Answered from the main loop, never inside the button's own signal: the answer replaces
    // the buttons (or hides the window) while the toolkit and the accessibility bridge are still
    // delivering the click to that button.
    struct Choice {
        std::weak_ptr<UpdateWindowDelegate> delegate;
        UpdateWindowAction action;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            const auto* choice = static_cast<Choice*>(data);
            if (auto delegate = choice->delegate.lock()) delegate->updateWindowDidChoose(choice->action);
            return G_SOURCE_REMOVE;
        },
        new Choice{delegate_, action}, [](gpointer data) { delete static_cast<Choice*>(data); });
}

void UpdateWindowGtk::buttonClicked(GtkButton* button, gpointer data) {
    auto* self = static_cast<UpdateWindowGtk*>(data);
    const auto index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(button), kButtonIndexKey));
    if (index == 0 || index > self->shownButtons_.size()) return;
    self->choose(self->shownButtons_[index - 1].action);
}

gboolean UpdateWindowGtk::closeRequested(GtkWindow*, gpointer data) {
    // The window goes at once; the session hears that the person closed it.
    auto* self = static_cast<UpdateWindowGtk*>(data);
    self->discard();
    self->choose(UpdateWindowAction::closed);
    return TRUE;
}

}  // namespace tallowmere
