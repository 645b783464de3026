// Commands run on GIO's task thread pool, never on the main thread.
#include <gio/gio.h>

#include "framework/command.h"

namespace fw {

namespace {

struct Job {
  Call call;
  Handler handler;
  std::string lost_text;
};

void work(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto* job = static_cast<Job*>(data);
  Reply reply;
  try {
    reply = job->handler(job->call.window_label, job->call.body);
  } catch (...) {
    reply = Reply::reject(job->lost_text);
  }
  // respond marshals the answer to the main thread itself.
  if (job->call.respond) job->call.respond(std::move(reply));
  // A block's memory goes back here, not on the main thread with the task.
  job->call.body = Body{};
  g_task_return_boolean(task, TRUE);
}

}  // namespace

void run_task(Call call, Handler handler, std::string lost_text) {
  auto* job = new Job{std::move(call), std::move(handler), std::move(lost_text)};
  g_autoptr(GTask) task = g_task_new(nullptr, nullptr, nullptr, nullptr);
  g_task_set_task_data(task, job, [](gpointer data) { delete static_cast<Job*>(data); });
  g_task_run_in_thread(task, work);
}

}  // namespace fw
