// Inside the framework: the running application, as the builder makes it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "framework/app.h"

namespace fw {

// What the builder gathered besides the configuration.
struct Parts {
  std::string run_key;
  bool dialog_script = false;
  std::function<bool(Call&&)> handler;
  Builder::FileDropHandler drop_handler;
};

// The application over a prepared web context (GTK initialised, the
// configuration checked); null with `error` set when the context cannot be made.
std::unique_ptr<Application> start_application(Config&& config, Parts&& parts, std::string& error);

}  // namespace fw
