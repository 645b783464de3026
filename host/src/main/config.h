// The compiled configuration: package, the one window, the page's security
// policy, the window icons, the permissions and grants, and the assets.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "assets/assets.h"
#include "framework/app.h"

namespace host {

inline constexpr std::string_view kWindowLabel = "main";

// Built once, on the start-up thread; takes the asset record and keeps it as
// the configuration's asset provider. Cannot fail: an icon that is missing
// only leaves the window without it.
fw::Config build_app_context(assets::EmbeddedAssets record);

// The native open dialogs behind the page's file inputs.
std::vector<fw::OpenDialog> open_dialogs();

// The content-security policy's directives, in the order they are sent.
std::vector<std::string> csp_directives();

// One permission of the program's own manifest.
struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

// The program's manifest: "allow-" and "deny-" for each of its commands.
std::vector<Permission> app_permissions();

// The grants in force for window "main": what the allowing permissions and
// the framework's event-listen and window-destroy permissions resolve to,
// ordered by command name.
std::vector<fw::Grant> grants_in_force();

// The window icons compiled into the program (generated from src/icon.svg).
struct IconImage {
  int size;               // width and height in pixels
  std::string_view png;   // the PNG file
};
std::vector<IconImage> window_icons();

}  // namespace host
