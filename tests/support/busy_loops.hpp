// Busy loops at normal priority on one processor, for as long as the object
// lives: a program pinned to the same processor at background priority then gets
// a small share of it (about a tenth beside one loop), however idle the machine.
#pragma once

#include "platform/parallelism.hpp"
#include "platform/process.hpp"
#include "support/busy_work.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace tp::testing {

class BusyLoops {
 public:
  explicit BusyLoops(int count) : cpu_(last_allowed_cpu()) {
    StartedLoops started = start_busy_loops(count, cpu_);
    for (const std::string& failure : started.failures) ADD_FAILURE() << failure;
    loops_ = std::move(started.loops);
  }

  // The processor they keep busy.
  int cpu() const { return cpu_; }

 private:
  int cpu_;
  std::vector<std::shared_ptr<platform::Process>> loops_;  // killed with their groups at the end
};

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
