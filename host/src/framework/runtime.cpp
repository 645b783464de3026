// The application over GTK 3 and WebKitGTK: the window, the asset and
// command schemes, host events and the run loop.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <dirent.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "framework/app.h"
#include "framework/body.h"
#include "framework/file_choice.h"
#include "framework/policy.h"
#include "framework/view_hooks.h"
#include "framework/windows.h"

namespace fw {

AssetProvider::~AssetProvider() = default;
Application::~Application() = default;

namespace {

constexpr const char* kIpcSchemeName = "ipc";

// Whether a child process of ours is still running (a zombie has ended; it
// only waits to be reaped). WebKit starts its web and network processes as
// our direct children, possibly from any of our threads.
bool child_running() {
  DIR* tasks = opendir("/proc/self/task");
  // Without a task list no child can be found; answering false ends the wait at exit at once.
  if (!tasks) return false;
  bool running = false;
  while (dirent* task = readdir(tasks)) {
    if (task->d_name[0] == '.') continue;
    // The kernel lists children per thread, under the one that started them, so the file of each
    // thread has to be read.
    std::ifstream children(std::string("/proc/self/task/") + task->d_name + "/children");
    std::string pid;
    while (!running && children >> pid) {
      std::ifstream stat("/proc/" + pid + "/stat");
      std::string line;
      if (!std::getline(stat, line)) continue;  // gone meanwhile
      // The state letter follows the process name, which stands in parentheses and may contain
      // some itself. In "12 (a) b) S 1" the last ")" is the real end, and the letter is two
      // characters further on.
      const auto close = line.rfind(')');
      if (close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z') running = true;
    }
    if (running) break;
  }
  closedir(tasks);
  return running;
}

// WebKit's network process writes the profile (local storage: the remembered
// header, logo and theme) up to a second after the page stored it, and only
// lets go once we have let it. A program started again at once would
// otherwise read it empty or stale. The main loop must keep turning for the
// helpers to be told to end; bounded, so a hung helper cannot keep the
// program from ending.
void wait_for_helpers() {
  using clock = std::chrono::steady_clock;
  // A steady clock keeps the limit at five seconds even when the system time is changed meanwhile.
  const auto end = clock::now() + std::chrono::seconds(5);
  while (child_running() && clock::now() < end) {
    // FALSE means that an iteration does not block: pending events are worked off, then control
    // returns to the child check and the deadline.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_usleep(25 * 1000);
  }
}

template <typename T>
struct Unref {
  void operator()(T* p) const { if (p) g_object_unref(p); }
};
// Holds one reference and gives it up at the end of the scope. Wrap only a reference that is ours,
// not a borrowed pointer.
template <typename T>
using GPtr = std::unique_ptr<T, Unref<T>>;

// Runs `fn` on the main thread: at once when called there, else soon.
void on_main(std::function<void()> fn) {
  // The C callback carries a single pointer, so the function is moved to the heap; the destroy
  // notify deletes it after it has run.
  auto* box = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A missing header and an empty one both come back as "", so callers that must tell them apart
// pass `present`. Null `headers` count as a missing header.
std::string header(SoupMessageHeaders* headers, const char* name, bool* present = nullptr) {
  const char* v = headers ? soup_message_headers_get_one(headers, name) : nullptr;
  if (present) *present = v != nullptr;
  return v ? v : "";
}

// Takes `body`.
void finish(WebKitURISchemeRequest* request, guint status, const std::string& type, GBytes* body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  // The size is read while our reference still holds the bytes. The stream then keeps its own
  // reference, so ours can be dropped before the engine has read anything.
  const gsize size = g_bytes_get_size(body);
  GPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  g_bytes_unref(body);
  GPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_status(response.get(), status, nullptr);
  // The engine takes the bare MIME type here (a parameter would make it an
  // unknown type, and a style sheet would be ignored); the charset goes in the header.
  webkit_uri_scheme_response_set_content_type(response.get(), type.substr(0, type.find(';')).c_str());
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Content-Type", type.c_str());
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), h);  // takes h
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// g_bytes_new copies, so `body` may be a temporary; large binary replies go through take_bytes
// instead.
void finish(WebKitURISchemeRequest* request, guint status, const std::string& type, const std::string& body,
            const std::vector<std::pair<std::string, std::string>>& headers) {
  finish(request, status, type, g_bytes_new(body.data(), body.size()), headers);
}

// The bytes go to the engine without a copy.
GBytes* take_bytes(std::vector<std::uint8_t>&& bytes) {
  // Moving the vector to the heap keeps its buffer where it is. The free function is handed the
  // vector, not the data pointer, and so releases both when the last reader is done.
  auto* owned = new std::vector<std::uint8_t>(std::move(bytes));
  return g_bytes_new_with_free_func(owned->data(), owned->size(),
                                    [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, owned);
}

// The one answer to a command call. Whoever holds the last reference without
// having answered gets the page's promise settled with a rejection.
class Responder {
 public:
  // Takes a reference because the answer may come long after the scheme callback has returned. The
  // function queued by `send` gives it back.
  Responder(WebKitURISchemeRequest* request, std::string origin)
      : request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))), origin_(std::move(origin)) {}
  // Runs when the last shared_ptr goes, for example after a handler dropped its callback unused.
  // After an answer the flag is already set and nothing is sent.
  ~Responder() {
    if (!answered_.exchange(true)) send(request_, origin_, Reply::reject(kNoAnswerText));
  }
  void answer(Reply reply) {
    // The exchange lets exactly one caller through, even when two threads answer together. Later
    // answers are dropped silently, since a request can be finished only once.
    if (answered_.exchange(true)) return;
    send(request_, origin_, std::move(reply));
    request_ = nullptr;
  }

