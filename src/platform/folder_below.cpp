// One openat per name, O_NOFOLLOW | O_DIRECTORY, each relative to the last.
#include "platform/folder_below.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

namespace tp::platform {
namespace fs = std::filesystem;

FolderBelow open_folder_below(const fs::path& root, const fs::path& below, const FolderBelowOptions& options) {
  FolderBelow out;
  auto fail = [&](int code, const fs::path& at) {
    out.fd.reset();
    out.error = code;
    out.stopped_at = at;
    return std::move(out);
  };
  if (below.is_absolute()) return fail(EINVAL, below);
  if (options.create) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return fail(ec.value(), root);
  }
  OwnedFd dir(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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

}  // namespace tp::platform
