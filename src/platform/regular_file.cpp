// Bounded reads of regular files: non-blocking open, a type check on the open
// descriptor (never on the name, which could change in between), a size cap.
#include "platform/regular_file.hpp"

#include "common/os_error.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tp::platform {
namespace {

// Opens `path` and fills `st` from the open descriptor; the descriptor only when
// it is a regular file (closed on every failure).
Result<int> open_checked(const std::filesystem::path& path, struct stat& st) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return os_error(errno);
  if (::fstat(fd, &st) != 0) {
    const int code = errno;
    ::close(fd);
    return os_error(code);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error(std::string(kNotRegularFileMessage));
  }
  // Reads of a regular file never block anyway; callers that hand the
  // descriptor on (to libzip) get the ordinary mode back.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

struct ClosedAtEnd {
  int fd;
  ~ClosedAtEnd() { ::close(fd); }
};

}  // namespace

Result<int> open_regular_file(const std::filesystem::path& path) {
  struct stat st {};
  return open_checked(path, st);
}

Result<std::string> read_regular_file(const std::filesystem::path& path, size_t cap) {
  struct stat st {};
  const ClosedAtEnd fd{TP_TRY(open_checked(path, st))};
  if (static_cast<uint64_t>(st.st_size) > cap) return Error(std::string(kFileTooLargeMessage));
  std::string text;
  text.reserve(static_cast<size_t>(st.st_size));
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd.fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    if (n == 0) break;
    if (static_cast<size_t>(n) > cap - text.size()) return Error(std::string(kFileTooLargeMessage));
    text.append(chunk, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace tp::platform
