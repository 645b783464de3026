/*
 * Gives the save commands their shared checks and wrappers: a failed check yields the German
 * rejection text, a passed one an empty optional, and a thrown exception becomes a rejection too.
 */
#include "save/frame.h"

#include "save/commands.h"

namespace save {

Refusal require_main_window(const std::string& label) {
  if (label == "main") return std::nullopt;
  return kNotMainWindow;
}

KindRequest read_request_kind(const fw::Body& body, bool want_kind) {
  const auto* json = std::get_if<nlohmann::json>(&body);
  if (!json || !json->is_object()) return {kBadRequest, {}};
  if (!want_kind) {
    if (!json->empty()) return {kBadRequest, {}};
    return {};
  }
  // An empty object or a second member ends here, so kKindMissing is left for a lone member that
  // has another name or is no string, as in {"kind":1}.
  if (json->size() != 1) return {kBadRequest, {}};
  auto member = json->find("kind");
  if (member == json->end() || !member->is_string()) return {kKindMissing, {}};
  return {std::nullopt, member->get<std::string>()};
}

fw::Reply run_blocking(const std::function<fw::Reply()>& work) {
  try {
    return work();
  } catch (...) {
    return fw::Reply::reject(kLostText);
  }
}

std::string save_error_text(const platform::IoError& error) { return "Speichern fehlgeschlagen: " + error.text(); }

}  // namespace save
