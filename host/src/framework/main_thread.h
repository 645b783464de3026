// Inside the framework: the one way to run code on the main thread, where
// GTK and WebKit live. Callable from any thread.
#pragma once

#include <glib.h>

#include <functional>

namespace fw {

// Whether the calling thread is the process's main thread, the one that
// initialises GTK and turns its loop.
bool on_main_thread();

// Runs `fn` on the main thread: at once when called there, else queued on
// the default main context for its next turn.
void on_main(std::function<void()> fn);

// Queues `fn` on the default main context, even when called on the main
// thread: it runs at a later turn of the loop, by `priority`.
void later_on_main(std::function<void()> fn, int priority = G_PRIORITY_DEFAULT);

}  // namespace fw