 private:
  // Static and fed by value on purpose: the Responder may be destroyed before the queued function
  // runs, so that function must not reach back into it.
  static void send(WebKitURISchemeRequest* request, std::string origin, Reply reply) {
    on_main([request, origin = std::move(origin), reply = std::move(reply)]() mutable {
      std::vector<std::pair<std::string, std::string>> headers{{"Cache-Control", "no-store"}};
      // The page and the command scheme are different origins, so the engine lets the page read
      // the reply only with this header. It repeats the origin that was sent and is left out when
      // there was none.
      if (!origin.empty()) headers.emplace_back("Access-Control-Allow-Origin", origin);
      // Success is status 200, as raw bytes or as JSON, and a rejection is status 400 with plain
      // text. Invalid UTF-8 in a JSON value is replaced; otherwise dump would throw inside a GLib
      // callback.
      if (reply.ok && reply.binary)
        finish(request, 200, "application/octet-stream", take_bytes(std::move(reply.bytes)), headers);
      else if (reply.ok)
        finish(request, 200, "application/json",
               reply.value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), headers);
      else
        finish(request, 400, "text/plain; charset=utf-8", reply.error, headers);
      // Returns the reference taken in the constructor. It happens once, as the flag lets only one
      // send through.
      g_object_unref(request);
    });
  }
  WebKitURISchemeRequest* request_;
  std::string origin_;
  std::atomic<bool> answered_{false};
};

class App;
App* the_app = nullptr;  // main thread only

// The record outlives the visible window: after closing, `open` is false while the widget and view
// stay until clean-up. Both pointers are borrowed; the view belongs to its container and App::run
// destroys the top-level widget.
struct Window {
  std::string label;
  GtkWidget* widget = nullptr;
  WebKitWebView* view = nullptr;
  std::set<std::string> listened;  // event names the current page listens to
  bool open = true;
};

// <link rel="preconnect"> opens a connection and rel="dns-prefetch" asks the
// resolver, to any address and whatever the content policy says: the policy
// does not cover them. The application's pages reach no network at all.
void switch_off_network_hints(WebKitSettings* settings) {
  // The list is ours to release, its features are not. Features are matched by identifier, so an
  // engine that lacks one of them simply has nothing to switch off.
  WebKitFeatureList* all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    const std::string_view id = webkit_feature_get_identifier(feature);
    if (id == "LinkPreconnect" || id == "LinkDNSPrefetch") webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
  webkit_feature_list_unref(all);
}

