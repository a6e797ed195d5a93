// Bounded reads of regular files: non-blocking open, a type check on the open
// descriptor (never on the name, which could change in between), a size cap.
#include "platform/regular_file.hpp"

#include "common/os_error.hpp"
#include "platform/owned_fd.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tp::platform {
namespace {

// Opens `path` (relative to `dir_fd`, with `flags` added) and fills `st` from the
// open descriptor; the descriptor only when it is a regular file.
Result<OwnedFd> open_checked(int dir_fd, const char* path, int flags, struct stat& st) {
  OwnedFd fd(::openat(dir_fd, path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY | flags));
  if (!fd) return os_error(errno);
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (!S_ISREG(st.st_mode)) return Error(std::string(kNotRegularFileMessage));
  // Reads of a regular file never block anyway; callers that hand the
  // descriptor on (to libzip) get the ordinary mode back.
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Reads the whole of the regular file open as `fd`, whose status is `st`.
Result<std::string> read_open_file(const OwnedFd& fd, const struct stat& st, size_t cap) {
  if (static_cast<uint64_t>(st.st_size) > cap) return Error(std::string(kFileTooLargeMessage));
  std::string text;
  text.reserve(static_cast<size_t>(st.st_size));
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) break;
    if (static_cast<size_t>(n) > cap - text.size()) return Error(std::string(kFileTooLargeMessage));
    text.append(chunk, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace

Result<OwnedFd> open_regular_file(const std::filesystem::path& path) {
  struct stat st {};
  return open_checked(AT_FDCWD, path.c_str(), 0, st);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, size_t cap) {
  struct stat st {};
  const OwnedFd fd(TP_TRY(open_checked(AT_FDCWD, path.c_str(), 0, st)));
  return read_open_file(fd, st, cap);
}

Result<std::string> read_regular_file_at(int dir_fd, const std::string& name, size_t cap) {
  struct stat st {};
  const OwnedFd fd(TP_TRY(open_checked(dir_fd, name.c_str(), O_NOFOLLOW, st)));
  return read_open_file(fd, st, cap);
}

}  // namespace tp::platform
