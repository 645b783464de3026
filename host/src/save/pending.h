// The one save in progress and the two process-wide locks that order the file
// work: SaveGate (only tried, by the opening of a save, held through its
// dialog) before PendingSaveSlot (taken by every save step and at exit).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs.h"

namespace save {

inline constexpr std::size_t TAIL_BYTES = 64;

struct PendingSave {
  std::optional<platform::Fd> file;  // the temporary file; taken out by finishing
  // The target's folder, held from the opening to the end of the record: the
  // temporary file is created and deleted through it, so that a folder renamed
  // during the save does not keep the file. Closed last.
  platform::Fd folder;
  std::string target_path;           // the validated target
  std::string temp_path;             // emptied once the rename has succeeded
  std::vector<std::uint8_t> tail;    // last min(64, written) bytes written
  std::uint64_t written = 0;
  bool is_project = false;

  PendingSave() = default;
  PendingSave(const PendingSave&) = delete;
  PendingSave& operator=(const PendingSave&) = delete;
  // Destroying a record is drop_pending_save: the file is closed before the
  // temporary file is deleted in its folder; errors are ignored. Being the
  // destructor, it also runs when a step ends abnormally with the record in hand.
  ~PendingSave();
};

using PendingRecord = std::unique_ptr<PendingSave>;

// The held lock of PendingSaveSlot and the slot's content. A std::mutex is not
// poisoned by an unwinding holder, so a lock left that way is taken as usual.
class SlotLock {
 public:
  PendingRecord& slot() { return *slot_; }
  PendingRecord take() { return std::move(*slot_); }
  void store(PendingRecord record) { *slot_ = std::move(record); }  // a replaced record is destroyed
  // Whether the application's exit has closed the channel: nothing may be
  // stored any more, since nothing would discard it.
  bool closed() const { return *closed_; }
  void close() { *closed_ = true; }
  void reopen() { *closed_ = false; }  // for the tests, which run many exits in one process

 private:
  friend SlotLock lock_pending_save();
  SlotLock(std::unique_lock<std::mutex> lock, PendingRecord* slot, bool* closed)
      : lock_(std::move(lock)), slot_(slot), closed_(closed) {}
  std::unique_lock<std::mutex> lock_;
  PendingRecord* slot_;
  bool* closed_;
};

SlotLock lock_pending_save();

// Destroys a record (see ~PendingSave). Does nothing for an empty one.
void drop_pending_save(PendingRecord record);

// Lock the slot, take the record out, destroy it while still locked, unlock.
void discard(SlotLock& held);

// SaveGate, tried without waiting. An empty result means it is held.
std::optional<std::unique_lock<std::mutex>> try_save_gate();

}  // namespace save
