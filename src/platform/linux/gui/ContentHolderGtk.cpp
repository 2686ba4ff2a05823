#include "platform/linux/gui/ContentHolderGtk.h"

#include <algorithm>
#include <vector>

// A minimal GtkWidget subclass written the GObject way; the type is private to this file.
struct TallowmereContentHolder {
    GtkWidget parent;
};

struct TallowmereContentHolderClass {
    GtkWidgetClass parentClass;
};

G_DEFINE_TYPE(TallowmereContentHolder, tallowmere_content_holder, GTK_TYPE_WIDGET)

namespace {

std::vector<GtkWidget*> children(GtkWidget* holder) {
    std::vector<GtkWidget*> found;
    for (GtkWidget* child = gtk_widget_get_first_child(holder); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        found.push_back(child);
    }
    return found;
}

void holderMeasure(GtkWidget* widget, GtkOrientation orientation, int forSize, int* minimum, int* natural,
                   int* minimumBaseline, int* naturalBaseline) {
    *minimum = 0;
    *natural = 0;
    *minimumBaseline = -1;
    *naturalBaseline = -1;
    for (GtkWidget* child : children(widget)) {
        int childMinimum = 0;
        int childNatural = 0;
        gtk_widget_measure(child, orientation, forSize, &childMinimum, &childNatural, nullptr, nullptr);
        *minimum = std::max(*minimum, childMinimum);
        *natural = std::max(*natural, childNatural);
    }
}

void holderAllocate(GtkWidget* widget, int width, int height, int baseline) {
    // The hidden one too: what it lays out is what it will show.
    for (GtkWidget* child : children(widget)) gtk_widget_allocate(child, width, height, baseline, nullptr);
}

void holderDispose(GObject* object) {
    for (GtkWidget* child : children(GTK_WIDGET(object))) gtk_widget_unparent(child);
    G_OBJECT_CLASS(tallowmere_content_holder_parent_class)->dispose(object);
}

void setShown(GtkWidget* view, bool shown) {
    gtk_widget_set_child_visible(view, shown ? TRUE : FALSE);
    gtk_accessible_update_state(GTK_ACCESSIBLE(view), GTK_ACCESSIBLE_STATE_HIDDEN, shown ? FALSE : TRUE, -1);
}

}  // namespace

static void tallowmere_content_holder_class_init(TallowmereContentHolderClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = holderDispose;
    GtkWidgetClass* widgetClass = GTK_WIDGET_CLASS(klass);
    widgetClass->measure = holderMeasure;
    widgetClass->size_allocate = holderAllocate;
}

static void tallowmere_content_holder_init(TallowmereContentHolder*) {}

namespace tallowmere {

GtkWidget* contentHolderNew() {
    return GTK_WIDGET(g_object_new(tallowmere_content_holder_get_type(), nullptr));
}

void contentHolderShow(GtkWidget* holder, GtkWidget* view) {
    for (GtkWidget* child : children(holder)) {
        if (child != view) gtk_widget_unparent(child);
    }
    if (view == nullptr) return;
    if (gtk_widget_get_parent(view) != holder) gtk_widget_set_parent(view, holder);
    setShown(view, true);
}

void contentHolderWait(GtkWidget* holder, GtkWidget* view) {
    if (gtk_widget_get_parent(view) == holder) return;
    // The shown one is the one mapped; any other is an earlier waiting view, given up.
    for (GtkWidget* child : children(holder)) {
        if (!gtk_widget_get_child_visible(child)) gtk_widget_unparent(child);
    }
    setShown(view, false);
    gtk_widget_set_parent(view, holder);
}

}  // namespace tallowmere
