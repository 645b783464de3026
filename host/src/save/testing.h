// Test access to the pending save: what it holds, and a way to move its
// byte count to the size limits without writing gigabytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "save/pending.h"

namespace save::testing {

struct Snapshot {
  std::string target_path;
  std::string temp_path;
  std::vector<std::uint8_t> tail;
  std::uint64_t written = 0;
  bool is_project = false;
  bool has_file = false;
};

inline std::optional<Snapshot> pending() {
  SlotLock held = lock_pending_save();
  const PendingRecord& p = held.slot();
  if (!p) return std::nullopt;
  return Snapshot{p->target_path, p->temp_path, p->tail, p->written, p->is_project, p->file.has_value()};
}

// Undoes close_save_channel.
inline void reopen() { lock_pending_save().reopen(); }

inline void set_written(std::uint64_t written) {
  SlotLock held = lock_pending_save();
  if (held.slot()) held.slot()->written = written;
}

}  // namespace save::testing
