// Inside the framework: members that hold GObjects, released with their
// holder. A local one is g_autoptr's.
#pragma once

#include <gtk/gtk.h>

#include <memory>

namespace fw {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
// One reference of ours.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct WidgetDestroy {
  void operator()(GtkWidget* widget) const { gtk_widget_destroy(widget); }
};
// A top-level window: GTK keeps it until it is destroyed, which its holder does.
using TopLevelPtr = std::unique_ptr<GtkWidget, WidgetDestroy>;

}  // namespace fw
