// The time limit against plugins run as plugins run (at background priority,
// below a keeper in either form): what its tree's threads wait for one another is
// not held against the machine, neither later, in a stretch in which the tree
// wants no processor, nor across the processors a thread that barely runs may
// use; what processes too short-lived for a look ran is counted; and what a look
// saw below a keeper stays known after the keeper has ended.
#include "platform/process.hpp"
#include "platform/time_limit.hpp"

#include "support/busy_loops.hpp"
#include "support/busy_work.hpp"
#include "support/eventually.hpp"
#include "support/sampled_processor_time.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

using namespace tp::platform;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::milliseconds kLimit = 1s;

struct Shape {
  const char* what;
  tp::testing::BusyThreads threads;
};

// One run of `shape` within `kLimit`, in the subreaper form when `fallback`.
struct TimedRun {
  bool ran = false;
  bool timed_out = false;
  bool at_ceiling = false;  // ended by the clock's ceiling rather than its limit
  Clock::time_point ended;
  std::chrono::milliseconds used{};  // the processor time of its tree
  // The stretches in which its threads all slept, as it printed them (`end` none
  // when it printed no end: for good).
  struct Asleep {
    Clock::time_point from;
    std::optional<Clock::time_point> until;
  };
  std::vector<Asleep> asleep;

  // How long its threads all slept before it ended.
  Clock::duration asleep_before_end() const {
    Clock::duration total{};
    for (const Asleep& a : asleep) {
      const Clock::time_point until = std::min(a.until.value_or(ended), ended);
      if (until > a.from) total += until - a.from;
    }
    return total;
  }
};
// `script` run within `kLimit` as a plugin runs, in the subreaper form when
// `fallback`, the processor time its tree used, and when it ended: when it was
// first seen ending, if it was (what follows is the ending itself, which a loaded
// machine may make long at the background priority a plugin runs at).
struct PluginRun {
  tp::Result<RunOutput> run;
  std::chrono::milliseconds used;
  Clock::time_point started;
  Clock::time_point ended;
};
PluginRun run_script_as_plugin(const std::string& what, const std::string& script, bool fallback) {
  const std::string marker = what + (fallback ? ", subreaper" : ", contained");
  ProcessOptions options{.program = "/bin/sh", .args = {"-c", script}};
  options.keep_descendants = true;
  options.background_priority = true;
  options.env = {{"TP_TEST_BUSY", marker}};
  if (fallback) options.env.emplace_back(kKeeperNoNamespaceVariable, "1");
  tp::testing::SampledProcessorTime tree("TP_TEST_BUSY=" + marker);
  const auto started = Clock::now();
  auto run = run_to_completion(options, {.timeout = kLimit});
  const auto returned = Clock::now();
  const auto used = tree.used();
  return {std::move(run), used, started, std::min(returned, tree.ending_seen().value_or(returned))};
}

