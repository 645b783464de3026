// The running application: its web context, the window with its web view,
// the framework's own commands, host events and the run loop with its end.
#include "framework/application.h"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "framework/automation.h"
#include "framework/gobject_ptr.h"
#include "framework/helper_wait.h"
#include "framework/main_thread.h"
#include "framework/policy.h"
#include "framework/save_dialog.h"
#include "framework/schemes.h"
#include "framework/view_hooks.h"
#include "framework/window.h"

namespace fw {

AssetProvider::~AssetProvider() = default;
Application::~Application() = default;

namespace {

// A closed window keeps its record, with open set to false, until run clears the list after the
// Exit event. Pointers to it therefore stay valid while the loop runs.
struct Window {
  std::string label;
  TopLevelPtr widget;
  WebKitWebView* view = nullptr;  // the window's child, destroyed with it
  std::set<std::string> listened;  // event names the current page listens to
  bool open = true;
};

// Owns the context and the windows, and answers the URI schemes through SchemeHost. Signal
// handlers and callbacks hold a raw pointer to this object, so it must stay at one address for as
// long as they can fire.
class App final : public Application, public SchemeHost {
 public:
  App(Config&& config, PageChannel&& channel) : config_(std::move(config)), channel_(std::move(channel)) {}
  // Gone without running: the save dialog must not look for windows here.
  ~App() override { find_dialog_parents_in(nullptr); }

  // Prepares everything that must exist before a window does: profile folders, context, schemes,
  // automation and the lookup for dialog parents. The window itself is made in run. On false,
  // error holds the reason.
  bool init(std::string& error) {
    const std::string data_dir = std::string(g_get_user_data_dir()) + "/" + profile_name();
    const std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + profile_name();
    g_autoptr(WebKitWebsiteDataManager) data =
        config_.window.incognito
            ? webkit_website_data_manager_new_ephemeral()
            : webkit_website_data_manager_new("base-data-directory", data_dir.c_str(), "base-cache-directory",
                                              cache_dir.c_str(), nullptr);
    context_.reset(webkit_web_context_new_with_website_data_manager(data));
    if (!context_) {
      error = "die Web-Ansicht konnte nicht vorbereitet werden";
      return false;
    }
    webkit_web_context_set_cache_model(context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    // The interface is German only; the engine's own controls (date fields,
    // messages) follow suit whatever the desktop's language.
    const gchar* const languages[] = {"de-DE", nullptr};
    webkit_web_context_set_preferred_languages(context_.get(), languages);
    register_schemes(context_.get(), *this);
    // Automation is given the first window still open, or null once all are closed.
    automation::let_in(context_.get(), channel_.run_key, config_.package, [this]() -> WebKitWebView* {
      for (auto& w : windows_)
        if (w->open) return w->view;
      return nullptr;
    });
    find_dialog_parents_in([this](std::string_view label) -> GtkWindow* {
      g_assert(on_main_thread());
      Window* w = by_label(label);
      return w && w->open ? GTK_WINDOW(w->widget.get()) : nullptr;
    });
    return true;
  }

  // The window is created before Ready is delivered, so the handler can already emit to it.
  // gtk_main then blocks until close_window quits it, and Exit follows while the window records
  // still exist.
  [[noreturn]] void run(std::function<void(Application&, RunEvent)> on_event) override {
    g_assert(on_main_thread());
    on_event_ = std::move(on_event);
    if (!create_window(config_.window)) {
      std::fprintf(stderr, "BildKartothek: das Fenster \"%s\" konnte nicht erstellt werden\n",
                   config_.window.label.c_str());
      std::fflush(stderr);
      _exit(101);
    }
    deliver(RunEvent::Ready);
    gtk_main();
    deliver(RunEvent::Exit);
    // Clean-up of windows and web views comes after the exit event.
    windows_.clear();
    find_dialog_parents_in(nullptr);
    context_.reset();
    wait_for_helper_processes();
    // _exit does not flush stdio buffers, so it is done by hand.
    std::fflush(nullptr);
    // Workers of the task pool may still run; end without static destructors.
    _exit(0);
  }

  // An unknown label or a closed window drops the event silently. The script is started without a
  // callback, so its result and any error in the page go unreported.
  void emit(const std::string& label, const std::string& name, const nlohmann::json& payload) override {
    g_assert(on_main_thread());
    if (Window* w = by_label(label); w && w->open) {
      const std::string script = event_script(name, payload);
      webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                          nullptr, nullptr, nullptr, nullptr);
    }
  }

  // ---- what the schemes ask ----

  const Config& config() const override { return config_; }
  const std::string& run_key() const override { return channel_.run_key; }

  std::optional<std::string> open_window_of(WebKitWebView* view) const override {
    for (const auto& w : windows_)
      if (w->view == view && w->open) return w->label;
    return std::nullopt;
  }

  // The framework's two commands are matched first, so the application's handler never sees them.
  // False means that no handler is set or that it did not know the command.
  bool dispatch(Call&& call) override {
    if (call.command == kEventListenCommand) {
      listen(call);
      return true;
    }
    if (call.command == kWindowDestroyCommand) {
      call.respond(Reply::value_of(nullptr));
      // After the reply has gone out.
      later_on_main([this, label = call.window_label] {
        if (Window* w = by_label(label)) close_window(*w);
      }, G_PRIORITY_DEFAULT_IDLE);
      return true;
    }
    return channel_.handler && channel_.handler(std::move(call));
  }

