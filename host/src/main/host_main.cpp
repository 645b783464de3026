/*
 * Starts the program and ends it with a message and a fixed exit status when starting fails. The
 * handlers are set on the builder first, then the configuration is built on a thread of its own
 * and handed over, and the application's loop takes control for good. From then on command calls
 * go to route_command, dropped files are announced to the page, and the exit event closes the save
 * channel.
 */
#include "main/host_main.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assets/assets.h"
#include "main/config.h"
#include "main/router.h"
#include "platform/error.h"
#include "save/commands.h"

namespace host {
namespace {

constexpr int kStartFailure = 101;

// Leaves through exit, so the destructors of the callers' local objects do not run.
[[noreturn]] void fail(const std::string& text) {
  std::fputs((text + "\n").c_str(), stderr);
  std::fflush(stderr);
  std::exit(kStartFailure);
}

// Shared by two threads without a lock: configure leaves it alone between creating the thread and
// joining it. After the join, an empty config means failure.
struct StartUp {
  assets::EmbeddedAssets record;
  std::optional<fw::Config> config;
  std::string failure;
};

void* build_on_thread(void* arg) {
  auto* job = static_cast<StartUp*>(arg);
  // An exception that left a thread's start function would terminate the program, so its text is
  // carried back instead.
  try {
    job->config = build_app_context(std::move(job->record));
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "unknown error";
  }
  return nullptr;
}

// Runs build_app_context on a thread of its own with an 8 MiB stack and
// waits for it.
fw::Config configure(assets::EmbeddedAssets record) {
  StartUp job{std::move(record), std::nullopt, {}};
  pthread_attr_t attr;
  // The pthread functions return their error code and do not set errno. The first failure stays in
  // rc and skips the later steps, and attr is destroyed only if it was initialised.
  int rc = pthread_attr_init(&attr);
  pthread_t thread{};
  if (rc == 0) {
    rc = pthread_attr_setstacksize(&attr, CONTEXT_THREAD_STACK);
    if (rc == 0) rc = pthread_create(&thread, &attr, &build_on_thread, &job);
    pthread_attr_destroy(&attr);
  }
  if (rc != 0) fail("unable to create thread with 8MiB stack: " + platform::system_message(rc));
  // job lives on this stack, so the thread must have ended before it is read or goes out of scope.
  pthread_join(thread, nullptr);
  if (!job.config) {
    std::fputs(("start-up thread failed: " + job.failure + "\n").c_str(), stderr);
    fail("failed to create the generated configuration");
  }
  return std::move(*job.config);
}

}  // namespace

void host_main() {
  try {
    fw::Builder builder;
    std::shared_ptr<fw::SaveDialog> dialog = builder.register_save_dialog();
    builder.set_command_handler(
        [dialog](fw::Call&& call) { return route_command(std::move(call), dialog); });
    builder.set_file_drop_handler([](fw::Application& app, const std::string& label, std::vector<fw::DroppedItem> items) {
      // The page is told the batch and the names only. When take_drop returns nothing, no event is
      // sent.
      if (std::optional<save::DropAnnouncement> drop = save::take_drop(label, std::move(items)))
        app.emit(label, save::kDropEvent, nlohmann::json::array({drop->batch, drop->names}));
    });
    fw::Config config = configure(assets::embedded_assets());
    fw::BuildResult built = builder.build(std::move(config));
    if (!built.app) fail("BildKartothek konnte nicht gestartet werden: " + built.error);
    built.app->run(&on_run_event);
  } catch (const std::exception& e) {
    fail(std::string("BildKartothek konnte nicht gestartet werden: ") + e.what());
  } catch (...) {
    fail("BildKartothek konnte nicht gestartet werden: unbekannter Fehler");
  }
  std::abort();  // run() does not return
}

void on_run_event(fw::Application&, fw::RunEvent event) {
  if (event == fw::RunEvent::Exit) save::close_save_channel();
}

}  // namespace host
