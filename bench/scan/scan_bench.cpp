// Scanning benchmark: the scanner's re-scan of a tree whose extracted outputs
// are all fresh, beside the bare per-document pattern it is measured against
// (one row read and one row write per document, each on a new connection), the
// first scan of the same tree (every output missing), `rg --files` for scale,
// how long a search takes when it starts during a scan versus when idle, and a
// search whose hits lie in the outdated extracted text of N documents (each
// then queued again, after the search's end) beside the same search over fresh
// text.
//
//     bench_scan [--files N] [--runs R] [--outdated N]
#include "plugins/cache/cache_paths.hpp"
#include "plugins/runtime/job_queues.hpp"
#include "plugins/runtime/plugin_index_runtime.hpp"
#include "plugins/runtime/scanner.hpp"
#include "plugins/state_db/indexed_files.hpp"
#include "plugins/state_db/sqlite.hpp"
#include "common/json.hpp"
#include "common/time.hpp"
#include "platform/process.hpp"
#include "platform/sibling_executable.hpp"
#include "search/sessions.hpp"

#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <tuple>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace tp;

namespace {

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

// The outputs the plugin "alpha" at `version` would have made of `source`: its
// text (one line, or `pages` pages of 30 lines whose tenth holds a needle) and
// a page range for each page.
void write_outputs(const fs::path& index, const fs::path& source, const std::string& version = "1.0.0",
                   int pages = 0) {
  const fs::path text = *cache::text_output_path(index, source);
  std::string words = "extracted text of " + source.filename().string() + "\n";
  Json ranges = Json::array();
  for (int page = 1; page <= pages; ++page) {
    const size_t start = words.size();
    for (int line = 1; line <= 30; ++line)
      words += fmt::format("Line {} of page {} holds some words of the document{}.\n", line, page,
                           line == 10 ? ", a needle among them" : "");
    ranges.push_back({{"type", "page"}, {"start", start}, {"end", words.size()}, {"page", page}});
    words += '\f';
  }
  write_file(text, words);
  const Json meta{
      {"schema", "tp.meta.v1"},
      {"source", {{"path", source.string()}, {"size", fs::file_size(source)},
                  {"mtime", format_mtime(fs::last_write_time(source))}}},
      {"generator", {{"plugin_id", "alpha"}, {"plugin_version", version}}},
      {"text", {{"path", text.string()}, {"encoding", "utf-8"}}},
      {"ranges", std::move(ranges)},
  };
  write_file(*cache::meta_output_path(index, source), meta.dump());
}

// Every waiting job dropped (no worker runs in the benchmark).
void drop_jobs(PluginIndexRuntime& runtime) {
  auto guard = runtime.lock_state();
  guard.state().board.clear_waiting_jobs();
}

// One scan of `root` through the scanner, as a search's folder is scanned.
double timed_scan(PluginIndexRuntime& runtime, const fs::path& root) {
  (void)runtime.add_scan_root(root, QueuePriority::Background);
  const auto start = Clock::now();
  while (scan_next(runtime)) {
  }
  return seconds_since(start);
}

// A search's time until its final state; -1 when it could not start.
double timed_search(SearchSessions& sessions, const std::shared_ptr<PluginIndexRuntime>& runtime, const fs::path& root) {
  SearchRequest request;
  request.query = "needle";
  request.path = root.string();
  request.skip_binary = true;
  request.encoding = "auto";
  const auto start = Clock::now();
  auto id = sessions.start_search(request, runtime);
  if (!id) return -1;
  auto session = sessions.find(*id);
  if (session) (void)(*session)->wait_final(std::chrono::seconds(60));
  return seconds_since(start);
}

// A scan on a thread of its own, with a search started once the scan is under way.
std::pair<double, double> scan_with_search(const std::shared_ptr<PluginIndexRuntime>& runtime,
                                           SearchSessions& sessions, const fs::path& root) {
  double scan = 0;
  std::thread scanner([&] { scan = timed_scan(*runtime, root); });
  while (!runtime->snapshot().scanner_running) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double search = timed_search(sessions, runtime, root);
  scanner.join();
  return {scan, search};
}

// `count` documents of 5 pages in `folder` whose outputs the plugin made at `version`.
void write_documents(const fs::path& index, const fs::path& folder, size_t count, const std::string& version) {
  for (size_t i = 0; i < count; ++i) {
    const fs::path p = folder / fmt::format("doc{:05}.pdf", i);
    write_file(p, fmt::format("%PDF document {}\n", i));
    write_outputs(index, p, version, 5);
  }
}

// The rows of the documents in `folder` as their last extraction by the older
// version left them ("ready"), so that each search finds them as the first
// search after a newer version arrived does.
void reset_rows(const StateDb& db, const fs::path& folder) {
  auto conn = open_connection(db);
  if (!conn) return;
  auto st = conn->prepare(
      "UPDATE indexed_files SET status = 'ready', attempts = 0, plugin_version = '0.9.0' WHERE source_path >= ?1 "
      "AND source_path < ?2");
  if (!st || !st->bind({{1, folder.string() + "/"}, {2, folder.string() + "0"}}) || !st->run())
    fmt::print("could not reset the rows of {}\n", folder.string());
}

// The same search over the fresh text of `count` documents and over the text an
// older plugin version made of `count` others (each hit's document queued
// again, its row "ready" before), interleaved run by run after one untimed
// search of each, with the idle connection the application holds; every
// queued job is dropped between searches.
// The medians of the fresh search, the outdated one (until its end), and the
// outdated one until its documents were queued.
std::tuple<double, double, double> outdated_searches(const std::shared_ptr<PluginIndexRuntime>& runtime,
                                            SearchSessions& sessions, const fs::path& dir, size_t count, int runs) {
  // The application holds one idle connection for its whole life, so that no
  // statement's own connection is the last one (whose closing checkpoints the log).
  auto keep_alive = StateDbKeepAlive::open(runtime->state_db());
  const fs::path index = runtime->index_roots().front();
  write_documents(index, dir / "fresh", count, "1.0.0");
  write_documents(index, dir / "outdated", count, "0.9.0");
  std::vector<double> fresh, outdated, until_queued;
  for (int r = -1; r < runs; ++r) {
    const double f = timed_search(sessions, runtime, dir / "fresh");
    drop_jobs(*runtime);
    reset_rows(runtime->state_db(), dir / "outdated");
    const auto start = Clock::now();
    const double o = timed_search(sessions, runtime, dir / "outdated");
    // The documents are queued once the search's end is published.
    size_t queued = 0;
    while ((queued = runtime->snapshot().priority_job_keys.size()) < count && seconds_since(start) < 60)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const double q = seconds_since(start);
    if (queued != count) fmt::print("outdated search queued {} of {} documents\n", queued, count);
    drop_jobs(*runtime);
    if (r < 0) continue;  // the untimed first pair: files read once, rows made
    fresh.push_back(f);
    outdated.push_back(o);
    until_queued.push_back(q);
  }
  return {median(fresh), median(outdated), median(until_queued)};
}

}  // namespace

