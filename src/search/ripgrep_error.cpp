// ripgrep's stderr as a failure text.
#include "search/ripgrep_error.hpp"

#include "common/text.hpp"

#include <string_view>
#include <vector>

namespace tp {

std::optional<std::string> ripgrep_error_text(const std::string& stderr_text) {
  std::vector<std::string_view> lines;
  std::string_view rest = stderr_text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    auto line = trim_unicode(rest.substr(0, nl));
    if (!line.empty()) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (lines.empty()) return std::nullopt;
  std::string text = "ripgrep: " + utf8_lossy(lines.front());
  if (lines.size() > 1 && lines.front().back() == ':') text += " " + utf8_lossy(lines.back());
  return text;
}

}  // namespace tp
