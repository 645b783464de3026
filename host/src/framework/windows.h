// Inside the framework: the open windows by label, for the save dialog's
// parent. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <string_view>

namespace fw {

// The window with this label, or null when none is open.
GtkWindow* window_for_label(std::string_view label);

}  // namespace fw
