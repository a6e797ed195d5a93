// Busy work for the time-limit tests and benchmark (header-only, no test
// framework): busy loops of normal priority, and scripts that keep more
// processors busy than they may use, as a plugin running a parallel tool does,
// for good or in stretches between which it wants no processor.
#pragma once

#include "platform/parallelism.hpp"
#include "platform/process.hpp"

#include <fmt/format.h>
#include <sched.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tp::testing {

// The processors this process may run on, in order (processor 0 when they cannot
// be read).
inline std::vector<int> allowed_cpus() {
  std::vector<int> cpus;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &allowed)) cpus.push_back(c);
  }
  if (cpus.empty()) cpus.push_back(0);
  return cpus;
}
inline int first_allowed_cpu() { return allowed_cpus().front(); }
inline int last_allowed_cpu() { return allowed_cpus().back(); }

// `count` busy loops of normal priority, pinned to `cpu` when given, killed with
// their groups when the last owner lets them go; with the failures of those that
// could not start.
struct StartedLoops {
  std::vector<std::shared_ptr<platform::Process>> loops;
  std::vector<std::string> failures;
};
inline StartedLoops start_busy_loops(int count, std::optional<int> cpu = std::nullopt) {
  StartedLoops out;
  std::vector<std::string> args{"sh", "-c", "while :; do :; done"};
  if (cpu) args.insert(args.begin(), {"taskset", "-c", std::to_string(*cpu)});
  for (int i = 0; i < count; ++i) {
    auto loop = platform::Process::spawn({.program = args.front(),
                                          .args = {args.begin() + 1, args.end()},
                                          .stdout_mode = platform::Output::DevNull,
                                          .stderr_mode = platform::Output::DevNull});
    if (loop)
      out.loops.push_back(std::move(*loop));
    else
      out.failures.push_back(loop.error().full());
  }
  return out;
}

// A script that keeps `count` busy processes running (by default twice as many
// as this process's affinity allows).
inline std::string busy_processes_script(size_t count = 2 * available_parallelism()) {
  return fmt::format("i=0; while [ $i -lt {} ]; do (while :; do :; done) & i=$((i+1)); done; wait\n", count);
}

// The threads of one process that `busy_threads_script` runs, busy for good
// unless `busy_for` says otherwise.
struct BusyThreads {
  size_t count = 2 * available_parallelism();
  // Busy this long, then the process sleeps for good (an honest parallel tool
  // that then hangs); with `every`, busy this long at the start of each such
  // stretch from the moment they are all started (the first at once, so that its
  // end never waits on where the clock's seconds fall), and asleep in between.
  std::chrono::milliseconds busy_for{0};
  std::chrono::milliseconds every{0};
  // The processor the busy threads are pinned to, beside one more thread of the
  // process's own affinity that only wakes every 5 ms.
  std::optional<int> pinned_to{};
};

// A script that runs one process of busy threads shaped as `threads` says. Once
// they are all started it prints "started SECONDS", the time by the system's
// monotonic clock (the one `std::chrono::steady_clock` reads), and lets them
// work: until then they sleep, so that on a loaded machine the threads already
// started do not slow the start of the rest. When the whole process wants no
// processor, it prints "asleep SECONDS", with " until SECONDS" when the next busy
// stretch is due (by the same clock): once the busy threads have ended and been
// joined (which on a loaded machine takes a while of its own), or the last of
// them has ended a stretch (nothing when a thread late for one stretch ends it
// after the next was due).
inline std::string busy_threads_script(const BusyThreads& threads = {}) {
  // The arguments: threads, seconds busy (0: for good), seconds between the
  // starts of the busy stretches (0: one only), the busy threads' processor (-1:
  // none). The main thread pins itself, so the threads it starts next inherit it.
  static constexpr const char* kProgram =
      "use threads; use threads::shared; use Time::HiRes qw(time sleep clock_gettime CLOCK_MONOTONIC);"
      "my ($count, $busy, $every, $cpu) = @ARGV; my $go :shared = 0; my %rested :shared; $| = 1;"
      "if ($cpu >= 0) { threads->create(sub { sleep 0.005 while 1 });"
      "  system(\"taskset -pc $cpu $$ >/dev/null\") == 0 or die \"cannot pin\\n\"; }"
      "sub rest { my ($stretch, $next) = @_; lock(%rested); return if ++$rested{$stretch} < $count;"
      "  my ($wall, $now) = (time, clock_gettime(CLOCK_MONOTONIC)); return if defined $next && $wall >= $next;"
      "  print \"asleep $now\", (defined $next ? \" until \" . ($now + $next - $wall) : \"\"), \"\\n\"; }"
      "sub work {"
      "  sleep 0.01 until $go; my $end = time + $busy;"
      "  if ($every > 0) { for (my $k = 0; ; ++$k) { my ($at, $now) = ($go + $k * $every, time);"
      "                                             if ($now >= $at + $busy) { $k = int(($now - $go) / $every); next; }"
      "                                             sleep($at - $now) if $at > $now; 1 while time < $at + $busy;"
      "                                             rest($at, $at + $every); } }"
      "  1 while $busy == 0 || time < $end; }"
      "my @busy = map { threads->create(\\&work) } 1..$count;"
      "print \"started \", clock_gettime(CLOCK_MONOTONIC), \"\\n\"; $go = time;"
      "$_->join for @busy; print \"asleep \", clock_gettime(CLOCK_MONOTONIC), \"\\n\"; sleep 1000 while 1;";
  const auto seconds = [](std::chrono::milliseconds d) { return static_cast<double>(d.count()) / 1000; };
  return fmt::format("exec perl -e '{}' {} {} {} {}\n", kProgram, threads.count, seconds(threads.busy_for),
                     seconds(threads.every), threads.pinned_to.value_or(-1));
}

}  // namespace tp::testing
