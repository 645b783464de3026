// Inside the framework: what a window's web view is given beyond the page,
// each in a file of its own. Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <vector>

#include "framework/app.h"

namespace fw {

// Takes drops that hold local files from other programs away from the engine
// and hands their entries to `on_files`; every other drop goes on to the engine.
// False, and nothing changed, when the engine's drop handler is not found.
bool take_file_drops(WebKitWebView* view, std::function<void(std::vector<DroppedItem>)> on_files);

// Answers the page's file inputs with native open dialogs built from
// `dialogs`, which must outlive the view.
void answer_file_choosers(WebKitWebView* view, const std::vector<OpenDialog>* dialogs);

}  // namespace fw
