#include "main/config.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "save/commands.h"

namespace host {
namespace {

// The commands of the host, in the order of their names.
constexpr std::string_view kCommands[] = {"drop_read", "save_abort", "save_begin", "save_chunk",
                                          "save_finish"};

std::string hyphenated(std::string_view command) {
  std::string s(command);
  std::replace(s.begin(), s.end(), '_', '-');
  return s;
}

class EmbeddedProvider final : public fw::AssetProvider {
 public:
  explicit EmbeddedProvider(assets::EmbeddedAssets a) : assets_(std::move(a)) {}

  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const override {
    return assets_.get(key);
  }

  std::vector<std::string> page_hashes(std::string_view key) const override {
    std::vector<std::string> out;
    for (const assets::CspHash& h : assets_.page_hashes(key))
      if (h.kind == assets::CspHash::Kind::Script) out.emplace_back(h.text);
    return out;
  }

 private:
  assets::EmbeddedAssets assets_;
};

fw::PackageInfo package_info() {
  fw::PackageInfo p;
  p.product_name = "BildKartothek";
  p.version_major = BK_VERSION_MAJOR;
  p.version_minor = BK_VERSION_MINOR;
  p.version_patch = BK_VERSION_PATCH;
  // The web profile (the remembered header, logo and theme) lives under the
  // package name, so it must never change.
  p.package_name = "bildkartothek";
  // The window class and app id, which name the desktop entry, the icons and
  // the AppStream file.
  p.identifier = "de.bildkartothek.BildKartothek";
  return p;
}

// What differs from the framework's defaults.
fw::WindowConfig main_window() {
  fw::WindowConfig w;
  w.label = std::string(kWindowLabel);  // what the grants and the save commands key on
  w.title = "BildKartothek";
  w.width = 1180;
  w.height = 780;
  w.min_width = 900;
  w.min_height = 600;
  w.centered = true;
  // Local files dropped from another program reach the page through the
  // host: the engine hands the page none (see framework/file_drop.cpp).
  w.file_drop_handler = true;
  return w;
}

}  // namespace

std::vector<fw::OpenDialog> open_dialogs() {
  // Each answers one file input of the page: its accept list and whether it
  // takes several files, as in index.html.
  const std::string images = "image/jpeg,image/png,image/webp,.jpg,.jpeg,.png,.webp";
  const std::string image_filter = "Bilder (JPG, PNG, WebP)";
  return {
      {images, true, "Fotos hinzufügen", image_filter, "Alle Dateien"},         // photo-files
      {images, false, "Firmenlogo hinzufügen", image_filter, "Alle Dateien"},   // logo-file
      {".bildkartothek,.json,application/json", false, "Projekt öffnen", "BildKartothek-Projekt", ""},  // project-file
  };
}

std::vector<std::string> csp_directives() {
  return {
      "default-src 'none'",
      "font-src 'self'",
      "script-src 'self'",
      "style-src 'self'",
      "img-src 'self' data: blob:",
      "connect-src " + std::string(fw::kIpcScheme),
      "base-uri 'none'",
      "form-action 'none'",
      "object-src 'none'",
      "frame-ancestors 'none'",
  };
}

std::vector<Permission> app_permissions() {
  std::vector<Permission> out;
  for (std::string_view c : kCommands) out.push_back({"allow-" + hyphenated(c), {std::string(c)}, {}});
  for (std::string_view c : kCommands) out.push_back({"deny-" + hyphenated(c), {}, {std::string(c)}});
  return out;
}

std::vector<fw::Grant> grants_in_force() {
  // The capability of window "main": the five allowing permissions and the
  // framework's two. The denying permissions are defined but in force nowhere.
  std::vector<std::string> commands = {std::string(fw::kEventListenCommand),
                                       std::string(fw::kWindowDestroyCommand)};
  for (const Permission& p : app_permissions())
    if (p.identifier.starts_with("allow-")) commands.insert(commands.end(), p.allow.begin(), p.allow.end());
  std::sort(commands.begin(), commands.end());
  std::vector<fw::Grant> grants;
  for (std::string& c : commands) grants.push_back({std::move(c), std::string(kWindowLabel), true});
  return grants;
}

fw::Config build_app_context(assets::EmbeddedAssets record) {
  fw::Config config;
  config.package = package_info();
  config.window = main_window();
  config.csp = csp_directives();
  for (const IconImage& icon : window_icons())
    config.icons.emplace_back(icon.png.begin(), icon.png.end());
  config.grants = grants_in_force();
  // A block longer than save_chunk takes is refused in the page as it would be here.
  config.bytes_too_long_text = save::kBadBlock;
  config.open_dialogs = open_dialogs();
  config.assets = std::make_unique<EmbeddedProvider>(std::move(record));
  return config;
}

}  // namespace host
