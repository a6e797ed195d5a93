// What the page may reach: its own origin, the module commands it may call and
// the links it may hand to the default browser. No GTK here, so the rules are
// tested without a display.
//
// The page lives at trawlpelican://app/; a message or navigation from anywhere
// else gets nothing. The module commands that exist are listed in
// app/envelope.hpp; every other "plugin:" name is refused (window moving,
// resizing or closing, running programs, opening paths).
#pragma once

#include "common/error.hpp"
#include "common/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp::shell {

inline constexpr std::string_view kAppScheme = "trawlpelican";
inline constexpr std::string_view kAppOrigin = "trawlpelican://app";
inline constexpr std::string_view kAppEntryUri = "trawlpelican://app/index.html";

// True for addresses on the page's own origin (exactly "trawlpelican://app" then "/" or nothing).
bool is_app_uri(std::string_view uri);

// The page path of an app address ("/index.html"), without query or fragment; none elsewhere.
std::optional<std::string> app_path(std::string_view uri);

// The links handed to the default handler: http, https, mailto and tel (scheme in any case).
bool is_openable_url(std::string_view url);

// The options of `plugin:dialog|open`, from its `options` argument.
struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;
};
struct DialogOptions {
  bool directory = false;
  bool multiple = false;
  std::string title;
  std::string default_path;
  std::vector<DialogFilter> filters;
};
Result<DialogOptions> parse_dialog_options(std::string_view args_json);

// The `url` argument of `plugin:opener|open_url`, checked against the link rule.
Result<std::string> parse_open_url(std::string_view args_json);

// The script that hands one event to the page: window.__tpBridge.dispatch("<event JSON>").
std::string event_script(std::string_view name, const Json& payload);

}  // namespace tp::shell
