// The time limit's rule against snapshots made up for the shapes it must tell
// apart: threads that wait for one another and then sleep, threads pinned beside
// one that barely runs, processes too short-lived for a snapshot, a tree held
// back by other programs, the processes that are reaped between two, and the
// keepers a child runs below. Beside them, one row for each clause of the rule
// that no shape above depends on: the smallest pair of snapshots that tells the
// clause apart from its likeliest change.
#include "platform/time_count.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

using namespace tp::platform;

namespace {

constexpr uint64_t kMs = 1'000'000;  // nanoseconds

cpu_set_t cpus(std::initializer_list<int> list) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : list) CPU_SET(c, &set);
  return set;
}
const cpu_set_t kEight = cpus({0, 1, 2, 3, 4, 5, 6, 7});
const cpu_set_t kTwo = cpus({0, 1});
const cpu_set_t kFirst = cpus({0});

// A thread's figures so far, in milliseconds; by default asleep, having slept
// once, and free to use eight processors.
struct T {
  pid_t tid = 0;
  pid_t pid = 0;                   // its process
  unsigned long long started = 1;  // its start time
  uint64_t ran_ms = 0;
  uint64_t waited_ms = 0;          // the waits for a processor reported so far
  unsigned long long slept = 1;    // how often it went to sleep
  bool runnable = false;
  bool exiting = false;
  cpu_set_t allowed = kEight;
};
// A process's figures so far, in milliseconds, and where a walk found it. Of its
// state the rule sees whether it is exiting, which a zombie is too (its stat
// line says so, proc_files.hpp): asleep, stopped or frozen are all not exiting.
struct P {
  pid_t pid = 0;
  unsigned long long started = 1;  // its start time
  uint64_t own_ms = 0;
  uint64_t reaped_ms = 0;          // its reaped children's
  cpu_set_t allowed = kEight;
  std::optional<unsigned> depth{};  // none: found below a process seen before alone
  bool exiting = false;
};

TreeSnapshot snapshot(const std::vector<P>& processes, const std::vector<T>& threads) {
  TreeSnapshot s;
  for (const P& p : processes)
    s.processes.push_back({.id = {p.pid, p.started}, .own_ns = p.own_ms * kMs, .own_known = true,
                           .reaped_ns = p.reaped_ms * kMs, .allowed = p.allowed, .depth = p.depth,
                           .exiting = p.exiting});
  for (const T& t : threads)
    s.threads.push_back({.tid = t.tid, .pid = t.pid, .started = t.started, .ran_ns = t.ran_ms * kMs,
                         .waited_ns = t.waited_ms * kMs, .slept = t.slept, .runnable = t.runnable,
                         .exiting = t.exiting, .allowed = t.allowed});
  return s;
}

// `count` threads of process `pid`, each with the figures of `each`.
std::vector<T> threads_of(pid_t pid, int count, T each) {
  std::vector<T> out;
  for (int i = 0; i < count; ++i) {
    each.tid = pid + 1 + i;
    each.pid = pid;
    out.push_back(each);
  }
  return out;
}

// One stretch of 50 ms that a snapshot ends, and how much of it must count (in
// milliseconds, within a tenth of one), when that is what the row shows.
struct Stretch {
  TreeSnapshot now;
  std::optional<double> counts_ms;
};

struct Row {
  std::string what;
  std::vector<Stretch> stretches;  // the first counts from nothing, and is not judged
};

// Counts each row's stretches with a count of its own.
void count_each(const std::vector<Row>& rows) {
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TimeCount count;
    for (size_t i = 0; i < row.stretches.size(); ++i) {
      const uint64_t counted = count.stretch(row.stretches[i].now, 50 * kMs);
      if (row.stretches[i].counts_ms) {
        EXPECT_NEAR(static_cast<double>(counted) / kMs, *row.stretches[i].counts_ms, 0.1) << "stretch " << i;
      }
    }
  }
}

// The only thread of process `pid`, pinned to the first processor.
T pinned(pid_t pid, T thread) {
  thread.tid = thread.pid = pid;
  thread.allowed = kFirst;
  return thread;
}

// The same, wanting the processor all along, having run `ran_ms`.
T held(pid_t pid, uint64_t ran_ms) { return pinned(pid, {.ran_ms = ran_ms, .runnable = true}); }

