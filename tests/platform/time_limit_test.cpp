// The time limit against one process of busy threads run as a plugin runs (at
// background priority, below a keeper in either form): what its tree's threads
// wait for one another is not held against the machine, neither later, in a
// stretch in which the tree wants no processor, nor across the processors a
// thread that barely runs may use.
#include "platform/process.hpp"

#include "support/busy_work.hpp"
#include "support/sampled_processor_time.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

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
  Clock::time_point began;
  std::optional<Clock::time_point> started{};  // once its threads were all started
  Clock::time_point ended;
  std::chrono::milliseconds used{};  // the processor time of its tree
};
TimedRun run_as_plugin(const Shape& shape, bool fallback) {
  const std::string marker = std::string(shape.what) + (fallback ? ", subreaper" : ", contained");
  ProcessOptions options{.program = "/bin/sh", .args = {"-c", tp::testing::busy_threads_script(shape.threads)}};
  options.keep_descendants = true;
  options.background_priority = true;
  options.env = {{"TP_TEST_BUSY", marker}};
  if (fallback) options.env.emplace_back(kKeeperNoNamespaceVariable, "1");
  tp::testing::SampledProcessorTime tree("TP_TEST_BUSY=" + marker);
  const auto began = Clock::now();
  auto run = run_to_completion(options, {.timeout = kLimit});
  TimedRun out{.began = began, .ended = Clock::now(), .used = tree.used()};
  EXPECT_TRUE(run) << run.error().full();
  if (!run) return out;
  out.ran = true;
  out.timed_out = run->timed_out;
  double seconds = 0;
  if (std::sscanf(run->stdout_text.c_str(), "started %lf", &seconds) == 1)
    out.started = Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds)));
  return out;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// A stretch in which the tree wants no processor counts as the clock counts it,
// whatever the tree did before: threads that kept more processors busy than it
// may use waited for one another, and that wait is not spent later. A parallel
// tool that then hangs, and one that wakes in bursts, are timed out within twice
// their limit once their threads are started (which a loaded machine may slow).
TEST(TimeLimit, CountsAStretchInWhichTheTreeWantsNoProcessorAsTheClockDoes) {
  const size_t threads = 4 * tp::available_parallelism();
  const Shape shapes[] = {
      {"busy threads for half the limit, then asleep", {.count = threads, .busy_for = 500ms}},
      {"busy threads for 150 ms of every second", {.count = threads, .busy_for = 150ms, .every = 1s}},
  };
  for (const Shape& shape : shapes) {
    for (const bool fallback : {false, true}) {
      SCOPED_TRACE(std::string(shape.what) + (fallback ? ", subreaper" : ", contained"));
      // What is counted before its threads are started is not what this shows,
      // and on a loaded machine starting them alone may use up the limit (perl
      // starting 32 threads took a second of processor time beside a storm of
      // process starts): such a run is tried again, a few times at most.
      TimedRun run = run_as_plugin(shape, fallback);
      for (int again = 0; again < 2 && run.ran && run.timed_out && !run.started; ++again)
        run = run_as_plugin(shape, fallback);
      if (!run.ran) continue;
      EXPECT_TRUE(run.timed_out);
      ASSERT_TRUE(run.started) << "its threads never started";
      EXPECT_LE(run.ended - *run.started, 2 * kLimit)
          << "ended " << seconds(run.ended - *run.started) << " s after its threads started, "
          << seconds(run.ended - run.began) << " s after its start";
    }
  }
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
