// The exclusions computed from a search's plugin context.
#include "search/exclusion_globs.hpp"

#include "common/paths.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <filesystem>

namespace tp {
namespace fs = std::filesystem;

namespace {

// These four are passed with ignore_case false, so they become plain "--glob" exclusions that
// match only the exact letter case, unlike the handled extensions added below.
constexpr const char* kCacheOutputGlobs[] = {"!**/*.tp.meta", "!**/*.tp.txt.tmp", "!**/*.tp.meta.tmp",
                                             "!**/plugin.toml"};

}  // namespace

std::vector<GlobArg> cache_output_exclude_globs(const std::string& folder, const SearchPluginContext& context) {
  std::vector<GlobArg> globs;
  for (const char* g : kCacheOutputGlobs) globs.push_back({g, false});
  // std::map keeps its keys in byte order already.
  for (const auto& [handle, ids] : context.discovery.extension_plugins) globs.push_back({"!**/*" + handle, true});

  // The plugin folders are copied out and sorted with compare_paths, so the emitted globs come in
  // one fixed order whatever order the container held them in.
  std::vector<fs::path> dirs(context.discovery.plugin_dirs.begin(), context.discovery.plugin_dirs.end());
  std::sort(dirs.begin(), dirs.end(), [](const fs::path& a, const fs::path& b) { return compare_paths(a, b) < 0; });
  const auto root = path_components(folder);
  for (const auto& dir : dirs) {
    auto parts = path_components(dir);
    if (parts.size() <= root.size() || !std::equal(root.begin(), root.end(), parts.begin())) continue;
    std::string rel;
    for (size_t i = root.size(); i < parts.size(); ++i) {
      if (!rel.empty()) rel += '/';
      rel += utf8_lossy(parts[i]);
    }
    if (!rel.empty()) globs.push_back({"!" + rel + "/**", false});
  }
  return globs;
}

}  // namespace tp
