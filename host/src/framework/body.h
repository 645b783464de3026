// The body of a command call: read in as few steps as the stream allows,
// never past the bound, and turned into what the command sees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "framework/command.h"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _SoupMessageHeaders SoupMessageHeaders;

namespace fw {

// The byte length of a raw body, sent beside it because the engine passes no
// Content-Length to a custom scheme. Only sizes the buffer; never trusted.
inline constexpr std::string_view kLengthHeader = "X-BildKartothek-Length";

// A length header's value: decimal digits only, else -1 (unknown).
std::int64_t declared_length(std::string_view value);

// A body as read: all of it, or its first limit + 1 bytes when it is longer
// (`over`), which is enough to refuse it as too long and never enough to
// pass for a complete one.
struct ReadBody {
  Bytes bytes;
  bool over = false;
};

// Fills `into` with up to `room` bytes and returns how many; fewer than
// `room` only at the end of the body. Negative on an error.
using BodyReader = std::function<std::ptrdiff_t(std::uint8_t* into, std::size_t room)>;

// Reads a body through `read`: into one buffer of the `declared` length (or
// -1) and one probe to see that the body ends there; a wrong length costs
// more steps but neither cuts the body nor lets it past limit + 1 bytes.
// Nothing on a read error.
std::optional<ReadBody> read_bounded(const BodyReader& read, std::int64_t declared,
                                     std::size_t limit = kMaxBodyBytes);

// The request body as the command sees it: raw bytes when sent as
// application/octet-stream, else a JSON value (empty means {}). Nothing when
// the type is neither, or for JSON that does not parse, is longer than the
// bound, or names a member twice in one object.
std::optional<Body> decode_body(std::string_view content_type, ReadBody&& body);

// The body of a request of the command scheme, read on the main thread.
// Nothing when it cannot be read to its end.
std::optional<ReadBody> read_request_body(WebKitURISchemeRequest* request, SoupMessageHeaders* headers);

}  // namespace fw
