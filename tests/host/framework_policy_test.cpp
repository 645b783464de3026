// The framework's decisions that need no window: serving, security policy,
// and which command calls may run.
#include <gtest/gtest.h>

#include <regex>

#include "framework/policy.h"

namespace {

using fw::Grant;

// The type is looked up by the text after the last dot of the file name, in any letter case. No
// extension and an unknown one both fall back to application/octet-stream.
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

// An empty path and a bare slash both mean the start page, whose name is given without a slash and
// gets one. Other paths are the key already.
TEST(FrameworkServing, AssetKeyOfARequestPath) {
  EXPECT_EQ(fw::asset_key("/", "index.html"), "/index.html");
  EXPECT_EQ(fw::asset_key("", "index.html"), "/index.html");
  EXPECT_EQ(fw::asset_key("/demo/01.png", "index.html"), "/demo/01.png");
}

// Directives are joined with "; " and the hashes of a page go to the end of script-src.
TEST(FrameworkServing, PolicyHeaderAddsHashesToScriptSourcesOnly) {
  // script-src-elem begins with the same letters as script-src and must stay unchanged, so a
  // directive has to be recognised by its whole name, not by a prefix.
  const std::vector<std::string> directives = {"default-src 'none'", "script-src 'self'",
                                               "script-src-elem 'self'", "connect-src ipc:",
                                               "frame-ancestors 'none'"};
  EXPECT_EQ(fw::csp_header(directives, {"'sha256-A='", "'sha256-B='"}),
            "default-src 'none'; script-src 'self' 'sha256-A=' 'sha256-B='; script-src-elem 'self'; "
            "connect-src ipc:; frame-ancestors 'none'");
  EXPECT_EQ(fw::csp_header(directives, {}),
            "default-src 'none'; script-src 'self'; script-src-elem 'self'; "
            "connect-src ipc:; frame-ancestors 'none'");
  // Hashes alone make no header: without directives there is no script-src to carry them, and none
  // is invented.
  EXPECT_EQ(fw::csp_header({}, {"'sha256-A='"}), "");
}

// Three small files with a body each, and one fixed hash for whatever page is asked about. That
// hash makes it visible in the expected headers that the reply took its policy from the assets.
class TableAssets final : public fw::AssetProvider {
 public:
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    // Keys are matched exactly. This is why /APP.JS is not found below, although the content type
    // lookup ignores letter case.
    if (key == "/index.html") return std::vector<std::uint8_t>{'<', 'p', '>'};
    if (key == "/app.js") return std::vector<std::uint8_t>{'1'};
    if (key == "/icon.svg") return std::vector<std::uint8_t>{'<', 's', 'v', 'g', '/', '>'};
    return std::nullopt;
  }
  std::vector<std::string> page_hashes(std::string_view) const override { return {"'sha256-X='"}; }
};

// Checks the whole reply at once: status, type, headers in their order, and body.
TEST(FrameworkServing, AssetRepliesCarryTypeAndPolicy) {
  fw::Config config;
  config.csp = {"default-src 'none'", "script-src 'self'", "frame-ancestors 'none'"};
  config.assets = std::make_unique<TableAssets>();
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // Every response carries the policy: each of them can be opened as a document.
  const std::pair<std::string, std::string> policy = {
      "Content-Security-Policy", "default-src 'none'; script-src 'self' 'sha256-X='; frame-ancestors 'none'"};
  // A reply that serves a file adds nosniff after the policy, so that the browser keeps to the
  // declared type. The 404 replies are expected with the policy alone.
  const Headers served = {policy, {"X-Content-Type-Options", "nosniff"}};
  struct Case {
    const char* uri;
    const char* path;
    unsigned status;
    std::string type;
    Headers headers;
    std::string body;
  };
  // The address and the path are both looked at: /index.html exists, yet under the host
  // "elsewhere" it gives 404. The bare slash gets the start page with its type, text/html.
  const Case cases[] = {
      {"bildkartothek://localhost/index.html", "/index.html", 200, "text/html; charset=utf-8", served, "<p>"},
      {"bildkartothek://localhost/", "/", 200, "text/html; charset=utf-8", served, "<p>"},
      {"bildkartothek://localhost/app.js", "/app.js", 200, "text/javascript; charset=utf-8", served, "1"},
      {"bildkartothek://localhost/icon.svg", "/icon.svg", 200, "image/svg+xml", served, "<svg/>"},
      {"bildkartothek://localhost/missing.js", "/missing.js", 404, "text/plain; charset=utf-8", {policy},
       "Nicht gefunden"},
      {"bildkartothek://localhost/APP.JS", "/APP.JS", 404, "text/plain; charset=utf-8", {policy}, "Nicht gefunden"},
      {"bildkartothek://elsewhere/index.html", "/index.html", 404, "text/plain; charset=utf-8", {policy},
       "Nicht gefunden"},
  };
  for (const Case& c : cases) {
    const fw::AssetReply r = fw::asset_reply(c.uri, c.path, config);
    EXPECT_EQ(r.status, c.status) << c.uri;
    EXPECT_EQ(r.type, c.type) << c.uri;
    EXPECT_EQ(r.headers, c.headers) << c.uri;
    // The body is bytes; turning it into a string makes a mismatch readable.
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), c.body) << c.uri;
  }
}

