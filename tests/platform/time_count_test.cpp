// The time limit's rule against snapshots made up for the shapes it must tell
// apart: threads that wait for one another and then sleep, threads pinned beside
// one that barely runs, processes too short-lived for a snapshot, a tree held
// back by other programs, the processes that are reaped between two, and the
// keepers a child runs below.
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

// A thread's figures so far, in milliseconds.
struct T {
  pid_t tid;
  pid_t pid;
  uint64_t ran_ms;
  uint64_t waited_ms;
  unsigned long long slept;
  bool runnable;
  cpu_set_t allowed;
  bool exiting = false;
};
// A process's figures so far, in milliseconds, and where a walk found it.
struct P {
  pid_t pid;
  uint64_t own_ms;
  uint64_t reaped_ms;
  cpu_set_t allowed;
  std::optional<unsigned> depth{};
  char state = 'S';
  bool exiting = false;
};

TreeSnapshot snapshot(const std::vector<P>& processes, const std::vector<T>& threads) {
  TreeSnapshot s;
  for (const P& p : processes)
    s.processes.push_back({.id = {p.pid, 1}, .own_ns = p.own_ms * kMs, .own_known = true,
                           .reaped_ns = p.reaped_ms * kMs, .allowed = p.allowed, .depth = p.depth,
                           .exiting = p.exiting || p.state == 'Z'});
  for (const T& t : threads)
    s.threads.push_back({.tid = t.tid, .pid = t.pid, .started = 1, .ran_ns = t.ran_ms * kMs,
                         .waited_ns = t.waited_ms * kMs, .slept = t.slept, .runnable = t.runnable,
                         .exiting = t.exiting, .allowed = t.allowed});
  return s;
}

// `count` threads of one process, each with these figures.
std::vector<T> threads_of(pid_t pid, int count, uint64_t ran_ms, uint64_t waited_ms, unsigned long long slept,
                          bool runnable, const cpu_set_t& allowed) {
  std::vector<T> out;
  for (int i = 0; i < count; ++i) out.push_back({pid + 1 + i, pid, ran_ms, waited_ms, slept, runnable, allowed});
  return out;
}

// One stretch of 50 ms that a snapshot ends, and how much of it must count (in
// milliseconds, within a tenth of one), when that is what the row shows.
struct Stretch {
  TreeSnapshot now;
  std::optional<double> counts_ms;
};

struct Row {
  const char* what;
  std::vector<Stretch> stretches;  // the first counts from nothing, and is not judged
};

}  // namespace

