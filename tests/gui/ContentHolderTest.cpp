#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "GtkTestSupport.h"
#include "platform/linux/gui/ContentHolderGtk.h"

namespace tallowmere {
namespace {

using guitest::turnUntil;

// The window's content on the real toolkit: a view waiting to be shown is laid out at the
// whole content's size while it stays unmapped and undrawn (a web page waiting there sees the
// size it will be shown at), and showing it takes every other view out.
class ContentHolder : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check()) << "no display to open"; }
    void SetUp() override {
        window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(window, 640, 480);
        holder = contentHolderNew();
        gtk_window_set_child(window, holder);
        shown = g_object_ref_sink(gtk_label_new("shown"));
        waiting = g_object_ref_sink(gtk_label_new("waiting"));
        later = g_object_ref_sink(gtk_label_new("later"));
        gtk_window_present(window);
    }
    void TearDown() override {
        gtk_window_destroy(window);
        for (GtkWidget* view : {shown, waiting, later}) g_object_unref(view);
    }
    // Lets the toolkit lay out and draw what changed.
    void settle() {
        bool drawn = false;
        GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window));
        const gulong handler = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](bool* done) { *done = true; }), &drawn);
        gtk_widget_queue_draw(GTK_WIDGET(window));
        turnUntil([&] { return drawn; });
        g_signal_handler_disconnect(clock, handler);
    }

    GtkWindow* window = nullptr;
    GtkWidget* holder = nullptr;
    GtkWidget* shown = nullptr;
    GtkWidget* waiting = nullptr;
    GtkWidget* later = nullptr;
};

TEST_F(ContentHolder, AWaitingViewIsLaidOutAtTheWholeSizeWithoutBeingShown) {
    contentHolderShow(holder, shown);
    contentHolderWait(holder, waiting);
    settle();
    EXPECT_TRUE(gtk_widget_get_mapped(shown));
    EXPECT_FALSE(gtk_widget_get_mapped(waiting)) << "a waiting view must not be drawn";
    EXPECT_GT(gtk_widget_get_width(holder), 0);
    EXPECT_EQ(gtk_widget_get_width(waiting), gtk_widget_get_width(holder));
    EXPECT_EQ(gtk_widget_get_height(waiting), gtk_widget_get_height(holder));
    const int width = gtk_widget_get_width(waiting);
    const int height = gtk_widget_get_height(waiting);

    contentHolderShow(holder, waiting);
    settle();
    EXPECT_EQ(gtk_widget_get_parent(shown), nullptr) << "the view shown before should leave the window";
    EXPECT_EQ(gtk_widget_get_parent(waiting), holder);
    EXPECT_TRUE(gtk_widget_get_mapped(waiting));
    EXPECT_EQ(gtk_widget_get_width(waiting), width) << "shown, the view should keep the size it waited at";
    EXPECT_EQ(gtk_widget_get_height(waiting), height);
}

TEST_F(ContentHolder, ALaterWaitingViewOrAViewShownInsteadReplacesTheWaitingOne) {
    struct Case {
        const char* name;
        bool showInstead;  // `later` shown at once rather than waiting too
    };
    for (const Case& c : {Case{"another view waits", false}, Case{"another view is shown", true}}) {
        SCOPED_TRACE(c.name);
        contentHolderShow(holder, shown);
        contentHolderWait(holder, waiting);
        if (c.showInstead) {
            contentHolderShow(holder, later);
        } else {
            contentHolderWait(holder, later);
        }
        settle();
        EXPECT_EQ(gtk_widget_get_parent(waiting), nullptr) << "the earlier waiting view should be given up";
        EXPECT_EQ(gtk_widget_get_parent(later), holder);
        EXPECT_EQ(gtk_widget_get_mapped(later), c.showInstead);
        EXPECT_EQ(gtk_widget_get_parent(shown) == holder, !c.showInstead);
        EXPECT_EQ(gtk_widget_get_mapped(shown), !c.showInstead);
        contentHolderShow(holder, nullptr);
        EXPECT_EQ(gtk_widget_get_first_child(holder), nullptr) << "showing nothing should empty the window";
    }
}

}  // namespace
}  // namespace tallowmere
