#include "platform/linux/gui/WidthClampGtk.h"

#include <algorithm>

// A minimal GtkWidget subclass written the GObject way; the type is private to this file.
struct TallowmereWidthClamp {
    GtkWidget parent;
    GtkWidget* child;
    int maximumWidth;
};

struct TallowmereWidthClampClass {
    GtkWidgetClass parentClass;
};

G_DEFINE_TYPE(TallowmereWidthClamp, tallowmere_width_clamp, GTK_TYPE_WIDGET)

namespace {

TallowmereWidthClamp* asClamp(gpointer object) {
    return G_TYPE_CHECK_INSTANCE_CAST(object, tallowmere_width_clamp_get_type(), TallowmereWidthClamp);
}

void clampMeasure(GtkWidget* widget, GtkOrientation orientation, int forSize, int* minimum, int* natural,
                  int* minimumBaseline, int* naturalBaseline) {
    TallowmereWidthClamp* clamp = asClamp(widget);
    *minimum = 0;
    *natural = 0;
    *minimumBaseline = -1;
    *naturalBaseline = -1;
    if (clamp->child == nullptr) return;
    if (orientation == GTK_ORIENTATION_HORIZONTAL) {
        gtk_widget_measure(clamp->child, orientation, forSize, minimum, natural, nullptr, nullptr);
        *natural = std::max(*minimum, std::min(*natural, clamp->maximumWidth));
    } else {
        // The height depends on the width the child will really get, which is clamped too.
        const int width = forSize < 0 ? forSize : std::min(forSize, std::max(clamp->maximumWidth, 0));
        int childMinimumWidth = 0;
        gtk_widget_measure(clamp->child, GTK_ORIENTATION_HORIZONTAL, -1, &childMinimumWidth, nullptr, nullptr, nullptr);
        gtk_widget_measure(clamp->child, orientation, width < 0 ? width : std::max(width, childMinimumWidth), minimum,
                           natural, nullptr, nullptr);
    }
}

void clampAllocate(GtkWidget* widget, int width, int height, int baseline) {
    TallowmereWidthClamp* clamp = asClamp(widget);
    if (clamp->child == nullptr) return;
    int childMinimumWidth = 0;
    gtk_widget_measure(clamp->child, GTK_ORIENTATION_HORIZONTAL, -1, &childMinimumWidth, nullptr, nullptr, nullptr);
    const int childWidth = std::max(childMinimumWidth, std::min(width, clamp->maximumWidth));
    GtkAllocation allocation{(width - childWidth) / 2, 0, childWidth, height};
    gtk_widget_size_allocate(clamp->child, &allocation, baseline);
}

GtkSizeRequestMode clampRequestMode(GtkWidget* widget) {
    TallowmereWidthClamp* clamp = asClamp(widget);
    return clamp->child != nullptr ? gtk_widget_get_request_mode(clamp->child) : GTK_SIZE_REQUEST_CONSTANT_SIZE;
}

void clampDispose(GObject* object) {
    TallowmereWidthClamp* clamp = asClamp(object);
    g_clear_pointer(&clamp->child, gtk_widget_unparent);
    G_OBJECT_CLASS(tallowmere_width_clamp_parent_class)->dispose(object);
}

}  // namespace

static void tallowmere_width_clamp_class_init(TallowmereWidthClampClass* klass) {
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    objectClass->dispose = clampDispose;
    GtkWidgetClass* widgetClass = GTK_WIDGET_CLASS(klass);
    widgetClass->measure = clampMeasure;
    widgetClass->size_allocate = clampAllocate;
    widgetClass->get_request_mode = clampRequestMode;
}

static void tallowmere_width_clamp_init(TallowmereWidthClamp* clamp) {
    clamp->child = nullptr;
    clamp->maximumWidth = -1;
}

namespace tallowmere {

GtkWidget* widthClampNew(GtkWidget* child, int maximumWidth) {
    auto* widget = GTK_WIDGET(g_object_new(tallowmere_width_clamp_get_type(), nullptr));
    TallowmereWidthClamp* clamp = asClamp(widget);
    clamp->maximumWidth = maximumWidth;
    clamp->child = child;
    gtk_widget_set_parent(child, widget);
    return widget;
}

}  // namespace tallowmere
