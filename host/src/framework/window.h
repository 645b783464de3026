// Inside the framework: the top-level window a configuration describes and
// the web view it holds. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "framework/app.h"

namespace fw {

// A new top-level window as `config` says (title, sizes, frame, position,
// focus, state) with the icons that decode; not shown yet.
GtkWindow* new_window(const WindowConfig& config, const std::vector<std::vector<std::uint8_t>>& icons);

// A new web view of `context` that runs `scripts` at the start of each of the
// application's pages, and keeps to the application's pages: it neither
// navigates elsewhere nor opens windows, and its context menu leaves out
// what would leave or reload the page.
WebKitWebView* new_web_view(WebKitWebContext* context, const std::vector<std::string>& scripts, bool devtools);

}  // namespace fw
