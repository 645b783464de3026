// The shipped program: no driver, no pages beyond the application's.
#include "framework/automation.h"

namespace fw::automation {

bool drives_views() { return false; }

void let_in(WebKitWebContext*, const std::string&, const PackageInfo&, std::function<WebKitWebView*()>) {}

bool may_navigate(std::string_view) { return false; }

std::optional<AssetReply> extra_page(std::string_view, const Config&) { return std::nullopt; }

}  // namespace fw::automation