// A process held back on the first processor, 5 ms of every stretch, beside a
// child it started, which runs 30 ms in the next stretch: of that stretch 35 ms
// count, what both ran.
std::vector<Stretch> child_seen(pid_t parent, pid_t child) {
  return {{snapshot({{.pid = parent, .allowed = kFirst}, {.pid = child, .allowed = kFirst}},
                    {held(parent, 0), pinned(child, {})}),
           {}},
          {snapshot({{.pid = parent, .own_ms = 5, .allowed = kFirst}, {.pid = child, .own_ms = 30, .allowed = kFirst}},
                    {held(parent, 5), pinned(child, {.ran_ms = 30, .slept = 2})}),
           35}};
}

}  // namespace

TEST(TimeCount, CountsEachStretchAsTheClockLessWhatOtherProgramsKeptFromTheTree) {
  std::vector<Row> rows;

  // 16 threads on 8 processors: each gets half of every stretch and waits the
  // rest for its own kind, then all sleep. The busy stretches count as the clock,
  // and so do those after the sleep, though the waits are reported only then.
  {
    Row r{"sixteen threads that wait for one another, then sleep", {}};
    r.stretches.push_back({snapshot({{.pid = 100}}, threads_of(100, 16, {.runnable = true})), {}});
    for (uint64_t i = 1; i <= 3; ++i)
      r.stretches.push_back({snapshot({{.pid = 100, .own_ms = i * 400}},
                                      threads_of(100, 16, {.ran_ms = i * 25, .runnable = true})),
                             50});
    // They went to sleep at once after the last snapshot: all their waits come
    // out now, though they were counted as wanted when they happened.
    const T asleep{.ran_ms = 75, .waited_ms = 75, .slept = 2};
    r.stretches.push_back({snapshot({{.pid = 100, .own_ms = 1200}}, threads_of(100, 16, asleep)), 50});
    r.stretches.push_back({snapshot({{.pid = 100, .own_ms = 1200}}, threads_of(100, 16, asleep)), 50});
    rows.push_back(std::move(r));
  }

  // Five threads pinned to one processor share it; one more thread that may use
  // all eight wakes now and then. The pinned ones waited for one another, not for
  // other programs: the clock counts, not the stretch spread over eight.
  {
    Row r{"threads pinned to one processor beside one that barely runs", {}};
    const auto at = [](uint64_t i) {
      std::vector<T> threads = threads_of(200, 5, {.ran_ms = i * 10, .runnable = true, .allowed = kFirst});
      threads.push_back({.tid = 300, .pid = 200, .ran_ms = i * 2, .slept = i * 10});
      return snapshot({{.pid = 200, .own_ms = i * 52}}, threads);
    };
    r.stretches.push_back({at(0), {}});
    for (uint64_t i = 1; i <= 4; ++i) r.stretches.push_back({at(i), 50});
    rows.push_back(std::move(r));
  }

  // Four shells on two processors, each running one short program after another:
  // no snapshot sees the programs, but the shells' figures of reaped children
  // grow by what they ran, 68 of every 100 ms. The shells waited for them, and
  // for one another: nobody else held the tree back.
  {
    Row r{"shells whose children end between two snapshots", {}};
    const auto at = [](uint64_t i) {
      std::vector<P> shells;
      std::vector<T> threads;
      for (pid_t s = 0; s < 4; ++s) {
        shells.push_back({.pid = 400 + s, .own_ms = i * 8, .reaped_ms = i * 17, .allowed = kTwo});
        // Each reports waits behind its siblings and children, and sleeps while
        // it waits for a child.
        threads.push_back({.tid = 400 + s, .pid = 400 + s, .ran_ms = i * 8, .waited_ms = i * 40, .slept = i * 20,
                           .runnable = s % 2 == 0, .allowed = kTwo});
      }
      return snapshot(shells, threads);
    };
    r.stretches.push_back({at(0), {}});
    for (uint64_t i = 1; i <= 4; ++i) r.stretches.push_back({at(i), 50});
    rows.push_back(std::move(r));
  }

  // A thread on one processor that wants it all along and gets 5 ms of every
  // 50: other programs kept the rest from it, which does not count.
  {
    Row r{"a thread held back by other programs", {}};
    r.stretches.push_back({snapshot({{.pid = 500, .allowed = kFirst}}, {held(500, 0)}), {}});
    for (uint64_t i = 1; i <= 3; ++i)
      r.stretches.push_back({snapshot({{.pid = 500, .own_ms = i * 5, .allowed = kFirst}}, {held(500, i * 5)}), 5});
    rows.push_back(std::move(r));
  }

  // The same thread beside a child it started, seen with 30 ms: the child then
  // runs 10 ms more, ends and is reaped. What its reaper's figure gains is its
  // whole time, of which only what no snapshot saw counts again: at once, or a
  // snapshot later when the figure took it only after the child was no longer
  // seen.
  for (const bool late : {false, true}) {
    Row r{late ? "a reaped child's time reaching its reaper a snapshot late"
               : "a child seen by a snapshot, reaped before the next",
          {}};
    r.stretches = child_seen(600, 610);
    r.stretches.push_back(
        {snapshot({{.pid = 600, .own_ms = 10, .reaped_ms = late ? 0u : 40u, .allowed = kFirst}}, {held(600, 10)}),
         late ? 5 : 15});
    r.stretches.push_back(
        {snapshot({{.pid = 600, .own_ms = 15, .reaped_ms = 40, .allowed = kFirst}}, {held(600, 15)}), late ? 15 : 5});
    rows.push_back(std::move(r));
  }

  // Threads that start and end between two snapshots leave their time in their
  // process's own: counted as run by it.
  {
    Row r{"threads too short-lived for a snapshot", {}};
    r.stretches.push_back({snapshot({{.pid = 800, .allowed = kFirst}}, {held(800, 0)}), {}});
    r.stretches.push_back({snapshot({{.pid = 800, .own_ms = 25, .allowed = kFirst}}, {held(800, 5)}), 25});
    r.stretches.push_back({snapshot({{.pid = 800, .own_ms = 30, .allowed = kFirst}}, {held(800, 10)}), 5});
    rows.push_back(std::move(r));
  }

  count_each(rows);
}

