#include <gtest/gtest.h>
#include <adwaita.h>
#include <gtk/gtk.h>

#include <cmath>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "GtkTestSupport.h"
#include "platform/linux/gui/RecoveryViewGtk.h"

namespace tallowmere {
namespace {

using guitest::turnUntil;

// What the toolkit draws for the status view's Retry button, read from its render nodes: the
// parts that make a software renderer compile shaders before the first frame (gradients, shadows,
// borders, rounded corners) stay out of it in every state and in light and dark styles, while a
// fill and the title keep it a button.
class RetryButtonLook : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(gtk_init_check()) << "no display to open";
        // No transitions: each state is drawn as it ends, not on its way there.
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    }
    void TearDown() override { g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Default", nullptr); }
};

GtkWidget* findButton(GtkWidget* widget) {
    if (GTK_IS_BUTTON(widget)) return widget;
    for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
         child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget* found = findButton(child)) return found;
    }
    return nullptr;
}

struct Drawn {
    std::set<GskRenderNodeType> types;
    std::vector<GdkRGBA> fills;
};

void collect(GskRenderNode* node, Drawn& drawn) {
    if (node == nullptr) return;
    const GskRenderNodeType type = gsk_render_node_get_node_type(node);
    drawn.types.insert(type);
    switch (type) {
        case GSK_COLOR_NODE: drawn.fills.push_back(*gsk_color_node_get_color(node)); break;
        case GSK_CONTAINER_NODE:
            for (guint index = 0; index < gsk_container_node_get_n_children(node); ++index) {
                collect(gsk_container_node_get_child(node, index), drawn);
            }
            break;
        case GSK_TRANSFORM_NODE: collect(gsk_transform_node_get_child(node), drawn); break;
        case GSK_OPACITY_NODE: collect(gsk_opacity_node_get_child(node), drawn); break;
        case GSK_CLIP_NODE: collect(gsk_clip_node_get_child(node), drawn); break;
        case GSK_ROUNDED_CLIP_NODE: collect(gsk_rounded_clip_node_get_child(node), drawn); break;
        case GSK_SHADOW_NODE: collect(gsk_shadow_node_get_child(node), drawn); break;
        case GSK_DEBUG_NODE: collect(gsk_debug_node_get_child(node), drawn); break;
        case GSK_COLOR_MATRIX_NODE: collect(gsk_color_matrix_node_get_child(node), drawn); break;
        default: break;
    }
}

// Turns the main loop until the window has drawn another frame, so that style changes apply.
void waitForFrame(GtkWidget* widget) {
    int frames = 0;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(widget);
    const gulong handler = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](int* count) { ++*count; }),
                                                    &frames);
    gtk_widget_queue_draw(widget);
    turnUntil([&] { return frames >= 2; });
    g_signal_handler_disconnect(clock, handler);
}

// The button as the window draws it, in `flags`.
Drawn drawButton(GtkWidget* button, GtkStateFlags flags) {
    gtk_widget_unset_state_flags(button, static_cast<GtkStateFlags>(GTK_STATE_FLAG_PRELIGHT | GTK_STATE_FLAG_ACTIVE |
                                                                    GTK_STATE_FLAG_BACKDROP));
    gtk_widget_set_state_flags(button, flags, FALSE);
    waitForFrame(button);
    GdkPaintable* paintable = gtk_widget_paintable_new(button);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, gtk_widget_get_width(button), gtk_widget_get_height(button));
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    Drawn drawn;
    collect(node, drawn);
    if (node != nullptr) gsk_render_node_unref(node);
    g_object_unref(paintable);
    return drawn;
}

// The render node types a software renderer must compile shaders for (a rounded clip: the fill's
// rounded corners).
const std::set<GskRenderNodeType> kCostly{
    GSK_BORDER_NODE,          GSK_INSET_SHADOW_NODE,              GSK_OUTSET_SHADOW_NODE,   GSK_ROUNDED_CLIP_NODE,
    GSK_SHADOW_NODE,          GSK_LINEAR_GRADIENT_NODE,           GSK_REPEATING_LINEAR_GRADIENT_NODE,
    GSK_RADIAL_GRADIENT_NODE, GSK_REPEATING_RADIAL_GRADIENT_NODE, GSK_CONIC_GRADIENT_NODE};

// Draws the button in `flags` and checks its look: the title, a faint fill of the title's own
// colour (so it suits whatever the style's colours are), nothing costly. Answers the title's red.
float expectFlatButton(GtkWidget* button, GtkStateFlags flags) {
    const Drawn drawn = drawButton(button, flags);
    EXPECT_TRUE(drawn.types.count(GSK_TEXT_NODE)) << "the title should be drawn";
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GdkRGBA title{};
    gtk_style_context_get_color(gtk_widget_get_style_context(button), &title);
    G_GNUC_END_IGNORE_DEPRECATIONS
    bool filled = false;
    for (const auto& fill : drawn.fills) {
        filled = filled || (fill.alpha > 0.02F && fill.alpha < 0.5F && std::abs(fill.red - title.red) < 0.01F &&
                            std::abs(fill.green - title.green) < 0.01F && std::abs(fill.blue - title.blue) < 0.01F);
    }
    EXPECT_TRUE(filled) << "a faint fill of the title's colour should mark the button as one";
    for (const auto type : kCostly) EXPECT_FALSE(drawn.types.count(type)) << "render node type " << type;
    return title.red;
}

