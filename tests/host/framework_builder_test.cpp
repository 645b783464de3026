// What the builder refuses before any window exists: a configuration it
// cannot carry out, each with its reason.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "framework/app.h"

namespace {

// Serves the pages of a test from memory: each key of the map is a page path with its leading
// slash, each value the text of that page. A start page goes missing by leaving its key out, as
// the "no start page" case does.
class MapAssets final : public fw::AssetProvider {
 public:
  explicit MapAssets(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    auto it = files_.find(std::string(key));
    // Absent and empty are different answers. An unknown key gives nullopt, while {"/index.html",
    // ""} gives an empty vector, and the cases built on it show that an empty start page still
    // counts as present.
    if (it == files_.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }
  // No build in these tests is expected to succeed, so no page is served and no script hash is
  // needed.
  std::vector<std::string> page_hashes(std::string_view) const override { return {}; }

 private:
  std::map<std::string, std::string> files_;
};

// The base the other helpers change: names, a label and some pages, with the window settings at
// their defaults. With a start page present the only thing left to refuse is the missing display,
// so a changed setting accounts for any other reason.
fw::Config config_with(std::map<std::string, std::string> files, std::string label = "main") {
  fw::Config c;
  c.package.product_name = "BildKartothek";
  c.package.package_name = "bildkartothek";
  c.window.label = std::move(label);
  c.assets = std::make_unique<MapAssets>(std::move(files));
  return c;
}

// Sets only the flag. The loop below registers a command handler and nothing for dropped files,
// and that gap is what the case needs.
fw::Config with_drop(fw::Config c) {
  c.window.file_drop_handler = true;
  return c;
}

// The window of config_with, changed by `change`.
template <typename F>
fw::Config with_window(F change) {
  // `change` sees the default window, so a case can state its value relative to a default, as in
  // min_height = height + 1, and stays right if the default size changes.
  fw::Config c = config_with({{"/index.html", ""}});
  change(c.window);
  return c;
}

// Both dialogs accept several files of type image/png, and their extensions differ only in letter
// case. An input asking for that type could not tell them apart, so the refusal names both titles.
fw::Config with_dialogs(fw::Config c) {
  c.open_dialogs = {{"image/png,.png", true, "Fotos", "PNG", ""}, {"image/png,.PNG", true, "Bilder", "PNG", ""}};
  return c;
}

TEST(FrameworkBuilder, RefusesToBuildWithAReason) {
  // No display here, whatever the machine running the tests has.
  unsetenv("DISPLAY");
  // Unsetting DISPLAY alone could leave a Wayland session to connect to. The change holds for the
  // whole process, not just for this test.
  unsetenv("WAYLAND_DISPLAY");
  struct Case {
    const char* name;
    fw::Config config;
    std::string reason;
  };
  // Not const, since the loop moves each configuration out. The display is missing in every case,
  // so a case that expects another reason also shows that its check comes before the one for the
  // display.
  Case cases[] = {
      {"no display", config_with({{"/index.html", "<!doctype html>"}}), "keine grafische Anzeige verfügbar"},
      {"no start page", config_with({{"/app.js", ""}}), "die Startseite fehlt: index.html"},
      {"no assets", fw::Config{}, "keine eingebetteten Seiten"},
      {"no window label", config_with({{"/index.html", ""}}, ""), "das Fenster hat keine Bezeichnung"},
      {"a host file drop without its handler", with_drop(config_with({{"/index.html", ""}})),
       "die Dateiablage des Fensters hat keinen Empfänger"},
      {"two dialogs for one input", with_dialogs(config_with({{"/index.html", ""}})),
       "die Dialoge \"Fotos\" und \"Bilder\" antworten auf dieselbe Dateiauswahl"},
      // Window settings that GTK or the engine cannot carry out.
      {"no width", with_window([](fw::WindowConfig& w) { w.width = 0; }),
       "das Fenster braucht eine Breite und Höhe von mindestens 1"},
      {"a minimum above the size", with_window([](fw::WindowConfig& w) { w.min_height = w.height + 1; }),
       "die Mindestgröße des Fensters passt nicht zu seiner Größe"},
      {"a negative minimum", with_window([](fw::WindowConfig& w) { w.min_width = -1; }),
       "die Mindestgröße des Fensters passt nicht zu seiner Größe"},
      {"a window made later", with_window([](fw::WindowConfig& w) { w.create_at_start = false; }),
       "das Fenster muss beim Start erstellt werden"},
      {"a hidden window", with_window([](fw::WindowConfig& w) { w.visible = false; }),
       "das Fenster muss sichtbar sein"},
      {"resizable but not maximizable", with_window([](fw::WindowConfig& w) { w.maximizable = false; }),
       "ein Fenster veränderbarer Größe lässt sich unter GTK immer maximieren"},
      {"fixed size but maximizable", with_window([](fw::WindowConfig& w) { w.resizable = false; }),
       "ein Fenster fester Größe lässt sich unter GTK nicht maximieren"},
      {"not minimizable", with_window([](fw::WindowConfig& w) { w.minimizable = false; }),
       "ein Fenster lässt sich unter GTK immer minimieren"},
      {"zoom keys", with_window([](fw::WindowConfig& w) { w.zoom_hotkeys = true; }),
       "die Web-Ansicht hat keinen Seitenzoom per Tastatur"},
      // What it can carry out passes every check and fails only for the display.
      {"a fixed size that is not maximizable", with_window([](fw::WindowConfig& w) { w.resizable = w.maximizable = false; }),
       "keine grafische Anzeige verfügbar"},
      {"everything else changed",
       with_window([](fw::WindowConfig& w) {
         w.title = "T";
         // The smallest size allowed, with the minimum equal to it. Equal passes; only a minimum
         // above the size is refused, as min_height = height + 1 shows further up.
         w.width = w.height = w.min_width = w.min_height = 1;
         w.centered = w.maximized = w.fullscreen = w.always_on_top = w.devtools = w.incognito = true;
         // The settings refused by the cases above, such as visible, minimizable and zoom_hotkeys,
         // keep their defaults here; changing one of them would bring back its own reason.
         w.closable = w.decorations = w.focus = false;
       }),
       "keine grafische Anzeige verfügbar"},
  };
  for (Case& c : cases) {
    // A new builder for each case, so nothing registered for one carries over to the next.
    fw::Builder builder;
    // Registered so that a missing command handler cannot be the reason for a refusal. With no app
    // built, no call reaches it.
    builder.set_command_handler([](fw::Call&&) { return false; });
    fw::BuildResult built = builder.build(std::move(c.config));
    EXPECT_EQ(built.app, nullptr) << c.name;
    // Compares the whole text, so rewording a reason in the builder means changing it here too.
    EXPECT_EQ(built.error, c.reason) << c.name;
  }
}

TEST(FrameworkBuilder, TheSaveDialogIsOneObject) {
  fw::Builder builder;
  // Compares identity, not settings: what the builder registers has to be the very object that
  // native_save_dialog() hands out elsewhere.
  EXPECT_EQ(builder.register_save_dialog(), fw::native_save_dialog());
  // Without a display the dialog cannot show: there is no answer to wait for.
  EXPECT_THROW(fw::native_save_dialog()->show("main", {"T", "a.pdf", "PDF", "pdf"}), fw::DialogLost);
}

}  // namespace
