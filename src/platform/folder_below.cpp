// One openat per name, O_NOFOLLOW | O_DIRECTORY, each relative to the last;
// removal of a tree relative to its folders' descriptors; the held root.
#include "platform/folder_below.hpp"

#include "common/os_error.hpp"
#include "common/paths.hpp"
#include "platform/data_dirs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace tp::platform {
namespace fs = std::filesystem;
namespace {

// A descriptor of its own for the folder open as `fd`: a `dup` would share the
// read position, which a listing of either one moves.
OwnedFd reopen_folder(int fd) { return OwnedFd(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)); }

// The names in the folder open as `fd`, or the errno of listing it.
int list_names(int fd, std::vector<std::string>& names) {
  OwnedFd own = reopen_folder(fd);
  if (!own) return errno;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(own.get()), ::closedir);
  if (!dir) return errno;
  own.release();
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) return errno;
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

}  // namespace

FolderBelow open_folder_below(const fs::path& root, const fs::path& below, const FolderBelowOptions& options) {
  const auto fail = [](int code, const fs::path& at) {
    FolderBelow out;
    out.error = code;
    out.stopped_at = at;
    return out;
  };
  if (below.is_absolute()) return fail(EINVAL, below);
  if (options.create) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return fail(ec.value(), root);
  }
  const OwnedFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return fail(errno, root);
  return open_folder_below(dir.get(), root, below, options);
}

FolderBelow open_folder_below(int root_fd, const fs::path& root, const fs::path& below,
                              const FolderBelowOptions& options) {
  FolderBelow out;
  auto fail = [&](int code, const fs::path& at) {
    out.fd.reset();
    out.error = code;
    out.stopped_at = at;
    return std::move(out);
  };
  if (below.is_absolute()) return fail(EINVAL, below);
  OwnedFd dir = reopen_folder(root_fd);
  if (!dir) return fail(errno, root);

  fs::path at = root;
  for (const fs::path& part : below) {
    const std::string& name = part.native();
    if (name.empty() || name == ".") continue;
    at /= part;
    if (name == "..") return fail(EINVAL, at);
    if (options.create && ::mkdirat(dir.get(), name.c_str(), options.mode) != 0 && errno != EEXIST)
      return fail(errno, at);
    OwnedFd next(::openat(dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) {
      // A link answers ELOOP or ENOTDIR depending on the kernel; ask what is there.
      const int code = errno;
      struct stat st {};
      out.link = ::fstatat(dir.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      return fail(out.link ? ELOOP : code, at);
    }
    dir = std::move(next);
  }
  out.fd = std::move(dir);
  return out;
}

int remove_tree_at(int dir_fd, const std::string& name) {
  if (::unlinkat(dir_fd, name.c_str(), 0) == 0) return 0;
  const int not_unlinked = errno;
  if (not_unlinked != EISDIR && not_unlinked != EPERM) return not_unlinked;
  // A folder: emptied through a descriptor of its own, so a folder inside that
  // is swapped for a link meanwhile loses the link, never what it leads to.
  const OwnedFd folder(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!folder) return errno == ENOTDIR ? not_unlinked : errno;
  std::vector<std::string> names;
  int first = list_names(folder.get(), names);
  for (const std::string& inside : names) {
    const int e = remove_tree_at(folder.get(), inside);
    if (first == 0 && e != 0 && e != ENOENT) first = e;
  }
  if (::unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR) != 0 && first == 0) first = errno;
  return first;
}

Result<HeldFolder> HeldFolder::open(const fs::path& path) {
  TP_TRY(create_private_dirs(path));
  OwnedFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return os_error(errno).context(fmt::format("failed opening folder {}", path_display(path)));
  return HeldFolder(path, std::move(fd));
}

bool HeldFolder::still_named() const {
  struct stat named {}, held {};
  return ::stat(path_.c_str(), &named) == 0 && ::fstat(fd_.get(), &held) == 0 && named.st_dev == held.st_dev &&
         named.st_ino == held.st_ino;
}

}  // namespace tp::platform
