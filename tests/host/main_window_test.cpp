// The window the framework makes from the program's configuration, on a
// real (virtual) display: titled, sized and framed as configured, centred,
// resizable but never below its minimum size, with its six icons.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include "display_support.h"
#include "framework/window.h"
#include "main/config.h"

namespace {

TEST(MainWindow, IsMadeAsConfigured) {
  if (!displaytest::gtk_ready()) GTEST_SKIP() << "no X server (Xvfb) to show the window on";
  const fw::Config config = host::build_app_context(assets::embedded_assets());
  GtkWindow* win = fw::new_window(config.window, config.icons);
  ASSERT_NE(win, nullptr);

  EXPECT_STREQ(gtk_window_get_title(win), "BildKartothek");
  int width = 0, height = 0;
  gtk_window_get_default_size(win, &width, &height);
  EXPECT_EQ(width, 1180);
  EXPECT_EQ(height, 780);
  GtkWindowPosition position = GTK_WIN_POS_NONE;
  g_object_get(win, "window-position", &position, nullptr);
  EXPECT_EQ(position, GTK_WIN_POS_CENTER);
  EXPECT_TRUE(gtk_window_get_resizable(win));
  EXPECT_TRUE(gtk_window_get_decorated(win));
  EXPECT_TRUE(gtk_window_get_deletable(win));
  EXPECT_TRUE(gtk_window_get_accept_focus(win));
  EXPECT_TRUE(gtk_window_get_focus_on_map(win));
  GList* icons = gtk_window_get_icon_list(win);
  EXPECT_EQ(g_list_length(icons), 6u);
  g_list_free(icons);

  gtk_widget_show(GTK_WIDGET(win));
  ASSERT_TRUE(displaytest::turn_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(win)); }));
  EXPECT_FALSE(gtk_window_is_maximized(win));
  // Asked to shrink below the minimum, it stops at the minimum.
  gtk_window_resize(win, 500, 400);
  displaytest::turn_until([&] {
    gtk_window_get_size(win, &width, &height);
    return width < 1180;
  }, std::chrono::seconds(3));
  gtk_window_get_size(win, &width, &height);
  EXPECT_EQ(width, 900);
  EXPECT_EQ(height, 600);
  gtk_widget_destroy(GTK_WIDGET(win));
}

}  // namespace
