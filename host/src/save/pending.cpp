/*
 * Keeps the single save in progress in a process-wide slot and deletes its temporary file when the
 * record is destroyed. The slot and the closed flag are reached through a SlotLock, which holds
 * their mutex for as long as it lives; the gate is a separate mutex.
 */
#include "save/pending.h"

#include "platform/path.h"
#include "save/commands.h"

namespace save {
namespace {

std::mutex g_slot_mutex;
PendingRecord g_slot;
bool g_closed = false;  // guarded by g_slot_mutex
std::mutex g_gate;

}  // namespace

PendingSave::~PendingSave() {
  file.reset();  // closes the handle before the deletion is attempted
  if (!temp_path.empty()) {
    if (folder.valid()) (void)platform::remove_file_in(folder, platform::name_of(temp_path).c_str());
    else (void)platform::remove_file(temp_path);
  }
  folder.reset();
}

SlotLock lock_pending_save() { return SlotLock(std::unique_lock(g_slot_mutex), &g_slot, &g_closed); }

void drop_pending_save(PendingRecord record) { record.reset(); }

void discard(SlotLock& held) { drop_pending_save(held.take()); }

void discard_pending_save() {
  SlotLock held = lock_pending_save();
  discard(held);
}

void close_save_channel() {
  SlotLock held = lock_pending_save();
  // Closed under the same lock as the discard, so no other step can find the slot empty and the
  // channel still open.
  held.close();
  discard(held);
}

std::optional<std::unique_lock<std::mutex>> try_save_gate() {
  std::unique_lock gate(g_gate, std::try_to_lock);
  if (!gate.owns_lock()) return std::nullopt;
  return gate;
}

}  // namespace save