TimedRun run_as_plugin(const Shape& shape, bool fallback) {
  auto [run, used, started, ended] =
      run_script_as_plugin(shape.what, tp::testing::busy_threads_script(shape.threads), fallback);
  TimedRun out{.ended = ended, .used = used, .asleep = {}};
  EXPECT_TRUE(run) << run.error().full();
  if (!run) return out;
  out.ran = true;
  out.timed_out = run->timed_out;
  out.at_ceiling = tp::testing::ended_by_ceiling(ended - started, kLimit);
  const auto at = [](double seconds) {
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
  };
  std::istringstream lines(run->stdout_text);
  for (std::string line; std::getline(lines, line);) {
    double from = 0, until = 0;
    if (std::sscanf(line.c_str(), "asleep %lf until %lf", &from, &until) == 2)
      out.asleep.push_back({at(from), at(until)});
    else if (std::sscanf(line.c_str(), "asleep %lf", &from) == 1)
      out.asleep.push_back({at(from), std::nullopt});
  }
  return out;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// A stretch in which the tree wants no processor counts as the clock counts it,
// whatever the tree did before: threads that kept more processors busy than it
// may use waited for one another, and that wait is not spent later. A parallel
// tool that then hangs, and one that wakes in bursts, are timed out before their
// threads have all slept twice their limit, however busy the machine is (what
// other programs keep from their busy stretches is not counted, so the clock
// alone says nothing).
TEST(TimeLimit, CountsAStretchInWhichTheTreeWantsNoProcessorAsTheClockDoes) {
  const size_t threads = 4 * tp::available_parallelism();
  const Shape shapes[] = {
      {"busy threads for half the limit, then asleep", {.count = threads, .busy_for = 500ms}},
      {"busy threads for 150 ms of every second", {.count = threads, .busy_for = 150ms, .every = 1s}},
  };
  int shown = 0;
  for (const Shape& shape : shapes) {
    for (const bool fallback : {false, true}) {
      SCOPED_TRACE(std::string(shape.what) + (fallback ? ", subreaper" : ", contained"));
      // A run whose limit was used up before its threads first slept shows
      // nothing of this: on a loaded machine starting them alone may use it up
      // (perl starting 32 threads took a second of processor time beside a storm
      // of process starts). Such a run is tried again, a few times at most. One
      // that other programs held back until the clock's ceiling ended it shows
      // nothing either, and trying again on such a machine would show no more.
      TimedRun run = run_as_plugin(shape, fallback);
      for (int again = 0; again < 2 && run.ran && run.timed_out && run.asleep.empty() && !run.at_ceiling; ++again)
        run = run_as_plugin(shape, fallback);
      if (!run.ran) continue;
      EXPECT_TRUE(run.timed_out);
      if (run.asleep.empty() && run.at_ceiling) {
        std::cout << "held back until its ceiling before its threads slept: nothing shown\n";
        continue;
      }
      ++shown;
      ASSERT_FALSE(run.asleep.empty()) << "its threads never all slept before its end";
      EXPECT_LE(run.asleep_before_end(), 2 * kLimit)
          << "its threads all slept " << seconds(run.asleep_before_end()) << " s before its end";
    }
  }
  if (shown == 0) GTEST_SKIP() << "other programs held every run back until its ceiling";
}

// Threads pinned to one processor wait for one another there, not for other
// programs: beside a thread of the tree that may run on every processor but only
// wakes now and then, their limit still counts as the processor time they get on
// the one they keep busy, and not that time spread over every processor.
TEST(TimeLimit, CountsThreadsPinnedToOneProcessorByTheTimeTheyGetThere) {
  const Shape shape{"busy threads pinned beside one that wakes every 5 ms",
                    {.pinned_to = tp::testing::first_allowed_cpu()}};
  for (const bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "subreaper" : "contained");
    const TimedRun run = run_as_plugin(shape, fallback);
    if (!run.ran) continue;
    EXPECT_TRUE(run.timed_out);
    EXPECT_LT(run.used, 2 * kLimit) << "used " << run.used.count() << " ms of processor time";
  }
}

// Processes that start and end between two looks (a plugin that runs a small tool
// for each page) are counted by what they ran, which their parents' figures of
// reaped children hold: a tree of them that keeps its processors busy uses up its
// limit as the clock does, rather than having its parents' waits for them taken
// as time other programs kept from it.
TEST(TimeLimit, CountsProcessesTooShortLivedForALook) {
  const std::vector<int> cpus = tp::testing::allowed_cpus();
  const size_t processors = std::min<size_t>(2, cpus.size());
  const std::string on = fmt::format("{}", fmt::join(cpus.begin(), cpus.begin() + static_cast<long>(processors), ","));
  struct Row {
    const char* what;
    std::string script;
  };
  const Row rows[] = {
      {"four loops of /bin/true",
       "exec taskset -c " + on + " sh -c 'for i in 1 2 3 4; do (while :; do /bin/true; done) & done; wait'"},
      // Each subshell waits for the next (the ":" after each keeps it from being
      // replaced by it), and the last runs a program.
      {"a chain of four processes, each started by the last",
       "exec taskset -c " + on +
           " sh -c 'for i in 1 2; do (while :; do ( ( ( /bin/true; : ); : ); : ); done) & done; wait'"},
  };
  for (const Row& row : rows) {
    for (const bool fallback : {false, true}) {
      SCOPED_TRACE(std::string(row.what) + (fallback ? ", subreaper" : ", contained"));
      const auto [run, used, started, ended] = run_script_as_plugin(row.what, row.script, fallback);
      ASSERT_TRUE(run) << run.error().full();
      EXPECT_TRUE(run->timed_out);
      // Its processors are its own on a quiet machine: the limit is about all it
      // may use of each (a look and the end past it at most); less on a busy one.
      EXPECT_LT(used, 1.3 * kLimit * static_cast<double>(processors))
          << "used " << used.count() << " ms of processor time on " << processors << " processors";
    }
  }
}

