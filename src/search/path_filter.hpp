// The conditions applied to each hit's final path rather than handed to ripgrep:
// the name filter, the include globs (ripgrep never sees them) and, once more, the
// exclude globs. A hit mapped to its source document is judged by the document.
//
// Globs are compiled to RE2 (linear time on any input), anchored, case-sensitive:
//   *  any run of characters, "/" included      ?  one character, "/" included
//   **/x  x at any depth, also at the top      a/**/b  zero or more folders between
//   a/**  everything below a                    [a-z] [!x] [^x]  classes
//   {a,b}  alternatives (not nested)            anything else is literal
// A "\" in a pattern is a folder separator, never an escape.
//
//     auto filter = tp::prepare_match_filter(request, resolved.folder.filter_root);
//     if (tp::path_matches_filters(filter, hit.path_bytes())) keep(hit);
#pragma once

#include "search/records.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace tp {

struct CompiledGlob {
  std::shared_ptr<const re2::RE2> matcher;
  bool name_only = false;  // the pattern holds no "/": matched against the file name
};

struct ResultPathFilter {
  std::filesystem::path search_root;  // the resolved folder, or a file's parent folder
  std::string path_query;             // trimmed; lower-cased unless case_sensitive
  std::vector<CompiledGlob> include_globs;
  std::vector<CompiledGlob> exclude_globs;
  bool case_sensitive = false;

  bool keeps_everything() const { return path_query.empty() && include_globs.empty() && exclude_globs.empty(); }
};

// The filter of a request whose folder is resolved already: `root` is the folder,
// or a file's parent folder (search/resolved_search.hpp).
ResultPathFilter prepare_match_filter(const SearchRequest& request, const std::filesystem::path& root);

// Patterns that do not compile (an unclosed "[" or "{") are left out silently.
std::vector<CompiledGlob> compile_glob_list(const std::vector<std::string>& patterns);
// One pattern (after "\" -> "/"), or none when it does not compile.
std::optional<CompiledGlob> compile_glob(const std::string& pattern);

// True keeps the hit. `path` is the hit's raw path.
bool path_matches_filters(const ResultPathFilter& filter, std::string_view path);
bool glob_matches_path(const CompiledGlob& glob, std::string_view path, const std::filesystem::path& root);

// Every "\" replaced by "/", byte for byte.
std::string normalize_path_separators(std::string_view text);

}  // namespace tp
