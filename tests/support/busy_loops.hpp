// Busy loops at normal priority on one processor, for as long as the object
// lives: a program pinned to the same processor at background priority then gets
// a small share of it (about a tenth beside one loop), however idle the machine.
#pragma once

#include "platform/parallelism.hpp"
#include "platform/process.hpp"
#include "support/sampled_processor_time.hpp"

#include <fmt/format.h>

#include <gtest/gtest.h>
#include <sched.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tp::testing {

class BusyLoops {
 public:
  explicit BusyLoops(int count) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
      for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &allowed)) cpu_ = c;  // the last one allowed
    }
    for (int i = 0; i < count; ++i) {
      auto loop = platform::Process::spawn({.program = "taskset",
                                            .args = {"-c", std::to_string(cpu_), "sh", "-c", "while :; do :; done"},
                                            .stdout_mode = platform::Output::DevNull,
                                            .stderr_mode = platform::Output::DevNull});
      EXPECT_TRUE(loop) << loop.error().full();
      if (loop) loops_.push_back(std::move(*loop));
    }
  }

  // The processor they keep busy.
  int cpu() const { return cpu_; }

 private:
  int cpu_ = 0;
  std::vector<std::shared_ptr<platform::Process>> loops_;  // killed with their groups at the end
};

// A script that keeps more processors busy than the child may use: twice as many
// busy processes (or threads of one process) as its affinity allows, as a plugin
// running a parallel tool does. Its time limit must end it near the limit, not at
// the ceiling, however its busy tasks wait for each other.
inline std::string busy_processes_script() {
  return fmt::format("i=0; while [ $i -lt {} ]; do (while :; do :; done) & i=$((i+1)); done; wait\n",
                     2 * available_parallelism());
}
inline std::string busy_threads_script() {
  return fmt::format("exec perl -Mthreads -e 'threads->create(sub {{ 1 while 1 }}) for 1..{}; sleep 1000'\n",
                     2 * available_parallelism());
}

// Whether a run that a time limit of `limit` ended after `took` was ended by the
// limit's ceiling rather than the limit: a machine busier than the loops alone can
// hold a child back that long; what must never happen is an end at the limit.
inline bool ended_by_ceiling(std::chrono::steady_clock::duration took, std::chrono::milliseconds limit) {
  return took >= limit * platform::kTimeLimitCeiling;
}

// Whether a child that kept more processors busy than it may use, having used
// `used` of processor time, was ended as its limit says: before the ceiling, or at
// the ceiling only when other programs left it less than its limit's worth of
// processor time on every processor it may use (give or take a few looks).
inline bool ended_near_limit(std::chrono::steady_clock::duration took, std::chrono::milliseconds limit,
                             std::chrono::milliseconds used) {
  if (!ended_by_ceiling(took, limit)) return true;
  const auto processors = static_cast<long>(available_parallelism());
  return used < (limit + platform::kTimeLimitLook * 4) * processors;
}

}  // namespace tp::testing
