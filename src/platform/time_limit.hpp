// The time limit of a child (a plugin job, a check): how much of it the child has
// used, counted so that a busy machine does not use it up.
//
// The tree below the child is looked at every `kTimeLimitLook` (a snapshot,
// tree_snapshot.hpp), and each look counts the stretch of the clock since the
// last one less what other programs kept from the tree in it (the rule is
// time_count.hpp's). A child held back by other programs (or by the background
// priority a plugin runs at) does not use up its limit; one that sleeps, blocks,
// spins alone or keeps more processors busy than it may use does. A wall-clock
// ceiling of `kTimeLimitCeiling` times the limit still ends a child that never
// gets a processor. Without schedstat (a kernel without it) it counts the clock.
//
// Every wait that has a limit is one loop, `wait_within`:
//
//     TimeLimit limit(std::chrono::seconds(20));
//     limit.start(child_pid);  // right after the start
//     const Waited waited = limit.wait_within([&](std::chrono::milliseconds longest) {
//       return child_ended_within(longest) ? Waited::Came : Waited::NotYet;
//     });
//     if (waited == Waited::LimitReached) kill();
#pragma once

#include "platform/proc_files.hpp"
#include "platform/time_count.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <vector>

namespace tp::platform {

// How many times its limit a child may take by the clock, waits included: a
// plugin at background priority gets about a tenth of a processor that one
// normal-priority program keeps busy.
inline constexpr int kTimeLimitCeiling = 10;
// How often a `TimeLimit` looks at the tree, so that what the tree did in one
// stretch is not held against another.
inline constexpr std::chrono::milliseconds kTimeLimitLook{50};

// What a wait came to.
enum class Waited {
  Came,          // what it waited for came
  Failed,        // the wait itself failed
  NotYet,        // from one wait: it has not come yet
  LimitReached,  // from `TimeLimit::wait_within`: the limit came first
};

class TimeLimit {
 public:
  explicit TimeLimit(std::chrono::milliseconds limit);
  // Counts from now, for the tree below `root`, a started child not yet reaped.
  void start(pid_t root);
  // Once a keeper has reported its child started: the top `levels` of the tree are
  // keepers (time_count.hpp).
  void set_keeper_levels(unsigned levels) { count_.set_keeper_levels(levels); }
  // Looks at the tree (at most every `kTimeLimitLook`); true once the limit or
  // the ceiling is reached.
  bool reached();
  // How long the caller may wait before asking again: at most `kTimeLimitLook`.
  std::chrono::milliseconds next_look() const;
  std::chrono::milliseconds limit() const { return limit_; }
  // The processes of the tree as the last look saw them: those it reached below
  // the root, and every process an earlier look saw that is still the process it
  // was (its pid and start time), wherever it has gone since (a keeper that was
  // killed leaves its processes to others).
  std::vector<ProcessIdentity> processes() const { return count_.processes(); }

  // Waits within the limit: the one loop of every wait that has one.
  // `wait_once(longest)` waits at most `longest` for what the caller waits for,
  // and answers `Came`, `Failed` or `NotYet`; this answers the same as soon as it
  // is not `NotYet`, or `LimitReached` once the limit is reached.
  template <typename WaitOnce>
  Waited wait_within(WaitOnce&& wait_once) {
    while (!reached())
      if (const Waited waited = wait_once(next_look()); waited != Waited::NotYet) return waited;
    return Waited::LimitReached;
  }

 private:
  using Clock = std::chrono::steady_clock;

  pid_t root_ = -1;
  std::chrono::milliseconds limit_;
  std::chrono::milliseconds ceiling_;
  Clock::time_point start_;
  Clock::time_point last_look_;
  uint64_t counted_ = 0;  // nanoseconds counted against the limit, as of the last look
  TimeCount count_;
};

}  // namespace tp::platform