GList* decode_icons(const std::vector<std::vector<std::uint8_t>>& pngs) {
  GList* list = nullptr;
  for (const auto& png : pngs) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    const bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    // The loader owns the pixbuf it returns, so the list takes its own reference before the loader
    // is released. A PNG that fails to decode adds no entry.
    if (pixbuf) list = g_list_append(list, g_object_ref(pixbuf));
    // A failed write skips the close in the condition above, and GDK warns about a loader that is
    // finalised unclosed.
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
  }
  return list;
}

// The one application object, which owns the configuration, the web context and the windows.
// Builder::build calls init and then hands the object out; run makes the window, turns the loop
// and ends the process. The engine and GTK get `this` as user data for the schemes and most
// signals, so the object must stay at its address for as long as the context and the views exist.
class App final : public Application {
 public:
  App(Config&& config, std::string key, bool dialog_script, std::function<bool(Call&&)> handler,
      Builder::FileDropHandler drop_handler)
      : config_(std::move(config)), key_(std::move(key)), dialog_script_(dialog_script), handler_(std::move(handler)),
        drop_handler_(std::move(drop_handler)) {}

  bool init(std::string& error) {
    const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + profile_name();
    const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + profile_name();
    // An incognito window gets a data manager that writes nothing to disk, and the two directories
    // go unused. Otherwise the profile persists between runs under the user's data and cache
    // folders.
    GPtr<WebKitWebsiteDataManager> data(
        config_.window.incognito ? webkit_website_data_manager_new_ephemeral()
                                 : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr));
    context_ = webkit_web_context_new_with_website_data_manager(data.get());
    if (!context_) {
      error = "die Web-Ansicht konnte nicht vorbereitet werden";
      return false;
    }
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The interface is German only; the engine's own controls (date fields,
    // messages) follow suit whatever the desktop's language.
    const gchar* const languages[] = {"de-DE", nullptr};
    webkit_web_context_set_preferred_languages(context_, languages);
    // The scheme names are string views, which need not end in a NUL, hence the temporary strings.
    // Both schemes are registered before a view exists, so the first page load already finds them.
    webkit_web_context_register_uri_scheme(context_, std::string(kAssetScheme).c_str(), on_asset, this, nullptr);
    webkit_web_context_register_uri_scheme(context_, kIpcSchemeName, on_ipc, this, nullptr);
    // Secure: the page is a secure context. CORS-enabled: module scripts load
    // and the page may post to the command scheme.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    const std::string asset_scheme(kAssetScheme);
    for (const char* scheme : {asset_scheme.c_str(), kIpcSchemeName}) {
      webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
    }
#ifdef BK_AUTOMATION
    // The tests' way to the run key, which no page can read: a file only the
    // user can read, in the session's runtime folder.
    const std::string key_file = std::string(g_get_user_runtime_dir()) + "/bildkartothek-run-key";
    g_file_set_contents_full(key_file.c_str(), key_.c_str(), static_cast<gssize>(key_.size()),
                             G_FILE_SET_CONTENTS_CONSISTENT, 0600, nullptr);
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
#endif
    // Set only when everything else has succeeded, so window_for_label and the queued close never
    // see a half-prepared application.
    the_app = this;
    return true;
  }

  [[noreturn]] void run(std::function<void(Application&, RunEvent)> on_event) override {
    // Stored before the window is made, because the signals connected there can lead to `deliver`.
    on_event_ = std::move(on_event);
    if (config_.window.create_at_start && !create_window(config_.window)) {
      std::fprintf(stderr, "BildKartothek: das Fenster \"%s\" konnte nicht erstellt werden\n",
                   config_.window.label.c_str());
      std::fflush(stderr);
      // Nothing has been shown and no loop runs, so the process ends here without Ready or Exit
      // events.
      _exit(101);
    }
    deliver(RunEvent::Ready);
    // Returns once close_window has closed the last open window and called gtk_main_quit.
    gtk_main();
    deliver(RunEvent::Exit);
    // Clean-up of windows and web views comes after the exit event.
    for (auto& w : windows_) gtk_widget_destroy(w->widget);
    // The records go only after their widgets, since handlers that run during destruction still
    // search this list.
    windows_.clear();
    // Cleared before the wait below, which turns the main loop again: a window close still queued
    // there then finds no application and does nothing.
    the_app = nullptr;
    // Together with the destroyed views this lets go of the engine, which its helper processes
    // need in order to end. The wait must therefore come after it.
    g_clear_object(&context_);
    wait_for_helpers();
    // _exit does not flush the stdio buffers, so text still held in them would be lost without
    // this.
    std::fflush(nullptr);
    // Workers of the task pool may still run; end without static destructors.
    _exit(0);
  }

  void emit(const std::string& label, const std::string& name, const nlohmann::json& payload) override {
    // Events for an unknown label or a closed window are dropped without notice. Whether the page
    // listens is not checked here; the script goes to it either way.
    if (Window* w = by_label(label); w && w->open) {
      const std::string script = event_script(name, payload);
      // With no callback the call neither waits for the script nor reports its errors.
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  }

  GtkWindow* window(std::string_view label) {
    Window* w = by_label(label);
    return w && w->open ? GTK_WINDOW(w->widget) : nullptr;
  }

 private:
  std::string profile_name() const {
    const std::string& name = config_.package.package_name;
    // The name becomes one folder below the user's directories. An empty name, one with a slash or
    // one with a leading dot, such as "..", would lead elsewhere or hide the folder, so the fixed
    // name is used. The empty test has to stand before the look at the first character.
    return name.empty() || name.find('/') != std::string::npos || name[0] == '.' ? "bildkartothek" : name;
  }

  void deliver(RunEvent event) {
    if (on_event_) on_event_(*this, event);
  }

  // Closed windows are found too, as they stay in the list until clean-up; callers that need a
  // living page must check `open` as well.
  Window* by_label(std::string_view label) {
    for (auto& w : windows_)
      if (w->label == label) return w.get();
    return nullptr;
  }
  Window* by_view(WebKitWebView* view) {
    for (auto& w : windows_)
      if (w->view == view) return w.get();
    return nullptr;
  }

  bool create_window(const WindowConfig& wc) {
    // The record joins `windows_` only near the end, so an early failure leaves no entry behind.
    auto w = std::make_unique<Window>();
    w->label = wc.label;
    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!widget) return false;
    GtkWindow* win = GTK_WINDOW(widget);
    gtk_window_set_title(win, wc.title.c_str());
    gtk_window_set_default_size(win, wc.width, wc.height);
    // Only the minimum size is flagged as valid; the other geometry fields stay zero and are
    // ignored by GTK.
    GdkGeometry hints{};
    hints.min_width = wc.min_width;
    hints.min_height = wc.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(win, wc.resizable);
    gtk_window_set_decorated(win, wc.decorations);
    gtk_window_set_deletable(win, wc.closable);
    gtk_window_set_keep_above(win, wc.always_on_top);
    gtk_window_set_accept_focus(win, TRUE);
    gtk_window_set_focus_on_map(win, wc.focus);
    if (wc.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
    if (GList* icons = decode_icons(config_.icons)) {
      // GTK takes its own references to the icons, so our list and its references are freed
      // straight away.
      gtk_window_set_icon_list(win, icons);
      g_list_free_full(icons, g_object_unref);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The order counts: the dialog script extends the object that the interface script creates,
    // and does nothing when it is not there yet.
    std::vector<std::string> scripts{page_interface_script(key_, wc.label)};
    if (dialog_script_) scripts.push_back(dialog_page_script());
    // Not even handed to a page of another origin; the interface itself also
    // leaves out the origin's documents that are not HTML.
    const std::string own_pages = std::string(kAssetOrigin) + "/*";
    const gchar* const allowed[] = {own_pages.c_str(), nullptr};
    for (const std::string& source : scripts) {
      // Injected before the page's own scripts run, so they find the interface ready, and only
      // into the top frame, so an embedded frame gets neither the interface nor the run key.
      WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
      webkit_user_content_manager_add_script(content, script);
      webkit_user_script_unref(script);
    }
    WebKitSettings* settings = webkit_settings_new_with_settings(
        "enable-developer-extras", wc.devtools ? TRUE : FALSE, "javascript-can-open-windows-automatically", FALSE,
        "enable-javascript", TRUE, nullptr);
    switch_off_network_hints(settings);
    bool automation = false;
#ifdef BK_AUTOMATION
    automation = true;
#endif
    // The context, content manager and automation flag can be set only while the view is
    // constructed, which is why they are passed here and not through setters.
    GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                              content, "settings", settings, "is-controlled-by-automation",
                                              automation ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    // The view has no parent yet and the record is not in the list, so only the bare window has to
    // be destroyed.
    if (!view) {
      gtk_widget_destroy(widget);
      return false;
    }
    w->widget = widget;
    w->view = WEBKIT_WEB_VIEW(view);
    // All handlers are connected before the first load below; otherwise the start page's
    // navigation and commit would pass without them.
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
    g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
    g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), this);
    // Hands out the address of a member of `config_`, which must therefore not be replaced or
    // moved while the view exists.
    answer_file_choosers(w->view, &config_.open_dialogs);
    if (wc.file_drop_handler &&
        !take_file_drops(w->view, [this, label = wc.label](std::vector<std::string> paths) {
          drop_handler_(*this, label, std::move(paths));
        }))
      std::fprintf(stderr, "BildKartothek: die Web-Ansicht nimmt keine Dateiablage an\n");
    gtk_container_add(GTK_CONTAINER(widget), view);
    // Has to precede the load: on_ipc and on_load_changed look the view up in this list, and a
    // call from a view not found there is refused as coming from an unknown window.
    windows_.push_back(std::move(w));
    const std::string start = std::string(kAssetOrigin) + "/" + wc.start_page;
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), start.c_str());
    if (wc.maximized) gtk_window_maximize(win);
    if (wc.fullscreen) gtk_window_fullscreen(win);
    // Shown last, so that size, position and the maximised or full-screen state are already
    // requested when the window appears. An invisible window still loads its page.
    if (wc.visible) gtk_widget_show_all(widget);
    return true;
  }

  // Hidden now, destroyed at clean-up: the exit event comes before that.
  void close_window(Window& w) {
    // A repeated close, for example a second destroy command from the page, must not deliver
    // ExitRequested again.
    if (!w.open) return;
    w.open = false;
    w.listened.clear();
    gtk_widget_hide(w.widget);
    // The loop ends only with the last open window; `open` was cleared above, so this window does
    // not count itself.
    for (auto& other : windows_)
      if (other->open) return;
    deliver(RunEvent::ExitRequested);
    gtk_main_quit();
  }

  // ---- signal handlers ----

  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* app = static_cast<App*>(data);
    for (auto& w : app->windows_) {
      if (w->widget != widget) continue;
      // With a listener the window stays as it is, and the page closes it by sending the window
      // destroy command. Without one nobody would answer, so it closes at once.
      if (w->listened.count(std::string(kCloseRequestedEvent)))
        app->emit(w->label, std::string(kCloseRequestedEvent), nullptr);  // the page decides
      else
        app->close_window(*w);
    }
    // TRUE suppresses GTK's default of destroying the window, whose widget and view are still
    // needed until clean-up.
    return TRUE;
  }

  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer) {
    // Links and scripts that ask for a new window are ignored whatever their address, even one of
    // the application itself.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    // FALSE leaves the decision to the engine's default, here for responses and at the end for
    // permitted navigation.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri || !navigation_allowed(uri)) {
      // Also what keeps a dropped file the page did not take from replacing it.
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    return FALSE;
  }

  static bool navigation_allowed(std::string_view uri) {
    if (is_app_uri(uri)) return true;
#ifdef BK_AUTOMATION
    // Pages for tests of the command channel's origin check.
    if (uri == "about:blank" || uri.substr(0, 5) == "data:" || uri.substr(0, 17) == "http://127.0.0.1:") return true;
#endif
    return false;
  }

  // Without a view to return, the engine opens nothing. This covers window requests that reach the
  // "create" signal.
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

  // Menu entries that would leave or reload the page drop the user's work.
  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) {
    // Removing an entry changes the menu's own list, so the loop walks a copy. The copy is shallow
    // and its items stay the menu's, hence the plain g_list_free.
    GList* items = g_list_copy(webkit_context_menu_get_items(menu));
    for (GList* it = items; it; it = it->next) {
      auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
      switch (webkit_context_menu_item_get_stock_action(item)) {
        case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK: case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
        case WEBKIT_CONTEXT_MENU_ACTION_STOP: case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK: case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW: case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW: case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
        case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK: case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        case WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT:
          webkit_context_menu_remove(menu, item);
          break;
        default:
          break;
      }
    }
    g_list_free(items);
    // FALSE lets the menu appear with what is left, such as the editing entries.
    return FALSE;
  }

  // Reacts to the commit, not the start of a load, because until then the old document is still
  // shown and listening. A stale close listener would make on_delete wait for a page that no
  // longer answers.
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // A new document starts without listeners.
    if (event == WEBKIT_LOAD_COMMITTED)
      if (Window* w = static_cast<App*>(data)->by_view(view)) w->listened.clear();
  }

  // A page that is gone can neither answer a close request nor show anything:
  // forget its listeners, so the window closes, and load it afresh.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
    auto* app = static_cast<App*>(data);
    // A closed window is left alone: its page need not come back only to be destroyed at clean-up.
    if (Window* w = app->by_view(view); w && w->open) {
      w->listened.clear();
      const std::string start = std::string(kAssetOrigin) + "/" + app->config_.window.start_page;
      webkit_web_view_load_uri(view, start.c_str());
    }
  }

