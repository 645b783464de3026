// A worker never runs the function itself: g_main_context_invoke would run it
// on the calling thread whenever that thread can acquire the default context
// (the loop between two turns, or not running), and GTK or WebKit code would
// then run on a worker.
#include "framework/main_thread.h"

#include <unistd.h>

namespace fw {

namespace {

using Job = std::function<void()>;

gboolean run_job(gpointer data) {
  (*static_cast<Job*>(data))();
  return G_SOURCE_REMOVE;
}

void drop_job(gpointer data) { delete static_cast<Job*>(data); }

}  // namespace

// Linux gives the main thread the process's id as its thread id.
bool on_main_thread() { return gettid() == getpid(); }

void on_main(std::function<void()> fn) {
  if (on_main_thread()) fn();
  else later_on_main(std::move(fn));
}

void later_on_main(std::function<void()> fn, int priority) {
  g_autoptr(GSource) source = g_idle_source_new();
  g_source_set_priority(source, priority);
  g_source_set_callback(source, run_job, new Job(std::move(fn)), drop_job);
  g_source_attach(source, g_main_context_default());
}

}  // namespace fw
