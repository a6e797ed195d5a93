// Opening a folder below a root without following a symbolic link on the way.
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
// folder, not one that anyone below it can change.
#pragma once

#include "platform/owned_fd.hpp"

#include <sys/types.h>

#include <filesystem>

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

}  // namespace tp::platform
