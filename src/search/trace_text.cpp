// Quoting for trace lines.
#include "search/trace_text.hpp"

#include "common/json.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace tp {

// Text made only of ASCII letters, digits and the listed punctuation comes back bare, and anything
// else is single-quoted. Bytes of 0x80 and above always force quoting. Empty text becomes '' so it
// still reads as one argument.
std::string shell_quote(const std::string& text) {
  if (text.empty()) return "''";
  bool safe = std::all_of(text.begin(), text.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return (u < 0x80 && std::isalnum(u)) || std::string_view("-_.:/=,@%+").find(c) != std::string_view::npos;
  });
  if (safe) return text;
  std::string out = "'";
  // Nothing escapes inside single quotes, so each quote closes, adds an escaped quote and reopens:
  // it's becomes 'it'\''s'.
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

// Each item is written as a JSON string with its quotes escaped; an empty list gives [].
std::string trace_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += to_json_text(Json(items[i]));
  }
  return out + "]";
}

}  // namespace tp
