/*
 * Decides, without touching a window, how asset requests and command calls are answered, and
 * builds the scripts given to pages. An asset request goes through asset_key to the provider and
 * leaves with a policy header from csp_header, found or not. A command call is named by
 * command_from_path and judged by refuse_call, which combines same_key, is_app_uri and is_granted.
 * Nothing is remembered between calls, so the caller must give the same run key to
 * page_interface_script and refuse_call, or the page's own calls are refused.
 */
#include "framework/policy.h"

#include "framework/body.h"
#include "platform/ascii.h"

#include <algorithm>
#include <array>
#include <random>

namespace fw {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// JSON string literal, which is also a valid JavaScript string literal.
std::string js_string(std::string_view s) { return nlohmann::json(std::string(s)).dump(); }

// The search resumes behind the inserted text, so a replacement that contains `from` is not
// expanded again in this call. `from` must not be empty: it would be found at every position and
// the loop would not end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

std::string content_type_for(std::string_view key) {
  const auto dot = key.rfind('.');
  const auto slash = key.rfind('/');
  // Only a dot after the last slash starts an extension: "/a.b/c" becomes
  // application/octet-stream, "/img/X.PNG" image/png.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const std::string ext = platform::ascii_lower(key.substr(dot + 1));
  static const std::array<std::pair<const char*, const char*>, 11> types{{
      {"html", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},
      {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"},
      {"svg", "image/svg+xml"},
      {"png", "image/png"},
      {"woff2", "font/woff2"},
      {"txt", "text/plain; charset=utf-8"},
      {"json", "application/json"},
      {"jpg", "image/jpeg"},
      {"webp", "image/webp"},
  }};
  for (const auto& [e, type] : types)
    if (ext == e) return type;
  return "application/octet-stream";
}

// With one source H, "script-src 'self'" becomes "script-src 'self' H". Without a script-src
// directive the sources are not sent.
std::string csp_header(const std::vector<std::string>& directives,
                       const std::vector<std::string>& script_sources) {
  std::string out;
  for (const std::string& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
    // Only the directive named exactly script-src, not script-src-elem.
    if (d == "script-src" || starts_with(d, "script-src "))
      for (const std::string& s : script_sources) out += " " + s;
  }
  return out;
}

// The reply starts as a plain-text 404 and becomes a 200 only when the provider returns bytes for
// the key. No bytes are fetched for a URI outside the asset origin.
AssetReply asset_reply(std::string_view uri, std::string_view path, const Config& config) {
  AssetReply reply;
  const std::string key = asset_key(path, config.window.start_page);
  std::optional<std::vector<std::uint8_t>> bytes;
  if (is_app_uri(uri) && config.assets) bytes = config.assets->get(key);
  // Every response carries the policy: any of them can be opened as a
  // document of the application's origin (an image, a text, a miss).
  const std::vector<std::string> hashes = config.assets ? config.assets->page_hashes(key) : std::vector<std::string>{};
  reply.headers.emplace_back("Content-Security-Policy", csp_header(config.csp, hashes));
  if (!bytes) {
    const std::string text = "Nicht gefunden";
    reply.body.assign(text.begin(), text.end());
    return reply;
  }
  reply.status = 200;
  reply.type = content_type_for(key);
  reply.headers.emplace_back("X-Content-Type-Options", "nosniff");
  reply.body = std::move(*bytes);
  return reply;
}

bool glob_match(std::string_view glob, std::string_view text) {
  // Iterative wildcard match with one backtrack point.
  std::size_t g = 0, t = 0, star = std::string_view::npos, mark = 0;
  // A star first matches nothing; on a later mismatch it takes one more character and matching
  // resumes behind it. With "ma*n" and "maiden", the star is noted at text position 2, then grows
  // over "i", "d" and "e" until "n" matches "n". Going back to the latest star is enough, as an
  // earlier one need not take more.
  while (t < text.size()) {
    if (g < glob.size() && (glob[g] == '?' || glob[g] == text[t])) {
      ++g, ++t;
    } else if (g < glob.size() && glob[g] == '*') {
      star = g++, mark = t;
    } else if (star != std::string_view::npos) {
      g = star + 1, t = ++mark;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  return g == glob.size();
}

bool is_granted(const std::vector<Grant>& grants, std::string_view command,
                std::string_view window_label, bool local_page) {
  return std::any_of(grants.begin(), grants.end(), [&](const Grant& g) {
    return g.command == command && glob_match(g.window_glob, window_label) && (local_page || !g.local_only);
  });
}

// The slash belongs to the test: a longer host that merely begins with the origin's characters
// does not pass, nor does the bare origin.
bool is_app_uri(std::string_view uri) {
  return starts_with(uri, std::string(kAssetOrigin) + "/");
}

std::string asset_key(std::string_view path, std::string_view start_page) {
  if (path.empty() || path == "/") return "/" + std::string(start_page);
  return std::string(path);
}

// Decodes once: "/fw%3Adialog%7Csave" gives "fw:dialog|save", while "%2541" gives "%41". The NUL
// test comes after decoding, so "%00" is refused like a raw NUL. A path of just "/" names no
// command.
std::optional<std::string> command_from_path(std::string_view path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
      // Both digits must lie inside the path: in "/a%4" the escape starts at 2 and would need
      // index 4 of a text of length 4.
      if (i + 2 >= path.size()) return std::nullopt;
      const int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    out += c;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::string not_granted_text(std::string_view command) {
  return "Befehl nicht erlaubt: " + std::string(command);
}

std::string not_found_text(std::string_view command) {
  return "Befehl nicht gefunden: " + std::string(command);
}

std::optional<std::string> refuse_call(const CallContext& call, std::string_view run_key,
                                       const std::vector<Grant>& grants) {
  // The key comes first, so a caller without it learns nothing about pages or grants. A missing
  // Origin header is accepted, but one that was sent must equal the asset origin exactly.
  if (!call.key || !same_key(*call.key, run_key)) return std::string(kNoKeyText);
  const bool local = is_app_uri(call.page_uri);
  if (!local || (call.origin && *call.origin != kAssetOrigin)) return std::string(kForeignPageText);
  if (!is_granted(grants, call.command, call.window_label, local)) return not_granted_text(call.command);
  return std::nullopt;
}

std::string make_run_key() {
  std::random_device source;  // getrandom(2) on Linux
  static const char digits[] = "0123456789abcdef";
  std::string key;
  for (int i = 0; i < 8; ++i) {
    // Each 32-bit word gives eight digits, lowest four bits first: 0x1234abcd is written
    // "dcba4321". Eight words make the 64 characters.
    std::uint32_t word = source();
    for (int j = 0; j < 8; ++j, word >>= 4) key += digits[word & 0xF];
  }
  return key;
}

// Differences are collected over the whole length instead of returning at the first; only unequal
// lengths return early.
bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The page interface script, compiled in from page_interface.js.
extern const char kPageInterface[];

namespace {

// The save dialog's page script: adds its member only beside the interface.
// None of these commands is granted to the page; the host opens the dialog.
constexpr const char* kDialogScript = R"JS((() => {
  'use strict';
  const api = globalThis.__BILDKARTOTHEK__;
  if (!api || !api.core) return;
  const call = (name) => (options) => api.core.invoke('fw:dialog|' + name, options === undefined ? {} : options);
  api.dialog = Object.freeze({ save: call('save'), open: call('open'), message: call('message'), ask: call('ask'), confirm: call('confirm') });
  Object.freeze(api);
})();
)JS";

}  // namespace

std::string page_interface_script(std::string_view run_key, std::string_view window_label,
                                  std::string_view bytes_too_long_text) {
  // js_string brings its own quotes, so those placeholders stand where a whole literal belongs;
  // the size limit and the scheme go in bare. Each call scans the text again, including values
  // already inserted, so the order of the calls matters.
  std::string s = kPageInterface;
  s = replace_all(s, "@MAXBODY@", std::to_string(kMaxBodyBytes));
  s = replace_all(s, "@BYTESTOOLONG@", js_string(bytes_too_long_text));
  s = replace_all(s, "@SCHEME@", kAssetScheme);
  s = replace_all(s, "@KEYHEADER@", js_string(kKeyHeader));
  s = replace_all(s, "@LENGTHHEADER@", js_string(kLengthHeader));
  s = replace_all(s, "@BADREQUEST@", js_string(kBadRequestText));
  s = replace_all(s, "@KEY@", js_string(run_key));
  s = replace_all(s, "@IPC@", js_string(kIpcOrigin));
  s = replace_all(s, "@LISTEN@", js_string(kEventListenCommand));
  s = replace_all(s, "@DESTROY@", js_string(kWindowDestroyCommand));
  s = replace_all(s, "@CLOSE@", js_string(kCloseRequestedEvent));
  s = replace_all(s, "@LABEL@", js_string(window_label));  // last: a label is never rescanned
  return s;
}

std::string dialog_page_script() { return kDialogScript; }

// The guard makes the script do nothing in a document without the dispatcher. Invalid UTF-8 in the
// payload is replaced, but js_string is strict and throws, so `name` must be valid UTF-8.
std::string event_script(std::string_view name, const nlohmann::json& payload) {
  return "globalThis.__BILDKARTOTHEK_DISPATCH__ && globalThis.__BILDKARTOTHEK_DISPATCH__(" + js_string(name) +
         ", " + payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

}  // namespace fw