#ifdef BK_AUTOMATION
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* app = static_cast<App*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, app->config_.package.product_name.c_str());
    webkit_application_info_set_version(info, app->config_.package.version_major, app->config_.package.version_minor,
                                        app->config_.package.version_patch);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), app);
  }
  static WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    auto* app = static_cast<App*>(data);
    // Automation is given the application's existing window instead of a new one; null means that
    // none is open.
    for (auto& w : app->windows_)
      if (w->open) return w->view;
    return nullptr;
  }
#endif

  // ---- the asset scheme ----

  static void on_asset(WebKitURISchemeRequest* request, gpointer data) {
    auto* app = static_cast<App*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
#ifdef BK_AUTOMATION
    // An HTML page of the application's origin without the application, for
    // tests of the page interface on its own.
    if (uri && std::string_view(uri) == std::string(kAssetOrigin) + "/automation/blank.html")
      return finish(request, 200, "text/html; charset=utf-8", "<!doctype html><title>Leer</title>",
                    {{"Content-Security-Policy", csp_header(app->config_.csp, {})}});
#endif
    // A missing URI or path becomes an empty text. An empty URI is not one of the application's,
    // so the answer is the 404 reply.
    AssetReply reply = asset_reply(uri ? uri : "", path ? path : "", app->config_);
    finish(request, reply.status, reply.type, std::string(reply.body.begin(), reply.body.end()), reply.headers);
  }

  // ---- the command scheme ----

  static void on_ipc(WebKitURISchemeRequest* request, gpointer data) {
    // A call passes window, method, command name, key, origin and grant in turn, and the body is
    // read only after all of them. A refused caller thus cannot make the host take in or decode
    // its data.
    auto* app = static_cast<App*>(data);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    bool has_origin = false, has_key = false;
    const std::string origin = header(headers, "Origin", &has_origin);
    const std::string key = header(headers, std::string(kKeyHeader).c_str(), &has_key);
    // Created before the first check, so that each early return below can answer through it and
    // the page's promise is settled.
    auto responder = std::make_shared<Responder>(request, origin);

    WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
    Window* w = view ? app->by_view(view) : nullptr;
    if (!w || !w->open) return responder->answer(Reply::reject(kUnknownWindowText));
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // A missing path and a malformed name both leave `command` empty and end as a bad request.
    const std::optional<std::string> command = path ? command_from_path(path) : std::nullopt;
    if (!method || std::string_view(method) != "POST" || !command)
      return responder->answer(Reply::reject(kBadRequestText));

    const char* page = webkit_web_view_get_uri(view);
    // The context holds views into `command`, `key`, `origin` and the window's label, so it must
    // not be kept beyond this call. The optionals keep "not sent" apart from "sent but empty".
    CallContext ctx{*command, has_key ? std::optional<std::string_view>(key) : std::nullopt,
                    has_origin ? std::optional<std::string_view>(origin) : std::nullopt, page ? page : "", w->label};
    if (auto refusal = refuse_call(ctx, app->key_, app->config_.grants)) return responder->answer(Reply::reject(*refusal));

    std::optional<ReadBody> read = read_request_body(request, headers);
    // `read` is moved from here and not usable afterwards. A failed read and an undecodable body
    // give the same refusal.
    std::optional<Body> body = read ? decode_body(header(headers, "Content-Type"), std::move(*read)) : std::nullopt;
    if (!body) return responder->answer(Reply::reject(kBadRequestText));

    // The built-in commands come before the handler, which therefore never sees them. They have
    // passed refuse_call like the others, so a page needs a grant for them too.
    if (*command == kEventListenCommand) return app->listen(*w, *body, *responder);
    if (*command == kWindowDestroyCommand) {
      responder->answer(Reply::value_of(nullptr));
      // The window is remembered by label, not by pointer, and looked up again when the idle
      // function runs, as the application may have been taken down by then. The idle priority is
      // lower than that of the reply.
      const std::string label = w->label;
      // After the reply has gone out.
      g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, [](gpointer p) -> gboolean {
        auto* label = static_cast<std::string*>(p);
        if (the_app)
          if (Window* target = the_app->by_label(*label)) the_app->close_window(*target);
        return G_SOURCE_REMOVE;
      }, new std::string(label), [](gpointer p) { delete static_cast<std::string*>(p); });
      return;
    }
    if (!app->handler_) return responder->answer(Reply::reject(not_found_text(*command)));
    // The callback shares ownership of the responder, so the handler can keep it and answer later.
    // If it lets the callback go without a call, the destructor rejects the request.
    Call call{*command, w->label, std::move(*body), [responder](Reply r) { responder->answer(std::move(r)); }};
    // We keep our own reference until the handler has said whether it knows the command.
    if (!app->handler_(std::move(call))) responder->answer(Reply::reject(not_found_text(*command)));
  }

  // Wants a JSON object with a text under "event"; a binary body fails the get_if and is refused.
  // For {"event": "x", "handler": 7} it notes "x" and answers 7, and without "handler" it answers
  // null.
  void listen(Window& w, const Body& body, Responder& responder) {
    const auto* args = std::get_if<nlohmann::json>(&body);
    if (!args || !args->is_object() || !args->contains("event") || !(*args)["event"].is_string())
      return responder.answer(Reply::reject(kBadRequestText));
    // A set, so listening twice to the same event leaves one entry. Entries go when a new document
    // is committed, the web process ends or the window closes.
    w.listened.insert((*args)["event"].get<std::string>());
    responder.answer(Reply::value_of(args->value("handler", nlohmann::json(nullptr))));
  }

  Config config_;
  std::string key_;
  bool dialog_script_;
  std::function<bool(Call&&)> handler_;
  Builder::FileDropHandler drop_handler_;
  std::function<void(Application&, RunEvent)> on_event_;
  // Our own reference, taken in init and released in run once the windows are destroyed.
  WebKitWebContext* context_ = nullptr;
  // Held by pointer so that a Window keeps its address when the vector grows.
  std::vector<std::unique_ptr<Window>> windows_;
};

}  // namespace

