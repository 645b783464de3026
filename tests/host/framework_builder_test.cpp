// What the builder refuses before any window exists.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "framework/app.h"

namespace {

class MapAssets final : public fw::AssetProvider {
 public:
  explicit MapAssets(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    auto it = files_.find(std::string(key));
    if (it == files_.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
  }
  std::vector<std::string> page_hashes(std::string_view) const override { return {}; }

 private:
  std::map<std::string, std::string> files_;
};

fw::Config config_with(std::map<std::string, std::string> files, std::string label = "main") {
  fw::Config c;
  c.package.product_name = "BildKartothek";
  c.package.package_name = "bildkartothek";
  c.window.label = std::move(label);
  c.assets = std::make_unique<MapAssets>(std::move(files));
  return c;
}

fw::Config with_drop(fw::Config c) {
  c.window.file_drop_handler = true;
  return c;
}

fw::Config with_dialogs(fw::Config c) {
  c.open_dialogs = {{"image/png,.png", true, "Fotos", "PNG", ""}, {"image/png,.PNG", true, "Bilder", "PNG", ""}};
  return c;
}

TEST(FrameworkBuilder, RefusesToBuildWithAReason) {
  // No display here, whatever the machine running the tests has.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  struct Case {
    const char* name;
    fw::Config config;
    std::string reason;
  };
  Case cases[] = {
      {"no display", config_with({{"/index.html", "<!doctype html>"}}), "keine grafische Anzeige verfügbar"},
      {"no start page", config_with({{"/app.js", ""}}), "die Startseite fehlt: index.html"},
      {"no assets", fw::Config{}, "keine eingebetteten Seiten"},
      {"no window label", config_with({{"/index.html", ""}}, ""), "das Fenster hat keine Bezeichnung"},
      {"a host file drop without its handler", with_drop(config_with({{"/index.html", ""}})),
       "die Dateiablage des Fensters hat keinen Empfänger"},
      {"two dialogs for one input", with_dialogs(config_with({{"/index.html", ""}})),
       "die Dialoge \"Fotos\" und \"Bilder\" antworten auf dieselbe Dateiauswahl"},
  };
  for (Case& c : cases) {
    fw::Builder builder;
    builder.set_command_handler([](fw::Call&&) { return false; });
    fw::BuildResult built = builder.build(std::move(c.config));
    EXPECT_EQ(built.app, nullptr) << c.name;
    EXPECT_EQ(built.error, c.reason) << c.name;
  }
}

TEST(FrameworkBuilder, TheSaveDialogIsOneObject) {
  fw::Builder builder;
  EXPECT_EQ(builder.register_save_dialog(), fw::native_save_dialog());
  // Without a display the dialog cannot show: there is no answer to wait for.
  EXPECT_THROW(fw::native_save_dialog()->show("main", {"T", "a.pdf", "PDF", "pdf"}), fw::DialogLost);
}

}  // namespace
