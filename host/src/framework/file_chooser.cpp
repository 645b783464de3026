// The page's file inputs, answered with our own native open dialog. The
// engine's dialog keeps only the MIME types of an input's accept list, so a
// file type that has none (".bildkartothek") would never be listed.
#include <gtk/gtk.h>

#include "framework/file_choice.h"
#include "framework/main_thread.h"
#include "framework/view_hooks.h"

namespace fw {

namespace {

constexpr const char* kPlainTitle = "Datei öffnen";

// The returned filter still has its floating reference, which the chooser takes over when the
// filter is added. A file is listed when one of the patterns or MIME types matches, so an
// extension without a MIME type works too.
GtkFileFilter* filter_for(const OpenDialog& dialog) {
  const AcceptList accept = parse_accept(dialog.accept);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, dialog.filter_name.c_str());
  for (const std::string& extension : accept.extensions)
    gtk_file_filter_add_pattern(filter, extension_pattern(extension).c_str());
  for (const std::string& type : accept.mime_types) gtk_file_filter_add_mime_type(filter, type.c_str());
  return filter;
}

// Ends the dialog and the request, whose references it was handed.
void on_response(GtkNativeDialog* dialog, gint response, gpointer user) {
  // Takes over the reference from gtk_file_chooser_native_new and the one added when the signal
  // was connected; both are released on return.
  g_autoptr(GtkNativeDialog) done = dialog;
  g_autoptr(WebKitFileChooserRequest) request = static_cast<WebKitFileChooserRequest*>(user);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    g_autoslist(GFile) files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    // g_file_get_path gives null for a file without a local path; such a file is left out.
    for (GSList* it = files; it; it = it->next)
      if (g_autofree char* path = g_file_get_path(G_FILE(it->data))) paths.push_back(engine_path(path));
  }
  // Also reached when an accepted choice yields no local path: the request needs an end, and
  // cancelling leaves the input as it was.
  if (paths.empty()) {
    webkit_file_chooser_request_cancel(request);
  } else {
    std::vector<const char*> list;
    // The pointers borrow from `paths`, so they are collected only once that vector has stopped
    // growing.
    for (const std::string& p : paths) list.push_back(p.c_str());
    list.push_back(nullptr);
    webkit_file_chooser_request_select_files(request, list.data());
  }
}

gboolean on_run_file_chooser(WebKitWebView* view, WebKitFileChooserRequest* request, gpointer user) {
  const auto* dialogs = static_cast<const std::vector<OpenDialog>*>(user);
  std::vector<std::string> types;
  // The engine gives null, not an empty array, for an input without MIME types; `types` then stays
  // empty.
  if (const gchar* const* asked = webkit_file_chooser_request_get_mime_types(request))
    for (; *asked; ++asked) types.emplace_back(*asked);
  const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
  const OpenDialog* match = find_open_dialog(*dialogs, types, multiple);

  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // For a view outside a window, GTK returns the topmost widget, which need not be a window; the
  // dialog then has no parent and is not modal.
  GtkWindow* parent = gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(match ? match->title.c_str() : kPlainTitle, parent,
                                                             GTK_FILE_CHOOSER_ACTION_OPEN, "_Öffnen", "_Abbrechen");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), parent != nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  if (match) {
    gtk_file_chooser_add_filter(chooser, filter_for(*match));  // takes the filter
    if (!match->all_files_name.empty()) {
      GtkFileFilter* all = gtk_file_filter_new();
      gtk_file_filter_set_name(all, match->all_files_name.c_str());
      gtk_file_filter_add_pattern(all, "*");
      gtk_file_chooser_add_filter(chooser, all);
    }
  } else if (GtkFileFilter* engine = webkit_file_chooser_request_get_mime_types_filter(request)) {
    gtk_file_chooser_set_filter(chooser, engine);
  }
  // The engine's reference may end with this handler while the dialog stays open, so the request
  // gets one more, released in on_response.
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), g_object_ref(request));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  // TRUE tells the engine that the request is being answered here, which keeps its own dialog
  // away.
  return TRUE;
}

}  // namespace

// Only the pointer is stored, so `dialogs` must outlive the view's signal handlers.
void answer_file_choosers(WebKitWebView* view, const std::vector<OpenDialog>* dialogs) {
  g_assert(on_main_thread());
  g_signal_connect(view, "run-file-chooser", G_CALLBACK(on_run_file_chooser), const_cast<std::vector<OpenDialog>*>(dialogs));
}

}  // namespace fw
