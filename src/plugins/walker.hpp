// The directory walker shared by plugin discovery, the indexing scanner and the
// cache reset.
//
// It lists everything below a root (hidden entries included), never follows a
// symbolic link below the root (each folder is opened relative to the one that
// listed it, so not even one swapped in meanwhile), has no depth limit, and
// honours `.ignore` files in gitignore syntax: those of every walked folder and,
// when asked, those of the folders above the root. Deeper files win over shallower ones and the last
// matching line of a file wins. `.gitignore` and git's exclude files are never
// read. A folder that cannot be listed is reported as an error item and the
// walk goes on with its siblings; the visitor may stop the walk at any item.
//
//     walk_tree(root, {}, [](const WalkItem& item) {
//       if (!item.error && item.type == WalkEntryType::File) use(item.path);
//       return WalkStep::Continue;
//     });
#pragma once

#include "platform/folder_below.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

namespace tp {

enum class WalkEntryType { File, Directory, Symlink, Other };

// One entry below the root, or an error. For an error, `path` is what could not
// be read (a folder that cannot be listed, an entry that vanished) and `type`
// is meaningless.
struct WalkItem {
  std::filesystem::path path;
  WalkEntryType type = WalkEntryType::Other;
  size_t depth = 0;  // 1 for the root's own entries
  std::error_code error;
  // The entry's own status (a link not followed), when the walker took one:
  // for the size order, or to tell the type the listing left unknown.
  std::optional<struct stat> status;
  // The folder that listed the entry, open during the visit only (-1 for an
  // error): to read the entry where it was found, whatever its path leads to now.
  int folder_fd = -1;
};

enum class WalkStep { Continue, Stop };

struct WalkOptions {
  // Apply the `.ignore` files of the folders above the root.
  bool parent_ignores = true;
  // When set, each folder's regular files whose name it answers true for come
  // first, largest first, then everything else in the order the folder lists
  // it; only those files are examined for their size. Unset, everything comes
  // in listing order.
  std::function<bool(std::string_view name)> largest_first;
  // When set, an entry for which it answers false is neither reported nor, for a
  // folder, entered. Applied after the ignore rules; never to the root.
  std::function<bool(const std::filesystem::path& path, WalkEntryType type)> keep;
};

// Walks below `root` (a folder; a symbolic link as the root itself is followed),
// calling `visit` for every entry kept and every error. The root itself is not
// reported unless it cannot be listed, which is reported as an error item.
// Returns false when `visit` stopped the walk.
bool walk_tree(const std::filesystem::path& root, const WalkOptions& options,
               const std::function<WalkStep(const WalkItem&)>& visit);
// The same below the held folder `root`, whatever its name leads to now; items
// are shown under `root.path()`.
bool walk_tree(const platform::HeldFolder& root, const WalkOptions& options,
               const std::function<WalkStep(const WalkItem&)>& visit);

}  // namespace tp
