/*
 * Serves the page and carries its command calls over two URI schemes, starting on the main thread.
 * An asset request is answered at once from the configuration. A command request must pass checks
 * on its window, its method and path, and its grant before its body is read; it then goes to the
 * host as a Call whose callback shares a Responder. The Responder lets one answer through, from
 * whichever thread gives it, and sends it back to the main thread, where finish completes the
 * request.
 */
#include "framework/schemes.h"

#include <atomic>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "framework/automation.h"
#include "framework/body.h"
#include "framework/gobject_ptr.h"
#include "framework/main_thread.h"
#include "framework/policy.h"

namespace fw {

namespace {

constexpr const char* kIpcSchemeName = "ipc";

using Headers = std::vector<std::pair<std::string, std::string>>;

// A missing header and an empty one both read as an empty string, and `present` tells them apart.
// Null `headers` count as a missing header.
std::string header(SoupMessageHeaders* headers, const char* name, bool* present = nullptr) {
  const char* v = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  if (present) *present = v != nullptr;
  return v ? v : "";
}

// `body` stays the caller's: the stream takes its own reference, so the caller may drop its own on
// return. `type` goes out in two forms: "text/plain; charset=utf-8" is set as "text/plain" on the
// response and whole in the header. A type without a semicolon passes unchanged, as find then
// gives npos.
void finish(WebKitURISchemeRequest* request, guint status, const std::string& type, GBytes* body,
            const Headers& headers) {
  const gsize size = g_bytes_get_size(body);
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
  g_autoptr(WebKitURISchemeResponse) response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  // The engine takes the bare MIME type here (a parameter would make it an
  // unknown type, and a style sheet would be ignored); the charset goes in the header.
  webkit_uri_scheme_response_set_content_type(response, type.substr(0, type.find(';')).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", type.c_str());
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes h
  webkit_uri_scheme_request_finish_with_response(request, response);
}

void finish(WebKitURISchemeRequest* request, guint status, const std::string& type, const std::string& body,
            const Headers& headers) {
  // Copies the text, so `body` may go away before the engine has read the stream.
  g_autoptr(GBytes) bytes = g_bytes_new(body.data(), body.size());
  finish(request, status, type, bytes, headers);
}

// The bytes go to the engine without a copy; the reply's hold goes with them.
GBytes* take_bytes(Reply&& reply) {
  struct Owned {
    std::vector<std::uint8_t> bytes;
    std::shared_ptr<void> hold;
  };
  // The vector moves to the heap first and its address is taken afterwards, so the pointer in the
  // GBytes stays valid until the last reference is dropped. Only then are the bytes and the hold
  // released together.
  auto* owned = new Owned{std::move(reply.bytes), std::move(reply.held_while_sent)};
  return g_bytes_new_with_free_func(owned->bytes.data(), owned->bytes.size(),
                                    [](gpointer p) { delete static_cast<Owned*>(p); }, owned);
}

// The one answer to a command call. Whoever holds the last reference without
// having answered gets the page's promise settled with a rejection.
class Responder {
 public:
  // Takes a reference of its own, because the answer may come long after the scheme's callback has
  // returned.
  Responder(WebKitURISchemeRequest* request, std::string origin)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), origin_(std::move(origin)) {}
  ~Responder() {
    // Covers a call that was dropped, or whose handler ended without responding: the page would
    // otherwise wait forever.
    if (!answered_.exchange(true)) send(request_.release(), origin_, Reply::reject(kNoAnswerText));
  }
  void answer(Reply reply) {
    // exchange returns the old value: the first caller sees false and sends, a later one sees true
    // and its reply is dropped. So request_ is released once, by the winner alone.
    if (answered_.exchange(true)) return;
    send(request_.release(), origin_, std::move(reply));
  }

 private:
  // Takes the reference on `request`.
  static void send(WebKitURISchemeRequest* request, std::string origin, Reply reply) {
    // Answers can come from a worker, as they do from run_task, but WebKit objects belong to the
    // main thread. The reference travels as a plain pointer and is owned again inside the closure,
    // so it is also dropped there.
    on_main([request, origin = std::move(origin), reply = std::move(reply)]() mutable {
      g_autoptr(WebKitURISchemeRequest) owned = request;
      Headers headers{{"Cache-Control", "no-store"}};
      // The page's origin is not that of the command scheme, so the engine lets the page's script
      // read the answer only if this header names it. A request without an origin gets no such
      // header.
      if (!origin.empty()) headers.emplace_back("Access-Control-Allow-Origin", origin);
      if (reply.ok && reply.binary) {
        g_autoptr(GBytes) bytes = take_bytes(std::move(reply));
        finish(owned, 200, "application/octet-stream", bytes, headers);
      } else if (reply.ok) {
        // With the default error handler, dump throws on a string that is not valid UTF-8, here in
        // the middle of a main loop callback. With replace, the bad bytes become U+FFFD and the
        // answer still goes out.
        finish(owned, 200, "application/json",
               reply.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), headers);
      } else {
        finish(owned, 400, "text/plain; charset=utf-8", reply.error, headers);
      }
    });
  }
  GObjectPtr<WebKitURISchemeRequest> request_;  // until the answer takes it
  std::string origin_;
  // Atomic because a worker's answer and one from on_command can meet.
  std::atomic<bool> answered_{false};
};

void on_asset(WebKitURISchemeRequest* request, gpointer data) {
  g_assert(on_main_thread());
  const Config& config = static_cast<SchemeHost*>(data)->config();
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The automation page comes first; the application's assets are asked only when it has nothing
  // for this address.
  std::optional<AssetReply> reply = automation::extra_page(uri ? uri : "", config);
  if (!reply) reply = asset_reply(uri ? uri : "", path ? path : "", config);
  finish(request, reply->status, reply->type, std::string(reply->body.begin(), reply->body.end()), reply->headers);
}

void on_command(WebKitURISchemeRequest* request, gpointer data) {
  g_assert(on_main_thread());
  auto& host = *static_cast<SchemeHost*>(data);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  bool has_origin = false, has_key = false;
  const std::string origin = header(headers, "Origin", &has_origin);
  const std::string key = header(headers, std::string(kKeyHeader).c_str(), &has_key);
  // Made before the first check, so that each return below, and a call lost later, still settles
  // the page's promise.
  auto responder = std::make_shared<Responder>(request, origin);

  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  // A request without a view, or from a view whose window is no longer open, has no label to check
  // grants against and is rejected.
  const std::optional<std::string> label = view ? host.open_window_of(view) : std::nullopt;
  if (!label) return responder->answer(Reply::reject(kUnknownWindowText));
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const std::optional<std::string> command = path ? command_from_path(path) : std::nullopt;
  if (!method || std::string_view(method) != "POST" || !command)
    return responder->answer(Reply::reject(kBadRequestText));

  const char* page = webkit_web_view_get_uri(view);
  // Key and origin are passed as optionals so that refuse_call can tell a missing header from an
  // empty one. The views point into the local strings above, which outlive ctx.
  CallContext ctx{*command, has_key ? std::optional<std::string_view>(key) : std::nullopt,
                  has_origin ? std::optional<std::string_view>(origin) : std::nullopt, page ? page : "", *label};
  // Comes before the body is read, so a refused call costs no memory for its block.
  if (auto refusal = refuse_call(ctx, host.run_key(), host.config().grants))
    return responder->answer(Reply::reject(*refusal));

  // The Content-Type decides how the bytes are decoded. A body that can't be read and one that
  // can't be decoded get the same rejection.
  std::optional<ReadBody> read = read_request_body(request, headers);
  std::optional<Body> body = read ? decode_body(header(headers, "Content-Type"), std::move(*read)) : std::nullopt;
  if (!body) return responder->answer(Reply::reject(kBadRequestText));

  // The callback shares the Responder, so the call may be moved to another thread and answered
  // there.
  Call call{*command, *label, std::move(*body), [responder](Reply r) { responder->answer(std::move(r)); }};
  // We keep our own reference until the host has said whether it knows the command.
  if (!host.dispatch(std::move(call))) responder->answer(Reply::reject(not_found_text(*command)));
}

}  // namespace

void register_schemes(WebKitWebContext* context, SchemeHost& host) {
  // A named copy, because the C functions need a terminated string that lasts through the loop
  // below.
  const std::string asset_scheme(kAssetScheme);
  webkit_web_context_register_uri_scheme(context, asset_scheme.c_str(), on_asset, &host, nullptr);
  webkit_web_context_register_uri_scheme(context, kIpcSchemeName, on_command, &host, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (const char* scheme : {asset_scheme.c_str(), kIpcSchemeName}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

}  // namespace fw
