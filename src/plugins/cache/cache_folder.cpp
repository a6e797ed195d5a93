// Opening a folder of the cache below the held index root, and deleting one
// output relative to its folder.
#include "plugins/cache/cache_folder.hpp"

#include "common/os_error.hpp"
#include "common/paths.hpp"
#include "plugins/cache/cache_paths.hpp"
#include "plugins/context_messages.hpp"

#include <unistd.h>

#include <cerrno>

namespace tp::cache {

Result<CacheFolder> CacheFolder::open(const platform::HeldFolder& index_root, const fs::path& folder, bool create) {
  const fs::path root = normalize_lexically(index_root.path());
  const fs::path normal = normalize_lexically(folder);
  const auto failed = [&] {
    return create ? msg::creating_index_directory(folder) : msg::opening_index_directory(folder);
  };
  if (!root.is_absolute() || !path_starts_with(normal, root))
    return Error("not below the index root").context(failed());
  auto opened = index_root.open_below(normal.lexically_relative(root), {.create = create});
  if (opened.link) return Error(msg::refusing_symbolic_link(opened.stopped_at));
  if (!opened.fd) return os_error(opened.error).context(failed());
  return CacheFolder(root, normal, std::move(opened.fd));
}

Result<std::string> CacheFolder::name_of(const fs::path& file) const {
  const fs::path normal = normalize_lexically(file);
  if (!normal.has_filename() || !same_components(normal.parent_path(), path_))
    return err("{} is not in the folder {}", path_display(file), path_display(path_));
  return normal.filename().native();
}

Status remove_cache_output(const platform::HeldFolder& index_root, const fs::path& path) {
  const auto output = deletable_cache_output(index_root.path(), path);
  if (!output) return Error("not a cache output under the index root");
  const fs::path folder = output->parent_path();
  auto opened = index_root.open_below(folder.lexically_relative(normalize_lexically(index_root.path())));
  if (opened.link) return Error(msg::refusing_symbolic_link(opened.stopped_at));
  if (!opened.fd && opened.error == ENOENT) return {};  // no folder, no file in it
  if (!opened.fd) return os_error(opened.error).context(msg::opening_index_directory(folder));
  if (::unlinkat(opened.fd.get(), output->filename().c_str(), 0) != 0 && errno != ENOENT) return os_error(errno);
  return {};
}

}  // namespace tp::cache
