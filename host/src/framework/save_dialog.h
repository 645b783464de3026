// Inside the framework: the native save dialog over a window of the
// running application.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string_view>

#include "framework/command.h"

namespace fw {

// The open window with this label, or null. Main thread only.
using WindowLookup = std::function<GtkWindow*(std::string_view label)>;

// Where the native save dialog finds the window it is modal over: the
// running application's windows, set on the main thread when it starts and
// emptied (no window) when it has cleaned up.
void find_dialog_parents_in(WindowLookup windows);

// The native save dialog over the window that `parent` names on the main
// thread, asked for from a worker, which waits for the answer while the main
// loop runs the dialog. Throws DialogLost when the dialog goes away without
// an answer: its window hidden or destroyed, or no window (null) to show it
// over, in which case it never shows. NativeSaveDialog::show in terms of a window.
SaveDialogAnswer run_save_dialog(std::function<GtkWindow*()> parent, const SaveDialogRequest& request);

}  // namespace fw
