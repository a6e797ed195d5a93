// The failure-object road and the substring table of plugin failure classification.
#include "plugins/failure_state/failure_display.hpp"

#include "common/ascii.hpp"
#include "common/text.hpp"

#include <array>

namespace tp::failure_state {
namespace {

struct SubstringRule {
  std::array<std::string_view, 3> needles;  // empty entries are unused
  std::string_view code;
  std::string_view message;
};

// Order matters: a time-out while reading a cloud placeholder is a cloud problem,
// and an encrypted document that "could not be opened" is an encrypted one.
constexpr SubstringRule kRules[] = {
    {{"cloud", "onedrive", "always keep on this device"}, "cloud_file_unavailable", "Cloud file unavailable"},
    {{"encrypted"}, "encrypted_pdf", "Encrypted PDF"},
    {{"formaterror", "corrupt"}, "corrupt_pdf", "Corrupt PDF"},
    {{"failed to open pdf", "could not be opened"}, "pdf_open_failed", "PDF could not be opened"},
    {{"timed out"}, "plugin_timeout", "Plugin timed out"},
};

// The one attempt at a failure object: the slice from the first "{" to the last "}".
std::optional<FailureDisplay> from_failure_object(std::string_view trimmed) {
  size_t open = trimmed.find('{');
  size_t close = trimmed.rfind('}');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return std::nullopt;
  auto value = nlohmann::json::parse(trimmed.substr(open, close - open + 1), nullptr, false);
  if (value.is_discarded() || !value.is_object()) return std::nullopt;
  auto status = value.find("status");
  if (status == value.end() || !status->is_string() || status->get_ref<const std::string&>() != "failed") {
    return std::nullopt;
  }
  auto text_member = [&](const char* key) -> const std::string* {
    auto it = value.find(key);
    return (it != value.end() && it->is_string()) ? &it->get_ref<const std::string&>() : nullptr;
  };
  FailureDisplay out;
  const std::string* code = text_member("code");
  const std::string* message = text_member("message");
  const std::string* hint = text_member("hint");
  out.code = code ? *code : "plugin_failed";
  out.message = message ? *message : "Plugin failed";
  out.details = (hint && !hint->empty()) ? out.message + "\n" + *hint : std::string(trimmed);
  return out;
}

}  // namespace

FailureDisplay classify_plugin_failure(std::string_view text) {
  std::string_view trimmed = trim_unicode(text);
  if (auto object = from_failure_object(trimmed)) return *std::move(object);
  std::string lower = ascii_lowercase(trimmed);
  for (const auto& rule : kRules) {
    for (std::string_view needle : rule.needles) {
      if (!needle.empty() && lower.find(needle) != std::string::npos) {
        return {std::string(rule.code), std::string(rule.message), std::string(trimmed)};
      }
    }
  }
  return {"plugin_failed", "Plugin failed", std::string(trimmed)};
}

Json failure_display_json(const FailureDisplay& failure) {
  return Json{{"code", failure.code}, {"message", failure.message}, {"details", failure.details}};
}

}  // namespace tp::failure_state
