// Inside the framework: the window icons, decoded by GDK.
#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace fw {

// The icons that decode as PNG, in order, as a list of GdkPixbuf references
// (g_autolist(GdkPixbuf) frees it); null when none does.
GList* decode_icons(const std::vector<std::vector<std::uint8_t>>& pngs);

// Width and height of each icon that decodes as PNG, in order; the others
// are left out.
std::vector<std::pair<int, int>> icon_sizes(const std::vector<std::vector<std::uint8_t>>& pngs);

}  // namespace fw
