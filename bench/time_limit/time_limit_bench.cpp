// How far past its limit a plugin is ended, in each keeper form: plugins that keep
// more processors busy than they may use (busy processes, busy threads) as jobs and
// as a check; plugins whose threads wait for one another and then want no
// processor, for good or between bursts, or that are pinned to one processor
// beside a thread that barely runs; beside a plugin held back by busy loops at
// normal priority, which must finish rather than be timed out; processes too
// short-lived for a look, on two processors; and honest plugins (busy for a while,
// in bursts, or reading the disk), which must finish. Optionally beside more busy
// loops of normal priority, unpinned, for a loaded machine.
//
//     bench_time_limit [--load N] [--runs R]
//
// Prints, per case and form, the system's load averages as the case starts, the
// time to the end against the limit (medians of the runs), the processor time
// the plugin's tree used, and how it ended.
#include "platform/parallelism.hpp"
#include "platform/process.hpp"
#include "plugins/discovery.hpp"
#include "plugins/indexer/plugin_process.hpp"
#include "plugins/runtime/validation_check.hpp"
#include "support/busy_work.hpp"
#include "support/sampled_processor_time.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono;
using namespace tp;

namespace {

struct Case {
  std::string what;
  std::string script;
  uint64_t limit_seconds;
  bool check;  // run as the plugin's check rather than a job
};

InstalledPlugin plugin_with(const fs::path& dir, const Case& c) {
  InstalledPlugin p;
  p.id = "bench";
  p.name = "Bench plugin";
  p.version = "1.0.0";
  p.root_dir = dir;
  p.entry_path = dir / "tool";
  p.timeout_seconds = c.limit_seconds;
  std::ofstream(p.entry_path) << "#!/bin/sh\n" << c.script;
  fs::permissions(p.entry_path, fs::perms(0755), fs::perm_options::replace);
  return p;
}

// The system's load averages over 1, 5 and 15 minutes, as /proc/loadavg gives them.
std::string load_averages() {
  std::string one, five, fifteen;
  std::ifstream("/proc/loadavg") >> one >> five >> fifteen;
  return fmt::format("{} {} {}", one, five, fifteen);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int load = 0;
  int runs = 1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--load") load = std::atoi(argv[i + 1]);
    if (flag == "--runs") runs = std::atoi(argv[i + 1]);
  }
  const size_t processors = available_parallelism();
  const int busy = 24;
  fmt::print("processors {}, beside {} busy loops of normal priority, {} run(s) each\n", processors, load, runs);

  const testing::StartedLoops loads = testing::start_busy_loops(load);
  // The starved control: pinned beside five loops, it needs 30 ms of processor time.
  const int pinned = testing::last_allowed_cpu();
  const testing::StartedLoops pinned_loops = testing::start_busy_loops(5, pinned);
  if (!loads.failures.empty() || !pinned_loops.failures.empty()) {
    fmt::print(stderr, "busy loops could not start\n");
    return 1;
  }

