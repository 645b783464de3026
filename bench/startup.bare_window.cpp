/* The baseline for the start-up figure: the least a WebKitGTK program does to
 * show a page. A window of the application's size, one web view, a trivial
 * page given as a string, and the engine's painting set as the program sets
 * it; nothing else. Ends when the window is closed. */
#include <string.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

static const char page[] =
    "<!doctype html><html lang=\"de\"><meta charset=\"utf-8\"><title>Leer</title>"
    "<body style=\"font: 16px sans-serif; margin: 40px\"><h1>Fotobericht</h1>"
    "<p>Eine schlichte Seite zum Vergleich der Startzeit.</p></body></html>";

/* Whether /dev/dri offers a GPU render node. */
static gboolean has_render_node(void) {
  GDir* dri = g_dir_open("/dev/dri", 0, nullptr);
  if (!dri) return FALSE;
  gboolean found = FALSE;
  while (const char* name = g_dir_read_name(dri))
    if (strncmp(name, "renderD", 7) == 0) found = TRUE;
  g_dir_close(dri);
  return found;
}

int main(int argc, char** argv) {
  /* The program paints on the CPU when there is no GPU; so does its baseline. */
  if (!has_render_node()) g_setenv("WEBKIT_SKIA_GPU_PAINTING_THREADS", "0", FALSE);
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Bare WebKitGTK");
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 780);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
