// A snapshot of a process tree as /proc shows it at one moment: each process's
// processor time (its own, ended threads included, and its reaped children's)
// and each thread's run and wait figures and affinity. A time limit takes one
// at every look and counts the stretch between two (time_count.hpp); the
// processes of the last one are those that a killed keeper may have left.
//
//     TreeSnapshot last = take_tree_snapshot(root, {});
//     std::vector<ProcessIdentity> known;
//     for (const ProcessSample& process : last.processes) known.push_back(process.id);
//     TreeSnapshot now = take_tree_snapshot(root, known);
#pragma once

#include "platform/proc_files.hpp"

#include <sched.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tp::platform {

// One thread, as a look reads it.
struct ThreadSample {
  pid_t tid = 0;
  pid_t pid = 0;                   // its process
  unsigned long long started = 0;  // its start time, which tells a reused id apart
  uint64_t ran_ns = 0;             // time on a processor since it started
  uint64_t waited_ns = 0;          // time runnable on a queue, reported once each wait is over
  unsigned long long slept = 0;    // how often it went to sleep (its voluntary switches)
  bool runnable = false;           // running or waiting for a processor
  bool exiting = false;            // it has begun to exit, or has ended (a process's first thread may end first)
  cpu_set_t allowed{};             // the processors it may run on (none where unknown)
};

// One process, as a look reads it.
struct ProcessSample {
  ProcessIdentity id;
  // The processor time of all its threads, ended ones included; unknown when it
  // could not be read (then taken as unchanged).
  uint64_t own_ns = 0;
  bool own_known = false;
  // The processor time of the children it has reaped, whole subtrees, in the
  // system's clock ticks turned into nanoseconds.
  uint64_t reaped_ns = 0;
  cpu_set_t allowed{};  // its main thread's processors, where its children start (none where unknown)
  // How far below the root the walk found it (0: the root itself); none when it
  // was found below a process of `known` alone.
  std::optional<unsigned> depth{};
  bool exiting = false;  // it has begun to exit, or is a zombie
};

struct TreeSnapshot {
  std::vector<ProcessSample> processes;
  std::vector<ThreadSample> threads;
};

// The tree below `root` (a started child not yet reaped), walked through each
// thread's list of children, and below every process of `known` that still is
// the process it was (its pid and start time) though the walk did not reach it:
// one that is being given a new parent, or one whose keeper has ended. A process
// met twice is taken once; one that ends during the walk is not taken.
TreeSnapshot take_tree_snapshot(pid_t root, const std::vector<ProcessIdentity>& known);

}  // namespace tp::platform
