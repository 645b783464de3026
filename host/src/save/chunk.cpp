// save_chunk: one block appended to the temporary file of the pending save.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/fs.h"
#include "save/commands.h"
#include "save/frame.h"
#include "save/kinds.h"
#include "save/pending.h"

namespace save {
namespace {

// A block the page may send must reach the command whole.
static_assert(fw::kMaxBodyBytes >= MAX_CHUNK_BYTES);

constexpr const char* kNotBinary = "Die Dateidaten wurden nicht als Binärdaten übertragen.";

// Holds the slot for the whole step, the write included, so that finishing,
// aborting, a new opening and the exit all wait for a block in progress.
fw::Reply chunk_blocking(const fw::Bytes& block) {
  SlotLock held = lock_pending_save();
  PendingRecord& pending = held.slot();
  if (!pending) return fw::Reply::reject(kNothingPending);

  const std::uint64_t n = block.size();
  auto fail = [&](std::string text) {
    discard(held);
    return fw::Reply::reject(std::move(text));
  };
  if (n == 0 || n > MAX_CHUNK_BYTES) return fail(kBadBlock);

  const SaveKind& kind = kind_of(pending->is_project);
  if (pending->written == 0 &&
      (n < kind.head.size() || std::memcmp(block.data(), kind.head.data(), kind.head.size()) != 0))
    return fail(kIncomplete);
  if (pending->written + n > kind.max_total) return fail(std::string(kind.too_large));

  if (auto status = platform::write_all(pending->file.value().get(), block.data(), block.size()); !status)
    return fail(save_error_text(status.error()));

  // Without this the whole file waits in memory for the final sync.
  platform::start_writeback(pending->file.value().get(), pending->written, n);
  pending->written += n;
  auto& tail = pending->tail;
  std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(n, TAIL_BYTES));
  tail.insert(tail.end(), block.end() - static_cast<std::ptrdiff_t>(keep), block.end());
  if (tail.size() > TAIL_BYTES) tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(TAIL_BYTES));
  return fw::Reply::value_of(nullptr);
}

}  // namespace

fw::Reply save_chunk(const std::string& window_label, const fw::Body& body) {
  if (auto refusal = require_main_window(window_label)) return fw::Reply::reject(*refusal);
  const auto* raw = std::get_if<fw::Bytes>(&body);
  if (!raw) return fw::Reply::reject(kNotBinary);
  if (raw->size() > MAX_CHUNK_BYTES) {
    discard_pending_save();
    return fw::Reply::reject(kBadBlock);
  }
  // Written straight from the request's buffer, which outlives the step.
  return run_blocking([&] { return chunk_blocking(*raw); });
}

}  // namespace save
