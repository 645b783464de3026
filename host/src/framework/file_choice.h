// The decisions behind the native open dialog and the host's file drop that
// need no display: which configured dialog answers an input, the filters of
// its accept list, and which dropped URI lists are local files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"

namespace fw {

// An accept list split into its extensions (lower case, without the dot) and
// MIME types (lower case), each in order and without repeats; other entries
// are left out, as the engine leaves them out.
struct AcceptList {
  std::vector<std::string> extensions;
  std::vector<std::string> mime_types;
};
AcceptList parse_accept(std::string_view accept);

// The dialog whose accept list has exactly these MIME types (in any order
// and letter case) and this multiple choice, or null.
const OpenDialog* find_open_dialog(const std::vector<OpenDialog>& dialogs, const std::vector<std::string>& mime_types,
                                   bool multiple);

// Why these dialogs cannot be told apart (two answer the same input), or nothing.
std::optional<std::string> open_dialog_conflict(const std::vector<OpenDialog>& dialogs);

// A GTK file-name pattern for the extension in either letter case, "*.[pP][nN][gG]":
// GTK 3 patterns match case-sensitively.
std::string extension_pattern(std::string_view extension);

// A chosen path as the engine must be handed it: it decodes %-escapes in the
// paths it is given, so a "%" of the file name itself is written "%25".
std::string engine_path(std::string_view path);

// The entries of a dropped text/uri-list, in order, when at least one names
// a local file (file: with no host, "localhost" or this computer's name):
// those by their absolute paths, the others (web links, files of other
// computers, text) by the last part of their path or else their host.
// Nothing when no entry is a local file, so that the drop goes to the page.
// Comment lines (#) and blank lines are skipped.
std::optional<std::vector<DroppedItem>> dropped_items(std::string_view uri_list);

}  // namespace fw
