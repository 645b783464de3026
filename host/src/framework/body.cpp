#include "framework/body.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <set>
#include <string>

#include "platform/ascii.h"

namespace fw {

namespace {

// What the first read is given when no usable length was sent.
constexpr std::size_t kUnsizedStart = 64 * 1024;

std::string base_type(std::string_view content_type) {
  std::string type = platform::ascii_lower(content_type.substr(0, content_type.find(';')));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  return type;
}

// A JSON text, or nothing when it does not parse as a whole or one of its
// objects names a member twice (a parser keeps the last, so a check could
// read another value than a later reader).
std::optional<nlohmann::json> parse_json(const Bytes& bytes) {
  // The parser takes a NUL for the end of its input and would judge only the
  // text before it. JSON has no place for a raw NUL (inside a string it must
  // be escaped), so a body that holds one is ill-formed as a whole.
  if (std::find(bytes.begin(), bytes.end(), std::uint8_t{0}) != bytes.end()) return std::nullopt;
  std::vector<std::set<std::string>> open;  // the member names of each object being read
  bool twice = false;
  nlohmann::json::parser_callback_t watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using E = nlohmann::json::parse_event_t;
    if (event == E::object_start) open.emplace_back();
    else if (event == E::object_end) open.pop_back();
    else if (event == E::key && !open.back().insert(parsed.get<std::string>()).second) twice = true;
    return true;
  };
  nlohmann::json value = nlohmann::json::parse(bytes.begin(), bytes.end(), watch, false);
  if (value.is_discarded() || twice) return std::nullopt;
  return value;
}

}  // namespace

std::int64_t declared_length(std::string_view value) {
  if (value.empty() || value.size() > 18) return -1;  // 18 digits cannot overflow
  std::int64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

std::optional<ReadBody> read_bounded(const BodyReader& read, std::int64_t declared, std::size_t limit) {
  const std::size_t most = limit + 1;
  // Room for `need` bytes; growth doubles, but never past the bound.
  auto grow_to = [most](Bytes& bytes, std::size_t need) {
    if (need > bytes.capacity()) bytes.reserve(std::min(most, std::max(need, 2 * bytes.capacity())));
  };
  // A claimed length is believed only up to what would be read anyway.
  const std::size_t first =
      declared > 0 ? static_cast<std::size_t>(std::min<std::uint64_t>(std::uint64_t(declared), most))
                   : std::min(kUnsizedStart, most);
  ReadBody body;
  Bytes& bytes = body.bytes;
  bytes.resize(first);
  std::ptrdiff_t n = read(bytes.data(), first);
  if (n < 0) return std::nullopt;
  bytes.resize(static_cast<std::size_t>(n));
  if (bytes.size() == first && first < most) {
    // Full: a probe sees the end without touching the buffer, which is only
    // grown (and so copied) when the claimed length was too short.
    std::uint8_t probe[16 * 1024];
    for (;;) {
      const std::size_t ask = std::min(sizeof probe, most - bytes.size());
      n = read(probe, ask);
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      grow_to(bytes, bytes.size() + static_cast<std::size_t>(n));
      bytes.insert(bytes.end(), probe, probe + n);
      if (static_cast<std::size_t>(n) < ask || bytes.size() == most) break;
      const std::size_t at = bytes.size();
      const std::size_t room = std::min(most - at, std::max(at, kUnsizedStart));
      grow_to(bytes, at + room);
      bytes.resize(at + room);
      n = read(bytes.data() + at, room);
      if (n < 0) return std::nullopt;
      bytes.resize(at + static_cast<std::size_t>(n));
      if (static_cast<std::size_t>(n) < room || bytes.size() == most) break;
    }
  }
  // A claimed length far beyond the body does not keep its memory.
  if (bytes.capacity() > kUnsizedStart && bytes.size() < bytes.capacity() / 2) bytes.shrink_to_fit();
  body.over = bytes.size() > limit;
  return body;
}

std::optional<Body> decode_body(std::string_view content_type, ReadBody&& body) {
  const std::string type = base_type(content_type);
  // A cut raw body stays too long for any command to take as a whole.
  if (type == "application/octet-stream") return Body{std::move(body.bytes)};
  if (type != "application/json" || body.over) return std::nullopt;
  if (body.bytes.empty()) return Body{nlohmann::json::object()};
  std::optional<nlohmann::json> value = parse_json(body.bytes);
  if (!value) return std::nullopt;
  return Body{std::move(*value)};
}

std::optional<ReadBody> read_request_body(WebKitURISchemeRequest* request, SoupMessageHeaders* headers) {
  // WebKitGTK 2.50 crashes here for a body that holds a Blob or a File: it
  // resolves the Blob through a registry that exists only in its web and
  // network processes (a null pointer in this one). Nothing tells such a body
  // apart beforehand, so no call that passes the key check carries one: the
  // page interface sends only text or bytes and keeps the run key to itself.
  // The guard can go once the engine reads such bodies or refuses them.
  g_autoptr(GInputStream) in = webkit_uri_scheme_request_get_http_body(request);  // transfer full
  if (!in) return ReadBody{};
  // The engine sends no Content-Length to a custom scheme; the page's own
  // interface says the length of a raw body.
  const char* sized = headers ? soup_message_headers_get_one(headers, "Content-Length") : nullptr;
  if (!sized && headers) sized = soup_message_headers_get_one(headers, std::string(kLengthHeader).c_str());
  return read_bounded(
      [&in](std::uint8_t* into, std::size_t room) -> std::ptrdiff_t {
        gsize got = 0;
        if (!g_input_stream_read_all(in, into, room, &got, nullptr, nullptr)) return -1;
        return static_cast<std::ptrdiff_t>(got);
      },
      declared_length(sized ? sized : ""));
}

}  // namespace fw
