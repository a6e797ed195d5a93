// Component splitting, comparison, lexical normalisation and display text of paths.
#include "common/paths.hpp"

#include "common/text.hpp"

#include <algorithm>

namespace tp {
namespace {

// Rank of a component for ordering: root before "." before ".." before names, so an
// absolute path sorts before a relative one whatever its first name.
int rank(const std::string& c, size_t index) {
  if (index == 0 && c == "/") return 0;
  if (c == ".") return 1;
  if (c == "..") return 2;
  return 3;
}

}  // namespace

std::vector<std::string> path_components(const fs::path& p) {
  const std::string& s = p.native();
  std::vector<std::string> out;
  size_t i = 0;
  if (!s.empty() && s[0] == '/') {
    out.emplace_back("/");
    while (i < s.size() && s[i] == '/') ++i;
  }
  bool first = true;
  while (i < s.size()) {
    size_t j = s.find('/', i);
    if (j == std::string::npos) j = s.size();
    std::string name = s.substr(i, j - i);
    if (!name.empty() && (name != "." || (first && out.empty()))) out.push_back(std::move(name));
    first = false;
    i = j + 1;
  }
  return out;
}

bool same_components(const fs::path& a, const fs::path& b) { return path_components(a) == path_components(b); }

bool path_starts_with(const fs::path& p, const fs::path& prefix) {
  const auto pc = path_components(p);
  const auto xc = path_components(prefix);
  if (xc.size() > pc.size()) return false;
  return std::equal(xc.begin(), xc.end(), pc.begin());
}

std::strong_ordering compare_paths(const fs::path& a, const fs::path& b) {
  const auto ac = path_components(a);
  const auto bc = path_components(b);
  for (size_t i = 0; i < ac.size() && i < bc.size(); ++i) {
    if (auto r = rank(ac[i], i) <=> rank(bc[i], i); r != 0) return r;
    if (auto c = ac[i].compare(bc[i]) <=> 0; c != 0) return c;
  }
  return ac.size() <=> bc.size();
}

fs::path without_trailing_separator(const fs::path& p) {
  const std::string& text = p.native();
  size_t end = text.size();
  while (end > 1 && text[end - 1] == '/') --end;
  return fs::path(text.substr(0, end));
}

fs::path normalize_lexically(const fs::path& p) {
  const auto comps = path_components(p);
  const bool absolute = !comps.empty() && comps[0] == "/";
  std::vector<std::string> kept;
  for (size_t i = absolute ? 1 : 0; i < comps.size(); ++i) {
    const std::string& c = comps[i];
    if (c == ".") continue;
    if (c == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
        continue;
      }
      if (absolute) continue;  // "/.." is "/"
    }
    kept.push_back(c);
  }
  std::string out = absolute ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i) out += '/';
    out += kept[i];
  }
  if (out.empty() && !comps.empty()) out = ".";
  return fs::path(out);
}

std::string path_display(const fs::path& p) { return utf8_lossy(p.native()); }

Status check_path_text(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return Error(std::string(kPathHasNulMessage));
  return {};
}

bool path_is_utf8(const fs::path& p) { return is_valid_utf8(p.native()); }

}  // namespace tp
