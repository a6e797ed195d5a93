// Removing the failure state file of one source.
#include "plugins/failure_state/failure_state_file.hpp"

#include "plugins/cache/cache_folder.hpp"
#include "plugins/cache/cache_paths.hpp"
#include "plugins/context_messages.hpp"

namespace tp::failure_state {

Status remove_failure_state_file(const platform::HeldFolder& index_root, const std::filesystem::path& source) {
  auto path = cache::failure_state_path(index_root.path(), source);
  if (!path) return {};
  // unlink, never a folder's removal: a folder of that name is not the file and stays.
  if (auto removed = cache::remove_cache_output(index_root, *path); !removed)
    return std::move(removed).error().context(msg::removing_failure_state(*path));
  return {};
}

}  // namespace tp::failure_state
