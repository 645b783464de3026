// The native save dialog on a real display: the worker's wait ends with the
// user's answer, or as soon as the dialog goes away without one.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>

#include "framework/windows.h"

namespace {

using namespace std::chrono_literals;

const fw::SaveDialogRequest kRequest{"Prüfung speichern", "Prüfung.pdf", "PDF-Protokoll", "pdf"};

// One X server for the whole test process, ended with it: GTK keeps its
// display open until the process ends.
std::string start_display() {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid < 0) return {};
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr);
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string display;
  pollfd p{fds[0], POLLIN, 0};
  char c;
  while (::poll(&p, 1, 10000) == 1 && ::read(fds[0], &c, 1) == 1 && c != '\n') display += c;
  ::close(fds[0]);
  return display.empty() ? std::string() : ":" + display;
}

class NativeDialog : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string display = start_display();
    if (display.empty()) return;
    setenv("DISPLAY", display.c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("GDK_BACKEND", "x11", 1);
    setenv("NO_AT_BRIDGE", "1", 1);
    // No session bus, and none started for the display: that one would end
    // this process when the display goes.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus", 1);
    setenv("GIO_USE_VFS", "local", 1);
    setenv("GSETTINGS_BACKEND", "memory", 1);
    ready_ = gtk_init_check(nullptr, nullptr);
  }
  void SetUp() override {
    if (!ready_) GTEST_SKIP() << "no X server (Xvfb) to show the dialog on";
  }

  // Turns the main loop until `done` holds; false when it did not in time.
  template <typename F>
  static bool turn_until(F done, std::chrono::seconds limit = 15s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      g_main_context_iteration(nullptr, FALSE);
      g_usleep(2000);
    }
    return true;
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

  static inline bool ready_ = false;
};

TEST_F(NativeDialog, ItsWindowDestroyedEndsTheWaitWithoutAnAnswer) {
  GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(parent);
  std::shared_future<std::string> answer = ask(GTK_WINDOW(parent));
  ASSERT_TRUE(turn_until([] { return dialog() != nullptr; })) << "the dialog did not show";
  gtk_widget_destroy(parent);
  ASSERT_TRUE(turn_until([&] { return answer.wait_for(0s) == std::future_status::ready; }))
      << "the worker still waits for a dialog that has gone";
  EXPECT_EQ(answer.get(), "lost");
  EXPECT_TRUE(turn_until([] { return dialog() == nullptr; }, 5s)) << "the dialog is hidden with its window";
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
