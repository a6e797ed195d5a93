// Writing a whole buffer to a descriptor: a write may take only part of it, or be
// interrupted by a signal, and both mean "go on", not "failed".
//
//     if (int e = platform::write_all(fd, text)) return os_error(e);
#pragma once

#include <string_view>

namespace tp::platform {

// Writes every byte of `bytes` to `fd`. 0 when all were written, else the
// errno of the failed write (EIO for a write that took nothing).
int write_all(int fd, std::string_view bytes);

}  // namespace tp::platform
