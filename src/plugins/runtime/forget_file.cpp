// Rows first, then files, each file only when it is a cache output under its root.
#include "plugins/runtime/forget_file.hpp"

#include "common/os_error.hpp"
#include "common/paths.hpp"
#include "plugins/cache/cache_paths.hpp"
#include "plugins/failure_state/failure_state_file.hpp"
#include "plugins/runtime/plugin_index_runtime.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

namespace tp {
namespace fs = std::filesystem;

Status forget_indexed_file(const StateDb& db, const std::vector<fs::path>& index_roots, const FileKey& pair) {
  Status first = delete_indexed_file(db, pair);

  const auto parts = path_components(pair.source_path);
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) return first;
  for (const auto& root : index_roots) {
    for (const auto& path : {cache::text_output_path(root, pair.source_path), cache::meta_output_path(root, pair.source_path),
                             cache::text_temp_output_path(root, pair.source_path),
                             cache::meta_temp_output_path(root, pair.source_path)}) {
      if (!path) continue;
      const auto deletable = cache::deletable_cache_output(root, *path);
      if (!deletable) continue;
      if (::unlink(deletable->c_str()) != 0 && errno != ENOENT && first.ok()) first = os_error(errno);
    }
    if (auto removed = failure_state::remove_failure_state_file(root, pair.source_path); !removed && first.ok())
      first = std::move(removed);
  }
  return first;
}

Status forget_indexed_file(const PluginIndexRuntime& runtime, const FileKey& pair) {
  return forget_indexed_file(runtime.state_db(), runtime.index_roots(), pair);
}

}  // namespace tp
