// Inside the framework: the two URI schemes of the web views, the asset
// scheme that serves the page and the command scheme that carries its calls.
#pragma once

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "framework/app.h"

namespace fw {

// What the command scheme asks of the application. Main thread only.
class SchemeHost {
 public:
  virtual ~SchemeHost() = default;
  virtual const Config& config() const = 0;
  virtual const std::string& run_key() const = 0;
  // The label of the open window that shows `view`, or nothing.
  virtual std::optional<std::string> open_window_of(WebKitWebView* view) const = 0;
  // Takes a granted call, the framework's own commands included. False when
  // nobody knows its command: the scheme then rejects it as not found.
  virtual bool dispatch(Call&& call) = 0;
};

// Registers both schemes on the context and marks them secure (the page is a
// secure context) and CORS-enabled (module scripts load and the page may post
// to the command scheme). `host` must outlive the context.
void register_schemes(WebKitWebContext* context, SchemeHost& host);

}  // namespace fw
