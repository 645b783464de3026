// The host's entry and its run callback.
#pragma once

#include <cstddef>

#include "framework/app.h"

namespace host {

// Stack of the thread that builds the configuration; the generated
// configuration is large, and the main thread's stack is not ours to size.
inline constexpr std::size_t CONTEXT_THREAD_STACK = 8'388'608;

// Builds the application and hands the main thread to the event loop.
// Every start-up failure ends the process with exit status 101 and its text
// on standard error; no window is shown.
[[noreturn]] void host_main();

// Acts on the exit event only: discards a save that is still open.
void on_run_event(fw::Application& app, fw::RunEvent event);

}  // namespace host
