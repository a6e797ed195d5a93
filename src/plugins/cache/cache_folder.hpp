// The folders of the cache as the runtime writes and removes in them: opened
// below the index root held since start-up, with no symbolic link followed on the
// way, so that every write, rename and deletion happens relative to an open
// folder, never by a path.
//
// A plugin runs unsandboxed and can swap a folder of the cache for a link to a
// user's folder at any moment, also between a check of a path and its use; and
// the index root's own name can be given to a link after start-up. Neither moves
// what is done here: a link on the way stops the opening, and the root is the
// folder opened at start-up (`platform::HeldFolder`), whatever its name now leads to.
//
//     auto folder = TP_TRY(cache::CacheFolder::open(index_root, text_path.parent_path(), false));
//     ::unlinkat(folder.fd(), TP_TRY(folder.name_of(text_path)).c_str(), 0);
//     (void)cache::remove_cache_output(index_root, row_text_path);
#pragma once

#include "common/error.hpp"
#include "platform/folder_below.hpp"
#include "platform/owned_fd.hpp"

#include <filesystem>
#include <string>

namespace tp::cache {

namespace fs = std::filesystem;

// One folder of the cache, open below its held index root. What it names stays
// the same folder however the names around it change.
class CacheFolder {
 public:
  // Opens `folder`, which must lie below (or be) `index_root`'s path; with
  // `create`, the missing folders are made first. Errors: "refusing to follow
  // symbolic link {link}" when a folder on the way is a link; "failed to create
  // index directory {folder}" (with `create`) or "failed to open index directory
  // {folder}" over the system's error otherwise.
  static Result<CacheFolder> open(const platform::HeldFolder& index_root, const fs::path& folder, bool create);

  // The path of the index root (as held) and of this folder below it.
  const fs::path& index_root() const { return index_root_; }
  const fs::path& path() const { return path_; }
  int fd() const { return fd_.get(); }
  // The file name of `file` when it lies directly in this folder, else an error.
  Result<std::string> name_of(const fs::path& file) const;

 private:
  CacheFolder(fs::path index_root, fs::path path, platform::OwnedFd fd)
      : index_root_(std::move(index_root)), path_(std::move(path)), fd_(std::move(fd)) {}

  fs::path index_root_;
  fs::path path_;
  platform::OwnedFd fd_;
};

// Deletes the file `path` below `index_root`, relative to its folder opened there:
// only a name that `deletable_cache_output` accepts for the root, never a folder
// of that name, and never through a link (a link that is itself the output is
// removed, not what it leads to). A file or folder that is not there is success.
// Errors: "not a cache output under the index root", "refusing to follow symbolic
// link {link}", or the system's error of the deletion.
Status remove_cache_output(const platform::HeldFolder& index_root, const fs::path& path);

}  // namespace tp::cache