TEST(TimeCount, CountsEachStretchAsTheClockLessWhatOtherProgramsKeptFromTheTree) {
  std::vector<Row> rows;

  // 16 threads on 8 processors: each gets half of every stretch and waits the
  // rest for its own kind, then all sleep. The busy stretches count as the clock,
  // and so do those after the sleep, though the waits are reported only then.
  {
    Row r{"sixteen threads that wait for one another, then sleep", {}};
    r.stretches.push_back({snapshot({{100, 0, 0, kEight}}, threads_of(100, 16, 0, 0, 1, true, kEight)), {}});
    for (uint64_t i = 1; i <= 3; ++i)
      r.stretches.push_back(
          {snapshot({{100, i * 400, 0, kEight}}, threads_of(100, 16, i * 25, 0, 1, true, kEight)), 50});
    // They went to sleep at once after the last snapshot: all their waits come
    // out now, though they were counted as wanted when they happened.
    r.stretches.push_back({snapshot({{100, 1200, 0, kEight}}, threads_of(100, 16, 75, 75, 2, false, kEight)), 50});
    r.stretches.push_back({snapshot({{100, 1200, 0, kEight}}, threads_of(100, 16, 75, 75, 2, false, kEight)), 50});
    rows.push_back(std::move(r));
  }

  // Five threads pinned to one processor share it; one more thread that may use
  // all eight wakes now and then. The pinned ones waited for one another, not for
  // other programs: the clock counts, not the stretch spread over eight.
  {
    Row r{"threads pinned to one processor beside one that barely runs", {}};
    const auto at = [](uint64_t i) {
      std::vector<T> threads = threads_of(200, 5, i * 10, 0, 1, true, kFirst);
      threads.push_back({300, 200, i * 2, 0, i * 10, false, kEight});
      return snapshot({{200, i * 52, 0, kEight}}, threads);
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
        shells.push_back({400 + s, i * 8, i * 17, kTwo});
        // Each reports waits behind its siblings and children, and sleeps while
        // it waits for a child.
        threads.push_back({400 + s, 400 + s, i * 8, i * 40, i * 20, s % 2 == 0, kTwo});
      }
      return snapshot(shells, threads);
    };
    r.stretches.push_back({at(0), {}});
    for (uint64_t i = 1; i <= 4; ++i) r.stretches.push_back({at(i), 50});
    rows.push_back(std::move(r));
  }

  // A thread that wants a processor all along and gets 5 ms of every 50: other
  // programs kept the rest from it, which does not count.
  {
    Row r{"a thread held back by other programs", {}};
    r.stretches.push_back({snapshot({{500, 0, 0, kFirst}}, {{500, 500, 0, 0, 1, true, kFirst}}), {}});
    for (uint64_t i = 1; i <= 3; ++i)
      r.stretches.push_back({snapshot({{500, i * 5, 0, kFirst}}, {{500, 500, i * 5, 0, 1, true, kFirst}}), 5});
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
    const auto held = [](uint64_t i) -> T { return {600, 600, i * 5, 0, 1, true, kFirst}; };
    r.stretches.push_back({snapshot({{600, 0, 0, kFirst}, {610, 0, 0, kFirst}},
                                    {held(0), {610, 610, 0, 0, 1, false, kFirst}}),
                           {}});
    r.stretches.push_back({snapshot({{600, 5, 0, kFirst}, {610, 30, 0, kFirst}},
                                    {held(1), {610, 610, 30, 0, 2, false, kFirst}}),
                           35});
    r.stretches.push_back({snapshot({{600, 10, late ? 0u : 40u, kFirst}}, {held(2)}), late ? 5 : 15});
    r.stretches.push_back({snapshot({{600, 15, 40, kFirst}}, {held(3)}), late ? 15 : 5});
    rows.push_back(std::move(r));
  }

  // Threads that start and end between two snapshots leave their time in their
  // process's own: counted as run by it.
  {
    Row r{"threads too short-lived for a snapshot", {}};
    const auto held = [](uint64_t i) -> T { return {800, 800, i * 5, 0, 1, true, kFirst}; };
    r.stretches.push_back({snapshot({{800, 0, 0, kFirst}}, {held(0)}), {}});
    r.stretches.push_back({snapshot({{800, 25, 0, kFirst}}, {held(1)}), 25});
    r.stretches.push_back({snapshot({{800, 30, 0, kFirst}}, {held(2)}), 5});
    rows.push_back(std::move(r));
  }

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

