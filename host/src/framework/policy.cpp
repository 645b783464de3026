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

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

std::string content_type_for(std::string_view key) {
  const auto dot = key.rfind('.');
  const auto slash = key.rfind('/');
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

bool is_app_uri(std::string_view uri) {
  return starts_with(uri, std::string(kAssetOrigin) + "/");
}

std::string asset_key(std::string_view path, std::string_view start_page) {
  if (path.empty() || path == "/") return "/" + std::string(start_page);
  return std::string(path);
}

std::optional<std::string> command_from_path(std::string_view path) {
  if (path.empty() || path[0] != '/') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < path.size(); ++i) {
    char c = path[i];
    if (c == '%') {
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
    std::uint32_t word = source();
    for (int j = 0; j < 8; ++j, word >>= 4) key += digits[word & 0xF];
  }
  return key;
}

bool same_key(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

namespace {

// The page interface. Runs at document start in the top frame, before any
// script of the page; defines the global only on the application's own HTML
// pages. Host events arrive through a non-writable dispatch hook.
//
// The run key never leaves this closure. Everything a call relies on is taken
// here, before the page can replace it, and the request is made of objects
// without a prototype, so that no getter, iterator or hook of the page runs
// with the key in reach. And only text or a checked byte array is ever sent:
// the engine cannot deliver a Blob or a File in a request body to the host
// (see read_request_body), so the key must not get to code that could send one.
constexpr const char* kPageInterface = R"JS((() => {
  'use strict';
  if (location.protocol !== '@SCHEME@:' || location.host !== 'localhost' || document.contentType !== 'text/html') return;
  const KEY = @KEY@, LABEL = @LABEL@, IPC = @IPC@, BAD_REQUEST = @BADREQUEST@;
  const MAX_BODY = @MAXBODY@, BYTES_TOO_LONG = @BYTESTOOLONG@;
  const LISTEN = @LISTEN@, DESTROY = @DESTROY@, CLOSE = @CLOSE@;

  const { apply, getPrototypeOf } = Reflect;
  const own = Object.getOwnPropertyDescriptor;
  const send = globalThis.fetch;
  const stringify = JSON.stringify, parse = JSON.parse, encode = encodeURIComponent, text = String;
  const typedArray = getPrototypeOf(Uint8Array.prototype);
  const arrayKind = own(typedArray, Symbol.toStringTag).get;
  const byteLength = own(typedArray, 'byteLength').get;
  const responseOk = own(Response.prototype, 'ok').get;
  const responseText = Response.prototype.text, responseBytes = Response.prototype.arrayBuffer;
  const responseHeaders = own(Response.prototype, 'headers').get, headersGet = Headers.prototype.get;
  const startsWith = String.prototype.startsWith, charCodeAt = String.prototype.charCodeAt, ByteArray = Uint8Array;
  // Bodies the host cannot be handed: each test throws for anything else.
  const unsendable = [own(Blob.prototype, 'size').get, FormData.prototype.has, URLSearchParams.prototype.has,
    own(ReadableStream.prototype, 'locked').get];
  const branded = (test, value) => { try { apply(test, value, ['']); return true; } catch (_) { return false; } };

  // Whether a text is longer in UTF-8, as it is sent, than the host takes.
  // JSON.stringify leaves no lone surrogate, so each unit of a pair counts 2.
  const overBound = (body) => {
    if (body.length > MAX_BODY) return true;
    if (body.length * 3 <= MAX_BODY) return false;
    let n = 0;
    for (let i = 0; i < body.length; i++) {
      const c = apply(charCodeAt, body, [i]);
      n += c < 0x80 ? 1 : c < 0x800 || (c >= 0xD800 && c <= 0xDFFF) ? 2 : 3;
    }
    return n > MAX_BODY;
  };

  const listeners = new Map();
  let nextId = 1;

  async function invoke(command, args) {
    for (let i = 0; i < unsendable.length; i++) if (branded(unsendable[i], args)) throw BAD_REQUEST;
    const raw = apply(arrayKind, args, []) === 'Uint8Array';
    // The engine would hold the whole of a body the host is bound to refuse
    // in the host's memory first: refuse it here, with the host's text.
    if (raw && apply(byteLength, args, []) > MAX_BODY) throw BYTES_TOO_LONG;
    const body = raw ? args : stringify(args == null ? {} : args);
    if (typeof body === 'string' && overBound(body)) throw BAD_REQUEST;
    const headers = { __proto__: null, 'Content-Type': raw ? 'application/octet-stream' : 'application/json' };
    headers[@KEYHEADER@] = KEY;
    if (raw) headers[@LENGTHHEADER@] = text(apply(byteLength, args, []));
    const init = { __proto__: null, method: 'POST', cache: 'no-store', headers, body: typeof body === 'string' || raw ? body : '{}' };
    const response = await send(IPC + '/' + encode(text(command)), init);
    // A binary reply is a byte array, as a byte array is sent.
    const type = apply(headersGet, apply(responseHeaders, response, []), ['Content-Type']) || '';
    if (apply(responseOk, response, []) && apply(startsWith, type, ['application/octet-stream']))
      return new ByteArray(await apply(responseBytes, response, []));
    const reply = await apply(responseText, response, []);
    if (!apply(responseOk, response, [])) throw reply;
    return reply === '' ? null : parse(reply);
  }

  async function listen(event, handler) {
    if (typeof handler !== 'function') throw new TypeError('handler must be a function');
    const id = nextId++;
    listeners.set(id, { event: String(event), handler });
    try {
      await invoke(LISTEN, { event: String(event), handler: id });
    } catch (error) {
      listeners.delete(id);
      throw error;
    }
    // Stopping is local: the host keeps no per-listener state worth undoing.
    return async () => { listeners.delete(id); };
  }

  const destroy = () => invoke(DESTROY, {}).then(() => undefined);

  function dispatch(event, payload) {
    const targets = [...listeners.entries()].filter(([, l]) => l.event === event);
    // Nobody wants to veto any more: close as the window would without a hook.
    if (event === CLOSE && targets.length === 0) { destroy().catch(() => {}); return; }
    for (const [id, l] of targets) {
      try {
        const result = l.handler({ event, id, payload });
        if (result && typeof result.then === 'function') result.then(undefined, () => {});
      } catch (_) { /* a listener's failure is its own */ }
    }
  }

  const currentWindow = Object.freeze({
    label: LABEL,
    onCloseRequested(handler) {
      return listen(CLOSE, async () => {
        let vetoed = false;
        await handler({ preventDefault() { vetoed = true; } });
        if (!vetoed) await destroy();
      });
    },
    destroy,
  });

  const api = {
    core: Object.freeze({ invoke }),
    window: Object.freeze({ getCurrentWindow: () => currentWindow }),
    event: Object.freeze({ listen }),
  };
  Object.defineProperty(globalThis, '__BILDKARTOTHEK__', { value: api, enumerable: false, configurable: false, writable: false });
  Object.defineProperty(globalThis, '__BILDKARTOTHEK_DISPATCH__', { value: dispatch, enumerable: false, configurable: false, writable: false });
})();
)JS";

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

std::string event_script(std::string_view name, const nlohmann::json& payload) {
  return "globalThis.__BILDKARTOTHEK_DISPATCH__ && globalThis.__BILDKARTOTHEK_DISPATCH__(" + js_string(name) +
         ", " + payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ");";
}

}  // namespace fw
