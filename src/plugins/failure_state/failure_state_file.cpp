// Removing the failure state file of one source.
#include "plugins/failure_state/failure_state_file.hpp"
#include "plugins/context_messages.hpp"
#include "common/os_error.hpp"

#include "common/paths.hpp"
#include "plugins/cache/cache_paths.hpp"

namespace tp::failure_state {

Status remove_failure_state_file(const std::filesystem::path& index_root, const std::filesystem::path& source) {
  auto path = cache::failure_state_path(index_root, source);
  if (!path) return {};
  std::error_code ec;
  auto status = std::filesystem::symlink_status(*path, ec);
  if (ec || !std::filesystem::exists(status)) return {};  // nothing there (or nothing that can be examined)
  if (!std::filesystem::remove(*path, ec) && ec) {
    return os_error(ec.value()).context(msg::removing_failure_state(*path));
  }
  return {};
}

}  // namespace tp::failure_state
