// The "--glob" exclusions a search hands to ripgrep besides the user's own: the
// cache outputs, the types plugins handle and the plugin folders (computed from
// the search's plugin context), and the fixed dependency and build folders.
//
//     for (const auto& g : tp::cache_output_exclude_globs(folder.text, *context))
//       args.push_back(g.ignore_case ? "--iglob" : "--glob"), args.push_back(g.glob);
#pragma once

#include "search/plugin_context.hpp"

#include <string>
#include <vector>

namespace tp {

// The dependency folders, for `ignore_node_modules`.
inline constexpr const char* kNodeModulesGlob = "!**/node_modules/**";
// The build output folders, in this order, for `ignore_build_artifacts`.
inline constexpr const char* kBuildOutputGlobs[] = {"!**/dist/**",        "!**/build/**", "!**/target/**",
                                                    "!**/.svelte-kit/**", "!**/.next/**", "!**/coverage/**"};

// One "--glob"/"--iglob" pair of arguments.
struct GlobArg {
  std::string glob;
  bool ignore_case = false;  // "--iglob": handled types are excluded in any letter case
};

// The computed exclusions: the four cache outputs, "!**/*<handle>" for every
// handled extension in byte order, then each plugin folder strictly inside the
// search folder as "!a/b/c/**" (relative to the search folder, which is ripgrep's
// working folder then).
std::vector<GlobArg> cache_output_exclude_globs(const std::string& folder, const SearchPluginContext& context);

}  // namespace tp
