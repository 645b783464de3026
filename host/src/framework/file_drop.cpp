// Local files dropped from another program. WebKitGTK 2.50 gives the page no
// files for such a drop: since the fix for CVE-2025-13947 (WebKit bug 303434)
// the engine keeps file access out of drag data on every port but Apple's,
// so the page sees only the types "text/uri-list" and "text/html" and reads
// an empty URI list. We let the engine run the drag as before (the page sees
// it enter, move and leave) and take only the drop itself when it carries a
// local file; such a drop is ours whole, links beside the files included, so
// that the page hears of everything the user dropped in one batch. This can
// go once the engine hands trusted file drops to the page again (WebKit bug
// 323277).
#include <gtk/gtk.h>

#include "framework/file_choice.h"
#include "framework/gobject_ptr.h"
#include "framework/main_thread.h"
#include "framework/view_hooks.h"

namespace fw {

namespace {

struct FileDrop {
  std::function<void(std::vector<DroppedItem>)> on_files;
  std::vector<gulong> engine_handlers;  // the engine's "drag-drop" handlers, kept blocked
  GObjectPtr<GdkDragContext> context;  // the drag whose URI list we hold
  std::string uri_list;
  bool forwarding = false;             // while the engine's drop handler runs

  void forget() {
    context.reset();
    uri_list.clear();
  }
};

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// The engine asks for every target it knows at the drag's first motion over
// the view; its URI list comes through here too, and we keep a copy.
void on_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint,
                      gpointer user) {
  auto* drop = static_cast<FileDrop*>(user);
  if (gtk_selection_data_get_target(data) != uri_list_atom()) return;
  if (drop->context.get() != context) {
    drop->forget();
    drop->context.reset(GDK_DRAG_CONTEXT(g_object_ref(context)));
  }
  gint length = 0;
  const guchar* bytes = gtk_selection_data_get_data_with_length(data, &length);
  drop->uri_list = length > 0 ? std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length)) : "";
}

gboolean on_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time, gpointer user) {
  auto* drop = static_cast<FileDrop*>(user);
  if (drop->forwarding) return FALSE;
  // A drag that starts in this process is the page's own: its URI list is
  // the page's writing, never a grant to read a file.
  const bool foreign = gtk_drag_get_source_widget(context) == nullptr;
  std::optional<std::vector<DroppedItem>> items;
  if (foreign && drop->context.get() == context) items = dropped_items(drop->uri_list);
  drop->forget();
  if (items) {
    gtk_drag_finish(context, TRUE, FALSE, time);
    drop->on_files(std::move(*items));
    return TRUE;
  }
  // The engine's own drop, as if we had not been asked. Ours is called again
  // within that emission (in WebKitGTK 2.50 ahead of the engine's) and stays
  // out of it.
  for (gulong id : drop->engine_handlers) g_signal_handler_unblock(widget, id);
  gboolean handled = FALSE;
  drop->forwarding = true;
  g_signal_emit_by_name(widget, "drag-drop", context, x, y, time, &handled);
  drop->forwarding = false;
  for (gulong id : drop->engine_handlers) g_signal_handler_block(widget, id);
  return handled;
}

}  // namespace

bool take_file_drops(WebKitWebView* view, std::function<void(std::vector<DroppedItem>)> on_files) {
  g_assert(on_main_thread());
  const guint signal = g_signal_lookup("drag-drop", GTK_TYPE_WIDGET);
  auto drop = std::make_unique<FileDrop>();
  drop->on_files = std::move(on_files);
  // The engine connects its handlers when the view is made. Its drop
  // handler is held back, so that ours decides first and calls it for
  // every drop that is not ours to take.
  while (const gulong id = g_signal_handler_find(view, GSignalMatchType(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED),
                                                 signal, 0, nullptr, nullptr, nullptr)) {
    g_signal_handler_block(view, id);
    drop->engine_handlers.push_back(id);
  }
  if (drop->engine_handlers.empty()) return false;
  FileDrop* owned = drop.release();
  g_object_set_data_full(G_OBJECT(view), "fw-file-drop", owned, [](gpointer p) { delete static_cast<FileDrop*>(p); });
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_data_received), owned);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drop), owned);
  return true;
}

}  // namespace fw
