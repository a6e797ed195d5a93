// Indexing benchmark: a folder of real PDFs extracted by the pdftotext test plugin
// through the real runtime (its scanner, worker threads, the job runner, the state
// database), reported as documents per second beside the bound the workers allow
// (each pauses 250 ms after every job: workers / (mean job time + 0.25 s)).
// While every worker is busy, up to five searches run: no job may start between
// a search's start and its end (checked against the runs' start times), and
// their median is printed beside the same search on the idle runtime.
//
//     bench_indexing CORPUS PDF_PLUGIN_MANIFEST PDF_PLUGIN_PROGRAM SEARCH_FOLDER
// The data folder comes from XDG_DATA_HOME (run.sh gives a fresh one).
#include "common/time.hpp"
#include "platform/data_dirs.hpp"
#include "plugins/runtime/plugin_index_runtime.hpp"
#include "plugins/state_db/indexed_files.hpp"
#include "plugins/state_db/sqlite.hpp"
#include "plugins/state_db/state_db.hpp"
#include "search/sessions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double instant_seconds(const tp::Instant& i) { return static_cast<double>(i.seconds) + i.nanos / 1e9; }

tp::SearchRequest search_request(const std::string& folder) {
  tp::SearchRequest r;
  r.query = "Result";
  r.path = folder;
  return r;
}

