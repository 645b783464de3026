// Inside the framework: what the test program that WebKitWebDriver drives
// does beyond the shipped one. Each program links one of the two
// definitions: automation_off.cpp (bildkartothek) or automation_on.cpp
// (bildkartothek-automation), so that everything else is built once.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "framework/policy.h"

namespace fw::automation {

// Whether web views are made to be driven ("is-controlled-by-automation").
bool drives_views();

// Lets the driver in: a session is told the product's name and version and
// gets the view that `view` returns (null: none open).
void let_in(WebKitWebContext* context, const std::string& run_key, const PackageInfo& package,
            std::function<WebKitWebView*()> view);

// A page beyond the application's own that a web view may load.
bool may_navigate(std::string_view uri);

// A page the asset scheme serves beside the application's, or nothing.
std::optional<AssetReply> extra_page(std::string_view uri, const Config& config);

}  // namespace fw::automation
