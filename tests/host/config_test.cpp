// The compiled configuration: the security policy as sent, the one window,
// the permissions and grants, the window icons and the asset provider.
#include <gtest/gtest.h>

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

fw::Config config() { return host::build_app_context(assets::embedded_assets()); }

TEST(Config, SecurityPolicyAsSent) {
  const fw::Config c = config();
  ASSERT_EQ(c.csp.size(), 10u);
  EXPECT_EQ(join(c.csp, 10),
            "default-src 'none'; font-src 'self'; script-src 'self'; style-src 'self'; "
            "img-src 'self' data: blob:; connect-src ipc:; base-uri 'none'; "
            "form-action 'none'; object-src 'none'; frame-ancestors 'none'");
  // connect-src names only what the framework really serves: its command scheme.
  EXPECT_EQ(c.csp[5], "connect-src " + std::string(fw::kIpcScheme));
  EXPECT_TRUE(std::string(fw::kIpcOrigin).starts_with(std::string(fw::kIpcScheme) + "//"));
}

TEST(Config, PageHeadRepeatsTheFirstNineDirectives) {
  const std::string html = read_text(std::string(BK_SOURCE_DIR) + "/src/index.html");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(html, m, std::regex(R"re(http-equiv="Content-Security-Policy"\s+content="([^"]*)")re")));
  EXPECT_EQ(m[1].str(), join(config().csp, 9));
}

TEST(Config, PackageAndWindow) {
  const fw::Config c = config();
  EXPECT_EQ(c.package.product_name, "BildKartothek");
  EXPECT_EQ(c.package.version, "1.0.0");
  EXPECT_EQ(std::vector<int>({c.package.version_major, c.package.version_minor, c.package.version_patch}),
            std::vector<int>({1, 0, 0}));
  EXPECT_TRUE(c.package.authors.empty());
  EXPECT_EQ(c.package.description, "Bildkartotheken lokal als PDF oder Projektdatei speichern");
  EXPECT_EQ(c.package.package_name, "bildkartothek");
  EXPECT_TRUE(std::regex_match(c.package.identifier, std::regex(R"([a-z]+(\.[A-Za-z][A-Za-z0-9]*){2,})")))
      << c.package.identifier;

  const fw::WindowConfig& w = c.window;
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "BildKartothek");
  EXPECT_EQ(w.start_page, "index.html");
  EXPECT_EQ(std::vector<int>({w.width, w.height, w.min_width, w.min_height}),
            std::vector<int>({1180, 780, 900, 600}));
  struct Flag { const char* name; bool value, expected; };
  const Flag flags[] = {
      {"centered", w.centered, true},          {"resizable", w.resizable, true},
      {"maximizable", w.maximizable, true},    {"minimizable", w.minimizable, true},
      {"closable", w.closable, true},          {"decorations", w.decorations, true},
      {"visible", w.visible, true},            {"focus", w.focus, true},
      {"create_at_start", w.create_at_start, true},
      {"browser_shortcuts", w.browser_shortcuts, true},
      {"maximized", w.maximized, false},       {"fullscreen", w.fullscreen, false},
      {"always_on_top", w.always_on_top, false},
      {"file_drop_handler", w.file_drop_handler, true},
      {"zoom_hotkeys", w.zoom_hotkeys, false}, {"devtools", w.devtools, false},
      {"incognito", w.incognito, false},
  };
  for (const Flag& f : flags) EXPECT_EQ(f.value, f.expected) << f.name;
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
  const std::regex input(R"re(<input id="([^"]+)" type="file"([^>]*)>)re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), input); it != std::sregex_iterator(); ++it) {
    const std::string id = (*it)[1], attributes = (*it)[2];
    std::smatch accept;
    ASSERT_TRUE(std::regex_search(attributes, accept, std::regex(R"re(accept="([^"]*)")re"))) << id;
    const bool multiple = std::regex_search(attributes, std::regex(R"((^|\s)multiple(\s|$))"));
    const fw::OpenDialog* d = fw::find_open_dialog(dialogs, fw::parse_accept(accept[1].str()).mime_types, multiple);
    ASSERT_NE(d, nullptr) << id;
    EXPECT_EQ(d->accept, accept[1].str()) << id;
    ASSERT_TRUE(titles.count(id)) << id;
    EXPECT_EQ(d->title, titles.at(id));
    inputs.insert(id);
  }
  EXPECT_EQ(inputs.size(), titles.size());
  EXPECT_EQ(inputs.size(), dialogs.size());
}

TEST(Config, PermissionsAndGrants) {
  std::vector<std::string> perms;
  for (const host::Permission& p : host::app_permissions()) {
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
  for (const fw::Grant& g : config().grants) {
    commands.push_back(g.command);
    EXPECT_EQ(g.window_glob, "main") << g.command;
    EXPECT_TRUE(g.local_only) << g.command;
  }
  EXPECT_EQ(commands, (std::vector<std::string>{"drop_read", std::string(fw::kEventListenCommand),
                                                std::string(fw::kWindowDestroyCommand), "save_abort",
                                                "save_begin", "save_chunk", "save_finish"}));
}

TEST(Config, DesktopFilesCarryTheApplicationIdentifier) {
  // The desktop entry, its icon name and the AppStream file are found by the
  // identifier; a mismatch leaves the program without its entry or icon.
  const std::string id = config().package.identifier;
  const std::string data = std::string(BK_SOURCE_DIR) + "/host/data/";
  const std::string desktop = read_text(data + id + ".desktop");
  const std::vector<std::string> lines = {"Type=Application", "Name=BildKartothek", "Exec=bildkartothek",
                                          "Icon=" + id};
  for (const std::string& line : lines) EXPECT_NE(desktop.find("\n" + line + "\n"), std::string::npos) << line;
  const std::string meta = read_text(data + id + ".metainfo.xml");
  const std::vector<std::string> parts = {
      "<id>" + id + "</id>", "<name>BildKartothek</name>",
      "<launchable type=\"desktop-id\">" + id + ".desktop</launchable>", "<release version=\"1.0.0\"",
      "<p>Bildkartotheken lokal als PDF oder Projektdatei speichern</p>"};
  for (const std::string& part : parts)
    EXPECT_NE(meta.find(part), std::string::npos) << part;
}

unsigned be32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return unsigned(b[at]) << 24 | unsigned(b[at + 1]) << 16 | unsigned(b[at + 2]) << 8 | b[at + 3];
}

TEST(Config, SixWindowIconsFromLargestToSmallest) {
  const fw::Config c = config();
  const unsigned sizes[] = {128, 64, 48, 32, 24, 16};
  ASSERT_EQ(c.icons.size(), std::size(sizes));
  for (std::size_t i = 0; i < c.icons.size(); ++i) {
    const std::vector<std::uint8_t>& png = c.icons[i];
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(std::string(png.begin(), png.begin() + 8), "\x89PNG\r\n\x1a\n");
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    EXPECT_EQ(be32(png, 16), sizes[i]);  // width
    EXPECT_EQ(be32(png, 20), sizes[i]);  // height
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
  EXPECT_FALSE(c.assets->get("index.html"));
  const std::vector<std::string> hashes = c.assets->page_hashes("/index.html");
  EXPECT_EQ(hashes.size(), 4u);
  for (const std::string& h : hashes) EXPECT_TRUE(h.starts_with("'sha256-")) << h;
}

}  // namespace