  const std::string processes = testing::busy_processes_script(busy);
  // Two processors for the short-lived processes' rows (one where there is one).
  const std::vector<int> allowed = testing::allowed_cpus();
  const std::string two =
      allowed.size() > 1 ? fmt::format("{},{}", allowed[0], allowed[1]) : fmt::format("{}", allowed[0]);
  // A file for the disk reads, read around the page cache.
  const fs::path read_file = fs::temp_directory_path() / fmt::format("tp-bench-time-limit-reads-{}", ::getpid());
  {
    std::ofstream out(read_file, std::ios::binary);
    const std::string block(1 << 20, 'x');
    for (int i = 0; i < 256; ++i) out << block;
  }
  const std::vector<Case> cases = {
      {fmt::format("job, {} busy processes", busy), processes, 4, false},
      {"job, one process of 64 busy threads", testing::busy_threads_script({.count = 64}), 3, false},
      {fmt::format("check, {} busy processes", busy), processes, 20, true},
      {"job, 32 threads busy 1.5 s, then asleep",
       testing::busy_threads_script({.count = 32, .busy_for = milliseconds(1500)}), 4, false},
      {"job, 32 threads busy 150 ms of every second",
       testing::busy_threads_script({.count = 32, .busy_for = milliseconds(150), .every = seconds(1)}), 4, false},
      {fmt::format("job, 8 threads pinned to processor {}, one waking", testing::first_allowed_cpu()),
       testing::busy_threads_script({.count = 8, .pinned_to = testing::first_allowed_cpu()}), 4, false},
      {"job held back beside 5 pinned loops (30 ms of work)",
       fmt::format("exec taskset -c {} perl -e '1 while (times)[0] < 0.03'\n", pinned), 1, false},
      {fmt::format("job, 4 loops of /bin/true on processors {}", two),
       fmt::format("exec taskset -c {} sh -c 'for i in 1 2 3 4; do (while :; do /bin/true; done) & done; wait'\n",
                   two),
       2, false},
      {fmt::format("job, 2 loops of a chain of 4 processes on processors {}", two),
       fmt::format("exec taskset -c {} sh -c 'for i in 1 2; do (while :; do ( ( ( /bin/true; : ); : ); : ); done) & "
                   "done; wait'\n",
                   two),
       2, false},
      // Honest plugins, which must finish.
      {"job, one thread busy 3 s", "exec perl -MTime::HiRes=time -e '$end = time + 3; 1 while time < $end'\n", 4,
       false},
      {"job, 8 threads busy 0.4 s",
       "exec perl -Mthreads -MTime::HiRes=time -e '$end = time + 0.4; "
       "$_->join for map { threads->create(sub { 1 while time < $end }) } 1..8'\n",
       1, false},
      {"job, 100 ms busy, 100 ms asleep, for 3 s",
       "exec perl -MTime::HiRes=time,sleep -e '$end = time + 3; while (time < $end) { $t = time + 0.1; 1 while time < $t; "
       "sleep 0.1 }'\n",
       4, false},
      {"job, 3 s of disk reads", fmt::format("exec perl -MTime::HiRes=time -e '$end = time + 3; while (time < $end) {{ "
                                             "system(\"dd if={} of=/dev/null bs=1M count=64 iflag=direct status=none\") "
                                             "== 0 or die }}'\n",
                                             read_file.string()),
       4, false},
  };
  const fs::path dir = fs::temp_directory_path() / fmt::format("tp-bench-time-limit-{}", ::getpid());
  fs::create_directories(dir);
  const fs::path job_file = dir / "job.json";
  std::ofstream(job_file) << "{}";

  fmt::print("{:<60} {:<10} {:<15} {:>6} {:>9} {:>7} {:>10}  {}\n", "case", "form", "load at start", "limit", "ended",
             "ratio", "processor", "outcome");
  for (const Case& c : cases) {
    for (const bool fallback : {false, true}) {
      if (fallback)
        ::setenv(platform::kKeeperNoNamespaceVariable, "1", 1);
      else
        ::unsetenv(platform::kKeeperNoNamespaceVariable);
      const InstalledPlugin plugin = plugin_with(dir, c);
      const std::string load = load_averages();
      std::vector<double> took, cpu;
      std::string outcome;
      for (int r = 0; r < runs; ++r) {
        testing::SampledProcessorTime tree("TP_PLUGIN_ROOT=" + plugin.root_dir.string());
        const auto started = steady_clock::now();
        if (c.check) {
          const CheckRun run = run_check_program(plugin, seconds(c.limit_seconds));
          outcome = run.passed ? "passed" : run.reason;
        } else {
          const Status run = indexer::run_plugin_process(plugin, job_file, "job_bench");
          outcome = run ? "finished" : run.error().message();
        }
        took.push_back(duration<double>(steady_clock::now() - started).count());
        cpu.push_back(duration<double>(tree.used()).count());
      }
      const double t = median(took);
      fmt::print("{:<60} {:<10} {:<15} {:>5}s {:>8.1f}s {:>6.2f}x {:>9.1f}s  {}\n", c.what,
                 fallback ? "subreaper" : "contained", load, c.limit_seconds, t,
                 t / static_cast<double>(c.limit_seconds), median(cpu), outcome);
    }
  }
  fs::remove_all(dir);
  fs::remove(read_file);
  return 0;
}
