// Busy loops at normal priority on one processor, for as long as the object
// lives: a program pinned to the same processor at background priority then gets
// a small share of it (about a tenth beside one loop), however idle the machine.
#pragma once

#include "platform/process.hpp"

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

// Whether a run that a time limit of `limit` ended after `took` was ended by the
// limit's ceiling rather than the limit: a machine busier than the loops alone can
// hold a child back that long; what must never happen is an end at the limit.
inline bool ended_by_ceiling(std::chrono::steady_clock::duration took, std::chrono::milliseconds limit) {
  return took >= limit * platform::kTimeLimitCeiling;
}

}  // namespace tp::testing
