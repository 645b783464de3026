// Inside the framework: the running application, as the builder makes it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "framework/app.h"

namespace fw {

// The page's channel to the host, as the builder gathered it: the run key
// that the page's calls carry, whether the save dialog's page script is
// injected, and the handlers of the page's calls and of files dropped on a
// window.
struct PageChannel {
  std::string run_key;
  bool dialog_script = false;
  std::function<bool(Call&&)> handler;
  Builder::FileDropHandler drop_handler;
};

// The application over a prepared web context (GTK initialised, the
// configuration checked); null with `error` set when the context cannot be made.
std::unique_ptr<Application> start_application(Config&& config, PageChannel&& channel, std::string& error);

}  // namespace fw
