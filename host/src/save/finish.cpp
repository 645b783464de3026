// save_finish and save_abort: the two ways a pending save ends.
#include <algorithm>
#include <string_view>

#include "platform/access.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "save/commands.h"
#include "save/frame.h"
#include "save/kinds.h"
#include "save/pending.h"
#include "save/target.h"

namespace save {
namespace {

bool pdf_white(std::uint8_t b) { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }

bool ends_as_its_kind(const PendingSave& p) {
  std::string_view tail(reinterpret_cast<const char*>(p.tail.data()), p.tail.size());
  if (p.is_project) return p.written >= PROJECT_END.size() && tail.ends_with(PROJECT_END);
  if (p.written < 5) return false;
  while (!tail.empty() && pdf_white(static_cast<std::uint8_t>(tail.back()))) tail.remove_suffix(1);
  return tail.ends_with("%%EOF");
}

fw::Reply finish_blocking() {
  // From here on the record belongs to this step alone; every way out drops
  // it, which deletes the temporary file unless the rename has happened.
  PendingRecord record = lock_pending_save().take();
  if (!record) return fw::Reply::reject(kNothingPending);

  if (!ends_as_its_kind(*record)) return fw::Reply::reject(kIncomplete);

  platform::Fd file = std::move(record->file.value());
  record->file.reset();
  // The file was made private; the one it replaces keeps its own permission
  // bits, ACL and attributes. Set before the flush, so that they are on disk
  // with the data.
  const std::string target_name = platform::name_of(record->target_path);
  if (auto status = platform::take_access_of(file.get(), record->folder, target_name.c_str()); !status)
    return fw::Reply::reject(save_error_text(status.error()));
  if (auto status = platform::sync(file.get()); !status) return fw::Reply::reject(save_error_text(status.error()));
  file.reset();

  // The target's folder must still be the one that holds the temporary file;
  // the rename then stays inside it, whatever moves on the way afterwards.
  TargetCheck target = validate_target(record->target_path, &record->folder);
  if (target.refusal) return fw::Reply::reject(*target.refusal);

  const std::string temp_name = platform::name_of(record->temp_path);
  if (auto status = platform::rename_replace_in(record->folder, temp_name.c_str(), target_name.c_str()); !status)
    return fw::Reply::reject(save_error_text(status.error()));
  record->temp_path.clear();
  return fw::Reply::value_of(nullptr);
}

fw::Reply abort_blocking() {
  discard_pending_save();
  return fw::Reply::value_of(nullptr);
}

}  // namespace

fw::Reply save_finish(const std::string& window_label, const fw::Body& body) {
  if (auto refusal = require_main_window(window_label)) return fw::Reply::reject(*refusal);
  if (auto request = read_request_kind(body, false); request.refusal) return fw::Reply::reject(*request.refusal);
  return run_blocking(finish_blocking);
}

fw::Reply save_abort(const std::string& window_label, const fw::Body& body) {
  if (auto refusal = require_main_window(window_label)) return fw::Reply::reject(*refusal);
  if (auto request = read_request_kind(body, false); request.refusal) return fw::Reply::reject(*request.refusal);
  return run_blocking(abort_blocking);
}

}  // namespace save