std::vector<std::pair<int, int>> icon_sizes(const std::vector<std::vector<std::uint8_t>>& pngs) {
  std::vector<std::pair<int, int>> sizes;
  GList* icons = decode_icons(pngs);
  for (GList* it = icons; it; it = it->next)
    sizes.emplace_back(gdk_pixbuf_get_width(GDK_PIXBUF(it->data)), gdk_pixbuf_get_height(GDK_PIXBUF(it->data)));
  // Frees the list together with the reference that decode_icons took for each pixbuf.
  g_list_free_full(icons, g_object_unref);
  return sizes;
}

// Null before a successful init and again once run has begun its clean-up, as well as for unknown
// or closed windows.
GtkWindow* window_for_label(std::string_view label) { return the_app ? the_app->window(label) : nullptr; }

// What is collected before the build. The key is made with the builder, so one builder has one
// key.
struct Builder::State {
  std::string key = make_run_key();
  bool save_dialog = false;
  std::function<bool(Call&&)> handler;
  FileDropHandler drop_handler;
  bool built = false;
};

Builder::Builder() : state_(std::make_unique<State>()) {}
Builder::~Builder() = default;

// Must be called before build, which reads the flag to decide whether pages get the dialog script.
std::shared_ptr<SaveDialog> Builder::register_save_dialog() {
  state_->save_dialog = true;
  return native_save_dialog();
}

