// drop_read: checks its arguments and the window, then always refuses; this
// host never announces a native drop.
#include <cstdint>
#include <limits>
#include <optional>

#include "save/commands.h"
#include "save/frame.h"

namespace save {
namespace {

// A typed reader in the manner of the framework: the member must be a JSON
// integer in [0, max]. Fractions, negatives and strings are refused.
Refusal read_unsigned(const fw::Body& body, const char* name, std::uint64_t max) {
  const auto* json = std::get_if<nlohmann::json>(&body);
  const nlohmann::json* value = nullptr;
  if (json && json->is_object())
    if (auto it = json->find(name); it != json->end()) value = &*it;
  if (!value) return std::string("Befehl drop_read: Argument ") + name + " fehlt.";
  bool in_range = value->is_number_unsigned() ? value->get<std::uint64_t>() <= max
                  : value->is_number_integer() ? value->get<std::int64_t>() >= 0 &&
                                                     static_cast<std::uint64_t>(value->get<std::int64_t>()) <= max
                                               : false;
  if (!in_range)
    return std::string("Befehl drop_read: Argument ") + name + " ist keine ganze Zahl von 0 bis " +
           std::to_string(max) + ".";
  return std::nullopt;
}

}  // namespace

fw::Reply drop_read(const std::string& window_label, const fw::Body& body) {
  if (auto refusal = read_unsigned(body, "batch", std::numeric_limits<std::uint32_t>::max()))
    return fw::Reply::reject(*refusal);
  if (auto refusal = read_unsigned(body, "index", std::numeric_limits<std::uint64_t>::max()))
    return fw::Reply::reject(*refusal);
  if (auto refusal = require_main_window(window_label)) return fw::Reply::reject(*refusal);
  return fw::Reply::reject("Nicht verfügbar.");
}

}  // namespace save
