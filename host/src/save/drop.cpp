// The host's file drop: the latest batch of local files dropped on the main
// window, announced to the page by number and names, and drop_read, which
// hands out one of its files by batch and index. The page never sees a path.
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/path.h"
#include "save/commands.h"
#include "save/frame.h"

namespace save {
namespace {

struct Batches {
  std::mutex mutex;
  std::uint32_t last = 0;            // the number of the latest batch
  std::vector<std::string> paths;    // its files; empty before the first drop
};

Batches& batches() {
  static Batches b;
  return b;
}

// A typed reader in the manner of the framework: the member must be a JSON
// integer in [0, max]. Fractions, negatives and strings are refused.
Refusal read_unsigned(const fw::Body& body, const char* name, std::uint64_t max, std::uint64_t& out) {
  const auto* json = std::get_if<nlohmann::json>(&body);
  const nlohmann::json* value = nullptr;
  if (json && json->is_object())
    if (auto it = json->find(name); it != json->end()) value = &*it;
  if (!value) return std::string("Befehl drop_read: Argument ") + name + " fehlt.";
  bool in_range = false;
  if (value->is_number_unsigned()) {
    out = value->get<std::uint64_t>();
    in_range = out <= max;
  } else if (value->is_number_integer() && value->get<std::int64_t>() >= 0) {
    out = static_cast<std::uint64_t>(value->get<std::int64_t>());
    in_range = out <= max;
  }
  if (!in_range)
    return std::string("Befehl drop_read: Argument ") + name + " ist keine ganze Zahl von 0 bis " +
           std::to_string(max) + ".";
  return std::nullopt;
}

}  // namespace

std::optional<DropAnnouncement> take_drop(const std::string& window_label, std::vector<std::string> paths) {
  if (require_main_window(window_label) || paths.empty()) return std::nullopt;
  DropAnnouncement told;
  for (const std::string& path : paths) told.names.push_back(platform::name_of(path));
  Batches& b = batches();
  std::lock_guard lock(b.mutex);
  told.batch = ++b.last;
  b.paths = std::move(paths);
  return told;
}

fw::Reply drop_read(const std::string& window_label, const fw::Body& body) {
  std::uint64_t batch = 0, index = 0;
  if (auto refusal = read_unsigned(body, "batch", std::numeric_limits<std::uint32_t>::max(), batch))
    return fw::Reply::reject(*refusal);
  if (auto refusal = read_unsigned(body, "index", std::numeric_limits<std::uint64_t>::max(), index))
    return fw::Reply::reject(*refusal);
  if (auto refusal = require_main_window(window_label)) return fw::Reply::reject(*refusal);
  std::string path;
  {
    Batches& b = batches();
    std::lock_guard lock(b.mutex);
    if (b.paths.empty() || batch != b.last || index >= b.paths.size()) return fw::Reply::reject(kNotAvailable);
    path = b.paths[static_cast<std::size_t>(index)];
  }
  // A later drop may replace the batch meanwhile; this file was asked for first.
  platform::Result<std::vector<std::uint8_t>> bytes = platform::read_file(path, kMaxDroppedFile);
  if (!bytes) return fw::Reply::reject(kNotAvailable);
  return fw::Reply::bytes_of(std::move(bytes.value()));
}

}  // namespace save