 private:
  // The name becomes one folder below the user's data and cache directories, so an empty name, one
  // with a slash or one starting with a dot is replaced by the fixed name. "demo" is kept; "a/b"
  // and ".demo" are not.
  std::string profile_name() const {
    const std::string& name = config_.package.package_name;
    return name.empty() || name.find('/') != std::string::npos || name[0] == '.' ? "bildkartothek" : name;
  }

  void deliver(RunEvent event) {
    if (on_event_) on_event_(*this, event);
  }

  // Also finds closed windows; callers that need a live one must test open.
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

  // Takes only a JSON object with a string under "event"; raw bytes or anything else is rejected.
  // {"event": "x", "handler": 7} records "x" and answers 7, and without "handler" the answer is
  // null. Listening twice to one name leaves a single entry.
  void listen(const Call& call) {
    const auto* args = std::get_if<nlohmann::json>(&call.body);
    Window* w = by_label(call.window_label);
    if (!w || !args || !args->is_object() || !args->contains("event") || !(*args)["event"].is_string())
      return call.respond(Reply::reject(kBadRequestText));
    w->listened.insert((*args)["event"].get<std::string>());
    call.respond(Reply::value_of(args->value("handler", nlohmann::json(nullptr))));
  }

  // Builds the window in an order that matters: scripts are given to the view at creation, signals
  // are connected next, and the record joins the list before the page loads, so that
  // open_window_of and the handlers can find the view.
  bool create_window(const WindowConfig& wc) {
    TopLevelPtr widget(GTK_WIDGET(new_window(wc, config_.icons)));
    std::vector<std::string> scripts{page_interface_script(
        channel_.run_key, wc.label,
        config_.bytes_too_long_text.empty() ? kBadRequestText : config_.bytes_too_long_text)};
    if (channel_.dialog_script) scripts.push_back(dialog_page_script());
    WebKitWebView* view = new_web_view(context_.get(), scripts, wc.devtools);
    if (!widget || !view) return false;
    GtkWidget* win = widget.get();
    auto w = std::make_unique<Window>();
    w->label = wc.label;
    w->widget = std::move(widget);
    w->view = view;
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), this);
    // Passes a pointer into config_, which outlives the views because windows_ is declared after
    // it.
    answer_file_choosers(view, &config_.open_dialogs);
    // A view that refuses file drops costs only a message; the window is still made.
    if (wc.file_drop_handler &&
        !take_file_drops(view, [this, label = wc.label](std::vector<DroppedItem> items) {
          g_assert(on_main_thread());
          channel_.drop_handler(*this, label, std::move(items));
        }))
      std::fprintf(stderr, "BildKartothek: die Web-Ansicht nimmt keine Dateiablage an\n");
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    windows_.push_back(std::move(w));
    load_start_page(view);
    gtk_widget_show_all(win);
    return true;
  }

  void load_start_page(WebKitWebView* view) {
    const std::string start = std::string(kAssetOrigin) + "/" + config_.window.start_page;
    webkit_web_view_load_uri(view, start.c_str());
  }

  // Hidden now, destroyed at clean-up: the exit event comes before that.
  void close_window(Window& w) {
    // Makes a repeated close harmless, so ExitRequested is not delivered twice for one window.
    if (!w.open) return;
    w.open = false;
    w.listened.clear();
    gtk_widget_hide(w.widget.get());
    // This window is already marked closed, so the loop returns early only if another is open.
    // After the last one the loop is quit whatever the ExitRequested handler does.
    for (auto& other : windows_)
      if (other->open) return;
    deliver(RunEvent::ExitRequested);
    gtk_main_quit();
  }

  // If the page listens for close requests it is only told, and the window stays until the page
  // calls the destroy command; otherwise it closes at once.
  static gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer data) {
    auto* app = static_cast<App*>(data);
    for (auto& w : app->windows_) {
      if (w->widget.get() != widget) continue;
      if (w->listened.count(std::string(kCloseRequestedEvent)))
        app->emit(w->label, std::string(kCloseRequestedEvent), nullptr);  // the page decides
      else
        app->close_window(*w);
    }
    // TRUE stops GTK from destroying the widget itself, which the record still owns.
    return TRUE;
  }

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
    // A new document starts without listeners.
    if (event == WEBKIT_LOAD_COMMITTED)
      if (Window* w = static_cast<App*>(data)->by_view(view)) w->listened.clear();
  }

  // A page that is gone can neither answer a close request nor show anything:
  // forget its listeners, so the window closes, and load it afresh.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer data) {
    auto* app = static_cast<App*>(data);
    // A closed window is left alone, so no page is loaded into a hidden view during shutdown.
    if (Window* w = app->by_view(view); w && w->open) {
      w->listened.clear();
      app->load_start_page(view);
    }
  }

  // Members are destroyed in reverse order of declaration, so moving these fields changes the
  // teardown order.
  Config config_;
  PageChannel channel_;
  std::function<void(Application&, RunEvent)> on_event_;
  GObjectPtr<WebKitWebContext> context_;
  // Destroyed before the context and the configuration their views use.
  std::vector<std::unique_ptr<Window>> windows_;
};

}  // namespace

// Both arguments are moved from even when this fails; the caller then gets null and the reason in
// error.
std::unique_ptr<Application> start_application(Config&& config, PageChannel&& channel, std::string& error) {
  auto app = std::make_unique<App>(std::move(config), std::move(channel));
  if (!app->init(error)) return nullptr;
  return app;
}

}  // namespace fw
