// The builder: what it refuses in a configuration, then GTK and the application.
#include <gtk/gtk.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "framework/app.h"
#include "framework/application.h"
#include "framework/file_choice.h"
#include "framework/policy.h"
#include "platform/process.h"

namespace fw {

namespace {

// Settings that GTK or the engine cannot carry out, so that none is silently
// ignored.
std::optional<std::string> window_refusal(const WindowConfig& w) {
  if (w.label.empty()) return "das Fenster hat keine Bezeichnung";
  if (w.width < 1 || w.height < 1) return "das Fenster braucht eine Breite und Höhe von mindestens 1";
  if (w.min_width < 0 || w.min_height < 0 || w.min_width > w.width || w.min_height > w.height)
    return "die Mindestgröße des Fensters passt nicht zu seiner Größe";
  // The framework makes its one window at start and shows it; it has no
  // call to make or show one later.
  if (!w.create_at_start) return "das Fenster muss beim Start erstellt werden";
  if (!w.visible) return "das Fenster muss sichtbar sein";
  // Window managers offer to maximise exactly the windows that can be resized.
  if (w.maximizable != w.resizable)
    return w.resizable ? "ein Fenster veränderbarer Größe lässt sich unter GTK immer maximieren"
                       : "ein Fenster fester Größe lässt sich unter GTK nicht maximieren";
  if (!w.minimizable) return "ein Fenster lässt sich unter GTK immer minimieren";
  // The engine has no zoom keys of its own.
  if (w.zoom_hotkeys) return "die Web-Ansicht hat keinen Seitenzoom per Tastatur";
  return std::nullopt;
}

}  // namespace

struct Builder::State {
  std::string key = make_run_key();
  bool save_dialog = false;
  std::function<bool(Call&&)> handler;
  FileDropHandler drop_handler;
  bool built = false;
};

Builder::Builder() : state_(std::make_unique<State>()) {}
Builder::~Builder() = default;

std::shared_ptr<SaveDialog> Builder::register_save_dialog() {
  state_->save_dialog = true;
  return native_save_dialog();
}

void Builder::set_command_handler(std::function<bool(Call&&)> handler) { state_->handler = std::move(handler); }

void Builder::set_file_drop_handler(FileDropHandler handler) { state_->drop_handler = std::move(handler); }

BuildResult Builder::build(Config&& config) {
  if (state_->built) return {nullptr, "die Anwendung wurde bereits gebaut"};
  if (!config.assets) return {nullptr, "keine eingebetteten Seiten"};
  if (auto refusal = window_refusal(config.window)) return {nullptr, *refusal};
  if (!config.assets->get("/" + config.window.start_page))
    return {nullptr, "die Startseite fehlt: " + config.window.start_page};
  if (config.window.file_drop_handler && !state_->drop_handler)
    return {nullptr, "die Dateiablage des Fensters hat keinen Empfänger"};
  if (auto conflict = open_dialog_conflict(config.open_dialogs)) return {nullptr, *conflict};
  // The program name is the window class (X11) and app id (Wayland): the
  // application identifier, which names the desktop entry.
  const std::string& program =
      config.package.identifier.empty() ? config.package.package_name : config.package.identifier;
  if (!program.empty()) g_set_prgname(program.c_str());
  if (!config.package.product_name.empty()) g_set_application_name(config.package.product_name.c_str());
  // Without a GPU the engine paints its tiles through a software OpenGL
  // rasteriser, where compiling its shaders alone delays the first frame by
  // about a quarter; its own CPU painting is quicker there. Set before any
  // thread of GTK or the engine runs, and inherited by the web process; a
  // value the user gave stays.
  // Failing, the start is only slower: say so and go on.
  if (!platform::has_render_node() && !g_setenv("WEBKIT_SKIA_GPU_PAINTING_THREADS", "0", FALSE))
    std::fprintf(stderr, "BildKartothek: WEBKIT_SKIA_GPU_PAINTING_THREADS ließ sich nicht setzen: %s\n",
                 g_strerror(errno));
  if (!gtk_init_check(nullptr, nullptr)) return {nullptr, "keine grafische Anzeige verfügbar"};
  std::string error;
  std::unique_ptr<Application> app =
      start_application(std::move(config), PageChannel{state_->key, state_->save_dialog, std::move(state_->handler),
                                                 std::move(state_->drop_handler)},
                        error);
  if (!app) return {nullptr, error};
  state_->built = true;
  return {std::move(app), {}};
}

}  // namespace fw