// Below keepers, their own end is not the child's: once nothing of the child's
// own lives and the innermost keeper is seen exiting (a namespace's end can wait
// on the system long), a stretch counts nothing. A keeper merely asleep or
// stopped after the child ended, a process of the child's that a killed keeper
// left, or a thread of the child's whose first thread ended, still counts. Every
// process sleeps, so a stretch that counts counts as the clock.
TEST(TimeCount, BelowKeepersTheirOwnEndCountsNothing) {
  constexpr unsigned kContained = 2, kSubreaper = 1;
  const auto at = [](unsigned depth) { return std::optional<unsigned>(depth); };
  // Each process with its first thread, in its state, and `more` threads.
  const auto asleep = [](const std::vector<P>& processes, std::vector<T> more = {}) {
    for (const P& p : processes) more.push_back({p.pid, p.pid, 0, 0, 1, false, kEight, p.exiting || p.state == 'Z'});
    return snapshot(processes, more);
  };
  const P outer{1, 0, 0, kEight, at(0)}, init{2, 0, 0, kEight, at(1)}, plugin{3, 0, 0, kEight, at(2)};
  const P init_ending{2, 0, 0, kEight, at(1), 'D', true};
  const P plugin_zombie{3, 0, 0, kEight, at(2), 'Z'};
  const P below_subreaper{2, 0, 0, kEight, at(1)};
  struct KeeperRow {
    const char* what;
    unsigned levels;
    std::vector<P> before, now;
    double counts_ms;
    std::vector<T> more_now{};  // threads of the child beside their processes' first
  };
  const KeeperRow rows[] = {
      {"the child asleep in the namespaces", kContained, {outer, init, plugin}, {outer, init, plugin}, 50},
      {"the child a zombie, the namespaces ending", kContained, {outer, init, plugin},
       {outer, init_ending, plugin_zombie}, 0},
      {"the child reaped, the namespaces ending", kContained, {outer, init, plugin}, {outer, init_ending}, 0},
      {"a process of the child's killed and exiting, the namespaces ending", kContained, {outer, init, plugin},
       {outer, init_ending, {3, 0, 0, kEight, at(2), 'D', true}}, 0},
      {"the child a zombie, the namespaces' first process asleep", kContained, {outer, init, plugin},
       {outer, init, plugin_zombie}, 50},
      {"the child's first thread ended, another asleep, the namespaces ending", kContained, {outer, init, plugin},
       {outer, init_ending, plugin_zombie}, 50, {{4, 3, 0, 0, 1, false, kEight}}},
      {"the namespaces' first process found again below a seen process alone, ending", kContained,
       {outer, init, plugin}, {{2, 0, 0, kEight, {}, 'D', true}}, 0},
      {"the child asleep below a subreaper", kSubreaper, {outer, below_subreaper}, {outer, below_subreaper}, 50},
      {"the child reaped, the subreaper ending", kSubreaper, {outer, below_subreaper},
       {{1, 0, 0, kEight, at(0), 'R', true}}, 0},
      {"the child a zombie below a subreaper it stopped", kSubreaper, {outer, below_subreaper},
       {{1, 0, 0, kEight, at(0), 'T'}, {2, 0, 0, kEight, at(1), 'Z'}}, 50},
      {"the child's process left by a killed subreaper", kSubreaper, {outer, below_subreaper},
       {{2, 0, 0, kEight, {}}}, 50},
      {"no keepers: a zombie root exiting is the child", 0, {{1, 0, 0, kEight, at(0)}},
       {{1, 0, 0, kEight, at(0), 'Z'}}, 50},
  };
  for (const KeeperRow& row : rows) {
    SCOPED_TRACE(row.what);
    TimeCount count;
    count.set_keeper_levels(row.levels);
    (void)count.stretch(asleep(row.before), 50 * kMs);
    EXPECT_NEAR(static_cast<double>(count.stretch(asleep(row.now, row.more_now), 50 * kMs)) / kMs, row.counts_ms,
                0.1);
  }
}

// The processes of the last snapshot are those a killed keeper may have left.
TEST(TimeCount, KnowsTheProcessesOfTheLastSnapshot) {
  TimeCount count;
  (void)count.stretch(snapshot({{1, 0, 0, kFirst}, {2, 0, 0, kFirst}}, {}), 50 * kMs);
  (void)count.stretch(snapshot({{2, 0, 0, kFirst}, {3, 0, 0, kFirst}}, {}), 50 * kMs);
  std::vector<pid_t> pids;
  for (const ProcessIdentity& p : count.processes()) pids.push_back(p.pid);
  EXPECT_EQ(pids, (std::vector<pid_t>{2, 3}));
}
