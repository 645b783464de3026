// The web-view application framework over WebKitGTK, as the application sees
// it: the compiled configuration it takes, the builder, the running
// application and the native save dialog. No WebKit or GTK type appears here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/command.h"

namespace fw {

// ---- Names the configuration is written from ------------------------------

// The page is served as kAssetOrigin + "/" + key-without-slash, e.g.
// "bildkartothek://localhost/index.html".
inline constexpr std::string_view kAssetScheme = "bildkartothek";
inline constexpr std::string_view kAssetOrigin = "bildkartothek://localhost";

// The command channel. The page posts to kIpcOrigin + "/" + command name.
// The content-security policy's connect-src names only the scheme source
// kIpcScheme: "connect-src " + kIpcScheme. The host serves the channel under
// that scheme alone, so no plain-http form of it exists to name; one would
// reach whatever listens on the loopback's port 80.
inline constexpr std::string_view kIpcScheme = "ipc:";
inline constexpr std::string_view kIpcOrigin = "ipc://localhost";

// The framework's own commands that the page may be granted.
inline constexpr std::string_view kEventListenCommand = "fw:event|listen";
inline constexpr std::string_view kWindowDestroyCommand = "fw:window|destroy";

// The event name under which a window's close request reaches the page.
inline constexpr std::string_view kCloseRequestedEvent = "fw://close-requested";

// ---- Compiled configuration ------------------------------------------------

// The embedded front end. Keys begin with "/" ("/index.html").
struct AssetProvider {
  virtual ~AssetProvider();
  // The file's bytes, decompressed, or nothing for an unknown key.
  virtual std::optional<std::vector<std::uint8_t>> get(std::string_view key) const = 0;
  // CSP hash sources of kind script that apply to the HTML page `key`,
  // each in its quoted form: "'sha256-<base64>'".
  virtual std::vector<std::string> page_hashes(std::string_view key) const = 0;
};

struct PackageInfo {
  std::string product_name;  // the application name the desktop shows
  int version_major = 0, version_minor = 0, version_patch = 0;  // told to a WebDriver session
  std::string package_name;  // names the web profile's folders
  std::string identifier;    // reverse-domain application id: the window class and app id
};

// The one window. The builder refuses what it cannot carry out (see build).
struct WindowConfig {
  std::string label = "main";
  std::string title;
  std::string start_page = "index.html";  // asset key without the leading "/"
  int width = 800, height = 600;          // content area, device-independent pixels
  int min_width = 0, min_height = 0;
  bool centered = false;
  bool resizable = true;
  bool maximizable = true;     // must equal resizable: GTK has no switch of its own
  bool minimizable = true;     // must be true: every GTK window can be minimised
  bool closable = true;
  bool decorations = true;
  bool visible = true;         // must be true, as must create_at_start: the
  bool create_at_start = true; // window is made and shown at the ready event
  bool focus = true;           // takes the focus when shown
  bool maximized = false;
  bool fullscreen = false;
  bool always_on_top = false;
  // true: a drop from another program that holds local files goes to the
  // builder's file drop handler instead of the page; every other drop (only
  // text or links, the page's own drags) still reaches the page. false: all
  // drops reach the page.
  bool file_drop_handler = false;
  bool zoom_hotkeys = false;   // must be false: the engine has no zoom keys
  bool devtools = false;       // the engine's inspector, from the context menu
  bool incognito = false;      // false: persistent profile (local storage survives)
};

// A grant: `command` may be called from windows whose label matches
// `window_glob` ("*" and "?" wildcards), from the app's own pages only when
// `local_only`.
struct Grant {
  std::string command;
  std::string window_glob;
  bool local_only = true;
};

// A native open dialog that answers a file input of the page. The engine
// tells only the MIME types of the input's accept list and whether it takes
// several files, so that pair picks the dialog: `accept` is the input's
// whole accept list ("image/png,.png"); its MIME types must equal the
// engine's, and `multiple` its choice. The dialog filters by every entry of
// `accept`: extensions as file-name patterns (either letter case), MIME types
// as types.
struct OpenDialog {
  std::string accept;
  bool multiple = false;
  std::string title;
  std::string filter_name;
  std::string all_files_name;  // a second filter that shows every file; none when empty
};

struct Config {
  PackageInfo package;
  WindowConfig window;
  // The content-security policy's directives, joined with "; " when served.
  // The page hashes and the framework's own script hashes are added to the
  // directive that begins with "script-src".
  std::vector<std::string> csp;
  // Window icons as PNG files (several sizes); one that does not decode is skipped.
  std::vector<std::vector<std::uint8_t>> icons;
  std::vector<Grant> grants;
  // What the page's call is refused with when it passes a byte array longer
  // than kMaxBodyBytes: the text the command gives for one. The page
  // interface refuses it without sending it, since the engine would first
  // hold all of it in this process. Empty: the framework's own bad-request text.
  std::string bytes_too_long_text;
  // No two may take the same MIME types and multiple choice (build refuses).
  // An input none of them answers gets a plain dialog from the engine's types.
  std::vector<OpenDialog> open_dialogs;
  std::unique_ptr<AssetProvider> assets;
};

// ---- Builder and application ----------------------------------------------

enum class RunEvent { Ready, ExitRequested, Exit, Other };

class Application {
 public:
  virtual ~Application();
  // Hands the main thread to the event loop; calls `on_event` on the main
  // thread for every run event. Ends the process when the loop is over
  // (after Exit has been delivered), so it never returns.
  [[noreturn]] virtual void run(std::function<void(Application&, RunEvent)> on_event) = 0;
  // Sends a host event to the page's listeners of `name` in window `label`.
  // Main thread only.
  virtual void emit(const std::string& label, const std::string& name,
                    const nlohmann::json& payload) = 0;
};

struct BuildResult {
  std::unique_ptr<Application> app;  // set on success
  std::string error;                 // the reason, when app is null
};

class Builder {
 public:
  // Makes the per-run key and prepares the scripts injected into the page.
  Builder();
  ~Builder();
  Builder(const Builder&) = delete;
  Builder& operator=(const Builder&) = delete;

  // Adds the native save dialog (its page script; none of its commands is
  // ever answered for the page). Returns the dialog the save commands use.
  std::shared_ptr<SaveDialog> register_save_dialog();

  // The handler of application commands (called on the main thread, only for
  // granted calls). It returns false when it does not know the command; the
  // framework then rejects the call as "command not found".
  void set_command_handler(std::function<bool(Call&&)> handler);

  // The handler of local files dropped on a window whose configuration has
  // file_drop_handler set: the window's label and the drop's entries (the
  // files and whatever came with them), in the order the other program gave
  // them. Main thread only.
  using FileDropHandler =
      std::function<void(Application&, const std::string& window_label, std::vector<DroppedItem> items)>;
  void set_file_drop_handler(FileDropHandler handler);

  // Checks the configuration, initialises GTK (fails without a display) and
  // prepares the application. Refuses a window setting it cannot carry out,
  // with the reason.
  BuildResult build(Config&& config);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// The native save dialog (GtkFileChooserNative), modal over the window with
// the given label; `show` may be called from any thread but the main thread
// and blocks it until the user answers or the dialog goes away (DialogLost).
// The same object as Builder::register_save_dialog returns.
std::shared_ptr<SaveDialog> native_save_dialog();

}  // namespace fw
