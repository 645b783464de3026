// The embedded front end: every served file is found under its exact key and
// decompresses to the staged file; near-miss keys are not found; the script
// hashes reach every page.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "assets/assets.h"

namespace {

// The served files, in the table's stored order.
const std::array<std::string, 23> kKeys = {
    "/demo/08.png", "/icon.svg", "/demo/logo.png", "/demo/demo.js", "/demo/07.png", "/index.html",
    "/fonts/OFL-BricolageGrotesque.txt", "/fonts/OFL-Inter.txt", "/styles.css", "/demo/01.png",
    "/demo/02.png", "/demo/04.png", "/demo/03.png", "/demo/demo.json", "/demo/06.png", "/pdf.js",
    "/fonts/Inter-var-latin.woff2", "/fonts/BricolageGrotesque-var-latin.woff2", "/app.js",
    "/demo/05.png", "/image-meta.js", "/marks.js", "/font-widths.js",
};

// The key's own leading slash joins it to the page folder. A file that cannot be opened is
// reported but does not stop the test; the result is then empty.
std::vector<std::uint8_t> staged(const std::string& key) {
  std::ifstream in(std::string(BK_BINARY_DIR) + "/page" + key, std::ios::binary);
  EXPECT_TRUE(in) << "not staged: " << key;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Assets, SipHash13_128MatchesIndependentVectors) {
  // Key 00..0f, message 00..(n-1); expected output bytes (h1 then h2, each
  // little-endian) as OpenSSL's SIPHASH MAC gives them with c=1, d=3, size 16.
  struct Case { std::size_t n; const char* hex; };
  // The lengths sit around the 8-byte block of SipHash: no input, one byte short of a block,
  // exactly one, one byte more, and two blocks plus one byte.
  const Case cases[] = {
      {0, "e77ebcb22788a5befd62db6add303001"},  {7, "1084b923f2aae0c3a62f2ec80848ab77"},
      {8, "aa12fee1d5e3dab4724f16ab35f9c799"},  {9, "81ddb8042cf33994f4720e0094137c42"},
      {17, "234126f93fbb668d975112e8febdf7ec"},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> msg(c.n);
    for (std::size_t i = 0; i < c.n; ++i) msg[i] = static_cast<std::uint8_t>(i);
    // The key bytes 00..0f are passed as two little-endian words, so byte 00 is the lowest of the
    // first word and 08 the lowest of the second.
    const assets::Hash128 h = assets::siphash13_128(0x0706050403020100ull, 0x0f0e0d0c0b0a0908ull, msg);
    std::string out;
    for (std::uint64_t half : {h.h1, h.h2})
      for (int i = 0; i < 8; ++i) {
        // Two hex digits and the terminating NUL. Shifting by 8 * i takes the lowest byte first,
        // so the first vector begins with "e7" when the low byte of h1 is 0xe7.
        char byte[3];
        std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>((half >> (8 * i)) & 0xff));
        out += byte;
      }
    EXPECT_EQ(out, c.hex) << "length " << c.n;
  }
}

TEST(Assets, TableHoldsExactlyTheServedFilesInStoredOrder) {
  const assets::EmbeddedAssets a = assets::embedded_assets();
  std::vector<std::string> listed;
  for (const auto& e : a.list()) listed.emplace_back(e.key);
  // Comparing whole vectors catches a missing, an additional and a moved entry alike.
  EXPECT_EQ(listed, std::vector<std::string>(kKeys.begin(), kKeys.end()));
}

TEST(Assets, EveryKeyDecompressesToItsStagedFile) {
  const assets::EmbeddedAssets a = assets::embedded_assets();
  for (const std::string& key : kKeys) {
    const auto got = a.get(key);
    ASSERT_TRUE(got.has_value()) << key;
    EXPECT_EQ(*got, staged(key)) << key;
    // Nothing is cached: a second call answers the same from the stream.
    EXPECT_EQ(a.get(key), got) << key;
  }
}

TEST(Assets, NearMissKeysAreNotFound) {
  const assets::EmbeddedAssets a = assets::embedded_assets();
  // Each entry differs from a served key by one habit of lenient lookups: a dropped or doubled
  // slash, other case, stray blanks, a backslash or an unresolved dot segment. The lookup must not
  // normalize any of them.
  const char* misses[] = {
      "index.html",   "/Index.html",       "/INDEX.HTML", "/index.html ", " /index.html",
      "/index.htm",   "/index.html/",      "//index.html", "/./index.html", "/fonts",
      "/demo/01.PNG", "/demo\\01.png",     "",            "/",            "/app.js.map",
      "/fonts/OFL-inter.txt", "/../index.html",
  };
  for (const char* key : misses) EXPECT_FALSE(a.get(key).has_value()) << '"' << key << '"';
  // "/index.html" has 11 characters, so length 12 includes the NUL. Without the explicit length
  // the view would end before it and name a served file.
  EXPECT_FALSE(a.get(std::string_view("/index.html\0", 12)).has_value());
}

TEST(Assets, EveryPageGetsTheScriptHashes) {
  const assets::EmbeddedAssets a = assets::embedded_assets();
  ASSERT_EQ(a.global_hashes.size(), 6u);
  for (const assets::CspHash& h : a.global_hashes) {
    EXPECT_EQ(h.kind, assets::CspHash::Kind::Script);
    // 8 characters for the opening quote and "sha256-", 44 for the base64 of a 32-byte digest with
    // its one "=" of padding, and 1 for the closing quote: 53.
    EXPECT_EQ(h.text.size(), 53u) << h.text;
    EXPECT_TRUE(h.text.starts_with("'sha256-") && h.text.ends_with("='")) << h.text;
  }
  const std::vector<assets::CspHash> global(a.global_hashes.begin(), a.global_hashes.end());
  // A script, an unknown page and the empty key get the global hashes too, so the answer does not
  // depend on the key being served.
  for (const char* key : {"/index.html", "/app.js", "/no-such-page.html", ""}) {
    const auto got = a.page_hashes(key);
    ASSERT_EQ(got.size(), global.size()) << key;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].text, global[i].text) << key;
  }
  // The page has an entry of its own, but an empty one, which is why the loop above expects
  // exactly the global hashes and nothing added.
  const auto* own = a.page_table.find("/index.html");
  ASSERT_NE(own, nullptr);
  EXPECT_TRUE(own->value.empty());
  EXPECT_EQ(a.page_table.find("/app.js"), nullptr);
}

TEST(Assets, StreamThatDoesNotDecodeAnswersAsMissing) {
  // A stored stream of "hello" (brotli, quality 11), then broken copies.
  const std::string good("\x0b\x02\x80hello\x03", 9);
  // The table has a single entry and the key stays "/x" in each case, so only the decoding decides
  // whether an answer comes back.
  const assets::Displacement disps[] = {{0, 0}};
  struct Case { const char* name; std::string stream; bool found; };
  // The stream must be used up exactly: one byte too few and one byte too many both count as
  // missing, rather than giving a partial or a padded file.
  const Case cases[] = {
      {"intact", good, true},
      {"truncated", good.substr(0, good.size() - 1), false},
      {"trailing bytes", good + "x", false},
      {"garbage", "not a brotli stream at all", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    const assets::AssetEntry entries[] = {{"/x", assets::Bytes(c.stream.data(), c.stream.size())}};
    const assets::EmbeddedAssets a{{0, disps, entries}, {}, {}};
    const auto got = a.get("/x");
    EXPECT_EQ(got.has_value(), c.found) << c.name;
    if (got) {
      EXPECT_EQ(*got, bytes("hello"));
    }
  }
}

}  // namespace
