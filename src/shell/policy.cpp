// The page's origin, module-command allowlist, link rule and message decoding.
#include "shell/policy.hpp"

#include "common/json_decode.hpp"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <utility>

namespace tp::shell {
namespace {

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  }
  return true;
}

// Parses the arguments of a module command: a JSON object, read as strictly as
// the bridge reads every other command's arguments.
Result<Json> args_object(std::string_view args_json) {
  // The strict parse only validates; the lenient parse, with exceptions off, builds the value.
  // Both must pass and the result must be an object, so "[]" or "1" is refused.
  auto strict = json::parse_strict(args_json);
  if (!strict) return err("invalid args: {}", strict.error().message());
  Json args = Json::parse(args_json, nullptr, false);
  if (args.is_discarded() || !args.is_object()) return Error("invalid args: expected an object");
  return args;
}

// A missing key and a non-string value get different messages naming the command; the string is
// returned as a copy.
Result<std::string> text_member(const Json& object, const char* key, std::string_view command) {
  auto it = object.find(key);
  if (it == object.end()) return err("command {} missing required key {}", command, key);
  if (!it->is_string()) return err("invalid args `{}` for command {}: expected a string", key, command);
  return it->get<std::string>();
}

}  // namespace

bool is_app_uri(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/';
}

std::optional<std::string> app_path(std::string_view uri) {
  if (!is_app_uri(uri)) return std::nullopt;
  std::string_view rest = uri.substr(kAppOrigin.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty()) return std::string("/");
  return std::string(rest);
}

bool is_openable_url(std::string_view url) {
  // Lowercase as starts_with_nocase requires.
  for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
    if (starts_with_nocase(url, scheme)) return true;
  }
  return false;
}

// Missing or null options give every default. Each key that is missing or null keeps its default,
// a wrong type fails naming that key, and the first failure ends the parse.
Result<DialogOptions> parse_dialog_options(std::string_view args_json) {
  constexpr std::string_view kCommand = "plugin:dialog|open";
  Json args = TP_TRY(args_object(args_json));
  DialogOptions out;
  auto options = args.find("options");
  if (options == args.end() || options->is_null()) return out;
  if (!options->is_object()) return err("invalid args `options` for command {}: expected an object", kCommand);
  auto flag = [&](const char* key, bool& into) -> Status {
    auto it = options->find(key);
    if (it == options->end() || it->is_null()) return {};
    if (!it->is_boolean()) return err("invalid args `options.{}` for command {}: expected a boolean", key, kCommand);
    into = it->get<bool>();
    return {};
  };
  auto text = [&](const char* key, std::string& into) -> Status {
    auto it = options->find(key);
    if (it == options->end() || it->is_null()) return {};
    if (!it->is_string()) return err("invalid args `options.{}` for command {}: expected a string", key, kCommand);
    into = it->get<std::string>();
    return {};
  };
  TP_TRY(flag("directory", out.directory));
  TP_TRY(flag("multiple", out.multiple));
  TP_TRY(text("title", out.title));
  TP_TRY(text("defaultPath", out.default_path));
  // Every entry must be an object with a string name and an array of strings; one bad entry fails
  // the whole call rather than dropping that filter. An empty extensions array is accepted.
  if (auto filters = options->find("filters"); filters != options->end() && !filters->is_null()) {
    const auto bad = err("invalid args `options.filters` for command {}: expected a list of {{name, extensions}}", kCommand);
    if (!filters->is_array()) return bad;
    for (const auto& f : *filters) {
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
          !f["extensions"].is_array()) {
        return bad;
      }
      DialogFilter filter{f["name"].get<std::string>(), {}};
      for (const auto& ext : f["extensions"]) {
        if (!ext.is_string()) return bad;
        filter.extensions.push_back(ext.get<std::string>());
      }
      out.filters.push_back(std::move(filter));
    }
  }
  return out;
}

Result<std::string> parse_open_url(std::string_view args_json) {
  Json args = TP_TRY(args_object(args_json));
  std::string url = TP_TRY(text_member(args, "url", "plugin:opener|open_url"));
  // The refused url is echoed in the error text.
  if (!is_openable_url(url)) return err("url not allowed: {} (only http, https, mailto and tel links open)", url);
  return url;
}

// The event object is serialised, then that text is serialised again as one JSON string, so
// dispatch receives a string to parse rather than an object; the leading check makes the script do
// nothing while window.__tpBridge is undefined.
std::string event_script(std::string_view name, const Json& payload) {
  const std::string event = to_json_text(Json{{"event", std::string(name)}, {"payload", payload}});
  // The event text travels as one JSON string literal, which is also a valid script literal.
  return fmt::format("window.__tpBridge && window.__tpBridge.dispatch({});", to_json_text(Json(event)));
}

}  // namespace tp::shell
