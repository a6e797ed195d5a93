// Reading a /proc list of process ids (a task's `children`). Header-only and free
// of the rest of the project, since the keeper (src/keeper) reads it too.
#pragma once

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace tp::platform {

// Calls `take` with each number of the whitespace-separated list in the file at
// `path`, read in pieces: a long list is read whole, and a number split between
// two reads is taken whole. Answers whether the file could be opened.
template <typename Take>
bool for_each_listed_pid(const char* path, Take take) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  long pid = 0;
  bool in_number = false;
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] >= '0' && buf[i] <= '9') {
        pid = pid * 10 + (buf[i] - '0');
        in_number = true;
      } else if (in_number) {
        take(static_cast<pid_t>(pid));
        pid = 0;
        in_number = false;
      }
    }
  }
  if (in_number) take(static_cast<pid_t>(pid));
  ::close(fd);
  return true;
}

}  // namespace tp::platform
