// Command bodies: read in as few steps as the stream allows and never past
// the bound, then turned into what a command sees.
#include <gtest/gtest.h>

#include <limits>

#include "framework/body.h"

namespace {

using Bytes = fw::Bytes;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }
fw::ReadBody whole(std::string_view s) { return {bytes(s), false}; }

TEST(FrameworkBody, DecodedByContentType) {
  auto json = fw::decode_body("application/json", whole(R"({"kind":"pdf"})"));
  ASSERT_TRUE(json);
  EXPECT_EQ(std::get<nlohmann::json>(*json), nlohmann::json({{"kind", "pdf"}}));
  auto empty = fw::decode_body("application/json; charset=UTF-8", {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::get<nlohmann::json>(*empty), nlohmann::json::object());
  // Raw bytes stay raw, even when they would parse as JSON.
  auto raw = fw::decode_body("Application/Octet-Stream", whole(std::string("{}\0\xff", 4)));
  ASSERT_TRUE(raw);
  EXPECT_EQ(std::get<Bytes>(*raw), bytes(std::string("{}\0\xff", 4)));
  auto no_bytes = fw::decode_body("application/octet-stream", {});
  ASSERT_TRUE(no_bytes);
  EXPECT_TRUE(std::get<Bytes>(*no_bytes).empty());
  EXPECT_FALSE(fw::decode_body("application/json", whole("{kind:")));
  EXPECT_FALSE(fw::decode_body("text/plain", whole("{}")));
  EXPECT_FALSE(fw::decode_body("", whole("{}")));
}

TEST(FrameworkBody, JsonThatNamesAMemberTwiceIsIllFormed) {
  const std::pair<const char*, bool> cases[] = {
      {R"({"kind":1,"kind":"nope"})", false},
      {R"({"batch":-1,"batch":0,"index":0})", false},
      {R"({"kind":"pdf","kind":"pdf"})", false},            // even with the same value
      {R"({"k\u0069nd":"pdf","kind":"pdf"})", false},       // the same name, spelt otherwise
      {R"({"a":{"b":1,"b":2}})", false},                    // in a nested object
      {R"([{"a":1},{"b":1,"b":2}])", false},                // in an object inside an array
      {R"({"a":{"x":1},"b":{"x":2},"x":3})", true},         // one name in different objects
      {R"([{"a":1},{"a":2}])", true},
      {R"({"kind":"pdf","Kind":"pdf"})", true},             // names differ by case
      {R"({"a":[1,1],"b":"a"})", true},
  };
  for (const auto& [text, ok] : cases) EXPECT_EQ(fw::decode_body("application/json", whole(text)).has_value(), ok) << text;
}

// The whole body is JSON or none of it is: a NUL byte does not end the text.
TEST(FrameworkBody, ANulByteAnywhereMakesTheJsonIllFormed) {
  using namespace std::string_literals;
  const std::pair<std::string, bool> cases[] = {
      {"{}\0 junk"s, false},
      {"{\"kind\":\"pdf\"}\0{\"kind\":\"nope\"}"s, false},
      {"{}\0"s, false},
      {"\0{}"s, false},
      {"\0"s, false},
      {"{\"kind\":\0\"pdf\"}"s, false},
      {"{\"kind\":\"p\0df\"}"s, false},         // inside a string too: JSON escapes it
      {"[1,\0 2]"s, false},
      {R"({"kind":"p\u0000df"})", true},         // the escaped form is a character like any other
      {"{} \n"s, true},
  };
  for (const auto& [text, ok] : cases)
    EXPECT_EQ(fw::decode_body("application/json", whole(text)).has_value(), ok) << nlohmann::json(text).dump();
}

TEST(FrameworkBody, ABodyOverTheBoundIsNeverTakenForTheWhole) {
  // What the reader hands on for a body one byte past the bound: refused as
  // JSON, however well its first part parses; kept raw, for the command to refuse.
  const std::string prefix = R"({"kind":"pdf"})";
  EXPECT_FALSE(fw::decode_body("application/json", {bytes(prefix), true}));
  auto raw = fw::decode_body("application/octet-stream", {bytes("%PDF-"), true});
  ASSERT_TRUE(raw);
  EXPECT_EQ(std::get<Bytes>(*raw), bytes("%PDF-"));
}

// A body of `total` bytes (-1: endless) read with the fill semantics of
// g_input_stream_read_all; a read that reaches `fail_at` fails.
struct Stream {
  std::int64_t total;
  std::int64_t fail_at = -1;
  std::int64_t at = 0;
  std::int64_t furthest_asked = 0;
  int reads = 0;
  fw::BodyReader reader() {
    return [this](std::uint8_t* into, std::size_t room) -> std::ptrdiff_t {
      ++reads;
      furthest_asked = std::max<std::int64_t>(furthest_asked, at + std::int64_t(room));
      std::int64_t n = total < 0 ? std::int64_t(room) : std::min<std::int64_t>(std::int64_t(room), total - at);
      if (fail_at >= 0 && at + n > fail_at) return -1;
      for (std::int64_t i = 0; i < n; ++i) into[i] = static_cast<std::uint8_t>((at + i) % 251);
      at += n;
      return static_cast<std::ptrdiff_t>(n);
    };
  }
};

TEST(FrameworkBody, ReadInOneStepWhenTheLengthIsTrueAndNeverPastTheBound) {
  constexpr std::int64_t MiB = 1 << 20;
  struct Case {
    const char* name;
    std::int64_t total, declared;
    std::size_t limit;
    std::int64_t fail_at;
    std::optional<std::size_t> got;  // bytes returned; nothing for a failure
    int most_reads;                  // 0: not counted
  };
  const Case cases[] = {
      {"empty", 0, 0, 100, -1, 0, 1},
      {"the declared length: one read and the probe", 99, 99, 100, -1, 99, 2},
      {"a large block of the declared length: one read and the probe", 16 * MiB, 16 * MiB, 64 * MiB, -1, 16 * MiB, 2},
      {"exactly the limit", 100, 100, 100, -1, 100, 2},
      {"one over: all of it", 101, 101, 100, -1, 101, 1},
      {"far over: cut one past the limit", 1'000'000, 1'000'000, 100, -1, 101, 1},
      {"far over and claimed short: cut one past the limit", 1'000'000, 10, 100, -1, 101, 0},
      {"endless stream ends at the limit", -1, -1, 100'000, -1, 100'001, 0},
      {"a huge declared length is not believed", 10, std::int64_t(1) << 40, 100, -1, 10, 1},
      {"a short declared length does not cut the body", 90, 10, 100, -1, 90, 0},
      {"claimed short by far: the rest is read", 3 * MiB + 7, 1000, 64 * MiB, -1, 3 * MiB + 7, 0},
      {"no length", 200'000, -1, 64 * MiB, -1, 200'000, 0},
      {"a read error before the end", 50, 50, 100, 21, std::nullopt, 0},
      {"a read error in the probe", 50, 20, 100, 30, std::nullopt, 0},
      {"a read error after the cut is never reached", 1000, 1000, 100, 500, 101, 0},
  };
  for (const Case& c : cases) {
    Stream stream{c.total, c.fail_at};
    const auto body = fw::read_bounded(stream.reader(), c.declared, c.limit);
    ASSERT_EQ(body.has_value(), c.got.has_value()) << c.name;
    EXPECT_LE(stream.furthest_asked, std::int64_t(c.limit) + 1) << c.name;
    if (!body) continue;
    ASSERT_EQ(body->bytes.size(), *c.got) << c.name;
    EXPECT_EQ(body->over, *c.got > c.limit) << c.name;
    if (c.most_reads) {
      EXPECT_LE(stream.reads, c.most_reads) << c.name;
    }
    for (std::size_t i = 0; i < body->bytes.size(); ++i) {
      if (body->bytes[i] != i % 251) FAIL() << c.name << ": byte " << i;
    }
    // Whatever length is claimed, the buffer never grows past the bound.
    EXPECT_LE(body->bytes.capacity(), c.limit + 1) << c.name;
  }
}

TEST(FrameworkBody, AClaimFarBeyondTheBodyDoesNotKeepItsMemory) {
  Stream stream{10};
  const auto body = fw::read_bounded(stream.reader(), std::numeric_limits<std::int64_t>::max() / 10, fw::kMaxBodyBytes);
  ASSERT_TRUE(body);
  EXPECT_EQ(body->bytes.size(), 10u);
  EXPECT_LT(body->bytes.capacity(), 1u << 20);
}

TEST(FrameworkBody, DeclaredLengthIsPlainDecimalOrUnknown) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"16777216", 16'777'216}, {"0", 0}, {"007", 7}, {"999999999999999999", 999'999'999'999'999'999},
      {"", -1}, {"-1", -1}, {"+5", -1}, {" 12", -1}, {"12 ", -1}, {"1e3", -1}, {"0x10", -1},
      {"9999999999999999999", -1},  // would overflow
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(fw::declared_length(text), want) << '"' << text << '"';
}

}  // namespace
