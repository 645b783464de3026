// The host's save channel and file drop, as the router and start-up call them.
// The commands run on a worker thread (fw::run_task). On the main thread run
// close_save_channel, which the exit callback calls, and take_drop, which
// the drop handler calls and which waits for no file work.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/command.h"

namespace save {

fw::Reply save_begin(const std::string& window_label, const fw::Body& body, fw::SaveDialog& dialog);
fw::Reply save_chunk(const std::string& window_label, const fw::Body& body);
fw::Reply save_finish(const std::string& window_label, const fw::Body& body);
fw::Reply save_abort(const std::string& window_label, const fw::Body& body);
// One entry of a kept drop, handed out once and one file at a time: the
// file's bytes, or the text the intake gives the same file picked.
fw::Reply drop_read(const std::string& window_label, const fw::Body& body);

// A drop of local files on a window, as the page is told of it: the batch's
// number and the files' base names, in the order dropped.
struct DropAnnouncement {
  std::uint32_t batch = 0;
  std::vector<std::string> names;
};
// Keeps the drop as a batch of its own and says what to tell the page;
// nothing for another window than "main" or an empty drop. Main thread.
// A batch lasts until each of its entries has been asked for once, or until
// the page asks for an entry of a newer batch (the page reads one batch at a
// time, so it has refused or finished the older ones); of the batches the
// page has not begun to read, only the latest kKeptUnreadDrops are kept.
std::optional<DropAnnouncement> take_drop(const std::string& window_label, std::vector<fw::DroppedItem> items);
inline constexpr std::size_t kKeptUnreadDrops = 8;

// The photo size limit: a dropped file above it is not handed out.
inline constexpr std::uint64_t kMaxDroppedFile = 33'554'432;
inline constexpr const char* kDropEvent = "foto-drop";

// Lock the slot, take the record out, drop it while locked. Waits for a
// block that is being written. Never fails, reports nothing.
void discard_pending_save();

// The exit path: the discard, and from then on no opening shows its dialog
// or keeps a record (it ends as interrupted), so that nothing is left for a
// program that has stopped discarding.
void close_save_channel();

// A block that is empty or longer than the largest one taken.
inline constexpr const char* kBadBlock = "Ungültiger Datenblock.";

inline constexpr const char* kLostText = "Speichern unterbrochen. Bitte versuchen Sie es erneut.";

}  // namespace save
