// Compiles `.ignore` lines (gitignore syntax) to RE2 and matches paths against them.
#include "plugins/ignore_rules.hpp"

#include "common/text.hpp"

#include <fmt/format.h>
#include <re2/re2.h>

namespace tp {
namespace {

// Bytes that are not UTF-8 are carried as code points of the last private-use
// plane, so RE2's UTF-8 mode can match them one "character" each. Paths and
// patterns go through the same mapping.
constexpr char32_t kByteEscapeBase = 0x10FF00;

std::string to_matchable(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  size_t i = 0;
  while (i < bytes.size()) {
    // Find the longest valid UTF-8 sequence at i (1 to 4 bytes).
    size_t len = 0;
    for (size_t n = 1; n <= 4 && i + n <= bytes.size(); ++n) {
      if (is_valid_utf8(bytes.substr(i, n))) {
        len = n;
        break;
      }
    }
    if (len == 0) {
      append_utf8(out, kByteEscapeBase + static_cast<unsigned char>(bytes[i]));
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::vector<char32_t> code_points(std::string_view utf8) {
  std::vector<char32_t> out;
  size_t i = 0;
  while (i < utf8.size()) {
    unsigned char c = utf8[i];
    int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len && i + k < utf8.size(); ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string literal(char32_t cp) {
  if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9')) return std::string(1, char(cp));
  return fmt::format("\\x{{{:x}}}", uint32_t(cp));
}

// One class member range, with "/" cut out so a class never matches a separator.
void append_class_range(std::string& out, char32_t lo, char32_t hi) {
  if (lo > hi) return;
  if (lo <= '/' && '/' <= hi) {
    if (lo < '/') append_class_range(out, lo, '/' - 1);
    if (hi > '/') append_class_range(out, '/' + 1, hi);
    return;
  }
  out += literal(lo);
  if (hi != lo) out += "-" + literal(hi);
}

}  // namespace

std::string ignore_glob_to_regex(std::string_view glob_bytes) {
  const std::string glob = to_matchable(glob_bytes);
  const std::vector<char32_t> g = code_points(glob);
  std::string re;
  size_t i = 0;
  while (i < g.size()) {
    char32_t c = g[i];
    if (c == '\\') {
      if (i + 1 >= g.size()) return "";  // a dangling escape is not a pattern
      re += literal(g[i + 1]);
      i += 2;
    } else if (c == '*') {
      size_t stars = 0;
      while (i + stars < g.size() && g[i + stars] == '*') ++stars;
      bool at_start = i == 0;
      bool after_sep = at_start || g[i - 1] == '/';
      bool at_end = i + stars == g.size();
      bool before_sep = !at_end && g[i + stars] == '/';
      if (stars >= 2 && after_sep && (at_end || before_sep)) {
        if (at_end) {
          re += ".*";  // "**" alone, or "/**" at the end: everything below
          i += stars;
        } else {
          re += "(?:.*/)?";  // "**/" at the start or "/**/" inside: any folders
          i += stars + 1;
        }
      } else {
        re += "[^/]*";
        i += stars;
      }
    } else if (c == '?') {
      re += "[^/]";
      ++i;
    } else if (c == '[') {
      size_t j = i + 1;
      bool negated = j < g.size() && (g[j] == '!' || g[j] == '^');
      if (negated) ++j;
      std::string members;
      bool first = true;
      bool closed = false;
      while (j < g.size()) {
        char32_t m = g[j];
        if (m == ']' && !first) {
          closed = true;
          break;
        }
        first = false;
        if (m == '\\' && j + 1 < g.size()) m = g[++j];
        char32_t hi = m;
        if (j + 2 < g.size() && g[j + 1] == '-' && g[j + 2] != ']') {
          hi = g[j + 2];
          if (hi == '\\' && j + 3 < g.size()) {
            hi = g[j + 3];
            ++j;
          }
          j += 2;
        }
        if (hi < m) return "";  // a reversed range is not a pattern
        append_class_range(members, m, hi);
        ++j;
      }
      if (!closed) return "";  // an unclosed class is not a pattern
      if (negated) re += "[^/" + members + "]";
      else if (members.empty()) re += "[^\\x{0}-\\x{10ffff}]";  // only "/" was listed: matches nothing
      else re += "[" + members + "]";
      i = j + 1;
    } else {
      re += literal(c);
      ++i;
    }
  }
  return re;
}

IgnoreRules::IgnoreRules(std::string_view text) {
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty() && line.front() == '#') continue;
    if (line.size() < 2 || line.substr(line.size() - 2) != "\\ ") {
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\f' || line.back() == '\v'))
        line.remove_suffix(1);
    }
    if (line.empty()) continue;

    Rule rule;
    bool anchored = false;
    if (line.substr(0, 2) == "\\!" || line.substr(0, 2) == "\\#") {
      line.remove_prefix(1);
    } else {
      if (line.front() == '!') {
        rule.include = true;
        line.remove_prefix(1);
      }
      if (!line.empty() && line.front() == '/') {
        anchored = true;
        line.remove_prefix(1);
      }
    }
    if (!line.empty() && line.back() == '/') {
      rule.dir_only = true;
      line.remove_suffix(1);
      if (!line.empty() && line.back() == '\\') line.remove_suffix(1);
    }
    std::string glob(line);
    // Without a "/" the pattern matches a name at any depth.
    if (!anchored && glob.find('/') == std::string::npos && glob.rfind("**/", 0) != 0 && glob != "**")
      glob = "**/" + glob;
    // "dir/**" matches what is inside dir, never dir itself.
    if (glob.size() >= 3 && glob.compare(glob.size() - 3, 3, "/**") == 0) glob += "/*";

    std::string regex = ignore_glob_to_regex(glob);
    if (regex.empty() && !glob.empty()) continue;
    RE2::Options options;
    options.set_dot_nl(true);
    options.set_log_errors(false);
    auto compiled = std::make_unique<RE2>(regex, options);
    if (!compiled->ok()) continue;
    rule.regex = std::move(compiled);
    rules_.push_back(std::move(rule));
  }
}

IgnoreRules::~IgnoreRules() = default;
IgnoreRules::IgnoreRules(IgnoreRules&&) noexcept = default;
IgnoreRules& IgnoreRules::operator=(IgnoreRules&&) noexcept = default;

IgnoreMatch IgnoreRules::match(std::string_view relative, bool is_dir) const {
  if (rules_.empty()) return IgnoreMatch::None;
  const std::string text = to_matchable(relative);
  for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
    if (it->dir_only && !is_dir) continue;
    if (RE2::FullMatch(text, *it->regex)) return it->include ? IgnoreMatch::Include : IgnoreMatch::Ignore;
  }
  return IgnoreMatch::None;
}

}  // namespace tp
