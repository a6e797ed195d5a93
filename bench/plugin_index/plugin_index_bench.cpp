// Plugin index benchmark: the summary the page polls every half second, one page
// of 100 issues (unfiltered, by kind, by status) and the counts by kind, over a
// state database of 100,000 `indexed_files` rows spread over 5 installed plugins.
// Prints the median and the slowest of a number of runs next to the goals
// (summary under 20 ms, a page of 100 issues under 10 ms).
//
//     bench_plugin_index <empty data folder> [runs]
#include "common/json.hpp"
#include "plugins/runtime/plugin_index_runtime.hpp"
#include "plugins/runtime/plugin_issues.hpp"
#include "plugins/runtime/runtime_summary.hpp"
#include "plugins/state_db/state_db.hpp"
#include "plugins/state_db/indexed_files.hpp"

#include <fmt/format.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using namespace tp;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPlugins = 5;
constexpr int kRows = 100'000;

void install_plugin(const fs::path& root, int n) {
  const fs::path dir = root / fmt::format("plugin{}", n) / "1.0.0";
  fs::create_directories(dir / "bin");
  std::ofstream(dir / "plugin.toml") << fmt::format(
      "schema = \"tp.plugin.v1\"\nid = \"plugin{0}\"\nname = \"Plugin {0}\"\nversion = \"1.0.0\"\n"
      "handles = [\".ext{0}\"]\n[entry]\nkind = \"process\"\ncommand = \"tool\"\n",
      n);
  std::ofstream(dir / "bin" / "tool") << "#!/bin/sh\nexit 0\n";
  fs::permissions(dir / "bin" / "tool", fs::perms::owner_all);
}

// Per plugin, of every 100 rows: 70 ready, 10 failed (attempts 1 to 5, three
// kinds), 3 missing, 2 skipped, 8 ignored, 5 queued, 2 processing. Change times
// are spread so that paging has to order them.
const char* kSeed = R"(
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999),
r(i, k) AS (SELECT i, (i / 5) % 100 FROM n)
INSERT INTO indexed_files (source_path, plugin_id, source_size, source_mtime, cache_text_path, cache_meta_path,
  status, error_code, error_message, error_hint, attempts, retry_after, plugin_version, indexed_at, checked_at,
  updated_at)
SELECT '/bench/docs/' || (i % 997) || '/file' || i || '.ext' || (i % 5), 'plugin' || (i % 5), 1000 + i,
  '2024-01-01T00:00:00Z', NULL, NULL,
  CASE WHEN k < 70 THEN 'ready' WHEN k < 80 THEN 'failed' WHEN k < 83 THEN 'missing' WHEN k < 85 THEN 'skipped'
       WHEN k < 93 THEN 'ignored' WHEN k < 98 THEN 'queued' ELSE 'processing' END,
  CASE WHEN k < 70 OR k >= 93 THEN NULL WHEN k < 74 THEN 'plugin_timeout' WHEN k < 78 THEN 'corrupt_pdf'
       WHEN k < 80 THEN 'encrypted_pdf' WHEN k < 83 THEN NULL ELSE 'too_large' END,
  CASE WHEN k BETWEEN 70 AND 92 THEN 'Plugin failed on file ' || i END, NULL,
  CASE WHEN k BETWEEN 70 AND 92 THEN 1 + (i % 5) ELSE 0 END, NULL, '1.0.0', NULL,
  '2024-02-01T00:00:00Z',
  strftime('%Y-%m-%dT%H:%M:%SZ', '2024-01-01', '+' || ((i * 7919) % 5000000) || ' seconds')
FROM r;
)";

struct Figure {
  std::string what;
  double goal_ms;
  std::function<size_t()> run;  // answers a size, so the work cannot be skipped
};

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Processor time of this thread: what the work cost when other programs share the machine.
double cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fmt::print(stderr, "usage: bench_plugin_index <empty data folder> [runs]\n");
    return 2;
  }
  const fs::path data = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 50;
  const fs::path plugins = data / "Trawlpelican" / "plugins";
  const fs::path index = data / "Trawlpelican" / "index";
  for (int n = 0; n < kPlugins; ++n) install_plugin(plugins, n);

  auto db = open_state_db({index});
  if (!db) {
    fmt::print(stderr, "{}\n", db.error().full());
    return 1;
  }
  {
    auto conn = open_connection(*db);
    if (!conn || !conn->exec(kSeed) || !conn->exec("PRAGMA wal_checkpoint(TRUNCATE)")) {
      fmt::print(stderr, "seeding the state database failed\n");
      return 1;
    }
  }
  // Opened without its threads: nothing changes the rows while they are measured.
  auto opened = PluginIndexRuntime::open({plugins}, {index}, {.worker_count = 1});
  if (!opened) {
    fmt::print(stderr, "{}\n", opened.error().full());
    return 1;
  }
  PluginIndexRuntime& runtime = **opened;
  // As the application does: the database stays open between statements.
  auto keep_alive = StateDbKeepAlive::open(*db);

  const std::vector<Figure> figures = {
      {"get_plugin_index_summary (JSON text)", 20,
       [&] { return to_json_text(to_json(plugin_index_summary(runtime))).size(); }},
      {"  of it: plugin discovery", 0,
       [&] { return runtime.load_plugin_registry()->plugin_versions.size(); }},
      {"  of it: counts of the 5 plugins", 0,
       [&] { return plugin_index_counts(*db, {"plugin0", "plugin1", "plugin2", "plugin3", "plugin4"})->size(); }},
      {"get_plugin_issues, 100, no filter", 10,
       [&] { return get_plugin_issues(*db, {"plugin2", {}, {}, 100})->size(); }},
      {"get_plugin_issues, 100, kind", 10,
       [&] { return get_plugin_issues(*db, {"plugin2", {}, "plugin_timeout", 100})->size(); }},
      {"get_plugin_issues, 100, status", 10,
       [&] { return get_plugin_issues(*db, {"plugin2", "ignored", {}, 100})->size(); }},
      {"get_plugin_issue_counts", 0, [&] { return get_plugin_issue_counts(*db, "plugin2")->size(); }},
  };
  fmt::print("{} rows in indexed_files over {} plugins; {} runs each\n", kRows, kPlugins, runs);
  fmt::print("{:<40} {:>10} {:>10} {:>10} {:>8}\n", "", "median ms", "max ms", "median cpu", "goal ms");
  bool all_met = true;
  for (const auto& f : figures) {
    std::vector<double> times, cpu;
    size_t size = f.run();  // warm the page cache once
    for (int i = 0; i < runs; ++i) {
      const auto start = Clock::now();
      const double cpu_start = cpu_ms();
      size += f.run();
      times.push_back(ms(Clock::now() - start));
      cpu.push_back(cpu_ms() - cpu_start);
    }
    std::sort(cpu.begin(), cpu.end());
    std::sort(times.begin(), times.end());
    const double med = times[times.size() / 2];
    const bool met = f.goal_ms == 0 || med < f.goal_ms;
    all_met = all_met && met;
    fmt::print("{:<40} {:>10.2f} {:>10.2f} {:>10.2f} {:>8} {}\n", f.what, med, times.back(), cpu[cpu.size() / 2],
               f.goal_ms ? fmt::format("{:.0f}", f.goal_ms) : "-", size ? (met ? "" : "NOT MET") : "EMPTY");
  }
  return all_met ? 0 : 1;
}
