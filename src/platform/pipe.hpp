// Descriptors for a child's streams: a close-on-exec pipe whose ends lie above
// the standard streams, so that a child's dup2 onto 0..2 never meets one of them
// (which would leave close-on-exec set on the stream), and any descriptor moved
// there.
#pragma once

#include "common/error.hpp"
#include "platform/owned_fd.hpp"

namespace tp::platform {

struct PipeEnds {
  OwnedFd read;
  OwnedFd write;
};

// `fd` itself when it is 3 or above, else a close-on-exec copy there (and `fd`
// closed); -1 stays -1, as does a copy that failed (errno says why).
int lift_fd(int fd);

// The error is "could not create a pipe: " and the system's reason.
Result<PipeEnds> open_pipe();

}  // namespace tp::platform
