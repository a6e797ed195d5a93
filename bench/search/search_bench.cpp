// Search benchmark: the time from `start_search` to a final state with every hit
// buffered, against `rg --json` with identical arguments writing to /dev/null;
// the memory of a full 100,000-hit session against its compact JSON; and the time
// of one `get_results` page of 1000. Medians of a few runs, printed with ratios.
// With --compare, the searches go through this build's harness and another
// build's instead, interleaved (compare_builds.hpp).
//
//     bench_search <corpus folder> [runs]
//     bench_search --compare <other build's bin folder> [--plugin] <corpus folder> [runs]
#include "compare_builds.hpp"
#include "measure.hpp"

#include "common/json.hpp"
#include "platform/process.hpp"
#include "plugins/runtime/plugin_index_runtime.hpp"
#include "search/search_run.hpp"
#include "platform/data_dirs.hpp"
#include "platform/sibling_executable.hpp"
#include "search/sessions.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace tp;
using tp::bench::Clock;
using tp::bench::make_request;
using tp::bench::median;
using tp::bench::ms_since;
using tp::bench::ripgrep_alone;

namespace {

struct Ours {
  double ms;
  uint64_t hits;
  std::string state;
};

Ours ours(SearchSessions& sessions, const std::shared_ptr<PluginIndexRuntime>& runtime, const SearchRequest& r,
          uint64_t* id_out = nullptr) {
  auto t = Clock::now();
  uint64_t id = *sessions.start_search(r, runtime);
  const SearchStatus st = *(*sessions.find(id))->wait_final(std::chrono::minutes(10));
  double ms = ms_since(t);
  if (id_out) *id_out = id;
  else (void)sessions.clear_search(id);
  return {ms, st.total_matches, std::string(search_state_name(st.state))};
}

}  // namespace

// The reader alone over a saved ripgrep transcript: hits per second.
class FileSource : public ByteSource {
 public:
  explicit FileSource(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY)) {}
  ~FileSource() override { ::close(fd_); }
  Chunk read(char* buf, size_t cap) override { return FdByteSource(fd_).read(buf, cap); }

 private:
  int fd_;
};

int replay(const std::string& transcript) {
  auto ctx = load_search_plugin_index(plugin_roots(), index_root_candidates());
  ReaderSettings settings;
  settings.pipeline.context = ctx;
  settings.limit = 100000;
  SearchSession session(1);
  FileSource source(transcript);
  auto child = *platform::Process::spawn({.program = "/bin/true"});
  auto t = Clock::now();
  auto s = stream_search_results(*child, source, settings, nullptr, session);
  fmt::print("reader: {} lines, {} hits in {:.1f} ms\n", s.raw_stdout_lines, s.total_matches, ms_since(t));
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--replay") return replay(argv[2]);
  if (argc >= 4 && std::string(argv[1]) == "--compare") {
    bench::CompareOptions options;
    options.other_bin = argv[2];
    int next = 3;
    if (std::string(argv[next]) == "--plugin") {
      options.with_plugin = true;
      ++next;
    }
    if (next >= argc) {
      fmt::print(stderr, "usage: bench_search --compare <bin folder> [--plugin] <corpus folder> [runs]\n");
      return 2;
    }
    options.corpus = argv[next];
    options.runs = next + 1 < argc ? std::max(1, std::atoi(argv[next + 1])) : 5;
    auto devhost = resolve_sibling_executable("trawlpelican-devhost");
    if (!devhost) {
      fmt::print(stderr, "{}\n", devhost.error().full());
      return 1;
    }
    options.this_bin = devhost->parent_path();
    return bench::compare_builds(options);
  }
  if (argc < 2) {
    fmt::print(stderr, "usage: bench_search <corpus folder> [runs]\n");
    return 2;
  }
  const std::string corpus = argv[1];
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  // No threads: the searches only register scan roots and raise the running count.
  auto runtime = PluginIndexRuntime::open({}, index_root_candidates()).value();
  auto ctx = load_search_plugin_index(runtime->plugin_roots(), runtime->index_roots());
  SearchSessions sessions;

  struct Case {
    const char* name;
    std::string query;
    bool regex;
    bool capped;  // baseline: time to print the cap's number of match lines
    double goal;
  } cases[] = {
      {"rare literal PM_RESUME", "PM_RESUME", false, false, 1.10},
      {"regex [A-Z]+_SUSPEND", "[A-Z]+_SUSPEND", true, false, 1.10},
      {"literal e (cap 100000)", "e", false, true, 1.25},
  };
  fmt::print("corpus: {}\nruns per case: {} (medians)\n\n", corpus, runs);
  fmt::print("{:<26} {:>8} {:>12} {:>12} {:>7} {:>6}\n", "case", "hits", "search ms", "rg ms", "ratio", "goal");
  for (const auto& c : cases) {
    SearchRequest r = make_request(corpus, c.query, c.regex);
    ours(sessions, runtime, r);  // warm the page cache and the process
    std::vector<double> a, b;
    Ours last{};
    for (int i = 0; i < runs; ++i) {
      b.push_back(ripgrep_alone(r, ctx, c.capped ? kDefaultMatchCap : 0));
      last = ours(sessions, runtime, r);
      a.push_back(last.ms);
    }
    fmt::print("{:<26} {:>8} {:>12.1f} {:>12.1f} {:>7.3f} {:>6.2f}  ({})\n", c.name, last.hits, median(a), median(b),
               median(a) / median(b), c.goal, last.state);
  }

  // Memory of a full 100,000-hit session against the same hits as compact JSON.
  SearchRequest full = make_request(corpus, "e", false);
  uint64_t id = 0;
  Ours held = ours(sessions, runtime, full, &id);
  auto session = *sessions.find(id);
  const size_t json_bytes = session->page_json(0, UINT64_MAX).size();
  const size_t held_bytes = session->memory_bytes();
  fmt::print("\nsession memory ({} hits): {:.1f} MB; compact JSON of the same hits: {:.1f} MB; ratio {:.3f} (goal <= 1)\n",
             held.hits, held_bytes / 1e6, json_bytes / 1e6, held_bytes / static_cast<double>(json_bytes));

  // One page of 1000: as copies of the hits, and as the JSON text the command answers with.
  std::vector<double> copy_us, json_us;
  for (int i = 0; i < 200; ++i) {
    const uint64_t offset = static_cast<uint64_t>(i % 99) * 1000;
    auto t = Clock::now();
    auto page = *sessions.get_results(id, offset, 1000);
    copy_us.push_back(ms_since(t) * 1000);
    t = Clock::now();
    std::string text = *sessions.get_results_json(id, offset, 1000);
    json_us.push_back(ms_since(t) * 1000);
    if (text.empty() || page.empty()) return 1;
  }
  fmt::print("get_results page of 1000: {:.0f} us as copies, {:.0f} us as its JSON text (goal < 1000 us)\n",
             median(copy_us), median(json_us));
  return 0;
}
