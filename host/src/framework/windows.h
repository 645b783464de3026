// Inside the framework: the open windows by label, for the save dialog's
// parent (main thread only), and the dialog over a window.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

#include "framework/command.h"

namespace fw {

// The window with this label, or null when none is open.
GtkWindow* window_for_label(std::string_view label);

// The native save dialog over the window that `parent` names on the main
// thread (null: none), asked for from a worker, which waits for the answer
// while the main loop runs the dialog. Throws DialogLost when the dialog goes
// away without an answer. NativeSaveDialog::show in terms of a window.
SaveDialogAnswer run_save_dialog(std::function<GtkWindow*()> parent, const SaveDialogRequest& request);

}  // namespace fw
