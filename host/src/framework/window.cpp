/*
 * Builds a top-level GTK window from its configuration, and a WebKit view that is held to the
 * application's own pages. The two are made apart: the window comes back hidden and empty, the
 * view in no container, and the caller joins them. The view's limits lie in its settings, in the
 * address pattern of its scripts and in three signal handlers, all in place before the caller can
 * load a page. The handlers keep no state. TRUE from one means the matter is settled, FALSE leaves
 * it to WebKit.
 */
#include "framework/window.h"

#include <string_view>

#include "framework/automation.h"
#include "framework/icons.h"
#include "framework/main_thread.h"
#include "framework/policy.h"

namespace fw {

namespace {

// <link rel="preconnect"> opens a connection and rel="dns-prefetch" asks the
// resolver, to any address and whatever the content policy says: the policy
// does not cover them. The application's pages reach no network at all.
void switch_off_network_hints(WebKitSettings* settings) {
  g_autoptr(WebKitFeatureList) all = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(all, i);
    const std::string_view id = webkit_feature_get_identifier(feature);
    // Features are found by their identifier, so a WebKit that lacks one of them just has nothing
    // to switch off.
    if (id == "LinkPreconnect" || id == "LinkDNSPrefetch") webkit_settings_set_feature_enabled(settings, feature, FALSE);
  }
}

// A link that asks for a new window is ignored even when it leads to a page of the application. Of
// the other decisions only navigations are examined; a response decision returns FALSE and takes
// WebKit's default.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A missing address counts as a foreign one. An https link, for example, fails is_app_uri and is
  // ignored unless automation allows it; the page stays as it is.
  if (!uri || !(is_app_uri(uri) || automation::may_navigate(uri))) {
    // Also what keeps a dropped file the page did not take from replacing it.
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

// Null tells WebKit that there is no view for the new window, so a script that asks for one gets
// none.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Menu entries that would leave or reload the page drop the user's work.
// The inspector's entry is there only when the developer tools are on.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  // Removing an entry changes the menu's own list, so the loop walks a shallow copy. The entries
  // still belong to the menu: a removed one may be gone, and only the copy's link is read after
  // that.
  GList* items = g_list_copy(webkit_context_menu_get_items(menu));
  for (GList* it = items; it; it = it->next) {
    auto* item = WEBKIT_CONTEXT_MENU_ITEM(it->data);
    // Entries that are not listed here, such as copy and paste, fall to the default and stay.
    switch (webkit_context_menu_item_get_stock_action(item)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK: case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP: case WEBKIT_CONTEXT_MENU_ACTION_RELOAD:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK: case WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW: case WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW: case WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW:
      case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK: case WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK:
        webkit_context_menu_remove(menu, item);
        break;
      default:
        break;
    }
  }
  g_list_free(items);
  // FALSE shows the menu with what is left; TRUE would suppress it altogether.
  return FALSE;
}

}  // namespace

// GTK owns a top-level window: the caller gets a borrowed pointer, valid until the window is
// destroyed.
GtkWindow* new_window(const WindowConfig& config, const std::vector<std::vector<std::uint8_t>>& icons) {
  g_assert(on_main_thread());
  GtkWindow* win = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(win, config.title.c_str());
  gtk_window_set_default_size(win, config.width, config.height);
  // The flag names the minimum size alone, so the zeros in the other fields are not used. The main
  // window, for example, opens at 1180 by 780 and can't be made smaller than 900 by 600.
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(win, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(win, config.resizable);
  gtk_window_set_decorated(win, config.decorations);
  gtk_window_set_deletable(win, config.closable);
  gtk_window_set_keep_above(win, config.always_on_top);
  // The window can take the focus at any later time; config.focus decides only whether it takes it
  // on being shown.
  gtk_window_set_accept_focus(win, TRUE);
  gtk_window_set_focus_on_map(win, config.focus);
  if (config.centered) gtk_window_set_position(win, GTK_WIN_POS_CENTER);
  // When no icon decodes the list is null and the window keeps the default icon. GTK holds its own
  // references to the images, so the list is freed here.
  if (g_autolist(GdkPixbuf) list = decode_icons(icons)) gtk_window_set_icon_list(win, list);
  // Before the window is shown these are requests that GTK keeps and applies on showing. The
  // default size remains for when the user leaves that state.
  if (config.maximized) gtk_window_maximize(win);
  if (config.fullscreen) gtk_window_fullscreen(win);
  return win;
}

WebKitWebView* new_web_view(WebKitWebContext* context, const std::vector<std::string>& scripts, bool devtools) {
  g_assert(on_main_thread());
  g_autoptr(WebKitUserContentManager) content = webkit_user_content_manager_new();
  // Not even handed to a page of another origin; the interface itself also
  // leaves out the origin's documents that are not HTML.
  const std::string own_pages = std::string(kAssetOrigin) + "/*";
  // The list ends with a null and borrows the text of own_pages, which must therefore live past
  // the loop.
  const gchar* const allowed[] = {own_pages.c_str(), nullptr};
  for (const std::string& source : scripts) {
    // Scripts go into the top frame only, not into frames inside the page, and run before the
    // page's own scripts.
    g_autoptr(WebKitUserScript) script = webkit_user_script_new(
        source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed,
        nullptr);
    webkit_user_content_manager_add_script(content, script);
  }
  g_autoptr(WebKitSettings) settings = webkit_settings_new_with_settings(
      "enable-developer-extras", devtools ? TRUE : FALSE, "javascript-can-open-windows-automatically", FALSE,
      "enable-javascript", TRUE, nullptr);
  switch_off_network_hints(settings);
  // The context, the content manager and the automation flag can be set only during construction,
  // hence one g_object_new call. The view keeps its own references to content and settings. It
  // comes back with a floating reference, which the container it is added to takes over.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            automation::drives_views() ? TRUE : FALSE, nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
  return view;
}

}  // namespace fw