// Each clause of the rule that the shapes above do not pin, with the smallest
// snapshots that tell it apart from its likeliest change.
TEST(TimeCount, EachClauseOfTheRuleHasARow) {
  std::vector<Row> rows;

  // What a thread wanted. Runnable at both snapshots without sleeping in
  // between, it wanted the whole stretch; one that went to sleep and woke
  // again, one asleep at the first, and one seen asleep at the second before
  // its sleep was counted, wanted what they ran, 10 ms, and got it.
  struct Looks {
    const char* what;
    T first, second;
  };
  for (const Looks& looks : {
           Looks{"slept between two snapshots it was runnable at", {.runnable = true},
                 {.ran_ms = 10, .slept = 2, .runnable = true}},
           Looks{"asleep at the first snapshot, runnable at the second", {}, {.ran_ms = 10, .runnable = true}},
           Looks{"runnable at the first snapshot, asleep at the second", {.runnable = true}, {.ran_ms = 10}},
       }) {
    Row r{std::string("a thread ") + looks.what, {}};
    r.stretches.push_back({snapshot({{.pid = 900, .allowed = kFirst}}, {pinned(900, looks.first)}), {}});
    r.stretches.push_back({snapshot({{.pid = 900, .own_ms = 10, .allowed = kFirst}}, {pinned(900, looks.second)}), 50});
    rows.push_back(std::move(r));
  }

  // A wait begun before the first snapshot and reported at the second is
  // wanted only as much as the stretch holds.
  {
    Row r{"a thread whose wait is reported longer than the stretch", {}};
    r.stretches.push_back({snapshot({{.pid = 905}}, {{.tid = 905, .pid = 905, .runnable = true}}), {}});
    r.stretches.push_back(
        {snapshot({{.pid = 905, .own_ms = 5}}, {{.tid = 905, .pid = 905, .ran_ms = 5, .waited_ms = 80, .slept = 2}}),
         5});
    rows.push_back(std::move(r));
  }

  // A thread runnable all along owes the 40 ms of each stretch it did not run,
  // a wait not yet reported. Reported a stretch late, the wait pays what was
  // owed, once: of the 50 ms it reports on going to sleep, 40 were owed and 10
  // are its own, which other programs kept from it.
  {
    Row r{"a thread whose waits are reported a stretch late", {}};
    r.stretches.push_back({snapshot({{.pid = 915, .allowed = kFirst}}, {held(915, 0)}), {}});
    r.stretches.push_back({snapshot({{.pid = 915, .own_ms = 10, .allowed = kFirst}}, {held(915, 10)}), 10});
    r.stretches.push_back({snapshot({{.pid = 915, .own_ms = 20, .allowed = kFirst}},
                                    {pinned(915, {.ran_ms = 20, .waited_ms = 40, .runnable = true})}),
                           10});
    r.stretches.push_back({snapshot({{.pid = 915, .own_ms = 30, .allowed = kFirst}},
                                    {pinned(915, {.ran_ms = 30, .waited_ms = 90, .slept = 2})}),
                           40});
    rows.push_back(std::move(r));
  }

  // Once asleep a thread has had every wait reported, here none of the 40 ms it
  // owed: it owes nothing more, so a later wait of 30 ms is its own.
  {
    Row r{"a thread asleep after a wait that was taken as wanted and never reported", {}};
    r.stretches.push_back({snapshot({{.pid = 920, .allowed = kFirst}}, {held(920, 0)}), {}});
    r.stretches.push_back({snapshot({{.pid = 920, .own_ms = 10, .allowed = kFirst}}, {held(920, 10)}), 10});
    r.stretches.push_back(
        {snapshot({{.pid = 920, .own_ms = 10, .allowed = kFirst}}, {pinned(920, {.ran_ms = 10, .slept = 2})}), 50});
    r.stretches.push_back({snapshot({{.pid = 920, .own_ms = 20, .allowed = kFirst}},
                                    {pinned(920, {.ran_ms = 20, .waited_ms = 30, .slept = 3})}),
                           20});
    rows.push_back(std::move(r));
  }

  // A thread of a process that stays seen is missed by one snapshot, or by 20 in
  // a row, and seen again having run 5 ms, held back all along: its record is
  // kept, so the stretch counts the 5 ms it ran. Missed by 21, it is forgotten
  // and taken for a new thread: all it ran so far counts as run in the stretch.
  for (const uint64_t missed : {1u, 20u, 21u}) {
    Row r{"a thread missed by " + std::to_string(missed) + " snapshots", {}};
    const std::vector<P> process{{.pid = 930, .own_ms = 100, .allowed = kFirst}};
    r.stretches.push_back({snapshot(process, {held(930, 100)}), {}});
    for (uint64_t i = 0; i < missed; ++i) r.stretches.push_back({snapshot(process, {}), 50});
    r.stretches.push_back(
        {snapshot({{.pid = 930, .own_ms = 105, .allowed = kFirst}}, {held(930, 105)}), missed <= 20 ? 5 : 50});
    rows.push_back(std::move(r));
  }

  // A thread's id given to a new thread, of a new process that got its pid: told
  // apart by its start time, the thread is new and wanted only what it ran. The
  // process that had the pid has gone, and what was counted of it, 100 ms, is
  // owed by what no thread shows next: of 120 ms, 20 count as run.
  {
    Row r{"a thread's id given to a new thread", {}};
    r.stretches.push_back({snapshot({{.pid = 940, .own_ms = 100, .allowed = kFirst}}, {held(940, 100)}), {}});
    r.stretches.push_back({snapshot({{.pid = 940, .started = 2, .own_ms = 5, .allowed = kFirst}},
                                    {pinned(940, {.started = 2, .ran_ms = 5, .runnable = true})}),
                           50});
    r.stretches.push_back({snapshot({{.pid = 940, .started = 2, .own_ms = 130, .allowed = kFirst}},
                                    {pinned(940, {.started = 2, .ran_ms = 10, .runnable = true})}),
                           25});
    rows.push_back(std::move(r));
  }

  // A child seen with 30 ms, then reaped by a parent that ignores SIGCHLD: its
  // time never reaches the parent's figure, and what was counted of it is owed by
  // what no thread showed. The debt is kept through the stretch the child went in
  // and four more: 25 ms that the parent's threads did not show in the last of
  // them still pay it off; the same in the next stretch count as run.
  {
    Row r{"a reaped child's time that never reaches its reaper", {}};
    r.stretches = child_seen(950, 960);
    for (uint64_t i = 2; i <= 7; ++i) {
      const uint64_t unshown = i < 6 ? 0 : (i - 5) * 25;
      r.stretches.push_back(
          {snapshot({{.pid = 950, .own_ms = i * 5 + unshown, .allowed = kFirst}}, {held(950, i * 5)}), i < 7 ? 5 : 30});
    }
    rows.push_back(std::move(r));
  }

  // A child that had reaped 20 ms of children of its own, reaped in turn: its
  // reaper's figure gains its own time and its reaped children's, all of it
  // counted already.
  {
    Row r{"a child with reaped children of its own, reaped in turn", {}};
    r.stretches.push_back(
        {snapshot({{.pid = 970, .allowed = kFirst}, {.pid = 980, .own_ms = 10, .reaped_ms = 20, .allowed = kFirst}},
                  {held(970, 0), pinned(980, {.ran_ms = 10})}),
         {}});
    r.stretches.push_back(
        {snapshot({{.pid = 970, .own_ms = 5, .reaped_ms = 30, .allowed = kFirst}}, {held(970, 5)}), 5});
    rows.push_back(std::move(r));
  }

  // What no thread showed is wanted by the process that ran it, on its
  // processors: 50 ms beside a thread held back on two processors could have
  // had both, and was held back from half of them; 20 ms beside a thread held
  // back on the first processor could have had only what that thread got.
  {
    Row r{"time no thread showed, of a process on two processors", {}};
    const auto at = [](uint64_t i) {
      return snapshot({{.pid = 985, .own_ms = i * 55, .allowed = kTwo}},
                      {{.tid = 985, .pid = 985, .ran_ms = i * 5, .runnable = true, .allowed = kTwo}});
    };
    r.stretches.push_back({at(0), {}});
    r.stretches.push_back({at(1), 27.5});
    rows.push_back(std::move(r));
  }
  {
    Row r{"time no thread showed, of a process pinned beside one that may use two processors", {}};
    const auto at = [](uint64_t i) {
      return snapshot({{.pid = 986, .own_ms = i * 25, .allowed = kFirst}, {.pid = 987, .allowed = kTwo}},
                      {held(986, i * 5), {.tid = 987, .pid = 987, .allowed = kTwo}});
    };
    r.stretches.push_back({at(0), {}});
    r.stretches.push_back({at(1), 25});
    rows.push_back(std::move(r));
  }

  // What a thread that wanted 15 ms of the stretch and got 5 was held back, 10 ms,
  // is spread over one processor at least, not over the third of one it wanted.
  {
    Row r{"a thread that barely runs, held back for part of what it wanted", {}};
    r.stretches.push_back({snapshot({{.pid = 910}}, {{.tid = 910, .pid = 910}}), {}});
    r.stretches.push_back(
        {snapshot({{.pid = 910, .own_ms = 5}}, {{.tid = 910, .pid = 910, .ran_ms = 5, .waited_ms = 10, .slept = 2}}),
         40});
    rows.push_back(std::move(r));
  }

  // Two threads held back on two processors, each getting 5 ms of 50: the 90 ms
  // kept from them is spread over the two processors they could have kept busy.
  {
    Row r{"two threads held back on two processors", {}};
    r.stretches.push_back({snapshot({{.pid = 990, .allowed = kTwo}},
                                    threads_of(990, 2, {.runnable = true, .allowed = kTwo})),
                           {}});
    r.stretches.push_back({snapshot({{.pid = 990, .own_ms = 10, .allowed = kTwo}},
                                    threads_of(990, 2, {.ran_ms = 5, .runnable = true, .allowed = kTwo})),
                           5});
    rows.push_back(std::move(r));
  }

  count_each(rows);
}

