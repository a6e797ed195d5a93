// Removing the failure state file of one source.
#include "plugins/failure_state/failure_state_file.hpp"
#include "plugins/context_messages.hpp"
#include "common/os_error.hpp"

#include "common/paths.hpp"
#include "plugins/cache/cache_paths.hpp"

#include <unistd.h>

#include <cerrno>

namespace tp::failure_state {

Status remove_failure_state_file(const std::filesystem::path& index_root, const std::filesystem::path& source) {
  auto path = cache::failure_state_path(index_root, source);
  if (!path) return {};
  // unlink, never a folder's removal: a folder of that name is not the file and stays.
  if (::unlink(path->c_str()) != 0 && errno != ENOENT)
    return os_error(errno).context(msg::removing_failure_state(*path));
  return {};
}

}  // namespace tp::failure_state
