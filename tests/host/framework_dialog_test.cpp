// The native save dialog on a real display: the worker's wait ends with the
// user's answer, or as soon as the dialog goes away without one.
#include <gtest/gtest.h>

#include <gtk/gtk.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "display_support.h"
#include "framework/save_dialog.h"

namespace {

using namespace std::chrono_literals;

const fw::SaveDialogRequest kRequest{"Prüfung speichern", "Prüfung.pdf", "PDF-Protokoll", "pdf"};

class NativeDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!displaytest::gtk_ready()) GTEST_SKIP() << "no X server (Xvfb) to show the dialog on";
  }

  template <typename F>
  static bool turn_until(F done, std::chrono::seconds limit = 15s) {
    return displaytest::turn_until(done, limit);
  }

  // The dialog's window, once it is on the screen.
  static GtkWindow* dialog() {
    GtkWindow* found = nullptr;
    GList* all = gtk_window_list_toplevels();
    for (GList* it = all; it; it = it->next) {
      GtkWindow* w = GTK_WINDOW(it->data);
      if (gtk_widget_get_mapped(GTK_WIDGET(w)) && g_strcmp0(gtk_window_get_title(w), kRequest.title.c_str()) == 0)
        found = w;
    }
    g_list_free(all);
    return found;
  }

  // The worker's side: "lost", or the answer. Detached, so that a test that
  // fails while the worker still waits does not wait with it.
  static std::shared_future<std::string> ask(GtkWindow* parent) {
    auto answer = std::make_shared<std::promise<std::string>>();
    std::thread([answer, parent] {
      try {
        const fw::SaveDialogAnswer a = fw::run_save_dialog([parent] { return parent; }, kRequest);
        answer->set_value(a.cancelled ? "cancelled" : "chose " + a.path);
      } catch (const fw::DialogLost&) {
        answer->set_value("lost");
      }
    }).detach();
    return answer->get_future().share();
  }
};

// A closing window is hidden first and destroyed later, after the exit
// handling: the dialog must not stay up in between.
TEST_F(NativeDialog, ItsWindowClosedEndsTheWaitWithoutAnAnswer) {
  const std::pair<const char*, void (*)(GtkWidget*)> ends[] = {
      {"destroyed", gtk_widget_destroy},
      {"hidden", gtk_widget_hide},
  };
  for (const auto& [how, end] : ends) {
    SCOPED_TRACE(how);
    GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_widget_show(parent);
    std::shared_future<std::string> answer = ask(GTK_WINDOW(parent));
    ASSERT_TRUE(turn_until([] { return dialog() != nullptr; })) << "the dialog did not show";
    end(parent);
    ASSERT_TRUE(turn_until([&] { return answer.wait_for(0s) == std::future_status::ready; }))
        << "the worker still waits for a dialog that has gone";
    EXPECT_EQ(answer.get(), "lost");
    EXPECT_TRUE(turn_until([] { return dialog() == nullptr; }, 5s)) << "the dialog is hidden with its window";
    if (end == gtk_widget_hide) gtk_widget_destroy(parent);
  }
}

// Asked for when the window has already gone: no dialog over nothing.
TEST_F(NativeDialog, WithoutAWindowNoDialogShows) {
  std::shared_future<std::string> answer = ask(nullptr);
  ASSERT_TRUE(turn_until([&] { return answer.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(answer.get(), "lost");
  EXPECT_EQ(dialog(), nullptr);
}

TEST_F(NativeDialog, ClosedByTheUserItIsCancelled) {
  GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(parent);
  std::shared_future<std::string> answer = ask(GTK_WINDOW(parent));
  ASSERT_TRUE(turn_until([] { return dialog() != nullptr; })) << "the dialog did not show";
  gtk_window_close(dialog());  // what the title bar's close button asks for
  ASSERT_TRUE(turn_until([&] { return answer.wait_for(0s) == std::future_status::ready; }));
  EXPECT_EQ(answer.get(), "cancelled");
  gtk_widget_destroy(parent);
}

}  // namespace
