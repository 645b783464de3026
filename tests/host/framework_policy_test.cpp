// The framework's decisions that need no window: serving, security policy,
// and which command calls may run.
#include <gtest/gtest.h>

#include "framework/policy.h"

namespace {

using fw::Grant;

TEST(FrameworkServing, ContentTypeFollowsTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/styles.css", "text/css; charset=utf-8"},
      {"/app.js", "text/javascript; charset=utf-8"},
      {"/demo/demo.js", "text/javascript; charset=utf-8"},
      {"/icon.svg", "image/svg+xml"},
      {"/demo/01.png", "image/png"},
      {"/fonts/Inter-var-latin.woff2", "font/woff2"},
      {"/fonts/OFL-Inter.txt", "text/plain; charset=utf-8"},
      {"/demo/demo.json", "application/json"},
      {"/INDEX.HTML", "text/html; charset=utf-8"},
      {"/noextension", "application/octet-stream"},
      {"/dir.js/file", "application/octet-stream"},  // a dot in a folder name is no extension
      {"/file.exe", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(fw::content_type_for(key), type) << key;
}

TEST(FrameworkServing, AssetKeyOfARequestPath) {
  EXPECT_EQ(fw::asset_key("/", "index.html"), "/index.html");
  EXPECT_EQ(fw::asset_key("", "index.html"), "/index.html");
  EXPECT_EQ(fw::asset_key("/demo/01.png", "index.html"), "/demo/01.png");
}

TEST(FrameworkServing, PolicyHeaderAddsHashesToScriptSourcesOnly) {
  const std::vector<std::string> directives = {"default-src 'none'", "script-src 'self'",
                                               "script-src-elem 'self'", "connect-src ipc: http://ipc.localhost",
                                               "frame-ancestors 'none'"};
  EXPECT_EQ(fw::csp_header(directives, {"'sha256-A='", "'sha256-B='"}),
            "default-src 'none'; script-src 'self' 'sha256-A=' 'sha256-B='; script-src-elem 'self'; "
            "connect-src ipc: http://ipc.localhost; frame-ancestors 'none'");
  EXPECT_EQ(fw::csp_header(directives, {}),
            "default-src 'none'; script-src 'self'; script-src-elem 'self'; "
            "connect-src ipc: http://ipc.localhost; frame-ancestors 'none'");
  EXPECT_EQ(fw::csp_header({}, {"'sha256-A='"}), "");
}

class TableAssets final : public fw::AssetProvider {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    if (key == "/index.html") return std::vector<std::uint8_t>{'<', 'p', '>'};
    if (key == "/app.js") return std::vector<std::uint8_t>{'1'};
    return std::nullopt;
  }
  std::vector<std::string> page_hashes(std::string_view) const override { return {"'sha256-X='"}; }
};

TEST(FrameworkServing, AssetRepliesCarryTypeAndPolicy) {
  fw::Config config;
  config.csp = {"default-src 'none'", "script-src 'self'", "frame-ancestors 'none'"};
  config.assets = std::make_unique<TableAssets>();
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const Headers page_headers = {{"X-Content-Type-Options", "nosniff"},
                                {"Content-Security-Policy",
                                 "default-src 'none'; script-src 'self' 'sha256-X='; frame-ancestors 'none'"}};
  struct Case {
    const char* uri;
    const char* path;
    unsigned status;
    std::string type;
    Headers headers;
    std::string body;
  };
  const Case cases[] = {
      {"bildkartothek://localhost/index.html", "/index.html", 200, "text/html; charset=utf-8", page_headers, "<p>"},
      {"bildkartothek://localhost/", "/", 200, "text/html; charset=utf-8", page_headers, "<p>"},
      {"bildkartothek://localhost/app.js", "/app.js", 200, "text/javascript; charset=utf-8",
       {{"X-Content-Type-Options", "nosniff"}}, "1"},
      {"bildkartothek://localhost/missing.js", "/missing.js", 404, "text/plain; charset=utf-8", {}, "Nicht gefunden"},
      {"bildkartothek://localhost/APP.JS", "/APP.JS", 404, "text/plain; charset=utf-8", {}, "Nicht gefunden"},
      {"bildkartothek://elsewhere/index.html", "/index.html", 404, "text/plain; charset=utf-8", {}, "Nicht gefunden"},
  };
  for (const Case& c : cases) {
    const fw::AssetReply r = fw::asset_reply(c.uri, c.path, config);
    EXPECT_EQ(r.status, c.status) << c.uri;
    EXPECT_EQ(r.type, c.type) << c.uri;
    EXPECT_EQ(r.headers, c.headers) << c.uri;
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), c.body) << c.uri;
  }
}

