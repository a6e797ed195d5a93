// Busy work for the time-limit tests and benchmark (header-only, no test
// framework): busy loops of normal priority, and scripts that keep more
// processors busy than they may use, as a plugin running a parallel tool does.
#pragma once

#include "platform/parallelism.hpp"
#include "platform/process.hpp"

#include <fmt/format.h>
#include <sched.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tp::testing {

// The last processor this process may run on.
inline int last_allowed_cpu() {
  int cpu = 0;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &allowed)) cpu = c;
  }
  return cpu;
}

// `count` busy loops of normal priority, pinned to `cpu` when given, killed with
// their groups when the last owner lets them go; with the failures of those that
// could not start.
struct StartedLoops {
  std::vector<std::shared_ptr<platform::Process>> loops;
  std::vector<std::string> failures;
};
inline StartedLoops start_busy_loops(int count, std::optional<int> cpu = std::nullopt) {
  StartedLoops out;
  std::vector<std::string> args{"sh", "-c", "while :; do :; done"};
  if (cpu) args.insert(args.begin(), {"taskset", "-c", std::to_string(*cpu)});
  for (int i = 0; i < count; ++i) {
    auto loop = platform::Process::spawn({.program = args.front(),
                                          .args = {args.begin() + 1, args.end()},
                                          .stdout_mode = platform::Output::DevNull,
                                          .stderr_mode = platform::Output::DevNull});
    if (loop)
      out.loops.push_back(std::move(*loop));
    else
      out.failures.push_back(loop.error().full());
  }
  return out;
}

// Scripts that keep `count` busy processes, or threads of one process, running
// (by default twice as many as this process's affinity allows).
inline std::string busy_processes_script(size_t count = 2 * available_parallelism()) {
  return fmt::format("i=0; while [ $i -lt {} ]; do (while :; do :; done) & i=$((i+1)); done; wait\n", count);
}
inline std::string busy_threads_script(size_t count = 2 * available_parallelism()) {
  return fmt::format("exec perl -Mthreads -e 'threads->create(sub {{ 1 while 1 }}) for 1..{}; sleep 1000'\n", count);
}

}  // namespace tp::testing
