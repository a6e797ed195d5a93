// Rows first, then files, each file only when it is a cache output under its root.
#include "plugins/runtime/forget_file.hpp"

#include "common/os_error.hpp"
#include "plugins/cache/cache_paths.hpp"
#include "plugins/runtime/plugin_index_runtime.hpp"

#include <unistd.h>

#include <cerrno>

namespace tp {

Status forget_indexed_file(const PluginIndexRuntime& runtime, const FileKey& pair) {
  Status first = delete_indexed_file(runtime.state_db(), pair);
  for (const auto& root : runtime.index_roots()) {
    for (auto path : {cache::text_output_path(root, pair.source_path), cache::meta_output_path(root, pair.source_path),
                      cache::text_temp_output_path(root, pair.source_path),
                      cache::meta_temp_output_path(root, pair.source_path),
                      cache::failure_state_path(root, pair.source_path)}) {
      if (!path) continue;
      auto deletable = cache::deletable_cache_output(root, *path);
      if (!deletable) continue;
      if (::unlink(deletable->c_str()) != 0 && errno != ENOENT && first.ok()) first = os_error(errno);
    }
  }
  return first;
}

}  // namespace tp
