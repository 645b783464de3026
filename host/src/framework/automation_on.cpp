// The test program that WebKitWebDriver drives. Never installed.
#include "framework/automation.h"

#include <glib/gstdio.h>

#include <cstdio>

namespace fw::automation {

namespace {

struct Session {
  PackageInfo package;
  std::function<WebKitWebView*()> view;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Session*>(data)->view();
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const PackageInfo& package = static_cast<Session*>(data)->package;
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, package.product_name.c_str());
  webkit_application_info_set_version(info, package.version_major, package.version_minor, package.version_patch);
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}

}  // namespace

bool drives_views() { return true; }

void let_in(WebKitWebContext* context, const std::string& run_key, const PackageInfo& package,
            std::function<WebKitWebView*()> view) {
  // The tests' way to the run key, which no page can read: a file only the
  // user can read, in the session's runtime folder.
  const std::string key_file = std::string(g_get_user_runtime_dir()) + "/bildkartothek-run-key";
  g_autoptr(GError) error = nullptr;
  if (!g_file_set_contents_full(key_file.c_str(), run_key.c_str(), static_cast<gssize>(run_key.size()),
                                G_FILE_SET_CONTENTS_CONSISTENT, 0600, &error)) {
    // A key left from an earlier run would get every call refused as if forged.
    g_remove(key_file.c_str());
    std::fprintf(stderr, "BildKartothek: der Laufschlüssel ließ sich nicht ablegen: %s\n", error->message);
  }
  webkit_web_context_set_automation_allowed(context, TRUE);
  auto* session = new Session{package, std::move(view)};
  g_object_set_data_full(G_OBJECT(context), "fw-automation", session,
                         [](gpointer p) { delete static_cast<Session*>(p); });
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), session);
}

// Pages for tests of the command channel's origin check.
bool may_navigate(std::string_view uri) {
  return uri == "about:blank" || uri.substr(0, 5) == "data:" || uri.substr(0, 17) == "http://127.0.0.1:";
}

// An HTML page of the application's origin without the application, for
// tests of the page interface on its own.
std::optional<AssetReply> extra_page(std::string_view uri, const Config& config) {
  if (uri != std::string(kAssetOrigin) + "/automation/blank.html") return std::nullopt;
  AssetReply reply;
  reply.status = 200;
  reply.type = "text/html; charset=utf-8";
  reply.headers = {{"Content-Security-Policy", csp_header(config.csp, {})}};
  const std::string page = "<!doctype html><title>Leer</title>";
  reply.body.assign(page.begin(), page.end());
  return reply;
}

}  // namespace fw::automation
