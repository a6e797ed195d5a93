// Glob compilation to RE2 and the per-hit path test.
#include "search/path_filter.hpp"

#include "common/lowercase.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"

#include <re2/re2.h>
#include <sys/stat.h>

namespace tp {
namespace fs = std::filesystem;

namespace {

// RE2::QuoteMeta escapes every RE2 metacharacter, so the text matches only itself; for example
// "a.b" becomes "a\.b".
void append_literal(std::string& re, std::string_view text) { re += RE2::QuoteMeta(re2::StringPiece(text.data(), text.size())); }

// The class starting at pattern[i] == '['; appends its RE2 form and moves `i`
// past the closing ']'. False when the class never closes.
bool append_class(const std::string& p, size_t& i, std::string& re) {
  // j starts just after the '['. A leading '!' or '^' negates the class, and both become RE2's
  // "[^".
  size_t j = i + 1;
  bool negate = false;
  if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
    negate = true;
    ++j;
  }
  std::string body;
  // `first` makes a ']' that comes right after the opening (or after the negation mark) a member
  // rather than the close, so "[]a]" is a class holding ']' and 'a'.
  bool first = true;
  for (; j < p.size(); ++j) {
    char c = p[j];
    if (c == ']' && !first) {
      if (body.empty()) return false;
      re += negate ? "[^" : "[";
      re += body;
      re += "]";
      i = j + 1;
      return true;
    }
    first = false;
    // A '-' forms a range only with a member before it and a character after it that is not ']'.
    // So "[a-z]" stays "[a-z]", while in "[a-]" or "[-a]" the dash is escaped and taken literally.
    if (c == '-' && !body.empty() && j + 1 < p.size() && p[j + 1] != ']') {
      body += '-';  // a range between the previous and the next character
    } else if (c == '\\' || c == ']' || c == '[' || c == '^' || c == '-') {
      body += '\\';
      body += c;
    } else {
      body += c;
    }
  }
  // The pattern ended before any closing ']', so no regex is given; compile_glob then yields none.
  return false;
}

// Translates a glob (separators already "/") into an anchored RE2 pattern.
std::optional<std::string> glob_to_regex(const std::string& p) {
  std::string re;
  bool in_alternates = false;
  size_t i = 0;
  // A lone "**" matches any path, the empty one included.
  if (p == "**") return std::string(".*");
  if (p.starts_with("**/")) {
    re += "(?:.*/)?";
    i = 3;
  }
  while (i < p.size()) {
    char c = p[i];
    if (c == '/' && p.compare(i, 4, "/**/") == 0) {
      re += "/(?:.*/)?";
      i += 4;
    } else if (c == '/' && i + 3 == p.size() && p.compare(i, 3, "/**") == 0) {
      re += "/.*";
      i += 3;
    } else if (c == '*') {
      while (i < p.size() && p[i] == '*') ++i;
      re += ".*";
    } else if (c == '?') {
      re += ".";
      ++i;
    } else if (c == '[') {
      if (!append_class(p, i, re)) return std::nullopt;
    } else if (c == '{') {
      if (in_alternates) return std::nullopt;  // nested alternatives are not supported
      in_alternates = true;
      re += "(?:";
      ++i;
    } else if (c == '}' && in_alternates) {
      in_alternates = false;
      re += ")";
      ++i;
    } else if (c == ',' && in_alternates) {
      re += "|";
      ++i;
    } else {
      // One whole UTF-8 sequence (or stray byte) as a literal.
      size_t n = 1;
      while (i + n < p.size() && (static_cast<unsigned char>(p[i + n]) & 0xC0) == 0x80) ++n;
      append_literal(re, std::string_view(p).substr(i, n));
      i += n;
    }
  }
  // An unclosed '{' gives no regex.
  if (in_alternates) return std::nullopt;
  return re;
}

// FullMatch anchors at both ends, so the glob must cover the whole text, not just part of it.
bool full_match(const RE2& re, std::string_view text) {
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), re);
}

// Trailing slashes are dropped first, so "a/b/" gives "b". Text without a slash is returned whole,
// and "/" gives an empty name.
std::string_view file_name_of(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  auto slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string normalize_path_separators(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// set_dot_nl lets "." and ".*" match line feeds inside names. name_only is decided after the
// separators are normalised, so "src\*.c" is matched against paths.
std::optional<CompiledGlob> compile_glob(const std::string& pattern) {
  std::string normalised = normalize_path_separators(pattern);
  auto regex = glob_to_regex(normalised);
  if (!regex) return std::nullopt;
  RE2::Options options;
  options.set_dot_nl(true);
  options.set_log_errors(false);
  auto re = std::make_shared<RE2>(*regex, options);
  if (!re->ok()) return std::nullopt;
  return CompiledGlob{std::move(re), normalised.find('/') == std::string::npos};
}

// Globs that fail to compile are skipped; the rest keep their order.
std::vector<CompiledGlob> compile_glob_list(const std::vector<std::string>& patterns) {
  std::vector<CompiledGlob> out;
  for (const auto& p : patterns)
    if (auto g = compile_glob(p)) out.push_back(std::move(*g));
  return out;
}

// The query is trimmed, then lower-cased unless the search is case-sensitive, to match the
// lower-cased path text in path_matches_filters.
ResultPathFilter prepare_match_filter(const SearchRequest& request, const fs::path& root) {
  ResultPathFilter f;
  f.search_root = root;
  f.case_sensitive = request.case_sensitive;
  std::string query(trim_unicode(request.path_query));
  f.path_query = request.case_sensitive ? query : lowercase_unicode(query);
  f.include_globs = compile_glob_list(request.include_patterns);
  f.exclude_globs = compile_glob_list(request.exclude_patterns);
  return f;
}

bool glob_matches_path(const CompiledGlob& glob, std::string_view path, const fs::path& root) {
  if (glob.name_only) {
    std::string_view name = file_name_of(path);
    if (name.empty() || !is_valid_utf8(name)) return false;
    return full_match(*glob.matcher, normalize_path_separators(name));
  }
  fs::path p{std::string(path)};
  if (path_starts_with(p, root)) {
    auto parts = path_components(p);
    auto root_parts = path_components(root);
    std::string below;
    for (size_t i = root_parts.size(); i < parts.size(); ++i) {
      if (!below.empty()) below += '/';
      below += parts[i];
    }
    if (full_match(*glob.matcher, normalize_path_separators(utf8_lossy(below)))) return true;
  }
  return full_match(*glob.matcher, normalize_path_separators(utf8_lossy(path)));
}

// The checks run in order: the query must be a substring, at least one include glob must match
// when any exist, and no exclude glob may match. An empty filter keeps every path.
bool path_matches_filters(const ResultPathFilter& filter, std::string_view path) {
  if (!filter.path_query.empty()) {
    std::string text = normalize_path_separators(utf8_lossy(path));
    if (!filter.case_sensitive) text = lowercase_unicode(text);
    if (text.find(filter.path_query) == std::string::npos) return false;
  }
  if (!filter.include_globs.empty()) {
    bool any = false;
    for (const auto& g : filter.include_globs)
      if (glob_matches_path(g, path, filter.search_root)) {
        any = true;
        break;
      }
    if (!any) return false;
  }
  for (const auto& g : filter.exclude_globs)
    if (glob_matches_path(g, path, filter.search_root)) return false;
  return true;
}

}  // namespace tp
