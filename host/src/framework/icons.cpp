/*
 * Decodes each PNG buffer with its own loader and gathers the pixbufs in a list that owns a
 * reference to each; icon_sizes measures that list. Undecodable images are skipped, so positions
 * can differ from the input's.
 */
#include "framework/icons.h"

namespace fw {

GList* decode_icons(const std::vector<std::vector<std::uint8_t>>& pngs) {
  GList* list = nullptr;
  for (const auto& png : pngs) {
    if (png.empty()) continue;  // nothing to decode (GDK would warn of a null buffer)
    g_autoptr(GdkPixbufLoader) loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) continue;
    const bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
                    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (pixbuf) list = g_list_append(list, g_object_ref(pixbuf));
    // GDK warns when an unclosed loader is finalised; closing one a second time does nothing.
    if (!ok) gdk_pixbuf_loader_close(loader, nullptr);
  }
  return list;
}

std::vector<std::pair<int, int>> icon_sizes(const std::vector<std::vector<std::uint8_t>>& pngs) {
  std::vector<std::pair<int, int>> sizes;
  g_autolist(GdkPixbuf) icons = decode_icons(pngs);
  for (GList* it = icons; it; it = it->next)
    sizes.emplace_back(gdk_pixbuf_get_width(GDK_PIXBUF(it->data)), gdk_pixbuf_get_height(GDK_PIXBUF(it->data)));
  return sizes;
}

}  // namespace fw
