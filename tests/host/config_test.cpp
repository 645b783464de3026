// The compiled configuration: the security policy as sent, what the builder
// makes of it, the permissions and grants, the window icons and the asset
// provider. The window it makes: main_window_test.cpp.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <regex>
#include <string>
#include <vector>

#include "framework/file_choice.h"
#include "main/config.h"

namespace {

// Joins at most the first n parts; an n beyond the end is harmless. With {"a", "b", "c"} and n = 2
// the result is "a; b".
std::string join(const std::vector<std::string>& parts, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n && i < parts.size(); ++i) s += (i ? "; " : "") + parts[i];
  return s;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds a new configuration on each call, so a test may move from or change its own copy without
// touching another test.
fw::Config config() { return host::build_app_context(assets::embedded_assets()); }

TEST(Config, SecurityPolicyAsSent) {
  const fw::Config c = config();
  // Has to stop the test on failure, since c.csp[5] is read below without a further check.
  ASSERT_EQ(c.csp.size(), 10u);
  EXPECT_EQ(join(c.csp, 10),
            "default-src 'none'; font-src 'self'; script-src 'self'; style-src 'self'; "
            "img-src 'self' data: blob:; connect-src ipc:; base-uri 'none'; "
            "form-action 'none'; object-src 'none'; frame-ancestors 'none'");
  // connect-src names only what the framework really serves: its command scheme.
  EXPECT_EQ(c.csp[5], "connect-src " + std::string(fw::kIpcScheme));
  // The scheme constant carries its colon, as the directive above shows with "ipc:", so only the
  // two slashes are added here.
  EXPECT_TRUE(std::string(fw::kIpcOrigin).starts_with(std::string(fw::kIpcScheme) + "//"));
}

// The tenth directive, frame-ancestors, is left out because browsers ignore it in a meta element;
// it takes effect only as a header.
TEST(Config, PageHeadRepeatsTheFirstNineDirectives) {
  const std::string html = read_text(std::string(BK_SOURCE_DIR) + "/src/index.html");
  std::smatch m;
  // The raw string needs its own delimiter because the pattern itself contains a closing
  // parenthesis followed by a quote. The match refers into html, which therefore has to outlive m.
  ASSERT_TRUE(std::regex_search(html, m, std::regex(R"re(http-equiv="Content-Security-Policy"\s+content="([^"]*)")re")));
  EXPECT_EQ(m[1].str(), join(config().csp, 9));
}

// Every window setting is one the framework carries out: built without a
// display, the configuration fails only for the display. The program is
// named after the application identifier (window class and app id), and the
// desktop shows the product name.
TEST(Config, TheBuilderTakesItAndNamesTheProgram) {
  // Both variables must go, or the build would succeed or fail according to the desktop on which
  // the test runs.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  fw::Config c = config();
  // Copied out now because c is moved into the builder before the name is compared.
  const std::string identifier = c.package.identifier;
  // Requires at least three parts divided by dots, the first in lower case; "a.b" is too short,
  // and hyphens and underscores are refused.
  EXPECT_TRUE(std::regex_match(identifier, std::regex(R"([a-z]+(\.[A-Za-z][A-Za-z0-9]*){2,})"))) << identifier;
  fw::Builder builder;
  builder.set_command_handler([](fw::Call&&) { return false; });
  builder.set_file_drop_handler([](fw::Application&, const std::string&, std::vector<fw::DroppedItem>) {});
  EXPECT_EQ(builder.build(std::move(c)).error, "keine grafische Anzeige verfügbar");
  // These names are process-wide in GLib and are read after the failed build, so they must be set
  // even when no display can be opened.
  EXPECT_STREQ(g_get_prgname(), identifier.c_str());
  EXPECT_STREQ(g_get_application_name(), "BildKartothek");
}

// Every file input of the page, with its accept list and whether it takes
// several files, gets its own titled dialog; the engine reports only the
// MIME types and the multiple choice, so those must pick exactly that dialog.
TEST(Config, OpenDialogsAnswerThePageFileInputs) {
  const std::string html = read_text(std::string(BK_SOURCE_DIR) + "/src/index.html");
  const std::map<std::string, std::string> titles = {
      {"photo-files", "Fotos hinzufügen"}, {"logo-file", "Firmenlogo hinzufügen"}, {"project-file", "Projekt öffnen"}};
  const std::vector<fw::OpenDialog> dialogs = host::open_dialogs();
  EXPECT_EQ(fw::open_dialog_conflict(dialogs), std::nullopt);
  std::set<std::string> inputs;
  // Expects id first and type="file" directly after it. An input written in another order is not
  // seen here and shows up as a wrong count at the end.
  const std::regex input(R"re(<input id="([^"]+)" type="file"([^>]*)>)re");
  // The iterator keeps references into html and to the named regex, so neither may be a temporary.
  for (auto it = std::sregex_iterator(html.begin(), html.end(), input); it != std::sregex_iterator(); ++it) {
    const std::string id = (*it)[1], attributes = (*it)[2];
    std::smatch accept;
    ASSERT_TRUE(std::regex_search(attributes, accept, std::regex(R"re(accept="([^"]*)")re"))) << id;
    // Looks for the bare attribute between blanks or at an end of the text, so a longer name that
    // merely contains "multiple" does not count.
    const bool multiple = std::regex_search(attributes, std::regex(R"((^|\s)multiple(\s|$))"));
    const fw::OpenDialog* d = fw::find_open_dialog(dialogs, fw::parse_accept(accept[1].str()).mime_types, multiple);
    ASSERT_NE(d, nullptr) << id;
    EXPECT_EQ(d->accept, accept[1].str()) << id;
    // Stops before titles.at(id), which would throw for an input that has no expected title.
    ASSERT_TRUE(titles.count(id)) << id;
    EXPECT_EQ(d->title, titles.at(id));
    inputs.insert(id);
  }
  // Each id found is known to be in titles, so equal sizes mean that no expected input is absent
  // from the page. The next check does the same for a dialog that no input uses.
  EXPECT_EQ(inputs.size(), titles.size());
  EXPECT_EQ(inputs.size(), dialogs.size());
}

TEST(Config, PermissionsAndGrants) {
  std::vector<std::string> perms;
  for (const host::Permission& p : host::app_permissions()) {
    // One line per permission, with allowed commands after "+" and denied ones after "-". A
    // command on the wrong side, or a second one in a list, changes the line and fails the
    // comparison.
    std::string line = p.identifier + " +";
    for (const auto& a : p.allow) line += a;
    line += " -";
    for (const auto& d : p.deny) line += d;
    perms.push_back(line);
  }
  EXPECT_EQ(perms, (std::vector<std::string>{
                       "allow-drop-read +drop_read -",     "allow-save-abort +save_abort -",
                       "allow-save-begin +save_begin -",   "allow-save-chunk +save_chunk -",
                       "allow-save-finish +save_finish -", "deny-drop-read + -drop_read",
                       "deny-save-abort + -save_abort",    "deny-save-begin + -save_begin",
                       "deny-save-chunk + -save_chunk",    "deny-save-finish + -save_finish",
                   }));

  std::vector<std::string> commands;
  // Binding to a member of the returned temporary keeps the whole configuration alive until the
  // loop ends.
  for (const fw::Grant& g : config().grants) {
    commands.push_back(g.command);
    // The pattern has no wildcard, so the grant reaches the same single window that
    // require_main_window accepts.
    EXPECT_EQ(g.window_glob, "main") << g.command;
    EXPECT_TRUE(g.local_only) << g.command;
  }
  // The order counts as well, so a new grant must be entered here at its place in the list.
  EXPECT_EQ(commands, (std::vector<std::string>{"drop_read", std::string(fw::kEventListenCommand),
                                                std::string(fw::kWindowDestroyCommand), "save_abort",
                                                "save_begin", "save_chunk", "save_finish"}));
}

TEST(Config, DesktopFilesCarryTheApplicationIdentifier) {
  // The desktop entry, its icon name and the AppStream file are found by the
  // identifier; a mismatch leaves the program without its entry or icon.
  const fw::PackageInfo package = config().package;
  const std::string id = package.identifier;
  const std::string version = std::to_string(package.version_major) + "." + std::to_string(package.version_minor) +
                              "." + std::to_string(package.version_patch);
  const std::string data = std::string(BK_SOURCE_DIR) + "/host/data/";
  const std::string desktop = read_text(data + id + ".desktop");
  const std::vector<std::string> lines = {"Type=Application", "Name=BildKartothek", "Exec=bildkartothek",
                                          "Icon=" + id};
  // The line breaks on both sides demand a whole line: "GenericName=BildKartothek" would not pass
  // for "Name=BildKartothek".
  for (const std::string& line : lines) EXPECT_NE(desktop.find("\n" + line + "\n"), std::string::npos) << line;
  // This file comes from the build tree, whereas the desktop entry is read from the source tree,
  // so the test needs a finished build.
  const std::string meta = read_text(std::string(BK_BINARY_DIR) + "/host/data/" + id + ".metainfo.xml");
  // The release text stops after the version's closing quote, so further attributes may follow in
  // the element.
  const std::vector<std::string> parts = {
      "<id>" + id + "</id>", "<name>BildKartothek</name>",
      "<launchable type=\"desktop-id\">" + id + ".desktop</launchable>", "<release version=\"" + version + "\"",
      "<p>Bildkartotheken lokal als PDF oder Projektdatei speichern</p>"};
  for (const std::string& part : parts)
    EXPECT_NE(meta.find(part), std::string::npos) << part;
}

// Reads four bytes, highest first, as PNG stores its numbers: 00 00 00 80 gives 128. The caller
// makes sure that at + 3 lies inside b.
unsigned be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return unsigned(b[at]) << 24 | unsigned(b[at + 1]) << 16 | unsigned(b[at + 2]) << 8 | b[at + 3];
}

TEST(Config, SixWindowIconsFromLargestToSmallest) {
  const fw::Config c = config();
  const unsigned sizes[] = {128, 64, 48, 32, 24, 16};
  ASSERT_EQ(c.icons.size(), std::size(sizes));
  for (std::size_t i = 0; i < c.icons.size(); ++i) {
    const std::vector<std::uint8_t>& png = c.icons[i];
    // 33 bytes are the 8-byte signature and the complete IHDR chunk (4 length, 4 type, 13 data, 4
    // checksum), so each offset read below, up to 25, is in range.
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(std::string(png.begin(), png.begin() + 8), "\x89PNG\r\n\x1a\n");
    // The chunk type follows the signature and the 4-byte length, hence offset 12; the width
    // starts at 16 and the height at 20.
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    EXPECT_EQ(be32(png, 16), sizes[i]);  // width
    EXPECT_EQ(be32(png, 20), sizes[i]);  // height
    // The colour type comes after width, height and the bit depth: 16 + 4 + 4 + 1 = 25. The value
    // 6 means true colour with alpha.
    EXPECT_EQ(png[25], 6) << "RGBA, so the rounded corners stay clear";
  }
}

TEST(Config, AssetProviderServesThePageWithItsScriptHashes) {
  const fw::Config c = config();
  ASSERT_TRUE(c.assets);
  const auto html = c.assets->get("/index.html");
  ASSERT_TRUE(html);
  const std::string staged = read_text(std::string(BK_BINARY_DIR) + "/page/index.html");
  EXPECT_EQ(std::string(html->begin(), html->end()), staged);
  // The provider keeps the exact keys of the table: without the leading slash nothing is found.
  EXPECT_FALSE(c.assets->get("index.html"));
  const std::vector<std::string> hashes = c.assets->page_hashes("/index.html");
  // The page adds no hashes of its own, so these are the six global ones, handed on as plain
  // strings.
  EXPECT_EQ(hashes.size(), 6u);
  for (const std::string& h : hashes) EXPECT_TRUE(h.starts_with("'sha256-")) << h;
}

}  // namespace
