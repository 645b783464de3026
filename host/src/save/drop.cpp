// The host's file drop: each drop on the main window is kept as a numbered
// batch, announced to the page by number and names, and drop_read hands out
// one of its entries by batch and index. The page never sees a path.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <memory>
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

// The intake's own texts, so that a dropped file is refused as the same file
// picked would be.
constexpr const char* kNotAvailable = "Nicht verfügbar.";
constexpr const char* kTooLarge = "Bild größer als 32 MiB.";
constexpr const char* kUnreadable = "Bild nicht lesbar.";
constexpr const char* kNoImage = "Bitte verwenden Sie ein gültiges JPG-, PNG- oder WebP-Bild.";
constexpr const char* kNotLocal = "Keine Datei auf diesem Computer.";

struct Batch {
  std::uint32_t number = 0;
  std::vector<fw::DroppedItem> items;
  std::vector<bool> asked;  // per entry: handed out (or refused) already
  std::size_t left = 0;     // entries not asked for yet
  // Whether the page has asked for one of them.
  bool started() const { return left < items.size(); }
};

struct Batches {
  std::mutex mutex;
  std::uint32_t last = 0;
  std::deque<Batch> kept;  // in the order dropped
};

Batches& batches() {
  static Batches b;
  return b;
}

// The entry asked for, taken out of its batch: each is handed out once.
// Batches older than this one are forgotten, and so is this one once
// every entry has been asked for.
std::optional<fw::DroppedItem> take_entry(std::uint64_t number, std::uint64_t index) {
  Batches& b = batches();
  std::lock_guard lock(b.mutex);
  auto it = b.kept.begin();
  while (it != b.kept.end() && it->number != number) ++it;
  if (it == b.kept.end() || index >= it->items.size() || it->asked[static_cast<std::size_t>(index)])
    return std::nullopt;
  it = b.kept.erase(b.kept.begin(), it);
  it->asked[static_cast<std::size_t>(index)] = true;
  fw::DroppedItem item = std::move(it->items[static_cast<std::size_t>(index)]);
  if (--it->left == 0) b.kept.erase(it);
  return item;
}

// One dropped file in flight at a time, from its read until the engine has
// let go of its bytes, so that no number of calls holds more than one file.
class ReadTurn {
 public:
  // The turn, held until the pointer's last copy goes, or nothing when the
  // one before has not ended in `patience`.
  std::shared_ptr<void> take(std::chrono::seconds patience) {
    std::unique_lock lock(mutex_);
    if (!ended_.wait_for(lock, patience, [this] { return !taken_; })) return nullptr;
    taken_ = true;
    return std::make_shared<Held>(*this);
  }

 private:
  struct Held {
    explicit Held(ReadTurn& t) : turn(t) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      std::lock_guard lock(turn.mutex_);
      turn.taken_ = false;
      turn.ended_.notify_one();
    }
    ReadTurn& turn;
  };
  std::mutex mutex_;
  std::condition_variable ended_;
  bool taken_ = false;
};

ReadTurn& read_turn() {
  static ReadTurn turn;
  return turn;
}

// Long enough for a file of the limit to reach the engine on a slow machine.
constexpr std::chrono::seconds kTurnPatience{30};

const char* refusal_for(const platform::IoError& error) {
  switch (error.code) {
    case EFBIG: return kTooLarge;
    case EISDIR:
    case EINVAL: return kNoImage;  // a folder, a pipe, a device
    case ENOENT:
    case ENOTDIR: return kNotAvailable;  // gone since the drop
    default: return kUnreadable;
  }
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

std::optional<DropAnnouncement> take_drop(const std::string& window_label, std::vector<fw::DroppedItem> items) {
  if (require_main_window(window_label) || items.empty()) return std::nullopt;
  DropAnnouncement told;
  for (const fw::DroppedItem& item : items)
    told.names.push_back(item.path.empty() ? item.name : platform::name_of(item.path));
  Batches& b = batches();
  std::lock_guard lock(b.mutex);
  told.batch = ++b.last;
  const std::size_t n = items.size();
  b.kept.push_back(Batch{told.batch, std::move(items), std::vector<bool>(n, false), n});
  std::size_t unread = 0;
  for (const Batch& kept : b.kept) unread += kept.started() ? 0 : 1;
  for (auto it = b.kept.begin(); unread > kKeptUnreadDrops && it != b.kept.end();) {
    if (it->started()) {
      ++it;
    } else {
      it = b.kept.erase(it);
      --unread;
    }
  }
  return told;
}

fw::Reply drop_read(const std::string& window_label, const fw::Body& body) {
  std::uint64_t batch = 0, index = 0;
  if (auto refusal = read_unsigned(body, "batch", std::numeric_limits<std::uint32_t>::max(), batch))
    return fw::Reply::reject(*refusal);
  if (auto refusal = read_unsigned(body, "index", std::numeric_limits<std::uint64_t>::max(), index))
    return fw::Reply::reject(*refusal);
  if (auto refusal = require_main_window(window_label)) return fw::Reply::reject(*refusal);
  std::optional<fw::DroppedItem> item = take_entry(batch, index);
  if (!item) return fw::Reply::reject(kNotAvailable);
  if (item->path.empty()) return fw::Reply::reject(kNotLocal);
  std::shared_ptr<void> turn = read_turn().take(kTurnPatience);
  if (!turn) return fw::Reply::reject(kNotAvailable);
  platform::Result<std::vector<std::uint8_t>> bytes = platform::read_file(item->path, kMaxDroppedFile);
  if (!bytes) return fw::Reply::reject(refusal_for(bytes.error()));
  return fw::Reply::bytes_of(std::move(bytes.value()), std::move(turn));
}

}  // namespace save