// Below keepers, their own end is not the child's: once nothing of the child's
// own lives and the innermost keeper is seen exiting (a namespace's end can wait
// on the system long), a stretch counts nothing. A keeper merely asleep or
// stopped after the child ended, an outer keeper exiting, a process of the
// child's that a killed keeper left, that got an ended keeper's pid or whose
// threads a look could not read, or a thread of the child's whose first thread
// ended, still counts. Every process sleeps, so a stretch that counts
// counts as the clock.
TEST(TimeCount, BelowKeepersTheirOwnEndCountsNothing) {
  constexpr unsigned kContained = 2, kSubreaper = 1;
  // Each process with its first thread, exiting as it is, `more` threads, and
  // processes whose threads were not read.
  const auto asleep = [](std::vector<P> processes, std::vector<T> more = {}, const std::vector<P>& unread = {}) {
    for (const P& p : processes) more.push_back({.tid = p.pid, .pid = p.pid, .exiting = p.exiting});
    processes.insert(processes.end(), unread.begin(), unread.end());
    return snapshot(processes, more);
  };
  // The outer keeper, the namespaces' first process (the innermost keeper) and
  // the child, where the walk finds them, alive; and as they end.
  const P outer{.pid = 1, .depth = 0}, init{.pid = 2, .depth = 1}, plugin{.pid = 3, .depth = 2};
  const P outer_ending{.pid = 1, .depth = 0, .exiting = true}, init_ending{.pid = 2, .depth = 1, .exiting = true},
      plugin_ending{.pid = 3, .depth = 2, .exiting = true};
  // Below a subreaper: the keeper and the child.
  const P subreaper{.pid = 1, .depth = 0}, child{.pid = 2, .depth = 1};
  struct KeeperRow {
    const char* what;
    unsigned levels;
    std::vector<P> before, now;
    double counts_ms;
    std::vector<T> more_now{};  // threads of the child beside their processes' first
    std::vector<P> unread_now{};  // processes whose threads the look could not read
  };
  const KeeperRow rows[] = {
      {.what = "the child asleep in the namespaces",
       .levels = kContained, .before = {outer, init, plugin}, .now = {outer, init, plugin}, .counts_ms = 50},
      {.what = "the child a zombie, the namespaces ending",
       .levels = kContained, .before = {outer, init, plugin}, .now = {outer, init_ending, plugin_ending},
       .counts_ms = 0},
      {.what = "the child reaped, the namespaces ending",
       .levels = kContained, .before = {outer, init, plugin}, .now = {outer, init_ending}, .counts_ms = 0},
      {.what = "a process of the child's killed and exiting, the namespaces ending",
       .levels = kContained, .before = {outer, init, plugin}, .now = {outer, init_ending, plugin_ending},
       .counts_ms = 0},
      {.what = "the child a zombie, the namespaces' first process asleep",
       .levels = kContained, .before = {outer, init, plugin}, .now = {outer, init, plugin_ending}, .counts_ms = 50},
      {.what = "the child reaped, the outer keeper exiting, the namespaces' first process asleep",
       .levels = kContained, .before = {outer, init, plugin}, .now = {outer_ending, init}, .counts_ms = 50},
      {.what = "the child's first thread ended, another asleep, the namespaces ending",
       .levels = kContained, .before = {outer, init, plugin}, .now = {outer, init_ending, plugin_ending},
       .counts_ms = 50, .more_now = {{.tid = 4, .pid = 3}}},
      {.what = "a process of the child's alive, its threads not read, the namespaces ending",
       .levels = kContained, .before = {outer, init, plugin}, .now = {outer, init_ending}, .counts_ms = 50,
       .unread_now = {plugin}},
      {.what = "the namespaces' first process found again below a seen process alone, ending",
       .levels = kContained, .before = {outer, init, plugin}, .now = {{.pid = 2, .exiting = true}}, .counts_ms = 0},
      {.what = "a process of the child's that got the pid of the namespaces' ended first process, exiting",
       .levels = kContained, .before = {outer, init, plugin}, .now = {outer, {.pid = 2, .started = 2, .exiting = true}},
       .counts_ms = 50},
      {.what = "the child asleep below a subreaper",
       .levels = kSubreaper, .before = {subreaper, child}, .now = {subreaper, child}, .counts_ms = 50},
      {.what = "the child reaped, the subreaper ending",
       .levels = kSubreaper, .before = {subreaper, child}, .now = {{.pid = 1, .depth = 0, .exiting = true}},
       .counts_ms = 0},
      {.what = "the child a zombie below a subreaper it stopped",
       .levels = kSubreaper, .before = {subreaper, child}, .now = {subreaper, {.pid = 2, .depth = 1, .exiting = true}},
       .counts_ms = 50},
      {.what = "the child's process left by a killed subreaper",
       .levels = kSubreaper, .before = {subreaper, child}, .now = {{.pid = 2}}, .counts_ms = 50},
      {.what = "no keepers: a zombie root exiting is the child",
       .levels = 0, .before = {{.pid = 1, .depth = 0}}, .now = {{.pid = 1, .depth = 0, .exiting = true}},
       .counts_ms = 50},
  };
  for (const KeeperRow& row : rows) {
    SCOPED_TRACE(row.what);
    TimeCount count;
    count.set_keeper_levels(row.levels);
    (void)count.stretch(asleep(row.before), 50 * kMs);
    const uint64_t counted = count.stretch(asleep(row.now, row.more_now, row.unread_now), 50 * kMs);
    EXPECT_NEAR(static_cast<double>(counted) / kMs, row.counts_ms, 0.1);
  }
}

// The processes of the last snapshot are those a killed keeper may have left.
TEST(TimeCount, KnowsTheProcessesOfTheLastSnapshot) {
  TimeCount count;
  (void)count.stretch(snapshot({{.pid = 1}, {.pid = 2}}, {}), 50 * kMs);
  (void)count.stretch(snapshot({{.pid = 2}, {.pid = 3}}, {}), 50 * kMs);
  std::vector<pid_t> pids;
  for (const ProcessIdentity& p : count.processes()) pids.push_back(p.pid);
  EXPECT_EQ(pids, (std::vector<pid_t>{2, 3}));
}
