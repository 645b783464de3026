// The native save dialog. GTK lives on the main thread; a command's worker
// asks for the dialog there and waits for the user's answer.
#include <gtk/gtk.h>

#include <condition_variable>
#include <mutex>

#include "framework/app.h"
#include "framework/windows.h"

namespace fw {

namespace {

struct Pending {
  std::string window_label;
  SaveDialogRequest request;
  std::mutex mutex;
  std::condition_variable done_cv;
  bool done = false;
  SaveDialogAnswer answer;

  void complete(SaveDialogAnswer a) {
    std::lock_guard<std::mutex> lock(mutex);
    answer = std::move(a);
    done = true;
    done_cv.notify_all();
  }
};

// Both letter cases of the extension: GTK 3 patterns match case-sensitively.
std::string pattern_for(const std::string& extension) {
  std::string out = "*.";
  for (char c : extension) {
    const char lo = g_ascii_tolower(c), up = g_ascii_toupper(c);
    if (lo == up) out += c;
    else out += std::string("[") + lo + up + "]";
  }
  return out;
}

SaveDialogAnswer answer_of(GtkFileChooser* chooser, gint response) {
  SaveDialogAnswer answer;
  if (response != GTK_RESPONSE_ACCEPT) return answer;
  GFile* file = gtk_file_chooser_get_file(chooser);
  if (!file) return answer;
  answer.cancelled = false;
  if (char* path = g_file_get_path(file)) {
    answer.path = path;
    g_free(path);
  } else {
    answer.local = false;  // e.g. an address the user typed
  }
  g_object_unref(file);
  return answer;
}

GtkFileChooserNative* make_chooser(const std::string& label, const SaveDialogRequest& r) {
  GtkWindow* parent = window_for_label(label);
  GtkFileChooserNative* chooser = gtk_file_chooser_native_new(r.title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                              "_Speichern", "_Abbrechen");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), parent != nullptr);
  GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
  // The platform's save dialogs ask before replacing a file.
  gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
  gtk_file_chooser_set_local_only(fc, FALSE);  // a remote choice is refused with its own message
  gtk_file_chooser_set_current_name(fc, r.suggested_name.c_str());
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, r.filter_name.c_str());
  gtk_file_filter_add_pattern(filter, pattern_for(r.extension).c_str());
  gtk_file_chooser_add_filter(fc, filter);  // takes the filter
  return chooser;
}

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  pending->complete(answer_of(GTK_FILE_CHOOSER(dialog), response));
  g_object_unref(dialog);
}

class NativeSaveDialog final : public SaveDialog {
 public:
  SaveDialogAnswer show(const std::string& window_label, const SaveDialogRequest& request) override {
    if (!gdk_display_get_default()) return {};
    if (g_main_context_is_owner(g_main_context_default())) {
      // Called on the main thread: run the dialog in place.
      GtkFileChooserNative* chooser = make_chooser(window_label, request);
      const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser));
      SaveDialogAnswer answer = answer_of(GTK_FILE_CHOOSER(chooser), response);
      g_object_unref(chooser);
      return answer;
    }
    auto pending = std::make_shared<Pending>();
    pending->window_label = window_label;
    pending->request = request;
    auto* hold = new std::shared_ptr<Pending>(pending);
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          Pending* p = static_cast<std::shared_ptr<Pending>*>(data)->get();
          GtkFileChooserNative* chooser = make_chooser(p->window_label, p->request);
          // The shared state outlives the dialog: the signal's data is released with it.
          auto* keep = new std::shared_ptr<Pending>(*static_cast<std::shared_ptr<Pending>*>(data));
          g_signal_connect_data(chooser, "response", G_CALLBACK(+[](GtkNativeDialog* d, gint r, gpointer k) {
                                  on_response(d, r, static_cast<std::shared_ptr<Pending>*>(k)->get());
                                }),
                                keep, [](gpointer k, GClosure*) { delete static_cast<std::shared_ptr<Pending>*>(k); },
                                GConnectFlags(0));
          gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
          return G_SOURCE_REMOVE;
        },
        hold, [](gpointer data) { delete static_cast<std::shared_ptr<Pending>*>(data); });
    std::unique_lock<std::mutex> lock(pending->mutex);
    pending->done_cv.wait(lock, [&] { return pending->done; });
    return pending->answer;
  }
};

}  // namespace

std::shared_ptr<SaveDialog> native_save_dialog() {
  static const std::shared_ptr<SaveDialog> dialog = std::make_shared<NativeSaveDialog>();
  return dialog;
}

}  // namespace fw
