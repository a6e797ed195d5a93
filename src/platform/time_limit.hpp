// The time limit of a child (a plugin job, a check): how much of it the child has
// used, counted so that a busy machine does not use it up.
//
// The tree below the child is looked at every `kTimeLimitLook` (processes that
// have ended included, as of their last look), and each look counts the stretch
// of the clock since the last one, less the part of it that other programs kept
// from the tree, from each thread's figures in /proc/PID/task/TID:
//   - what the thread wanted of the stretch: all of it when it was runnable at
//     both looks and did not sleep in between, else the processor time it got
//     and the waits for a processor reported meanwhile (the system reports a
//     wait only once it is over);
//   - what the tree could have had of the stretch, had it been alone on the
//     machine: what its threads wanted, each on the processors of its affinity,
//     each processor giving the stretch at most (the most that can flow from the
//     threads to the processors);
//   - what other programs kept from it: what it could have had less what it got,
//     spread over the processors it could have kept busy (one at least, so that a
//     thread that barely runs does not widen it).
// A child held back by other programs (or by the background priority a plugin
// runs at) does not use up its limit. Threads that wait for one another, more of
// them than the processors they may use, are held back by nobody and use it up
// as the clock does; so does a tree that sleeps, blocks or spins on a free
// processor, whatever it did before: its waits are never spent later. (A look is
// the finest it tells apart: threads that all wake together, wait for one
// another and sleep again within one look may be taken as held back for part of
// it.) A wall-clock ceiling of `kTimeLimitCeiling` times the limit still ends a
// child that never gets a processor. Without schedstat (a kernel without it) it
// counts the clock.
//
//     TimeLimit limit(std::chrono::seconds(20));
//     limit.start(child_pid);                        // right after the start
//     while (!ended(limit.next_look()))              // wait at most that long
//       if (limit.reached()) { kill(); break; }
#pragma once

#include "platform/proc_files.hpp"

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>

namespace tp::platform {

// How many times its limit a child may take by the clock, waits included: a
// plugin at background priority gets about a tenth of a processor that one
// normal-priority program keeps busy.
inline constexpr int kTimeLimitCeiling = 10;
// How often a `TimeLimit` looks at the tree, so that the time of a short-lived
// process is seen before it ends, and what the tree did in one stretch is not
// held against another.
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
  // The processes of the tree, as the last look saw them.
  const std::vector<ProcessIdentity>& processes() const { return processes_; }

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
  // whether it was runnable then and how often it had gone to sleep. The system
  // adds a wait to a thread's figure only once the thread gets a processor again:
  // a thread runnable at two looks that did not sleep in between wanted a
  // processor all that time, and the part of it that it did not run is owed, a
  // wait already counted that its figure will report later.
  struct ThreadTimes {
    unsigned long long started = 0;  // its start time, which tells a reused id apart
    uint64_t ran = 0;
    uint64_t waited = 0;
    uint64_t owed = 0;
    unsigned long long slept = 0;  // its voluntary switches
    bool runnable = false;
    unsigned look = 0;  // the last look that saw it
  };
  // One thread as a look reads it.
  struct ThreadReading {
    unsigned long long started;
    uint64_t ran;
    uint64_t waited;
    unsigned long long slept;
    bool runnable;  // running or waiting for a processor
  };
  // What one thread got and wanted of a look's stretch, in nanoseconds.
  struct Share {
    uint64_t ran = 0;
    uint64_t wanted = 0;  // ran and waited, at most the stretch
  };

  // Counts the stretch of `span_ns` since the last look.
  void look(uint64_t span_ns);
  // What thread `tid` got and wanted in the `span_ns` since it was last seen.
  Share note(pid_t tid, const ThreadReading& now, uint64_t span_ns);

  pid_t root_ = -1;
  std::chrono::milliseconds limit_;
  std::chrono::milliseconds ceiling_;
  Clock::time_point start_;
  Clock::time_point last_look_;
  unsigned looks_ = 0;
  uint64_t counted_ = 0;                  // nanoseconds counted against the limit, as of the last look
  std::map<pid_t, ThreadTimes> threads_;  // the threads seen lately
  std::vector<ProcessIdentity> processes_;  // the processes the last look saw
};

}  // namespace tp::platform
