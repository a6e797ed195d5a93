// Rows first, then files, each removed relative to its folder opened below the
// held root, and only when it is a cache output there.
#include "plugins/runtime/forget_file.hpp"

#include "common/paths.hpp"
#include "plugins/cache/cache_folder.hpp"
#include "plugins/cache/cache_paths.hpp"
#include "plugins/failure_state/failure_state_file.hpp"
#include "plugins/runtime/plugin_index_runtime.hpp"

#include <algorithm>
#include <optional>

namespace tp {
namespace fs = std::filesystem;

// Rows go first and their status seeds the result. Each root then has its four output paths (text,
// meta and their temporary forms) and the failure state file removed. Every removal runs, and only
// the first failure is kept.
Status forget_indexed_file(const StateDb& db, const std::vector<platform::HeldFolder>& index_roots,
                           const FileKey& pair) {
  Status first = delete_indexed_file(db, pair);

  const auto parts = path_components(pair.source_path);
  // A source with any ".." component returns only the rows' result. Its normalised outputs would
  // belong to another path, which may still exist.
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) return first;
  for (const platform::HeldFolder& root : index_roots) {
    for (const auto& path : {cache::text_output_path(root.path(), pair.source_path),
                             cache::meta_output_path(root.path(), pair.source_path),
                             cache::text_temp_output_path(root.path(), pair.source_path),
                             cache::meta_temp_output_path(root.path(), pair.source_path)}) {
      // A path the cache mapping cannot form under this root is skipped and counts as no failure.
      if (!path) continue;
      keep_first_failure(first, cache::remove_cache_output(root, *path));
    }
    keep_first_failure(first, failure_state::remove_failure_state_file(root, pair.source_path));
  }
  return first;
}

// Takes the state database and the roots held since start-up from the runtime.
Status forget_indexed_file(const PluginIndexRuntime& runtime, const FileKey& pair) {
  return forget_indexed_file(runtime.state_db(), runtime.held_index_roots(), pair);
}

}  // namespace tp