TEST(FrameworkGrants, WindowGlobs) {
  // A star stands for any run of characters, even none, and a question mark for exactly one, so
  // ma?n refuses "man". The pattern has to cover the whole text, in the same letter case. For
  // a*b*c on "abxbc" the first star can take nothing and the second "xb"; "acb" fails because no c
  // follows its b.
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
  // A braced list in a loop needs one type for all its elements, hence the explicit std::string
  // around each name.
  for (std::string c : {std::string("drop_read"), std::string(fw::kEventListenCommand), std::string(fw::kWindowDestroyCommand),
                        std::string("save_abort"), std::string("save_begin"), std::string("save_chunk"),
                        std::string("save_finish")})
    grants.push_back({c, "main", true});
  return grants;
}

// A call passes only if one grant fits its command, window label and page together. Command names
// are compared exactly: other letter case, a trailing space, a missing letter or an extra one is
// enough to refuse.
TEST(FrameworkGrants, OnlyGrantedCommandsFromMainOnLocalPages) {
  const auto grants = app_grants();
  // Listening for events and destroying the window are granted, but that opens nothing else of the
  // same group: unlisten, close and set_title stay refused.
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
  // The last field of a grant limits it to local pages. With false a foreign page may call too,
  // and the star admits any window label.
  EXPECT_TRUE(fw::is_granted({{"x", "*", false}}, "x", "any", false));
  // Without grants nothing may run; there is no default that allows a command.
  EXPECT_FALSE(fw::is_granted({}, "save_begin", "main", true));
}

// refuse_call gives nullopt for a call that may run, otherwise the text of its refusal. Each
// refused case has just one thing wrong, so the text tells which check turned it down.
TEST(FrameworkGrants, CallsAreCheckedForKeyThenPageThenGrant) {
  const auto grants = app_grants();
  const std::string key = fw::make_run_key();
  // As long as the real key but certain to differ from it, whatever make_run_key() returned: the
  // last character is 1, or 2 when the key itself ends in 1. This tests the comparison of
  // contents, while the key prefix case tests the length.
  const std::string wrong = std::string(key.size() - 1, '0') + (key.back() == '1' ? "2" : "1");
  const std::string page = "bildkartothek://localhost/index.html";
  const std::string own = "bildkartothek://localhost";
  struct Case {
    const char* name;
    std::string command;
    // nullopt stands for a header that was not sent. A missing key is refused just like an empty
    // one, but a missing origin is accepted as long as the page itself is local.
    std::optional<std::string> key, origin;
    std::string page, label;
    std::optional<std::string> refusal;
  };
  // The look-alikes both begin with the application's own origin, so a plain prefix comparison
  // would let them in. What follows the host has to be checked as well. The origin "null" is the
  // text browsers send for a page without an origin of its own, such as a sandboxed one.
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
    // The context gets views into the strings of `c`, which outlive it in this loop. The
    // conditionals keep an absent key or origin absent instead of turning it into an empty string.
    fw::CallContext ctx{c.command, c.key ? std::optional<std::string_view>(*c.key) : std::nullopt,
                        c.origin ? std::optional<std::string_view>(*c.origin) : std::nullopt, c.page, c.label};
    EXPECT_EQ(fw::refuse_call(ctx, key, grants), c.refusal) << c.name;
  }
  // The refusal names the command that was asked for, so that it can be told from the text alone.
  EXPECT_NE(fw::not_granted_text("format_disk").find("format_disk"), std::string::npos);
}

TEST(FrameworkGrants, RunKeysAreRandomHex) {
  const std::string a = fw::make_run_key(), b = fw::make_run_key();
  // 64 hex digits are 32 bytes of key.
  EXPECT_EQ(a.size(), 64u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Two calls must give two keys: a key belongs to one run and is not a constant of the program.
  EXPECT_NE(a, b);
  EXPECT_TRUE(fw::same_key(a, a));
  EXPECT_FALSE(fw::same_key(a, b));
  // A key that starts correctly but runs on is no match; both length and contents have to agree.
  EXPECT_FALSE(fw::same_key(a, a + "0"));
}

// The command is the path without its leading slash, with percent escapes decoded. No name is
// given at all when the slash or the name is missing, when an escape is cut short or not hex, or
// when one decodes to NUL.
TEST(FrameworkRequests, CommandNameFromThePath) {
  // In the second path %3A is the colon and %7C the bar, which gives fw:event|listen. Decoding
  // works on bytes, so %C3%A4 yields the two UTF-8 bytes of one letter. The escapes "%4", "%" and
  // "%zz" are refused, not passed on as plain text.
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

TEST(FrameworkScripts, ValuesAreEmbeddedAsStringLiterals) {
  // The label tries to break out in two ways: its quote would end the string literal, and its
  // @KEY@ looks like a placeholder. It has to arrive with the quote escaped and @KEY@ untouched,
  // so a value already inserted must not be searched for placeholders again.
  const std::string script = fw::page_interface_script("k3y", "ma\"in</script>@KEY@");
  EXPECT_NE(script.find(R"(const KEY = "k3y")"), std::string::npos);
  EXPECT_NE(script.find(R"(LABEL = "ma\"in</script>@KEY@")"), std::string::npos);
  // A placeholder left would break the script.
  EXPECT_FALSE(std::regex_search(fw::page_interface_script("k3y", "main"), std::regex("@[A-Z]+@")));
  EXPECT_NE(script.find(R"(BAD_REQUEST = "Ungültige Anfrage.")"), std::string::npos);
  // The name and the data are both written as JSON: the quote in the name gets a backslash, and
  // the line break becomes the two characters \n, since a real one would end the literal. The test
  // before && makes the script do nothing on a page where the dispatch function is not defined.
  EXPECT_EQ(fw::event_script("a\"b", {{"x", "\n"}}),
            R"(globalThis.__BILDKARTOTHEK_DISPATCH__ && globalThis.__BILDKARTOTHEK_DISPATCH__("a\"b", {"x":"\n"});)");
}

}  // namespace
