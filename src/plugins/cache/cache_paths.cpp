// Forward and reverse mapping between source paths and cache paths.
#include "plugins/cache/cache_paths.hpp"

#include "common/paths.hpp"
#include "common/text.hpp"

namespace tp::cache {
namespace {

// The normalised absolute form of a source that may have cache paths, or none.
std::optional<fs::path> usable_source(const fs::path& source) {
  // A source is usable only when it is non-empty, absolute and valid UTF-8; lexical normalisation
  // then removes "." and resolves ".." so the components used below are plain names.
  if (source.empty() || !source.is_absolute() || !path_is_utf8(source)) return std::nullopt;
  return normalize_lexically(source);
}

// Builds the mirror path component by component. Example: root R, source "/a/./b.pdf", suffix
// ".tp.txt": the parts are ["/", "a", "b.pdf"], the loop appends "a", and the last part becomes
// "b.pdf.tp.txt", giving R/a/b.pdf.tp.txt.
std::optional<fs::path> output_path(const fs::path& index_root, const fs::path& source, std::string_view suffix) {
  auto normal = usable_source(source);
  if (!normal) return std::nullopt;
  std::vector<std::string> parts = path_components(*normal);
  // parts[0] is "/"; a normalised absolute path has no "." or ".." after it.
  if (parts.size() < 2) return std::nullopt;  // "/" has no file name
  fs::path out = index_root;
  for (size_t i = 1; i + 1 < parts.size(); ++i) out /= parts[i];
  out /= parts.back() + std::string(suffix);
  return out;
}

}  // namespace

// Skips parts[0], the root "/". For "/" itself the loop never runs, so the answer is an empty path
// rather than none.
std::optional<fs::path> cache_relative_path(const fs::path& source) {
  auto normal = usable_source(source);
  if (!normal) return std::nullopt;
  fs::path rel;
  std::vector<std::string> parts = path_components(*normal);
  for (size_t i = 1; i < parts.size(); ++i) rel /= parts[i];
  return rel;
}

std::optional<fs::path> cache_mirror_path(const fs::path& index_root, const fs::path& folder) {
  auto rel = cache_relative_path(folder);
  if (!rel) return std::nullopt;
  // Appending an empty path would add a trailing separator to the root, so "/" maps to
  // `index_root` unchanged.
  return rel->empty() ? index_root : index_root / *rel;
}

std::optional<fs::path> text_output_path(const fs::path& root, const fs::path& source) {
  return output_path(root, source, kTextSuffix);
}
std::optional<fs::path> meta_output_path(const fs::path& root, const fs::path& source) {
  return output_path(root, source, kMetaSuffix);
}
std::optional<fs::path> text_temp_output_path(const fs::path& root, const fs::path& source) {
  return output_path(root, source, kTextTempSuffix);
}
std::optional<fs::path> meta_temp_output_path(const fs::path& root, const fs::path& source) {
  return output_path(root, source, kMetaTempSuffix);
}
std::optional<fs::path> failure_state_path(const fs::path& root, const fs::path& source) {
  return output_path(root, source, kFailureStateSuffix);
}

// Walks only the components below the root. Example: root "/c" has 2 components;
// "/c/a/b.pdf.tp.txt" gives parts ["/", "c", "a", "b.pdf.tp.txt"]; "a" is appended, then the
// suffix is cut, giving "/a/b.pdf".
std::optional<fs::path> source_path_from_cache_text(const fs::path& text_path, const fs::path& index_root) {
  if (index_root.empty() || !path_starts_with(text_path, index_root)) return std::nullopt;
  std::vector<std::string> parts = path_components(text_path);
  const size_t below = path_components(index_root).size();
  // A path equal to the root has no name below it, so it has no source.
  if (parts.size() <= below) return std::nullopt;
  fs::path source = "/";
  for (size_t i = below; i < parts.size(); ++i) {
    const std::string& name = parts[i];
    // Only plain names can come from the forward mapping; anything else could climb out.
    if (name == "." || name == ".." || !is_valid_utf8(name)) return std::nullopt;
    if (i + 1 < parts.size()) {
      source /= name;
      continue;
    }
    // The last name must carry the suffix with something before it; a file named only ".tp.txt"
    // has no source name.
    if (!name.ends_with(kTextSuffix) || name.size() == kTextSuffix.size()) return std::nullopt;
    source /= name.substr(0, name.size() - kTextSuffix.size());
  }
  return source;
}

std::optional<fs::path> source_path_for_cache_text(const fs::path& text_path,
                                                   const std::vector<fs::path>& index_roots) {
  // Only the first root that matches is used, even when a later root would also match.
  for (const fs::path& root : index_roots) {
    if (!root.empty() && path_starts_with(text_path, root)) return source_path_from_cache_text(text_path, root);
  }
  return std::nullopt;
}

bool path_is_under_index_root(const fs::path& path, const std::vector<fs::path>& index_roots) {
  for (const fs::path& root : index_roots) {
    if (!root.empty() && path_starts_with(path, root)) return true;
  }
  return false;
}

std::optional<fs::path> deletable_cache_output(const fs::path& index_root, const fs::path& path) {
  if (index_root.empty() || !path.is_absolute() || !index_root.is_absolute()) return std::nullopt;
  const fs::path normal = normalize_lexically(path);
  // The output must lie strictly below the root; the root itself is never deletable.
  if (!path_starts_with(normal, index_root) || same_components(normal, index_root)) return std::nullopt;
  const std::string name = normal.filename().string();
  bool output_name = false;
  // Any of the five suffixes is enough; this function does not check which kind of output it is.
  for (std::string_view suffix : {kTextSuffix, kMetaSuffix, kTextTempSuffix, kMetaTempSuffix, kFailureStateSuffix}) {
    output_name = output_name || name.ends_with(suffix);
  }
  if (!output_name) return std::nullopt;
  // A link inside the cache must not lead the deletion out of it.
  std::error_code ec_root, ec_dir;
  // Only the parent folder is resolved, so a link that is itself the output name keeps its own
  // path. If either resolution fails, or the real folder leaves the real root, the answer is none.
  const fs::path real_root = fs::weakly_canonical(index_root, ec_root);
  const fs::path real_dir = fs::weakly_canonical(normal.parent_path(), ec_dir);
  if (ec_root || ec_dir || !path_starts_with(real_dir, real_root)) return std::nullopt;
  return normal;
}

std::string sanitize_prefix_part(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '/' || c == ':' || c == '\\') c = '_';
  }
  return out;
}

}  // namespace tp::cache