void Builder::set_command_handler(std::function<bool(Call&&)> handler) { state_->handler = std::move(handler); }

void Builder::set_file_drop_handler(FileDropHandler handler) { state_->drop_handler = std::move(handler); }

// Checks the configuration before touching GTK, so a faulty one is reported even without a
// display. Each failure returns a null application with a text for the user.
BuildResult Builder::build(Config&& config) {
  if (state_->built) return {nullptr, "die Anwendung wurde bereits gebaut"};
  if (!config.assets) return {nullptr, "keine eingebetteten Seiten"};
  if (config.window.label.empty()) return {nullptr, "das Fenster hat keine Bezeichnung"};
  // Uses the same form of key as asset_key, with a leading slash, so the check asks for exactly
  // what the first page load will request.
  if (!config.assets->get("/" + config.window.start_page))
    return {nullptr, "die Startseite fehlt: " + config.window.start_page};
  if (config.window.file_drop_handler && !state_->drop_handler)
    return {nullptr, "die Dateiablage des Fensters hat keinen Empfänger"};
  if (auto conflict = open_dialog_conflict(config.open_dialogs)) return {nullptr, *conflict};
  // The program name is the window class (X11) and app id (Wayland): the
  // application identifier, which names the desktop entry.
  const std::string& program =
      config.package.identifier.empty() ? config.package.package_name : config.package.identifier;
  // Both names are set before GTK is initialised, because it takes the default window class from
  // the program name at that point.
  if (!program.empty()) g_set_prgname(program.c_str());
  if (!config.package.product_name.empty()) g_set_application_name(config.package.product_name.c_str());
  // Unlike gtk_init, this variant returns when no display can be opened instead of ending the
  // process, so the caller can report it.
  if (!gtk_init_check(nullptr, nullptr)) return {nullptr, "keine grafische Anzeige verfügbar"};
  // `config` is moved from here, and `program` refers into it, so neither may be used below this
  // line.
  auto app = std::make_unique<App>(std::move(config), state_->key, state_->save_dialog, std::move(state_->handler),
                                   std::move(state_->drop_handler));
  std::string error;
  if (!app->init(error)) return {nullptr, error};
  state_->built = true;
  return {std::move(app), {}};
}

}  // namespace fw
