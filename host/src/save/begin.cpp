// save_begin: the dialog, the target checks, the temporary file, the record.
#include <string>

#include "platform/ascii.h"
#include "platform/fs.h"
#include "platform/path.h"
#include "platform/process.h"
#include "save/commands.h"
#include "save/frame.h"
#include "save/kinds.h"
#include "save/pending.h"
#include "save/target.h"

namespace save {
namespace {

constexpr const char* kWrongKind = "Bitte wählen Sie PDF oder Projektdatei.";
constexpr const char* kBusy = "Ein Speichervorgang läuft bereits.";
constexpr const char* kNotLocalFile = "Bitte wählen Sie eine lokale Datei, keine Adresse.";

// The part of the file name after its last dot; a name without a dot, or
// whose only dot is its first character, has none.
bool has_extension(const std::string& path, std::string_view ext) {
  const std::string name = platform::name_of(path);
  auto dot = name.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return false;
  std::string_view found = std::string_view(name).substr(dot + 1);
  if (found.size() != ext.size()) return false;
  for (std::size_t i = 0; i < ext.size(); ++i)
    if (platform::ascii_lower(found[i]) != platform::ascii_lower(ext[i])) return false;
  return true;
}

std::string temp_name() {
  return ".bildkartothek-" + std::to_string(platform::process_id()) + "-" + platform::realtime_ns_text() + ".tmp";
}

fw::Reply begin_blocking(const std::string& window_label, const SaveKind& kind, fw::SaveDialog& dialog) {
  // Released on every way out, an unwinding one included.
  auto gate = try_save_gate();
  if (!gate) return fw::Reply::reject(kBusy);

  {
    SlotLock held = lock_pending_save();
    if (held.closed()) return fw::Reply::reject(kLostText);
    discard(held);
  }

  fw::SaveDialogRequest request;
  request.title = std::string(kind.label) + " speichern";
  request.suggested_name = "BildKartothek." + std::string(kind.extension);
  request.filter_name = std::string(kind.label);
  request.extension = std::string(kind.extension);
  // A dialog that goes away without an answer throws: the step ends
  // abnormally (the interrupted text), and the gate goes with the unwinding.
  fw::SaveDialogAnswer answer = dialog.show(window_label, request);

  if (answer.cancelled) return fw::Reply::value_of(false);
  if (!answer.local) return fw::Reply::reject(kNotLocalFile);
  if (answer.path.empty() || answer.path[0] != '/' || !has_extension(answer.path, kind.extension))
    return fw::Reply::reject("Bitte verwenden Sie die Dateiendung ." + std::string(kind.extension) + ".");

  TargetCheck target = validate_target(answer.path);
  if (target.refusal) return fw::Reply::reject(*target.refusal);

  // The record exists before the file does, so that nothing after the
  // creation can fail and leave the file without an owner.
  auto record = std::make_unique<PendingSave>();
  record->target_path = target.path;
  record->is_project = &kind == &ProjectFile;
  // The folder is held from here on, once it has been checked; the temporary
  // file is made in it and later deleted in it, wherever it has been moved.
  auto folder = platform::open_folder(platform::folder_of(target.path));
  if (!folder) return fw::Reply::reject(save_error_text(folder.error()));
  record->folder = std::move(folder.value());
  const std::string name = temp_name();
  std::string temp_path = platform::beside(target.path, name);
  // Created and stored under the slot's lock: the exit either comes first
  // and nothing is created, or after, and discards what was stored.
  SlotLock held = lock_pending_save();
  if (held.closed()) return fw::Reply::reject(kLostText);
  auto file = platform::create_new_in(record->folder, name.c_str());
  if (!file) return fw::Reply::reject(save_error_text(file.error()));
  record->file.emplace(std::move(file.value()));
  record->temp_path.swap(temp_path);
  held.store(std::move(record));
  return fw::Reply::value_of(true);
}

}  // namespace

fw::Reply save_begin(const std::string& window_label, const fw::Body& body, fw::SaveDialog& dialog) {
  if (auto refusal = require_main_window(window_label)) return fw::Reply::reject(*refusal);
  KindRequest request = read_request_kind(body, true);
  if (request.refusal) return fw::Reply::reject(*request.refusal);
  const SaveKind* kind = request.kind == "pdf" ? &PdfReport : request.kind == "bildkartothek" ? &ProjectFile : nullptr;
  if (!kind) return fw::Reply::reject(kWrongKind);
  return run_blocking([&] { return begin_blocking(window_label, *kind, dialog); });
}

}  // namespace save
