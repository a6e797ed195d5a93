// Pipes for children's streams and reports.
#include "platform/pipe.hpp"

#include "common/os_error.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace tp::platform {

int lift_fd(int fd) {
  if (fd < 0 || fd >= 3) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return moved;
}

Result<PipeEnds> open_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return err("could not create a pipe: {}", os_error_message(errno));
  PipeEnds ends{OwnedFd(lift_fd(fds[0])), OwnedFd(lift_fd(fds[1]))};
  if (!ends.read || !ends.write) return err("could not create a pipe: {}", os_error_message(errno));
  return ends;
}

}  // namespace tp::platform
