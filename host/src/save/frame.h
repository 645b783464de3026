// The frame that the save commands share: the window check, the request
// shapes, the blocking runner and the text of an I/O error.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "framework/command.h"
#include "platform/error.h"

namespace save {

inline constexpr const char* kNotMainWindow = "Speichern ist nur im Hauptfenster möglich.";
inline constexpr const char* kBadRequest = "Ungültige Dateianfrage.";
inline constexpr const char* kKindMissing = "Dateityp fehlt.";
inline constexpr const char* kNothingPending = "Kein Speichervorgang aktiv. Bitte erneut speichern.";
inline constexpr const char* kIncomplete = "Datei unvollständig oder falscher Dateityp. Bitte erneut erstellen.";

// A rejection text, or nothing when the check passed.
using Refusal = std::optional<std::string>;

// Accepts only the window labelled exactly "main".
Refusal require_main_window(const std::string& label);

// The body's `kind` (want_kind) or the empty object (!want_kind).
struct KindRequest {
  Refusal refusal;
  std::string kind;  // when wanted and accepted
};
KindRequest read_request_kind(const fw::Body& body, bool want_kind);

// Runs the command's file work and passes its reply on; a work that ends
// abnormally becomes the "interrupted" rejection. The work runs on the calling
// thread, which is already a worker of the framework's task pool.
fw::Reply run_blocking(const std::function<fw::Reply()>& work);

// "Speichern fehlgeschlagen: " and the error's text.
std::string save_error_text(const platform::IoError& error);

}  // namespace save
