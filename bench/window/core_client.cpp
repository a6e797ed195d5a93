// The core alone, for the window benchmark to stand beside: one search through the
// stdio harness (`trawlpelican-devhost --stdio`, the one beside this program), the
// way the page drives it but with nothing in between: start, poll the status until
// it is final, then page every held hit in 100 pages of 1,000. Prints one JSON line:
//
//     {"final_ms":…,"all_pages_ms":…,"page_median_ms":…,"page_worst_ms":…,"rows":…}
//
// `final_ms` is start to the final status, `all_pages_ms` start to the last page read.
//
//     bench_window <folder> <literal>
#include "common/json.hpp"
#include "platform/process.hpp"
#include "platform/sibling_executable.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double ms_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

class Harness {
 public:
  explicit Harness(tp::platform::Process& child) : child_(child) {}

  // Sends one call and answers its reply line (events, which carry no id, are skipped).
  std::string call(const std::string& cmd, const std::string& args) {
    const std::string id = std::to_string(++last_id_);
    const std::string line = R"({"id":)" + id + R"(,"cmd":")" + cmd + R"(","args":)" + args + "}\n";
    if (!child_.write_stdin(line)) fail("the harness stopped reading");
    const std::string tag = R"("id":)" + id + ",";
    for (;;) {
      std::string answer = next_line();
      if (answer.find(tag) != std::string::npos) return answer;
    }
  }

 private:
  [[noreturn]] static void fail(const char* what) {
    std::fprintf(stderr, "bench_window: %s\n", what);
    std::exit(1);
  }

  std::string next_line() {
    for (;;) {
      if (const size_t nl = pending_.find('\n', scanned_); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        scanned_ = 0;
        return line;
      }
      scanned_ = pending_.size();
      char buf[1 << 16];
      const ssize_t n = ::read(child_.stdout_fd(), buf, sizeof buf);
      if (n <= 0) fail("the harness ended before answering");
      pending_.append(buf, size_t(n));
    }
  }

  tp::platform::Process& child_;
  int last_id_ = 0;
  std::string pending_;
  size_t scanned_ = 0;
};

bool is_final(const std::string& status) {
  for (const char* state : {"Completed", "Cancelled", "Failed"})
    if (status.find(std::string(R"("state":")") + state + '"') != std::string::npos) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bench_window <folder> <literal>\n");
    return 2;
  }
  const auto devhost = tp::resolve_sibling_executable("trawlpelican-devhost");
  if (!devhost) return 1;
  auto spawned = tp::platform::Process::spawn({.program = *devhost, .args = {"--stdio"}, .stdin_pipe = true});
  if (!spawned) {
    std::fprintf(stderr, "%s\n", spawned.error().full().c_str());
    return 1;
  }
  Harness harness(**spawned);
  // The request the page sends for a launch of `-F -s -p <folder> -- <literal>`.
  const std::string request =
      R"({"query":)" + tp::to_json_text(tp::Json(argv[2])) + R"(,"path_query":"","path":)" + tp::to_json_text(tp::Json(argv[1])) +
      R"(,"regex":false,"case_sensitive":true,"hidden":false,"include_patterns":[],"exclude_patterns":[],)"
      R"("follow_symlinks":false,"multiline":false,"context_lines":0,"min_file_size":"","max_file_size":"",)"
      R"("modified_after":null,"search_supported_documents":false,"skip_binary":true,"encoding":"auto",)"
      R"("max_matches":null,"respect_gitignore":true,"ignore_node_modules":true,"ignore_build_artifacts":true})";
  harness.call("home_dir", "{}");  // the harness is up before the clock starts

  const auto start = Clock::now();
  const std::string started = harness.call("start_search", R"({"request":)" + request + "}");
  const size_t at = started.find(R"("value":)");
  if (at == std::string::npos) {
    std::fprintf(stderr, "bench_window: start_search failed: %s\n", started.c_str());
    return 1;
  }
  const std::string id = std::to_string(std::strtoull(started.c_str() + at + 8, nullptr, 10));
  while (!is_final(harness.call("get_search_status", R"({"searchId":)" + id + "}")))
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto final_at = Clock::now();

  std::vector<double> pages;
  size_t rows = 0;
  for (int page = 0; page < 100; ++page) {
    const auto before = Clock::now();
    const std::string answer = harness.call(
        "get_results", R"({"searchId":)" + id + R"(,"offset":)" + std::to_string(page * 1000) + R"(,"limit":1000})");
    pages.push_back(ms_between(before, Clock::now()));
    // Each hit carries exactly one "line_number" key.
    for (size_t p = answer.find(R"("line_number")"); p != std::string::npos; p = answer.find(R"("line_number")", p + 1))
      ++rows;
  }
  const auto done = Clock::now();
  (*spawned)->close_stdin();
  (*spawned)->wait();

  std::sort(pages.begin(), pages.end());
  std::printf(R"({"final_ms":%.1f,"all_pages_ms":%.1f,"page_median_ms":%.2f,"page_worst_ms":%.2f,"rows":%zu})"
              "\n",
              ms_between(start, final_at), ms_between(start, done), pages[pages.size() / 2], pages.back(), rows);
  return 0;
}
