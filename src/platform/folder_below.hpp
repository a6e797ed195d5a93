// Opening a folder below a root without following a symbolic link on the way,
// and the root itself opened once and held.
//
// A path used by name goes wherever the links on it lead, and a folder that
// another program may change (a plugin's folder in the cache) can be swapped for
// a link at any time. Such a folder is opened one name at a time instead, each
// relative to the folder before it and with O_NOFOLLOW, and everything after is
// done relative to the open folder, never by its name:
//
//     auto folder = platform::open_folder_below(root, "home/ann", {.create = true});
//     if (folder.link) return refuse(folder.stopped_at);
//     if (!folder.fd) return os_error(folder.error);
//     ::renameat(folder.fd.get(), "a.tmp", folder.fd.get(), "a");
//
// The root itself is opened by its name, links included: it is the caller's own
// folder, not one that anyone below it can change. A root that must stay the same
// folder for a program's whole life, whatever later becomes of its name (the index
// root, which could be replaced by a link after start-up), is a `HeldFolder`:
// opened by its name once, and every folder below it opened from that descriptor.
#pragma once

#include "common/error.hpp"
#include "platform/owned_fd.hpp"

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace tp::platform {

struct FolderBelowOptions {
  bool create = false;  // make the root and each missing folder on the way
  mode_t mode = 0777;   // of the folders made, before the umask
};

// The folder opened, or where and why opening stopped.
struct FolderBelow {
  OwnedFd fd;                        // open (read-only, close-on-exec) on success
  int error = 0;                     // on failure: the errno
  bool link = false;                 // on failure: `stopped_at` is a symbolic link
  std::filesystem::path stopped_at;  // on failure: the root or the component that failed
};

// Opens `root`, then each component of `below` in turn. `below` is relative and
// holds plain names ("." and empty components are skipped; ".." or an absolute
// path fail with EINVAL). A component that is a symbolic link, or anything else
// that is not a folder, is never followed: a link fails with `link` set and ELOOP.
FolderBelow open_folder_below(const std::filesystem::path& root, const std::filesystem::path& below,
                              const FolderBelowOptions& options = {});

// The same below a root already open as `root_fd` (left open; the folder answered
// is a descriptor of its own even when `below` is empty). `root` is only the
// name failures are reported under; `create` makes only the folders below it.
FolderBelow open_folder_below(int root_fd, const std::filesystem::path& root, const std::filesystem::path& below,
                              const FolderBelowOptions& options = {});

// Removes `name` in the folder open as `dir_fd`: a folder with everything in it,
// each folder inside opened without following a link and emptied relative to
// its descriptor; a link or a file is unlinked, never followed. Answers 0, or
// the errno of the first failure (the removal goes on past it; ENOENT for
// nothing there).
int remove_tree_at(int dir_fd, const std::string& name);

// A folder opened once by its name and held open with that name: what is made,
// written or removed below it through `open_below` lands in this folder for as
// long as it is held, even after its name has been given to another folder or to
// a link.
//
//     auto root = TP_TRY(platform::HeldFolder::open(index_root));
//     auto folder = root.open_below("home/ann");
class HeldFolder {
 public:
  // Makes `path` and its missing parents (0700: what it holds is private), then
  // opens it, links on the way followed. Errors name the folder.
  static Result<HeldFolder> open(const std::filesystem::path& path);

  HeldFolder(HeldFolder&&) noexcept = default;
  HeldFolder& operator=(HeldFolder&&) noexcept = default;

  // The name it was opened by.
  const std::filesystem::path& path() const { return path_; }
  int fd() const { return fd_.get(); }
  // `open_folder_below` from the held folder, failures reported under `path()`.
  FolderBelow open_below(const std::filesystem::path& below, const FolderBelowOptions& options = {}) const {
    return open_folder_below(fd_.get(), path_, below, options);
  }
  // Whether `path()`, links followed, still names the held folder: false once
  // the folder has been moved or removed, or its name given to something else.
  bool still_named() const;

 private:
  HeldFolder(std::filesystem::path path, OwnedFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::filesystem::path path_;
  OwnedFd fd_;
};

}  // namespace tp::platform
