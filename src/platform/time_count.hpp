// The rule of a time limit: how much of a stretch of the clock counts against a
// child's limit, from two snapshots of its tree (tree_snapshot.hpp), the one
// that began the stretch and the one that ends it. Only what /proc says goes in,
// so it is tested with snapshots made up for the shapes it must tell apart.
//
// A stretch counts as the clock does, less the part of it that other programs
// kept from the tree:
//   - what each thread wanted of the stretch: all of it when it was runnable at
//     both snapshots and did not sleep in between, else the processor time it
//     got and the waits for a processor reported meanwhile (the system reports a
//     wait only once it is over; the part of a wait already taken as wanted is
//     owed, and not taken again when it is reported);
//   - what the tree ran that no thread showed: processes and threads that started
//     and ended between two snapshots, and what threads did after the last
//     snapshot that saw them. The system keeps it all, as each process's own time
//     (ended threads included) and its reaped children's; a process that was seen
//     and has since been reaped brings into its reaper's figure what was already
//     counted of it, which is taken off. It is wanted by what ran it, on its
//     processors, as much as it ran (its waits are over with it, never reported);
//   - what the tree could have had of the stretch, had it been alone on the
//     machine: all that was wanted, each on the processors of its affinity, each
//     processor giving the stretch at most (the most that can flow from what was
//     wanted to the processors);
//   - what other programs kept from it: what it could have had less what it ran,
//     spread over the processors it could have kept busy (one at least, so that a
//     thread that barely runs does not widen it).
// Below keepers (src/keeper), a keeper's own end is not the child's: a stretch
// at whose snapshot nothing of the child's own lives (every process and thread
// of it ended or exiting) and the innermost keeper is seen exiting counts
// nothing, since the end of the child's namespaces can wait on the system for a
// second on a loaded machine. Only that sight counts as an end: a keeper merely
// asleep, stopped or frozen after its child has ended is timed.
//
// A tree held back by other programs does not use up its limit. Threads that
// wait for one another, more of them than the processors they may use, are held
// back by nobody and use it up as the clock does; so does a tree that sleeps,
// blocks or spins on a free processor, whatever it did before: its waits are
// never spent later. A snapshot is the finest it tells apart: threads that all
// wake together, wait for one another and sleep again between two may be taken
// as held back for part of it; a process too short-lived for a snapshot counts
// as much as it ran, its wait for a processor unseen: on a busy machine the
// waits of a tree made of many such processes use up its limit.
//
// What the system counts to nobody is not counted. The children of a process
// that ignores SIGCHLD are reaped by the system itself, and their time reaches
// no reaper's figure: what such a child ran after the last snapshot that saw it
// (all of it, when none did) is unseen, and the processor it took from the rest
// of the tree is taken for time other programs kept from the tree. So a child
// that ignores SIGCHLD and keeps very short-lived children running beside a busy
// parent outruns its limit: with 2 ms of work in each, 4 or 16 at a time, the
// tree on one processor and a limit of 4 s, a plugin used 8.2 to 11.7 s of
// processor time (2.0 to 2.9 times its limit) below either keeper, where the
// same plugin reaping its children used 4.0 to 4.15 s. For such a child only
// the ceiling of its limit by the clock holds (`kTimeLimitCeiling`,
// time_limit.hpp). Nothing counts that time that an unprivileged program can
// read on every system: /proc holds no figure of it, the system's per-task
// statistics (taskstats) need CAP_NET_ADMIN, process accounting CAP_SYS_PACCT,
// a control group of the child's own a hierarchy delegated to the user, and
// performance counters inherited by the children a perf_event_paranoid of 2 or
// less, which Debian's kernel refuses by default (3).
//
//     TimeCount count;
//     counted_ns += count.stretch(take_tree_snapshot(root, count.processes()), span_ns);
#pragma once

#include "platform/tree_snapshot.hpp"

#include <sched.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

namespace tp::platform {

class TimeCount {
 public:
  // How many nanoseconds of the stretch of `span_ns` that `now` ends count
  // against the limit (at most `span_ns`). The first stretch counts from nothing:
  // what the tree ran before it began is taken as run in it.
  uint64_t stretch(const TreeSnapshot& now, uint64_t span_ns);

  // The top `levels` of the tree are keepers, not the child's: the root (1), and
  // its children too (2: a keeper and the first process of the child's
  // namespaces, the innermost). Known from where a walk found them, never from
  // what the child can change; a keeper stays one once found.
  void set_keeper_levels(unsigned levels) { keeper_levels_ = levels; }

  // The processes of the last snapshot counted.
  std::vector<ProcessIdentity> processes() const;

 private:
  // A thread as it was last seen, in nanoseconds, and the part of the waits it
  // has not reported yet that was already taken as wanted.
  struct ThreadSeen {
    unsigned long long started = 0;
    uint64_t ran = 0;
    uint64_t waited = 0;
    uint64_t owed = 0;
    unsigned long long slept = 0;
    bool runnable = false;
    unsigned look = 0;  // the last stretch that saw it
  };
  // A process as it was last seen: what of its time was counted.
  struct ProcessSeen {
    unsigned long long started = 0;
    uint64_t own = 0;
    uint64_t reaped = 0;
  };
  // What one thread got and wanted of a stretch, in nanoseconds.
  struct Share {
    uint64_t ran = 0;
    uint64_t wanted = 0;  // ran and waited, at most the stretch
  };
  // What the tree wanted of a stretch and ran in it, and the part of it that
  // other programs held the tree back (defined where it is counted).
  struct Demand;
  // What the tree ran that no thread showed, as one look finds it, and where.
  struct Unseen;
  // Whether a process is a keeper, and whether an innermost one.
  struct Keeper {
    bool is = false;
    bool innermost = false;
  };

  // The rule's parts, in its order. Each `note_` also records what it saw, for
  // the stretches to come.
  // What each thread wanted of the stretch and ran in it; a thread not seen for
  // `kLooksBeforeForgetting` looks is forgotten.
  Demand note_threads(const TreeSnapshot& now, uint64_t span_ns);
  Share note_thread(const ThreadSample& now, uint64_t span_ns);
  // What the tree ran that no thread showed, from each process's figures less
  // what its threads showed they ran (`shown`, by pid).
  Unseen note_unseen(const TreeSnapshot& now, const std::map<pid_t, uint64_t>& shown);
  // Records as keepers the processes the walk found in the top levels: once
  // found, a keeper stays one wherever it is found later.
  void note_keepers(const TreeSnapshot& now);
  Keeper keeper(const ProcessIdentity& process) const;  // one recorded so far
  // Whether all that `now` shows is the keepers' own end: the innermost keeper
  // exiting, and nothing of the child's own alive.
  bool only_keepers_end(const TreeSnapshot& now) const;

  unsigned looks_ = 0;
  unsigned keeper_levels_ = 0;
  std::vector<std::pair<ProcessIdentity, bool>> keepers_;  // every keeper found, and whether innermost
  std::map<pid_t, ThreadSeen> threads_;      // the threads seen lately, by id
  std::map<pid_t, ProcessSeen> processes_;   // the processes of the last snapshot, by pid
  // What the tree ran that no thread showed, not counted yet, in nanoseconds: less
  // than nothing while a reaped process's time has not reached its reaper's figure
  // (or never will: a parent that ignores SIGCHLD drops it), which is forgotten
  // after a few stretches.
  int64_t unseen_ = 0;
  unsigned unseen_owed_for_ = 0;  // how many stretches it has been less than nothing
};

}  // namespace tp::platform