TEST(FrameworkGrants, WindowGlobs) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"main", "main", true},     {"main", "Main", false}, {"main", "main2", false}, {"main", "mai", false},
      {"main", "", false},        {"*", "anything", true}, {"*", "", true},          {"ma?n", "main", true},
      {"ma?n", "man", false},     {"m*n", "main", true},   {"m*n", "mainx", false},  {"*n*", "xnx", true},
      {"a*b*c", "abxbc", true},   {"a*b*c", "acb", false},
  };
  for (const auto& [glob, text, expected] : cases) EXPECT_EQ(fw::glob_match(glob, text), expected) << glob << " " << text;
}

// The seven grants of the application: window "main", local pages only.
std::vector<Grant> app_grants() {
  std::vector<Grant> grants;
  for (std::string c : {std::string("drop_read"), std::string(fw::kEventListenCommand), std::string(fw::kWindowDestroyCommand),
                        std::string("save_abort"), std::string("save_begin"), std::string("save_chunk"),
                        std::string("save_finish")})
    grants.push_back({c, "main", true});
  return grants;
}

TEST(FrameworkGrants, OnlyGrantedCommandsFromMainOnLocalPages) {
  const auto grants = app_grants();
  const std::tuple<std::string, const char*, bool, bool> cases[] = {
      {"save_begin", "main", true, true},
      {"save_chunk", "main", true, true},
      {"save_finish", "main", true, true},
      {"save_abort", "main", true, true},
      {"drop_read", "main", true, true},
      {std::string(fw::kEventListenCommand), "main", true, true},
      {std::string(fw::kWindowDestroyCommand), "main", true, true},
      {"save_begin", "other", true, false},
      {"save_begin", "main", false, false},
      {"Save_begin", "main", true, false},
      {"save_begin ", "main", true, false},
      {"save_begi", "main", true, false},
      {"save_beginx", "main", true, false},
      {"fw:dialog|save", "main", true, false},
      {"fw:event|unlisten", "main", true, false},
      {"fw:window|close", "main", true, false},
      {"fw:window|set_title", "main", true, false},
      {"", "main", true, false},
  };
  for (const auto& [command, label, local, expected] : cases)
    EXPECT_EQ(fw::is_granted(grants, command, label, local), expected) << command << " " << label << " " << local;
  EXPECT_TRUE(fw::is_granted({{"x", "*", false}}, "x", "any", false));
  EXPECT_FALSE(fw::is_granted({}, "save_begin", "main", true));
}

TEST(FrameworkGrants, CallsAreCheckedForKeyThenPageThenGrant) {
  const auto grants = app_grants();
  const std::string key = fw::make_run_key();
  const std::string wrong = std::string(key.size() - 1, '0') + (key.back() == '1' ? "2" : "1");
  const std::string page = "bildkartothek://localhost/index.html";
  const std::string own = "bildkartothek://localhost";
  struct Case {
    const char* name;
    std::string command;
    std::optional<std::string> key, origin;
    std::string page, label;
    std::optional<std::string> refusal;
  };
  const Case cases[] = {
      {"allowed", "save_begin", key, own, page, "main", std::nullopt},
      {"allowed without an Origin header", "save_abort", key, std::nullopt, page, "main", std::nullopt},
      {"no key", "save_begin", std::nullopt, own, page, "main", fw::kNoKeyText},
      {"empty key", "save_begin", std::string(), own, page, "main", fw::kNoKeyText},
      {"wrong key", "save_begin", wrong, own, page, "main", fw::kNoKeyText},
      {"key prefix", "save_begin", key.substr(0, 10), own, page, "main", fw::kNoKeyText},
      {"foreign origin header", "save_begin", key, std::string("http://127.0.0.1:8000"), page, "main",
       fw::kForeignPageText},
      {"opaque origin", "save_begin", key, std::string("null"), page, "main", fw::kForeignPageText},
      {"look-alike origin", "save_begin", key, std::string("bildkartothek://localhost.evil"), page, "main",
       fw::kForeignPageText},
      {"foreign page", "save_begin", key, own, "http://127.0.0.1:8000/x.html", "main", fw::kForeignPageText},
      {"look-alike page", "save_begin", key, own, "bildkartothek://localhostx/index.html", "main",
       fw::kForeignPageText},
      {"data page", "save_begin", key, std::nullopt, "data:text/html,x", "main", fw::kForeignPageText},
      {"no page", "save_begin", key, own, "", "main", fw::kForeignPageText},
      {"other window", "save_begin", key, own, page, "second", fw::not_granted_text("save_begin")},
      {"unknown command", "format_disk", key, own, page, "main", fw::not_granted_text("format_disk")},
      {"dialog command", "fw:dialog|save", key, own, page, "main", fw::not_granted_text("fw:dialog|save")},
  };
  for (const Case& c : cases) {
    fw::CallContext ctx{c.command, c.key ? std::optional<std::string_view>(*c.key) : std::nullopt,
                        c.origin ? std::optional<std::string_view>(*c.origin) : std::nullopt, c.page, c.label};
    EXPECT_EQ(fw::refuse_call(ctx, key, grants), c.refusal) << c.name;
  }
  EXPECT_NE(fw::not_granted_text("format_disk").find("format_disk"), std::string::npos);
}