int main(int argc, char** argv) {
  size_t files = 10000;
  int runs = 3;
  size_t outdated_count = 200;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string arg = argv[i];
    if (arg == "--files") files = std::stoul(argv[i + 1]);
    if (arg == "--runs") runs = std::stoi(argv[i + 1]);
    if (arg == "--outdated") outdated_count = std::stoul(argv[i + 1]);
  }
  char tmpl[] = "/tmp/tp-scan-bench-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const fs::path data = dir / "Trawlpelican";
  const fs::path plugin = data / "plugins" / "alpha" / "1.0.0";
  write_file(plugin / "plugin.toml",
             "schema = \"tp.plugin.v1\"\nid = \"alpha\"\nname = \"alpha\"\nversion = \"1.0.0\"\nhandles = "
             "[\".pdf\"]\n[entry]\nkind = \"process\"\ncommand = \"tool\"\n");
  write_file(plugin / "bin" / "tool", "#!/bin/sh\nexit 0\n");
  fs::permissions(plugin / "bin" / "tool", fs::perms::owner_all);
  const fs::path root = dir / "docs";
  std::vector<fs::path> docs;
  for (size_t i = 0; i < files; ++i) {
    const fs::path p = root / fmt::format("d{:03}", i / 100) / fmt::format("doc{:05}.pdf", i);
    write_file(p, fmt::format("%PDF document {} needle\n", i));
    docs.push_back(p);
  }
  write_file(root / "notes.txt", "a needle in plain text\n");

  auto runtime = PluginIndexRuntime::open({data / "plugins"}, {data / "index"}, {.worker_count = 1}).value();
  SearchSessions sessions;
  const StateDb& db = runtime->state_db();
  fmt::print("documents: {}\n", files);

  // rg --files over the same tree, for scale.
  const auto rg_start = Clock::now();
  auto rg = platform::Process::spawn({.program = *resolve_sibling_executable("rg"),
                                      .args = {"--files", root.string()},
                                      .stdout_mode = platform::Output::DevNull});
  if (!rg || !(*rg)->wait().success()) fmt::print("rg --files failed\n");
  const double rg_time = seconds_since(rg_start);

  const double idle_search = timed_search(sessions, runtime, root);

  // First scan: every output missing, every document queued.
  auto [first_scan, search_in_first] = scan_with_search(runtime, sessions, root);
  drop_jobs(*runtime);

  for (const auto& p : docs) write_outputs(data / "index", p);

  std::vector<double> loop_times, rescan_times;
  for (int r = 0; r < runs; ++r) {
    // The bare pattern: one row read and one row write per document, each on a new connection.
    const auto start = Clock::now();
    for (const auto& p : docs) {
      (void)indexed_file(db, FileKey{p, "alpha"});
      (void)upsert_indexed_file_ready(
          db, FileFacts{p, "alpha", static_cast<int64_t>(fs::file_size(p)), format_mtime(fs::last_write_time(p)), 1, "1.0.0"});
    }
    loop_times.push_back(seconds_since(start));
    rescan_times.push_back(timed_scan(*runtime, root));
  }
  drop_jobs(*runtime);
  auto [rescan_with_search, search_in_rescan] = scan_with_search(runtime, sessions, root);
  const bool all_fresh = !runtime->snapshot().jobs_waiting;
  const auto [fresh_search, outdated_search, outdated_queued] =
      outdated_searches(runtime, sessions, dir / "outdated-bench", outdated_count, std::max(runs, 9));

  const double loop = median(loop_times);
  const double rescan = median(rescan_times);
  fmt::print("rg --files:                         {:8.3f} s\n", rg_time);
  fmt::print("first scan (outputs missing):       {:8.3f} s  {:8.0f} docs/s\n", first_scan, files / first_scan);
  fmt::print("per-document loop (median of {}):    {:8.3f} s  {:8.0f} docs/s\n", runs, loop, files / loop);
  fmt::print("re-scan, all fresh (median of {}):   {:8.3f} s  {:8.0f} docs/s\n", runs, rescan, files / rescan);
  fmt::print("re-scan rate / loop rate:           {:8.2f}   (goal >= 0.80)\n", loop / rescan);
  fmt::print("re-scan queued nothing:             {}\n", all_fresh ? "yes" : "NO");
  fmt::print("search, idle:                       {:8.3f} s\n", idle_search);
  fmt::print("search during the first scan:       {:8.3f} s\n", search_in_first);
  fmt::print("search during a re-scan:            {:8.3f} s  (re-scan {:.3f} s)\n", search_in_rescan, rescan_with_search);
  fmt::print("search, fresh text (median of {}):   {:8.3f} s\n", std::max(runs, 9), fresh_search);
  fmt::print("search, {} outdated documents:     {:8.3f} s\n", outdated_count, outdated_search);
  fmt::print("outdated / fresh:                   {:8.2f}   (goal <= 1.20)\n", outdated_search / fresh_search);
  fmt::print("  until its documents were queued:  {:8.3f} s\n", outdated_queued);
  std::error_code ec;
  fs::remove_all(dir, ec);
  std::fflush(stdout);
  ::_exit(0);
}
