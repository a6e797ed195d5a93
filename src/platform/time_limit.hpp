// The time limit of a child (a plugin job, a check): how much of it the child has
// used, counted so that a busy machine does not use it up.
//
// The count is the larger of two figures, both read per thread from
// /proc/PID/task/TID/schedstat for the whole tree below the child (processes that
// have ended included, as of their last look):
//   - the time since the start less the time the tree's threads waited runnable
//     for a processor (also a wait still under way, which the system reports
//     only once it is over): a child held back by other programs (or by the
//     background priority a plugin runs at) does not use up its limit, while one
//     that sleeps, blocks or spins on a free processor uses it up as the clock does;
//   - the processor time the tree used, spread over the processors its busy
//     threads may run on (their affinity): a tree of more busy tasks than
//     processors waits mostly for its own tasks, so its waits add up to more than
//     the clock and the first figure stays at nothing, while this one grows as the
//     clock does.
// A wall-clock ceiling of `kTimeLimitCeiling` times the limit still ends a child
// that never gets a processor. Without schedstat (a kernel without it) it counts
// the clock.
//
//     TimeLimit limit(std::chrono::seconds(20));
//     limit.start(child_pid);                        // right after the start
//     while (!ended(limit.next_look()))              // wait at most that long
//       if (limit.reached()) { kill(); break; }
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>

namespace tp::platform {

// How many times its limit a child may take by the clock, waits included: a
// plugin at background priority gets about a tenth of a processor that one
// normal-priority program keeps busy.
inline constexpr int kTimeLimitCeiling = 10;
// How often a `TimeLimit` looks at the tree, so that the time of a short-lived
// process is seen before it ends.
inline constexpr std::chrono::milliseconds kTimeLimitLook{50};

// What a wait came to.
enum class Waited {
  Came,     // what it waited for came
  Failed,   // the wait itself failed
  Pending,  // not yet; from `TimeLimit::wait_within`: the limit came first
};

class TimeLimit {
 public:
  explicit TimeLimit(std::chrono::milliseconds limit);
  // Counts from now, for the tree below `root`, a started child not yet reaped.
  void start(pid_t root);
  // Looks at the tree (at most every `kTimeLimitLook`); true once the limit or
  // the ceiling is reached.
  bool reached();
  // How long the caller may wait before asking again: at most `kTimeLimitLook`.
  std::chrono::milliseconds next_look() const;
  std::chrono::milliseconds limit() const { return limit_; }

  // Waits within the limit: the one loop of every wait that has one.
  // `wait_once(longest)` waits at most `longest` for what the caller waits for,
  // and answers what that came to; this answers the same, or `Pending` once the
  // limit is reached.
  template <typename WaitOnce>
  Waited wait_within(WaitOnce&& wait_once) {
    while (!reached())
      if (const Waited waited = wait_once(next_look()); waited != Waited::Pending) return waited;
    return Waited::Pending;
  }

 private:
  using Clock = std::chrono::steady_clock;
  // What a thread had run and waited when it was last seen, in nanoseconds, and
  // the wait the system has not reported yet: it adds a wait to a thread's figure
  // only once the thread gets a processor again, so a thread that has run before,
  // was runnable and did not run since the last look is taken to have waited all
  // that time.
  struct ThreadTimes {
    unsigned long long started = 0;  // its start time, which tells a reused id apart
    uint64_t ran = 0;
    uint64_t waited = 0;
    uint64_t unreported = 0;
    unsigned look = 0;  // the last look that saw it
  };
  // One thread as a look reads it.
  struct ThreadReading {
    unsigned long long started;
    uint64_t ran;
    uint64_t waited;
    bool runnable;  // running or waiting for a processor
  };

  // The time counted against the limit, as of the last look.
  std::chrono::milliseconds counted() const;
  void look(uint64_t since_last_ns);
  // Adds what thread `tid` ran and waited since it was last seen, `since_last_ns`
  // ago; answers whether it ran meanwhile.
  bool note(pid_t tid, const ThreadReading& now, uint64_t since_last_ns);

  pid_t root_ = -1;
  std::chrono::milliseconds limit_;
  std::chrono::milliseconds ceiling_;
  Clock::time_point start_;
  Clock::time_point last_look_;
  long processors_ = 1;  // in the affinity of the threads that ran, at the last look that saw any run
  unsigned looks_ = 0;
  std::map<pid_t, ThreadTimes> threads_;  // the threads seen lately
  ThreadTimes total_;                     // the sums over every thread ever seen
};

}  // namespace tp::platform
