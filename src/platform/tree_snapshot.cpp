// Reading a process tree's figures from /proc: the walk through the lists of
// children, each process's stat line and processor clock, each thread's status,
// stat and schedstat.
#include "platform/tree_snapshot.hpp"

#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fmt/format.h>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tp::platform {
namespace {

// Nanoseconds in one of the clock ticks that stat lines count in.
uint64_t tick_ns() {
  static const uint64_t ns = [] {
    const long ticks = ::sysconf(_SC_CLK_TCK);
    return static_cast<uint64_t>(1'000'000'000 / (ticks > 0 ? ticks : 100));
  }();
  return ns;
}

// How often the thread has gone to sleep, from its status text.
bool read_voluntary_switches(const char* text, unsigned long long& slept) {
  const char* line = std::strstr(text, "\nvoluntary_ctxt_switches:");
  return line && std::sscanf(line, " voluntary_ctxt_switches: %llu", &slept) == 1;
}

// Thread `tid` of process `pid`; false once it has gone. Its voluntary switches
// are read before its state, so that a thread runnable at two looks with as many
// switches at both did not sleep in between; then schedstat's "run time, wait
// time, timeslices".
bool read_thread(pid_t pid, pid_t tid, ThreadSample& out) {
  char path[96];
  char text[4096];  // a status text, or a stat line
  out.tid = tid;
  out.pid = pid;
  *fmt::format_to_n(path, sizeof path - 1, "/proc/{}/task/{}/status", pid, tid).out = '\0';
  if (read_proc_file(path, text, sizeof text) <= 0 || !read_voluntary_switches(text, out.slept)) return false;
  *fmt::format_to_n(path, sizeof path - 1, "/proc/{}/task/{}/stat", pid, tid).out = '\0';
  StatLine stat;
  if (read_proc_file(path, text, sizeof text) <= 0 || !parse_stat_line(text, stat)) return false;
  out.started = stat.started;
  out.runnable = stat.state == 'R';
  out.exiting = stat.exiting;
  *fmt::format_to_n(path, sizeof path - 1, "/proc/{}/task/{}/schedstat", pid, tid).out = '\0';
  unsigned long long ran = 0, waited = 0;
  if (read_proc_file(path, text, sizeof text) <= 0 || std::sscanf(text, "%llu %llu", &ran, &waited) != 2) return false;
  out.ran_ns = ran;
  out.waited_ns = waited;
  // None where it cannot be read: what it wanted then flows nowhere.
  CPU_ZERO(&out.allowed);
  (void)::sched_getaffinity(tid, sizeof out.allowed, &out.allowed);
  return true;
}

// The processor time of all threads of process `pid`, ended ones included.
bool read_process_clock(pid_t pid, uint64_t& ns) {
  clockid_t clock;
  timespec now{};
  if (::clock_getcpuclockid(pid, &clock) != 0 || ::clock_gettime(clock, &now) != 0) return false;
  ns = static_cast<uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(now.tv_nsec);
  return true;
}

}  // namespace

TreeSnapshot take_tree_snapshot(pid_t root, const std::vector<ProcessIdentity>& known) {
  TreeSnapshot out;
  std::vector<std::pair<pid_t, std::optional<unsigned>>> todo;  // with its depth below the root
  std::unordered_set<pid_t> walked;
  const auto walk = [&](pid_t pid, std::optional<unsigned> depth) {
    if (walked.insert(pid).second) todo.emplace_back(pid, depth);
  };
  // From `first`, which must have started at `started` when that is given.
  const auto walk_from = [&](pid_t first, std::optional<unsigned long long> started, std::optional<unsigned> depth) {
    walk(first, depth);
    while (!todo.empty()) {
      const auto [pid, at] = todo.back();
      todo.pop_back();
      ProcessSample process;
      // Its clock before its stat line, so that the start time read after it says
      // whose clock it was. One that has gone meanwhile is not taken.
      process.own_known = read_process_clock(pid, process.own_ns);
      StatLine stat;
      if (!read_stat_line(pid, stat) || (pid == first && started && stat.started != *started)) continue;
      process.id = {pid, stat.started};
      process.reaped_ns = stat.reaped_ticks * tick_ns();
      process.depth = at;
      process.exiting = stat.exiting;
      CPU_ZERO(&process.allowed);
      (void)::sched_getaffinity(pid, sizeof process.allowed, &process.allowed);
      out.processes.push_back(process);
      const std::optional<unsigned> below = at ? std::optional(*at + 1) : std::nullopt;
      for_each_thread(pid, [&](pid_t tid) {
        if (ThreadSample thread; read_thread(pid, tid, thread)) out.threads.push_back(thread);
        for_each_child_of_thread(pid, tid, [&](pid_t child) { walk(child, below); });
      });
    }
  };
  if (root >= 0) walk_from(root, std::nullopt, 0u);
  for (const ProcessIdentity& was : known)
    if (!walked.contains(was.pid)) walk_from(was.pid, was.started, std::nullopt);
  return out;
}

}  // namespace tp::platform