double timed_search(tp::PluginIndexRuntime& runtime, const std::string& folder) {
  const auto t0 = Clock::now();
  auto hits = tp::search_files(search_request(folder), runtime);
  const double s = seconds_since(t0);
  if (!hits) fmt::print(stderr, "search failed: {}\n", hits.error().full());
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    fmt::print(stderr, "usage: bench_indexing CORPUS PDF_PLUGIN_MANIFEST PDF_PLUGIN_PROGRAM SEARCH_FOLDER\n");
    return 2;
  }
  const fs::path corpus = argv[1], manifest = argv[2], program = argv[3];
  const std::string search_folder = argv[4];

  const auto plugin_roots = tp::plugin_roots();
  const auto index_roots = tp::index_root_candidates();
  if (plugin_roots.empty() || index_roots.empty()) {
    fmt::print(stderr, "no data folder (set XDG_DATA_HOME)\n");
    return 2;
  }
  const fs::path plugin = plugin_roots.front() / "pdf-text" / "1.0.0";
  fs::create_directories(plugin / "bin/linux-x64");
  fs::copy_file(manifest, plugin / "plugin.toml");
  fs::copy_file(program, plugin / "bin/linux-x64/pdf-extract");

  std::vector<fs::path> pdfs;
  for (const auto& e : fs::directory_iterator(corpus))
    if (e.is_regular_file() && e.path().extension() == ".pdf") pdfs.push_back(e.path());

  auto runtime = tp::PluginIndexRuntime::start(plugin_roots, index_roots);
  const size_t workers = runtime->worker_count();
  fmt::print("{} PDFs, {} workers\n", pdfs.size(), workers);

  // One idle search first (warms the page cache for the search folder).
  (void)timed_search(*runtime, search_folder);

  // The folder is indexed the way a search with documents included asks for it:
  // a scan of the folder, which queues every document it finds.
  const auto start = Clock::now();
  if (auto added = runtime->add_scan_root(corpus, tp::QueuePriority::UserRequested); !added) {
    fmt::print(stderr, "{}\n", added.error().full());
    return 1;
  }

  // One search on a busy machine varies several times over, so up to five are
  // taken, half a second apart, each while every worker is busy.
  constexpr size_t kBusySearches = 5;
  std::vector<double> busy;
  std::vector<std::pair<std::string, std::string>> busy_windows;  // each search's start and end
  auto next_busy_search = Clock::now();
  while (true) {
    const tp::RuntimeSnapshot snap = runtime->snapshot();
    if (busy.size() < kBusySearches && Clock::now() >= next_busy_search && snap.active_jobs == workers &&
        snap.jobs_waiting) {
      // Held once more around the search, so the window checked below lies inside it.
      runtime->search_started();
      const std::string from = tp::now_rfc3339();
      busy.push_back(timed_search(*runtime, search_folder));
      busy_windows.emplace_back(from, tp::now_rfc3339());
      runtime->search_ended();
      next_busy_search = Clock::now() + std::chrono::milliseconds(500);
    }
    if (!snap.scans_waiting && !snap.scanner_running && !snap.jobs_waiting && snap.active_jobs == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double wall = seconds_since(start);

  // The runs as the workers recorded them.
  auto conn = tp::open_connection(runtime->state_db());
  if (!conn) {
    fmt::print(stderr, "{}\n", conn.error().full());
    return 1;
  }
  auto stmt = conn->prepare("SELECT started_at, finished_at, status FROM plugin_runs");
  double job_seconds = 0;
  size_t runs = 0, ready = 0, started_during_search = 0;
  std::vector<double> ends;                       // every run's end
  std::vector<std::pair<double, double>> longest;  // (length, start) of each run
  while (stmt) {
    auto more = stmt->step();
    if (!more || !*more) break;
    const std::string started = stmt->text(0).ok() ? *stmt->text(0) : "";
    const std::string finished = stmt->optional_text(1).ok() ? stmt->optional_text(1)->value_or("") : "";
    const std::string status = stmt->text(2).ok() ? *stmt->text(2) : "";
    auto a = tp::parse_rfc3339(started), b = tp::parse_rfc3339(finished);
    if (a && b) {
      job_seconds += instant_seconds(*b) - instant_seconds(*a);
      ++runs;
      ends.push_back(instant_seconds(*b));
      longest.emplace_back(instant_seconds(*b) - instant_seconds(*a), instant_seconds(*a));
    }
    if (status == "ready") ++ready;
    for (const auto& [from, to] : busy_windows)
      if (started > from && started < to) ++started_during_search;
  }
  const double mean_job = runs ? job_seconds / runs : 0;
  const double docs_per_s = pdfs.size() / wall;
  const double bound = workers / (mean_job + 0.25);

  std::vector<double> idle;
  for (int i = 0; i < 5; ++i) idle.push_back(timed_search(*runtime, search_folder));
  std::sort(idle.begin(), idle.end());

  fmt::print("indexed {} of {} ({} runs) in {:.2f} s: {:.2f} documents/s\n", ready, pdfs.size(), runs, wall, docs_per_s);
  fmt::print("mean job {:.3f} s; bound {} / ({:.3f} + 0.25) = {:.2f} documents/s; ratio to bound {:.3f}\n", mean_job,
             workers, mean_job, bound, docs_per_s / bound);
  // The tail: how long before the last run ended each worker's last run ended
  // (the last `workers` ends), and when the longest runs started.
  std::sort(ends.begin(), ends.end());
  std::sort(longest.rbegin(), longest.rend());
  if (ends.size() >= workers && workers > 0) {
    double idle = 0;
    for (size_t i = ends.size() - workers; i < ends.size(); ++i) idle += ends.back() - ends[i];
    double first = longest.front().second;
    for (const auto& run : longest) first = std::min(first, run.second);
    std::string starts;
    for (size_t i = 0; i < std::min<size_t>(3, longest.size()); ++i)
      starts += fmt::format("{}{:.1f} s long, started at {:.1f} s", i ? "; " : "", longest[i].first,
                            longest[i].second - first);
    fmt::print("tail: workers idle at the end {:.2f} s on average; longest runs: {}\n", idle / workers, starts);
  }
  if (!busy.empty()) {
    std::sort(busy.begin(), busy.end());
    fmt::print(
        "search with all workers busy: median {:.1f} ms of {} ({:.1f} to {:.1f}) (idle median {:.1f} ms); "
        "jobs started during them: {}\n",
        busy[busy.size() / 2] * 1000, busy.size(), busy.front() * 1000, busy.back() * 1000,
        idle[idle.size() / 2] * 1000, started_during_search);
  } else {
    fmt::print("search with all workers busy: never saw every worker busy\n");
  }
  fmt::print("RESULT docs_per_s={:.4f}\n", docs_per_s);
  std::fflush(stdout);
  _exit(0);  // the runtime's threads are detached and never joined
}
