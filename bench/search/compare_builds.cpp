// Two builds' harnesses and ripgrep, interleaved run by run.
#include "compare_builds.hpp"
#include "measure.hpp"

#include "common/json.hpp"
#include "platform/proc_files.hpp"
#include "platform/process.hpp"
#include "search/records.hpp"
#include "platform/data_dirs.hpp"
#include "search/plugin_context.hpp"
#include "search/resolved_search.hpp"
#include "support/search_request.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace tp::bench {
namespace {

namespace fs = std::filesystem;
[[noreturn]] void stop(const std::string& message) {
  fmt::print(stderr, "bench_search: {}\n", message);
  std::exit(1);
}

// One harness over --stdio with a data folder of its own; one call at a time.
class Harness {
 public:
  Harness(const fs::path& bin, const fs::path& data_home) {
    auto child = platform::Process::spawn({.program = bin / "trawlpelican-devhost",
                                           .args = {"--stdio"},
                                           .env = {{"XDG_DATA_HOME", data_home.string()}},
                                           .stderr_mode = platform::Output::DevNull,
                                           .stdin_pipe = true});
    if (!child) stop(child.error().full());
    child_ = std::move(*child);
  }
  ~Harness() {
    child_->close_stdin();
    child_->wait();
  }

  // The answer's value; stops the benchmark on a rejection unless `may_fail`.
  Json call(const std::string& cmd, const Json& args, bool may_fail = false) {
    const std::string id = std::to_string(++sent_);
    if (!child_->write_stdin(to_json_text(Json{{"id", id}, {"cmd", cmd}, {"args", args}}) + "\n"))
      stop("the harness is gone");
    for (;;) {
      Json line = Json::parse(read_line(), nullptr, false);
      if (!line.is_object() || !line.contains("id") || line["id"] != id) continue;  // events
      if (line.value("ok", false)) return line["value"];
      if (may_fail) return nullptr;
      stop(fmt::format("{} failed: {}", cmd, line.value("error", std::string("?"))));
    }
  }

  // User and system CPU time of the harness process so far (its threads, not its children).
  double cpu_ms() const {
    platform::StatLine stat;
    if (!platform::read_stat_line(child_->pid(), stat)) stop("the harness's stat line is unreadable");
    return static_cast<double>(stat.own_ticks) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
  }