// Below keepers (the top levels of the tree, as a walk finds them), their own
// end is not the child's: once nothing of the child's own lives and the
// innermost keeper is seen exiting, the count stops (a namespace's end may wait
// on the system for seconds on a loaded machine, long after the child ended
// within its limit). Keepers that merely sleep on after their child has ended
// are timed. Here the "keepers" are processes that start the next level and reap
// it; the innermost then ends, a zombie its parent does not reap, or sleeps.
TEST(TimeLimit, BelowKeepersTheirOwnEndCountsNothing) {
  constexpr std::chrono::milliseconds kShort = 300ms;
  // The child: a process that ends in 50 ms.
  const std::string child = "if (!fork) { select(undef, undef, undef, 0.05); exit } wait;";
  for (const bool ending : {true, false}) {
    for (const unsigned levels : {1u, 2u}) {
      SCOPED_TRACE(std::string(levels == 1 ? "a subreaper's shape" : "the namespaces' shape") +
                   (ending ? ", the innermost keeper ending" : ", the keepers asleep"));
      const std::string innermost = child + (ending ? " exit" : " sleep 1000");
      const std::string script = levels == 1 ? innermost : "if (!fork) { " + innermost + " } sleep 1000";
      auto root = Process::spawn({.program = "perl", .args = {"-e", script}, .stderr_mode = Output::DevNull});
      ASSERT_TRUE(root) << root.error().full();
      TimeLimit limit(kShort);
      limit.start((*root)->pid());
      limit.set_keeper_levels(levels);
      const auto started = Clock::now();
      if (ending) {
        while (Clock::now() - started < 4 * kShort) {
          ASSERT_FALSE(limit.reached()) << "reached after " << seconds(Clock::now() - started) << " s";
          std::this_thread::sleep_for(limit.next_look());
        }
      } else {
        while (!limit.reached()) std::this_thread::sleep_for(limit.next_look());
        EXPECT_FALSE(tp::testing::ended_by_ceiling(Clock::now() - started, kShort))
            << "ended by the ceiling, not the limit";
      }
      EXPECT_FALSE(limit.processes().empty()) << "it saw nothing of the tree";
    }
  }
}

// A look taken after the root has ended (a plugin that killed its keeper) still
// knows every process an earlier look saw below it, wherever those have gone:
// they are what is ended after such a keeper.
TEST(TimeLimit, KeepsKnowingWhatItSawBelowARootThatHasEnded) {
  auto root = Process::spawn(
      {.program = "/bin/sh",
       .args = {"-c", "setsid sleep 1000 & sleep 1000 & echo started; wait"},
       .stderr_mode = Output::DevNull});
  ASSERT_TRUE(root) << root.error().full();
  char line[16] = {};
  ASSERT_GT(::read((*root)->stdout_fd(), line, sizeof line), 0);
  TimeLimit limit(std::chrono::hours(1));
  limit.start((*root)->pid());
  const auto below = [&] {
    std::vector<ProcessIdentity> out;
    for (const ProcessIdentity& p : limit.processes())
      if (p.pid != (*root)->pid()) out.push_back(p);
    return out;
  };
  // Looks at the tree once more, after the moment this is called.
  const auto look_again = [&] {
    const auto asked = Clock::now();
    while (Clock::now() - asked <= kTimeLimitLook) {
      ASSERT_FALSE(limit.reached());
      std::this_thread::sleep_for(limit.next_look());
    }
  };
  ASSERT_TRUE(tp::testing::eventually([&] {
    look_again();
    return below().size() == 2;
  }, 10s)) << "the looks never saw both children";
  const std::vector<ProcessIdentity> seen = below();

  // The root ends; its children are given to another parent.
  ASSERT_EQ(::kill((*root)->pid(), SIGKILL), 0);
  const auto ended = (*root)->ended_within(10s);
  ASSERT_TRUE(ended && *ended) << "the root did not end";
  look_again();
  const std::vector<ProcessIdentity> known = below();
  for (const ProcessIdentity& child : seen) {
    EXPECT_TRUE(std::any_of(known.begin(), known.end(), [&](const ProcessIdentity& p) {
      return p.pid == child.pid && p.started == child.started;
    })) << "process " << child.pid << " is no longer known";
    ::kill(child.pid, SIGKILL);
  }
}
