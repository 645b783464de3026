// The native save dialog. GTK lives on the main thread; a command's worker
// asks for the dialog there and waits for the user's answer for as long as
// the dialog is open, and no longer: a dialog that goes away without an
// answer ends the wait as well.
#include <gtk/gtk.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "framework/app.h"
#include "framework/file_choice.h"
#include "framework/gobject_ptr.h"
#include "framework/main_thread.h"
#include "framework/save_dialog.h"

namespace fw {

namespace {

// The worker's side: settled once, with the answer or as lost.
struct Pending {
  std::mutex mutex;
  std::condition_variable settled_cv;
  bool settled = false;
  std::optional<SaveDialogAnswer> answer;  // none: lost

  void settle(std::optional<SaveDialogAnswer> a) {
    std::lock_guard<std::mutex> lock(mutex);
    if (settled) return;
    answer = std::move(a);
    settled = true;
    settled_cv.notify_all();
  }
  SaveDialogAnswer wait() {
    std::unique_lock<std::mutex> lock(mutex);
    settled_cv.wait(lock, [&] { return settled; });
    if (!answer) throw DialogLost();
    return *answer;
  }
};

SaveDialogAnswer answer_of(GtkFileChooser* chooser, gint response) {
  SaveDialogAnswer answer;
  if (response != GTK_RESPONSE_ACCEPT) return answer;
  g_autoptr(GFile) file = gtk_file_chooser_get_file(chooser);
  if (!file) return answer;
  answer.cancelled = false;
  if (g_autofree char* path = g_file_get_path(file)) answer.path = path;
  else answer.local = false;  // e.g. an address the user typed
  return answer;
}

GtkFileChooserNative* make_chooser(GtkWindow* parent, const SaveDialogRequest& r) {
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(r.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                              "_Speichern", "_Abbrechen");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  // The platform's save dialogs ask before replacing a file.
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  gtk_file_chooser_set_local_only(fc, FALSE);  // a remote choice is refused with its own message
  gtk_file_chooser_set_current_name(fc, r.suggested_name.c_str());
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, r.filter_name.c_str());
  gtk_file_filter_add_pattern(filter, extension_pattern(r.extension).c_str());
  gtk_file_chooser_add_filter(fc, filter);  // takes the filter
  return chooser;
}

// One dialog on the main thread, from its showing to its end, which comes
// exactly once: the user's answer, or the dialog gone without one (its window
// destroyed, the dialog not shown or hidden by someone else).
class Showing {
 public:
  static void start(GtkWindow* parent, const SaveDialogRequest& request, std::shared_ptr<Pending> pending) {
    g_assert(on_main_thread());
    auto* s = new Showing(std::move(pending));
    s->chooser_.reset(make_chooser(parent, request));
    s->response_ = g_signal_connect(s->chooser_.get(), "response", G_CALLBACK(on_response), s);
    // A window that is hidden is closing: the dialog goes with it, before
    // the exit handling runs, and does not stay up until the window is destroyed.
    s->parent_.reset(GTK_WIDGET(g_object_ref(parent)));
    s->parent_hidden_ = g_signal_connect(parent, "hide", G_CALLBACK(on_parent_gone), s);
    s->parent_gone_ = g_signal_connect(parent, "destroy", G_CALLBACK(on_parent_gone), s);
    // A portal or a broken display may take the dialog away unseen.
    s->watch_ = g_timeout_add_seconds(1, on_watch, s);
    g_autoptr(GtkNativeDialog) dialog = GTK_NATIVE_DIALOG(g_object_ref(s->chooser_.get()));
    const gulong response = s->response_;
    gtk_native_dialog_show(dialog);
    // An answer may have come at once and ended (and freed) the showing;
    // while it lives, its handler is connected.
    if (g_signal_handler_is_connected(dialog, response) && !gtk_native_dialog_get_visible(dialog))
      s->end(std::nullopt);  // it did not show
  }

 private:
  explicit Showing(std::shared_ptr<Pending> pending) : pending_(std::move(pending)) {}

  // Disconnects everything it connected; its references go with it.
  void end(std::optional<SaveDialogAnswer> answer) {
    pending_->settle(std::move(answer));
    if (watch_) g_source_remove(watch_);
    g_signal_handler_disconnect(chooser_.get(), response_);
    g_signal_handler_disconnect(parent_.get(), parent_hidden_);
    g_signal_handler_disconnect(parent_.get(), parent_gone_);
    GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(chooser_.get());
    if (gtk_native_dialog_get_visible(dialog)) gtk_native_dialog_hide(dialog);
    delete this;
  }

  static void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    static_cast<Showing*>(data)->end(answer_of(GTK_FILE_CHOOSER(dialog), response));
  }
  static void on_parent_gone(GtkWidget*, gpointer data) { static_cast<Showing*>(data)->end(std::nullopt); }
  static gboolean on_watch(gpointer data) {
    auto* s = static_cast<Showing*>(data);
    if (gtk_native_dialog_get_visible(GTK_NATIVE_DIALOG(s->chooser_.get()))) return G_SOURCE_CONTINUE;
    s->watch_ = 0;
    s->end(std::nullopt);
    return G_SOURCE_REMOVE;
  }

  std::shared_ptr<Pending> pending_;
  GObjectPtr<GtkFileChooserNative> chooser_;
  GObjectPtr<GtkWidget> parent_;
  gulong response_ = 0, parent_hidden_ = 0, parent_gone_ = 0;
  guint watch_ = 0;
};

// What the main thread is asked to show. Dropped unshown (the loop has
// ended), it settles the wait as lost.
struct Request {
  std::function<GtkWindow*()> parent;
  SaveDialogRequest request;
  std::shared_ptr<Pending> pending;
  bool shown = false;
  ~Request() {
    if (!shown) pending->settle(std::nullopt);
  }
};

class NativeSaveDialog final : public SaveDialog {
 public:
  SaveDialogAnswer show(const std::string& window_label, const SaveDialogRequest& request) override {
    return run_save_dialog([this, window_label] {
      g_assert(on_main_thread());
      return windows_ ? windows_(window_label) : nullptr;
    }, request);
  }
  WindowLookup windows_;  // main thread only
};

const std::shared_ptr<NativeSaveDialog>& the_dialog() {
  static const auto dialog = std::make_shared<NativeSaveDialog>();
  return dialog;
}

}  // namespace

SaveDialogAnswer run_save_dialog(std::function<GtkWindow*()> parent, const SaveDialogRequest& request) {
  if (!gdk_display_get_default()) throw DialogLost();  // no dialog can show
  if (on_main_thread()) {
    // Run the dialog in place.
    GtkWindow* over = parent();
    if (!over) throw DialogLost();
    g_autoptr(GtkFileChooserNative) chooser = make_chooser(over, request);
    const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
    return answer_of(GTK_FILE_CHOOSER(chooser), response);
  }
  auto pending = std::make_shared<Pending>();
  auto asked = std::make_shared<Request>(std::move(parent), request, pending);
  on_main([asked] {
    // Asked for while the window closed, or after: nothing to show it over.
    GtkWindow* parent = asked->parent();
    if (!parent) return;
    asked->shown = true;
    Showing::start(parent, asked->request, asked->pending);
  });
  asked.reset();  // from here the queued job alone holds it
  return pending->wait();
}

void find_dialog_parents_in(WindowLookup windows) {
  g_assert(on_main_thread());
  the_dialog()->windows_ = std::move(windows);
}

std::shared_ptr<SaveDialog> native_save_dialog() { return the_dialog(); }

}  // namespace fw