// The status view in a shown window; answers its Retry button once it is drawn.
GtkWidget* showStatusView(RecoveryViewGtk& view, GtkWidget* window) {
    gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
    gtk_window_set_child(GTK_WINDOW(window), view.widget());
    gtk_window_present(GTK_WINDOW(window));
    GtkWidget* button = findButton(view.widget());
    if (button != nullptr) turnUntil([&] { return gtk_widget_get_mapped(button) && gtk_widget_get_width(button) > 0; });
    return button;
}

const std::vector<std::pair<const char*, GtkStateFlags>> kStates{
    {"normal", GTK_STATE_FLAG_NORMAL},
    {"hover", GTK_STATE_FLAG_PRELIGHT},
    {"pressed", static_cast<GtkStateFlags>(GTK_STATE_FLAG_PRELIGHT | GTK_STATE_FLAG_ACTIVE)},
    {"inactive window", GTK_STATE_FLAG_BACKDROP}};

TEST_F(RetryButtonLook, FlatInEveryStateInLightAndDarkStyles) {
    RecoveryViewGtk view("Opening Tallowmere\u2026", [] {});
    GtkWidget* window = gtk_window_new();
    GtkWidget* button = showStatusView(view, window);
    ASSERT_NE(button, nullptr);

    std::vector<float> titles;  // in the normal state, per style
    for (const char* theme : {"Default", "Default-dark"}) {
        g_object_set(gtk_settings_get_default(), "gtk-theme-name", theme, nullptr);
        for (const auto& [name, flags] : kStates) {
            SCOPED_TRACE(std::string(theme) + ", " + name);
            const float title = expectFlatButton(button, flags);
            if (flags == GTK_STATE_FLAG_NORMAL) titles.push_back(title);
        }
    }

    ASSERT_EQ(titles.size(), 2u);
    EXPECT_LT(titles[0], 0.5F) << "a dark title on the light style";
    EXPECT_GT(titles[1], 0.5F) << "a light title on the dark style";

    // A theme's own "flat" buttons keep their look: no fill until hovered.
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Default", nullptr);
    gtk_widget_add_css_class(button, "flat");
    const Drawn flat = drawButton(button, GTK_STATE_FLAG_NORMAL);
    for (const auto& fill : flat.fills) EXPECT_LE(fill.alpha, 0.02F) << "a flat button has no fill of its own";
    gtk_window_destroy(GTK_WINDOW(window));
}

// The same button under libadwaita's style manager, as the application draws it (its own
// stylesheet, light or dark as the desktop asks): still flat, still a faint fill of its title's
// colour, the title dark on light and light on dark. Its own suite, as libadwaita stays in
// charge of the styles for the rest of the process.
class AdwaitaRetryButton : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The styles are forced here: the machine's own desktop setting stays out of it.
        g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
        ASSERT_TRUE(gtk_init_check()) << "no display to open";
        g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
        adw_init();
    }
};

TEST_F(AdwaitaRetryButton, FlatInLightAndDarkStyles) {
    AdwStyleManager* styles = adw_style_manager_get_default();
    RecoveryViewGtk view("Opening Tallowmere\u2026", [] {});
    GtkWidget* window = gtk_window_new();
    GtkWidget* button = showStatusView(view, window);
    ASSERT_NE(button, nullptr);

    std::vector<float> titles;
    for (const AdwColorScheme scheme : {ADW_COLOR_SCHEME_FORCE_LIGHT, ADW_COLOR_SCHEME_FORCE_DARK}) {
        adw_style_manager_set_color_scheme(styles, scheme);
        const bool dark = scheme == ADW_COLOR_SCHEME_FORCE_DARK;
        ASSERT_EQ(adw_style_manager_get_dark(styles) != FALSE, dark);
        for (const auto& [name, flags] : kStates) {
            SCOPED_TRACE(std::string(dark ? "dark, " : "light, ") + name);
            const float title = expectFlatButton(button, flags);
            if (flags == GTK_STATE_FLAG_NORMAL) titles.push_back(title);
        }
    }
    ASSERT_EQ(titles.size(), 2u);
    EXPECT_LT(titles[0], 0.5F) << "a dark title on the light style";
    EXPECT_GT(titles[1], 0.5F) << "a light title on the dark style";
    adw_style_manager_set_color_scheme(styles, ADW_COLOR_SCHEME_DEFAULT);
    gtk_window_destroy(GTK_WINDOW(window));
}

}  // namespace
}  // namespace tallowmere
