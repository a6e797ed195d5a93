// Fatal stops: one line on standard error, then _exit(101).
#include "common/fatal.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>

namespace tp {
namespace {
// Atomic, so a thread calling fatal_stop reads a whole pointer even while another thread sets the
// hook.
std::atomic<void (*)()> g_hook{nullptr};
}  // namespace

void set_fatal_stop_hook(void (*hook)()) { g_hook.store(hook); }


[[noreturn]] void fatal_stop(std::string_view message) {
  std::string line = "trawlpelican: ";
  for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  // _exit skips stdio flushing, so earlier buffered output is pushed out here, before the stop
  // line.
  std::fflush(stdout);
  std::fflush(stderr);
  size_t done = 0;
  // Retries short writes; gives up on an error or a zero-byte write instead of looping forever.
  while (done < line.size()) {
    ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  if (auto hook = g_hook.load()) hook();
  ::_exit(kFatalExitStatus);
}

}  // namespace tp
