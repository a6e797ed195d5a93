// ripgrep's stderr as a failure text.
#include "search/ripgrep_error.hpp"

#include "common/text.hpp"

#include <algorithm>
#include <string_view>
#include <vector>

namespace tp {

std::optional<std::string> ripgrep_error_text(const std::string& stderr_text) {
  std::vector<std::string_view> lines;  // the lines that are not blank, as written
  std::string_view rest = stderr_text;
  while (!rest.empty()) {
    auto nl = rest.find('\n');
    auto line = rest.substr(0, nl);
    if (!trim_unicode(line).empty()) lines.push_back(line);
    if (nl == std::string_view::npos) break;
    rest.remove_prefix(nl + 1);
  }
  if (lines.empty()) return std::nullopt;
  const std::string_view first = trim_unicode(lines.front());
  std::string text = "ripgrep: " + utf8_lossy(first);
  if (lines.size() > 1 && first.back() == ':') {
    // Tested as written: a pattern shown indented may itself read "error: ...".
    constexpr std::string_view kErrorWord = "error:";
    auto found =
        std::find_if(lines.begin() + 1, lines.end(), [&](std::string_view l) { return l.starts_with(kErrorWord); });
    // The first line already says it is an error ("regex parse error:").
    std::string_view reason = found != lines.end() ? found->substr(kErrorWord.size()) : lines.back();
    reason = trim_unicode(reason);
    if (!reason.empty()) text += " " + utf8_lossy(reason);
  }
  return text;
}

}  // namespace tp