 private:
  std::string read_line() {
    for (;;) {
      if (const size_t nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      char buf[65536];
      const ssize_t n = ::read(child_->stdout_fd(), buf, sizeof buf);
      if (n <= 0) stop("the harness ended");
      pending_.append(buf, static_cast<size_t>(n));
    }
  }

  std::shared_ptr<platform::Process> child_;
  std::string pending_;
  uint64_t sent_ = 0;
};

// A build under test: its harness and its data folder.
struct Build {
  std::string name;
  fs::path data_home;
  std::unique_ptr<Harness> harness;
};

// A plugin for ".pdf" documents (a script that extracts nothing), as a user with
// a document plugin has one: every searched folder is due for a scan.
void install_plugin(const fs::path& data_home) {
  const fs::path version = data_home / "Trawlpelican" / "plugins" / "alpha" / "1.0.0";
  fs::create_directories(version / "bin");
  std::ofstream(version / "plugin.toml")
      << "schema = \"tp.plugin.v1\"\nid = \"alpha\"\nname = \"alpha\"\nversion = \"1.0.0\"\n"
         "handles = [\".pdf\"]\n[entry]\nkind = \"process\"\ncommand = \"tool\"\n";
  std::ofstream(version / "bin" / "tool") << "#!/bin/sh\nexit 0\n";
  fs::permissions(version / "bin" / "tool", fs::perms::owner_all);
}

// Waits until the harness's indexing has nothing running or queued (a build
// without the summary counts as idle); answers the time waited.
double wait_indexing_idle(Harness& h) {
  const auto start = Clock::now();
  for (;;) {
    const Json summary = h.call("get_plugin_index_summary", Json::object(), true);
    if (!summary.is_object() || summary.value("indexing_state", std::string("idle")) == "idle") break;
    if (ms_since(start) > 600'000) stop("indexing did not become idle in 10 minutes");
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return ms_since(start);
}

struct Measured {
  double ms = 0;
  double cpu_ms = 0;
  uint64_t hits = 0;
  std::string state;
};

// start_search, then its status polled until final (every millisecond: the
// same client for both builds), then the session cleared.
Measured harness_search(Harness& h, const Json& request) {
  Measured m;
  const double cpu_before = h.cpu_ms();
  const auto start = Clock::now();
  const uint64_t id = h.call("start_search", {{"request", request}}).get<uint64_t>();
  for (;;) {
    const Json status = h.call("get_search_status", {{"searchId", id}});
    m.state = status.value("state", std::string());
    if (m.state == "Completed" || m.state == "Cancelled" || m.state == "Failed") {
      m.hits = status.value("total_matches", uint64_t{0});
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  m.ms = ms_since(start);
  m.cpu_ms = h.cpu_ms() - cpu_before;
  (void)h.call("clear_search", {{"searchId", id}}, true);
  return m;
}

// The page's request for a search case: case-sensitive, as the benchmark's cases are.
Json request_json(const std::string& corpus, const std::string& query, bool regex) {
  Json request = tp::testing::search_request(query, corpus);
  request["regex"] = regex;
  request["case_sensitive"] = true;
  return request;
}

}  // namespace

int compare_builds(const CompareOptions& options) {
  char tmpl[] = "/tmp/tp-search-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) stop("no temporary folder");
  const fs::path scratch = tmpl;
  std::array<Build, 2> builds{Build{"this", scratch / "this", nullptr}, Build{"other", scratch / "other", nullptr}};
  const std::array<fs::path, 2> bins{options.this_bin, options.other_bin};
  for (size_t b = 0; b < builds.size(); ++b) {
    fs::create_directories(builds[b].data_home);
    if (options.with_plugin) install_plugin(builds[b].data_home);
    builds[b].harness = std::make_unique<Harness>(bins[b], builds[b].data_home);
  }

  struct Case {
    const char* name;
    std::string query;
    bool regex;
    uint64_t rg_cap;  // ripgrep alone: time to print this many match lines (0: to its end)
  } cases[] = {
      {"rare literal PM_RESUME", "PM_RESUME", false, 0},
      {"regex [A-Z]+_SUSPEND", "[A-Z]+_SUSPEND", true, 0},
      {"literal e (cap 100000)", "e", false, kDefaultMatchCap},
  };
  const std::string corpus = options.corpus.string();
  fmt::print("corpus: {}\nthis build: {}\nother build: {}\n", corpus, options.this_bin.string(),
             options.other_bin.string());
  // An even count, so each build goes first as often as the other.
  const int runs = options.runs + options.runs % 2;
  fmt::print("runs per case: {}, interleaved, each build first in half (medians); {}\n\n", runs,
             options.with_plugin ? "a .pdf plugin installed in both, a scan of the folder due at every search"
                                 : "no plugin installed");
  fmt::print("{:<24} {:>7} {:>8} {:>8} {:>8} {:>8} {:>8} {:>9} {:>9} {:>9}\n", "case", "hits", "rg ms", "this ms",
             "other ms", "this/rg", "other/rg", "this/oth", "this cpu", "other cpu");
  std::vector<double> after_scan;  // this build's scan after its search, plugin mode
  for (const Case& c : cases) {
    const Json request = request_json(corpus, c.query, c.regex);
    for (Build& b : builds) {  // warm the page cache and each process
      wait_indexing_idle(*b.harness);
      harness_search(*b.harness, request);
      wait_indexing_idle(*b.harness);
    }
    std::vector<double> rg;
    std::array<std::vector<double>, 2> ms, cpu;
    std::array<Measured, 2> last;
    for (int run = 0; run < runs; ++run) {
      // The builds take turns going first, ripgrep last: over two runs each build
      // has gone first and second once, and followed ripgrep and the other build
      // once, so the ratio shows the builds and not their order.
      const int first = run % 2;
      for (const int who : {first, 1 - first, 2}) {
        if (who == 2) {
          const SearchRequest r = make_request(corpus, c.query, c.regex);
          rg.push_back(ripgrep_alone(r, load_search_plugin_index(plugin_roots(), index_root_candidates()), c.rg_cap));
          continue;
        }
        Build& b = builds[static_cast<size_t>(who)];
        last[who] = harness_search(*b.harness, request);
        ms[who].push_back(last[who].ms);
        cpu[who].push_back(last[who].cpu_ms);
        // What the search left due runs before anything else is measured.
        const double waited = wait_indexing_idle(*b.harness);
        if (who == 0 && options.with_plugin) after_scan.push_back(waited);
      }
    }
    const double r = median(rg), t = median(ms[0]), o = median(ms[1]);
    fmt::print("{:<24} {:>7} {:>8.1f} {:>8.1f} {:>8.1f} {:>8.3f} {:>8.3f} {:>9.3f} {:>9.0f} {:>9.0f}{}\n", c.name,
               last[0].hits, r, t, o, t / r, o / r, t / o, median(cpu[0]), median(cpu[1]),
               last[0].hits == last[1].hits && last[0].state == last[1].state
                   ? ""
                   : fmt::format("  (this: {} {}, other: {} {})", last[0].hits, last[0].state, last[1].hits,
                                 last[1].state));
  }
  fmt::print("\nthis/oth: this build's median over the other's; cpu: the harness process's own CPU ms during\n"
             "its search (median, /proc tick resolution), ripgrep not counted.\n");
  if (options.with_plugin)
    fmt::print("this build's scan after each search, until indexing was idle: median {:.0f} ms\n",
               median(after_scan));
  builds[0].harness.reset();
  builds[1].harness.reset();
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}

}  // namespace tp::bench
