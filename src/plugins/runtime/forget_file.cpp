// Removing a pair's rows, outputs and failure state.
#include "plugins/runtime/forget_file.hpp"

#include "common/paths.hpp"
#include "plugins/cache/cache_paths.hpp"
#include "plugins/failure_state/failure_state_file.hpp"
#include "plugins/state_db/indexed_files.hpp"

#include <algorithm>
#include <optional>

namespace tp {
namespace fs = std::filesystem;

void forget_indexed_file(const StateDb& db, const std::vector<fs::path>& index_roots, const fs::path& source,
                         const std::string& plugin_id) {
  (void)delete_indexed_file(db, {source, plugin_id});

  const auto parts = path_components(source);
  if (std::find(parts.begin(), parts.end(), "..") != parts.end()) return;
  using OutputPath = std::optional<fs::path> (*)(const fs::path&, const fs::path&);
  const OutputPath outputs[] = {cache::text_output_path, cache::meta_output_path, cache::text_temp_output_path,
                                cache::meta_temp_output_path};
  for (const auto& root : index_roots) {
    for (OutputPath output : outputs) {
      const auto path = output(root, source);
      if (!path) continue;
      const auto deletable = cache::deletable_cache_output(root, *path);
      if (!deletable) continue;
      std::error_code ec;
      fs::remove(*deletable, ec);
    }
    (void)failure_state::remove_failure_state_file(root, source);
  }
}

}  // namespace tp
