/*
 * Picks the configured open dialog that answers a page's file request, and sorts a dropped URI
 * list into local files and other entries. A dialog has no identifier in a request: it is found by
 * its MIME types and its multiple flag, so open_dialog_conflict has to rule out two dialogs that
 * find_open_dialog could not tell apart. Both compare through parse_accept and sorted_types and so
 * agree on what counts as equal. The functions keep no state between calls.
 */
#include "framework/file_choice.h"

#include <glib.h>

#include <algorithm>

#include "platform/ascii.h"

namespace fw {

namespace {

bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

// The result is a view into the caller's text and must not outlive it; text of nothing but blanks
// gives an empty view.
std::string_view trim(std::string_view s) {
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

void add_once(std::vector<std::string>& list, std::string value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

// A canonical form, so that two lists compare as sets: "image/PNG, image/jpeg" equals "image/jpeg,
// image/png, image/png". Sorting comes before unique, which drops only neighbouring duplicates.
std::vector<std::string> sorted_types(std::vector<std::string> types) {
  for (std::string& t : types) t = platform::ascii_lower(trim(t));
  types.erase(std::remove(types.begin(), types.end(), std::string()), types.end());
  std::sort(types.begin(), types.end());
  types.erase(std::unique(types.begin(), types.end()), types.end());
  return types;
}

bool local_host(const char* host) {
  if (!host || !*host) return true;
  const std::string h = platform::ascii_lower(host);
  return h == "localhost" || h == platform::ascii_lower(g_get_host_name());
}

// What the user knows an entry by that is not a local file: the last part
// of its path (https://example.org/bild.jpg: "bild.jpg"), else its host,
// else the entry as written.
std::string entry_name(const std::string& entry) {
  std::string name;
  if (g_autoptr(GUri) uri = entry.find('\0') == std::string::npos ? g_uri_parse(entry.c_str(), G_URI_FLAGS_NONE, nullptr)
                                                                 : nullptr) {
    std::string_view path = g_uri_get_path(uri);
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::string last(path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1));
    g_autofree char* plain = last.empty() ? nullptr : g_uri_unescape_string(last.c_str(), nullptr);
    if (plain && *plain) name = plain;
    else if (const char* h = g_uri_get_host(uri)) name = h;
  }
  // Plain text that does not parse as a URI ends up here and is shown whole.
  if (name.empty()) name = entry;
  g_autofree char* valid = g_utf8_make_valid(name.data(), static_cast<gssize>(name.size()));
  return valid;
}

}  // namespace

// ".JPG, image/PNG, foo" gives the extension "jpg" and the type "image/png"; "foo", a lone dot and
// a type with an empty half are dropped.
AcceptList parse_accept(std::string_view accept) {
  AcceptList out;
  while (!accept.empty()) {
    const std::size_t comma = accept.find(',');
    const std::string entry = platform::ascii_lower(trim(accept.substr(0, comma)));
    accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    if (entry.size() > 1 && entry[0] == '.')
      add_once(out.extensions, entry.substr(1));
    else if (const std::size_t slash = entry.find('/');
             slash != std::string::npos && slash > 0 && slash + 1 < entry.size())
      add_once(out.mime_types, entry);
  }
  return out;
}

// The pointer leads into `dialogs` and holds only while that vector is unchanged. A request
// without types matches a dialog whose accept text lists only extensions.
const OpenDialog* find_open_dialog(const std::vector<OpenDialog>& dialogs, const std::vector<std::string>& mime_types,
                                   bool multiple) {
  const std::vector<std::string> asked = sorted_types(mime_types);
  for (const OpenDialog& d : dialogs)
    if (d.multiple == multiple && sorted_types(parse_accept(d.accept).mime_types) == asked) return &d;
  return nullptr;
}

std::optional<std::string> open_dialog_conflict(const std::vector<OpenDialog>& dialogs) {
  for (std::size_t i = 0; i < dialogs.size(); ++i)
    for (std::size_t j = i + 1; j < dialogs.size(); ++j)
      if (dialogs[i].multiple == dialogs[j].multiple &&
          sorted_types(parse_accept(dialogs[i].accept).mime_types) ==
              sorted_types(parse_accept(dialogs[j].accept).mime_types))
        return "die Dialoge \"" + dialogs[i].title + "\" und \"" + dialogs[j].title +
               "\" antworten auf dieselbe Dateiauswahl";
  return std::nullopt;
}

// Matches the extension in either case: "7z" becomes "*.7[zZ]". Only ASCII letters are paired, so
// the bytes of a UTF-8 character pass unchanged.
std::string extension_pattern(std::string_view extension) {
  std::string out = "*.";
  for (char c : extension) {
    const char lo = g_ascii_tolower(c), up = g_ascii_toupper(c);
    if (lo == up) {
      // Characters that mean something in a pattern stand in brackets.
      if (c == '*' || c == '?' || c == '[' || c == ']') out += std::string("[") + c + "]";
      else out += c;
    } else {
      out += std::string("[") + lo + up + "]";
    }
  }
  return out;
}

// Decoding the result once gives back the path: "a%20b" becomes "a%2520b", not a name with a
// space.
std::string engine_path(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '%') out += "%25";
    else out += c;
  }
  return out;
}

// A mixed drop keeps its order and its entries that are not local; a drop without a single local
// file gives nothing.
std::optional<std::vector<DroppedItem>> dropped_items(std::string_view uri_list) {
  std::vector<DroppedItem> items;
  bool any_local = false;
  while (!uri_list.empty()) {
    const std::size_t end = uri_list.find('\n');
    // Trimming also takes the carriage return of a CRLF line end.
    const std::string_view line = trim(uri_list.substr(0, end));
    uri_list = end == std::string_view::npos ? std::string_view() : uri_list.substr(end + 1);
    if (line.empty() || line[0] == '#') continue;
    // A NUL would cut the entry short of what it says.
    const std::string uri(line);
    const bool whole = line.find('\0') == std::string_view::npos;
    g_autofree char* host = nullptr;
    g_autofree char* path = whole ? g_filename_from_uri(uri.c_str(), &host, nullptr) : nullptr;
    if (path && local_host(host) && g_path_is_absolute(path)) {
      items.push_back({path, {}});
      any_local = true;
    } else {
      items.push_back({{}, entry_name(uri)});
    }
  }
  if (!any_local) return std::nullopt;
  return items;
}

}  // namespace fw
