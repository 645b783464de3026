/*
 * Alternates between draining the default main context and sleeping 25 ms until no child process
 * runs or five seconds have passed.
 */
#include "framework/helper_wait.h"

#include <glib.h>

#include <chrono>

#include "platform/process.h"

namespace fw {

void wait_for_helper_processes() {
  using clock = std::chrono::steady_clock;
  const auto end = clock::now() + std::chrono::seconds(5);
  while (platform::child_process_running() && clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(25 * 1000);
  }
}

}  // namespace fw
