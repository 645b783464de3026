// The framework's decisions that need no window: what a served file is, the
// security policy sent with a page, and whether a command call may run.
// Kept apart from the GTK code so that it is tested without a display.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/app.h"

namespace fw {

// The header that carries the run key on every command call.
inline constexpr std::string_view kKeyHeader = "X-BildKartothek-Key";

// Content type of an asset by its extension (case-insensitive).
std::string content_type_for(std::string_view key);

// The policy sent with an HTML page: the directives joined by "; ", the
// extra sources appended to the directive that begins with "script-src".
std::string csp_header(const std::vector<std::string>& directives,
                       const std::vector<std::string>& script_sources);

// The answer to a request of the asset scheme.
struct AssetReply {
  unsigned status = 404;
  std::string type = "text/plain; charset=utf-8";
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};
// `uri` is the whole request URI, `path` its path. Pages only come from the
// asset origin; every response carries the security policy with the hashes.
AssetReply asset_reply(std::string_view uri, std::string_view path, const Config& config);

// A window-label pattern: "*" any run, "?" one character, else exact.
bool glob_match(std::string_view glob, std::string_view text);

bool is_granted(const std::vector<Grant>& grants, std::string_view command,
                std::string_view window_label, bool local_page);

// A page of the application's own asset origin.
bool is_app_uri(std::string_view uri);

// The asset key for a request path ("/" is the start page).
std::string asset_key(std::string_view path, std::string_view start_page);

// The command name from the IPC request path ("/name", percent-encoded).
// Nothing for a malformed escape or a NUL.
std::optional<std::string> command_from_path(std::string_view path);

// What the host knows about one incoming command call.
struct CallContext {
  std::string_view command;
  std::optional<std::string_view> key;     // the key header, if sent
  std::optional<std::string_view> origin;  // the Origin header, if sent
  std::string_view page_uri;               // the calling web view's current page
  std::string_view window_label;           // the calling window
};

// The refusal text for a call, or nothing when it may run. Checks the run
// key, then that the caller is one of the app's own pages, then the grants.
std::optional<std::string> refuse_call(const CallContext& call, std::string_view run_key,
                                       const std::vector<Grant>& grants);

// Texts the framework answers with.
std::string not_granted_text(std::string_view command);
std::string not_found_text(std::string_view command);
inline constexpr const char* kNoKeyText = "Aufruf abgelehnt: ungültiger Schlüssel.";
inline constexpr const char* kForeignPageText = "Aufruf abgelehnt: nur die eigene Seite darf den Befehl senden.";
inline constexpr const char* kBadRequestText = "Ungültige Anfrage.";
inline constexpr const char* kUnknownWindowText = "Aufruf abgelehnt: unbekanntes Fenster.";
inline constexpr const char* kNoAnswerText = "Der Befehl hat keine Antwort gegeben.";

// A fresh random key for this run (hex, 64 characters).
std::string make_run_key();

// Equal without leaking where the first difference is.
bool same_key(std::string_view a, std::string_view b);

// The scripts injected into every page of a window, in order: the page
// interface (with the run key and window label) and the save dialog's
// page script. The interface refuses, without sending, a byte array longer
// than kMaxBodyBytes with `bytes_too_long_text` and a JSON text longer than
// that with kBadRequestText.
std::string page_interface_script(std::string_view run_key, std::string_view window_label,
                                  std::string_view bytes_too_long_text = kBadRequestText);
std::string dialog_page_script();

// The script that hands a host event to the page's listeners.
std::string event_script(std::string_view name, const nlohmann::json& payload);

}  // namespace fw