TEST(FrameworkGrants, RunKeysAreRandomHex) {
  const std::string a = fw::make_run_key(), b = fw::make_run_key();
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_TRUE(fw::same_key(a, a));
  EXPECT_FALSE(fw::same_key(a, b));
  EXPECT_FALSE(fw::same_key(a, a + "0"));
}

TEST(FrameworkRequests, CommandNameFromThePath) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/save_begin", "save_begin"},
      {"/fw%3Aevent%7Clisten", "fw:event|listen"},
      {"/a%20b", "a b"},
      {"/%C3%A4", "\xC3\xA4"},
      {"/", std::nullopt},
      {"", std::nullopt},
      {"save_begin", std::nullopt},
      {"/a%00b", std::nullopt},
      {"/a%4", std::nullopt},
      {"/a%", std::nullopt},
      {"/a%zz", std::nullopt},
  };
  for (const auto& [path, expected] : cases) EXPECT_EQ(fw::command_from_path(path), expected) << path;
}

TEST(FrameworkRequests, BodyByContentType) {
  auto bytes = [](std::string s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  auto json = fw::decode_body("application/json", bytes(R"({"kind":"pdf"})"));
  ASSERT_TRUE(json);
  EXPECT_EQ(std::get<nlohmann::json>(*json), nlohmann::json({{"kind", "pdf"}}));
  auto empty = fw::decode_body("application/json; charset=UTF-8", {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::get<nlohmann::json>(*empty), nlohmann::json::object());
  // Raw bytes stay raw, even when they would parse as JSON.
  auto raw = fw::decode_body("Application/Octet-Stream", bytes(std::string("{}\0\xff", 4)));
  ASSERT_TRUE(raw);
  EXPECT_EQ(std::get<std::vector<std::uint8_t>>(*raw), bytes(std::string("{}\0\xff", 4)));
  auto no_bytes = fw::decode_body("application/octet-stream", {});
  ASSERT_TRUE(no_bytes);
  EXPECT_TRUE(std::get<std::vector<std::uint8_t>>(*no_bytes).empty());
  EXPECT_FALSE(fw::decode_body("application/json", bytes("{kind:")));
  EXPECT_FALSE(fw::decode_body("text/plain", bytes("{}")));
  EXPECT_FALSE(fw::decode_body("", bytes("{}")));
}

TEST(FrameworkRequests, BodiesAreReadOnlyOneBytePastTheLimit) {
  // A stream of `total` bytes (-1: endless) handed out in pieces of at most
  // `piece`; a negative `fail_at` makes the read at that offset fail.
  struct Case {
    const char* name;
    std::int64_t total, declared;
    std::size_t piece, limit;
    std::int64_t fail_at;
    std::optional<std::size_t> got;  // bytes returned; nothing for a failure
  };
  const Case cases[] = {
      {"empty", 0, 0, 4096, 100, -1, 0},
      {"one under the limit", 99, 99, 7, 100, -1, 99},
      {"exactly the limit", 100, 100, 7, 100, -1, 100},
      {"one over: all of it", 101, 101, 7, 100, -1, 101},
      {"far over: cut one past the limit", 1'000'000, 1'000'000, 65536, 100, -1, 101},
      {"endless stream ends at the limit", -1, -1, 65536, 100'000, -1, 100'001},
      {"a huge declared length is not believed", 10, std::int64_t(1) << 40, 4096, 100, -1, 10},
      {"a short declared length does not cut the body", 90, 10, 7, 100, -1, 90},
      {"a read error before the end", 50, 50, 7, 100, 21, std::nullopt},
      {"a read error after the cut is never reached", 1000, 1000, 7, 100, 500, 101},
  };
  for (const Case& c : cases) {
    std::int64_t at = 0;
    std::int64_t asked_past = 0;  // bytes the reader was asked for beyond limit + 1
    fw::BodyReader read = [&](std::uint8_t* into, std::size_t room) -> std::ptrdiff_t {
      if (c.fail_at >= 0 && at >= c.fail_at) return -1;
      asked_past = std::max<std::int64_t>(asked_past, at + std::int64_t(room) - std::int64_t(c.limit + 1));
      std::int64_t n = std::min<std::int64_t>(std::int64_t(room), std::int64_t(c.piece));
      if (c.total >= 0) n = std::min(n, c.total - at);
      for (std::int64_t i = 0; i < n; ++i) into[i] = static_cast<std::uint8_t>((at + i) % 251);
      at += n;
      return static_cast<std::ptrdiff_t>(n);
    };
    const auto bytes = fw::read_bounded(read, c.declared, c.limit);
    ASSERT_EQ(bytes.has_value(), c.got.has_value()) << c.name;
    EXPECT_LE(asked_past, 0) << c.name;
    if (!bytes) continue;
    ASSERT_EQ(bytes->size(), *c.got) << c.name;
    for (std::size_t i = 0; i < bytes->size(); ++i)
      if ((*bytes)[i] != i % 251) FAIL() << c.name << ": byte " << i;
    // Whatever length is claimed, the buffer never grows past the bound.
    EXPECT_LE(bytes->capacity(), c.limit + 1) << c.name;
  }
}

TEST(FrameworkRequests, DeclaredLengthIsPlainDecimalOrUnknown) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"16777216", 16'777'216}, {"0", 0}, {"007", 7}, {"999999999999999999", 999'999'999'999'999'999},
      {"", -1}, {"-1", -1}, {"+5", -1}, {" 12", -1}, {"12 ", -1}, {"1e3", -1}, {"0x10", -1},
      {"9999999999999999999", -1},  // would overflow
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(fw::declared_length(text), want) << '"' << text << '"';
}

TEST(FrameworkScripts, ValuesAreEmbeddedAsStringLiterals) {
  const std::string script = fw::page_interface_script("k3y", "ma\"in</script>@KEY@");
  EXPECT_NE(script.find(R"(const KEY = "k3y")"), std::string::npos);
  EXPECT_NE(script.find(R"(LABEL = "ma\"in</script>@KEY@")"), std::string::npos);
  EXPECT_EQ(script.find('@' + std::string("IPC@")), std::string::npos);
  EXPECT_EQ(script.find("HEADER@"), std::string::npos);  // a placeholder left would break the script
  EXPECT_EQ(fw::event_script("a\"b", {{"x", "\n"}}),
            R"(globalThis.__BILDKARTOTHEK_DISPATCH__ && globalThis.__BILDKARTOTHEK_DISPATCH__("a\"b", {"x":"\n"});)");
}

TEST(FrameworkIcons, ImagesThatDoNotDecodeAreSkipped) {
  // A 2 x 3 PNG.
  const std::vector<std::uint8_t> png = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x02, 0x00, 0x00, 0x00, 0x03, 0x01, 0x03, 0x00, 0x00, 0x00, 0x83, 0x24, 0x4c, 0xc2, 0x00, 0x00, 0x00,
      0x03, 0x50, 0x4c, 0x54, 0x45, 0xff, 0x00, 0x00, 0x19, 0xe2, 0x09, 0x37, 0x00, 0x00, 0x00, 0x0b, 0x49, 0x44,
      0x41, 0x54, 0x08, 0xd7, 0x63, 0x60, 0x00, 0x01, 0x00, 0x00, 0x06, 0x00, 0x01, 0x66, 0xf4, 0xc9, 0x6c, 0x00,
      0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  const std::vector<std::uint8_t> truncated(png.begin(), png.begin() + 40);
  const std::vector<std::uint8_t> garbage = {'G', 'I', 'F', '8', '9', 'a'};
  using Sizes = std::vector<std::pair<int, int>>;
  EXPECT_EQ(fw::icon_sizes({png, truncated, garbage, {}, png}), (Sizes{{2, 3}, {2, 3}}));
  EXPECT_EQ(fw::icon_sizes({garbage}), Sizes{});
}

}  // namespace
