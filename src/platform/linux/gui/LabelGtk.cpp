#include "platform/linux/gui/LabelGtk.h"

namespace tallowmere {

namespace {
constexpr int kPointSize = 18;
}

LabelGtk::LabelGtk(const std::string& text)
    : label_(GObjectRef<GtkLabel>::adopt(GTK_LABEL(gtk_label_new(text.c_str())))) {
    GtkLabel* label = label_.get();
    gtk_label_set_wrap(label, TRUE);
    gtk_label_set_wrap_mode(label, PANGO_WRAP_WORD_CHAR);
    gtk_label_set_justify(label, GTK_JUSTIFY_CENTER);
    gtk_label_set_xalign(label, 0.5F);

    PangoAttrList* attributes = pango_attr_list_new();
    pango_attr_list_insert(attributes, pango_attr_size_new(kPointSize * PANGO_SCALE));
    pango_attr_list_insert(attributes, pango_attr_weight_new(PANGO_WEIGHT_MEDIUM));
    gtk_label_set_attributes(label, attributes);
    pango_attr_list_unref(attributes);
}

void LabelGtk::setText(const std::string& text) {
    // Plain text: the message is never read as markup.
    gtk_label_set_text(label_.get(), text.c_str());
}

std::string LabelGtk::text() const {
    const char* text = gtk_label_get_text(label_.get());
    return text != nullptr ? text : "";
}

}  // namespace tallowmere
