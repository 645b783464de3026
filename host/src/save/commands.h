// The host's save channel and file-drop command, as the router calls them.
// Every function runs on a worker thread (fw::run_task); none blocks the
// main thread except discard_pending_save, which the exit callback calls.
#pragma once

#include <string>

#include "framework/command.h"

namespace save {

fw::Reply save_begin(const std::string& window_label, const fw::Body& body, fw::SaveDialog& dialog);
fw::Reply save_chunk(const std::string& window_label, const fw::Body& body);
fw::Reply save_finish(const std::string& window_label, const fw::Body& body);
fw::Reply save_abort(const std::string& window_label, const fw::Body& body);
fw::Reply drop_read(const std::string& window_label, const fw::Body& body);

// The exit path: lock the slot, take the record out, drop it while locked.
// Waits for a block that is being written. Never fails, reports nothing.
void discard_pending_save();

inline constexpr const char* kLostText = "Speichern unterbrochen. Bitte versuchen Sie es erneut.";

}  // namespace save
