// Peak resident memory of the development harness answering hostile calls,
// against the same harness answering a trivial call:
//
//   - a preview of `X.tp.txt` beside a 1 GiB sparse `X.tp.meta`;
//   - a preview of 1,000 lines of 300 KB each, of letters (a 300 MB file), and
//     of NUL bytes (a sparse file of holes and line feeds: the costliest text
//     to write as JSON, six bytes a byte);
//   - a search whose one hit is a 100 MB line, and one whose hit is a 20 MB
//     line holding 10.5 million matches (start, wait, then a page of results).
//
// Each case runs a fresh `trawlpelican-devhost --stdio --test-commands` (the one
// beside this program), sends its calls one after another, reads every answer,
// and takes the harness's own peak resident set (VmHWM) before closing its
// input, so ripgrep's memory is not counted. Memory is what is measured, not time.
//
//     cmake --build build --target bench_memory && build/bin/bench_memory
#include "platform/process.hpp"
#include "platform/sibling_executable.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Outcome {
  long peak_kib = 0;
  size_t answer_bytes = 0;  // of the last call
  std::string head;         // the last answer's first bytes
};

// Reads one answer line; false at the end of the output.
bool read_answer(int fd, std::string& pending, Outcome& o) {
  o.answer_bytes = 0;
  o.head.clear();
  char buf[65536];
  while (true) {
    const size_t nl = pending.find('\n');
    if (nl != std::string::npos) {
      o.answer_bytes += nl;
      if (o.head.size() < 120) o.head.append(pending, 0, std::min<size_t>(nl, 120 - o.head.size()));
      pending.erase(0, nl + 1);
      return true;
    }
    o.answer_bytes += pending.size();
    if (o.head.size() < 120) o.head.append(pending, 0, std::min<size_t>(pending.size(), 120 - o.head.size()));
    pending.clear();
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    pending.assign(buf, size_t(n));
  }
}

long peak_kib_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

// `calls` in order, each sent once the previous one was answered; "{id}" in a
// call stands for the first number in the previous answer's value.
Outcome run_devhost(const fs::path& devhost, const fs::path& data_home, const std::vector<std::string>& calls) {
  auto spawned = tp::platform::Process::spawn({.program = devhost,
                                           .args = {"--stdio", "--test-commands"},
                                           .env = {{"XDG_DATA_HOME", data_home.string()}},
                                           .stdin_pipe = true});
  if (!spawned) {
    std::fprintf(stderr, "%s\n", spawned.error().full().c_str());
    std::exit(1);
  }
  tp::platform::Process& child = **spawned;
  const int out = child.stdout_fd();
  Outcome o;
  std::string pending, value;
  for (std::string call : calls) {
    if (const size_t at = call.find("{id}"); at != std::string::npos) call.replace(at, 4, value);
    call += "\n";
    // A call answered with an error is sent again: a wait for a long search runs out of time.
    for (int attempt = 0; attempt < 20; ++attempt) {
      (void)child.write_stdin(call);
      // Answers to this call only: events carry no id.
      do {
        if (!read_answer(out, pending, o)) break;
      } while (o.head.find(R"("id":)") == std::string::npos);
      if (o.head.find(R"("ok":false)") == std::string::npos) break;
    }
    const size_t v = o.head.find(R"("value":)");
    value = v == std::string::npos ? "0" : std::to_string(std::strtoull(o.head.c_str() + v + 8, nullptr, 10));
  }
  o.peak_kib = peak_kib_of(child.pid());
  child.close_stdin();
  Outcome rest;  // anything after the last answer
  while (read_answer(out, pending, rest)) {
  }
  child.wait();
  if (const std::string errors = child.stderr_text(); !errors.empty()) std::fprintf(stderr, "%s", errors.c_str());
  return o;
}

std::string preview_line(const fs::path& path, int start, int end) {
  return R"({"id":1,"cmd":"read_file_preview","args":{"path":")" + path.string() + R"(","startLine":)" +
         std::to_string(start) + R"(,"endLine":)" + std::to_string(end) + R"(,"encoding":"utf-8"}})";
}

std::vector<std::string> search_calls(const fs::path& folder, const std::string& query) {
  const std::string request =
      R"({"query":")" + query + R"(","path":")" + folder.string() +
      R"(","regex":false,"case_sensitive":false,"hidden":false,"include_patterns":[],"exclude_patterns":[],)"
      R"("follow_symlinks":false,"multiline":false,"context_lines":0,"min_file_size":"","max_file_size":"",)"
      R"("modified_after":null,"skip_binary":true,"encoding":"auto","max_matches":null,"respect_gitignore":true,)"
      R"("ignore_node_modules":true,"ignore_build_artifacts":true})";
  return {R"({"id":1,"cmd":"start_search","args":{"request":)" + request + "}}",
          R"({"id":2,"cmd":"test_wait_search","args":{"searchId":{id},"minMatches":0}})",
          R"({"id":3,"cmd":"get_results","args":{"searchId":1,"offset":0,"limit":1000}})"};
}

}  // namespace

int main() {
  const fs::path devhost = *tp::resolve_sibling_executable("trawlpelican-devhost");
  char tmpl[] = "/tmp/tp-bench-memory-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path dir = tmpl;
  const fs::path data_home = dir / "data";
  fs::create_directories(data_home);

  // 1 GiB of metadata beside a small extracted text: a sparse file.
  const fs::path text = dir / "report.pdf.tp.txt";
  std::ofstream(text) << "one\ntwo\nthree\n";
  const fs::path meta = dir / "report.pdf.tp.meta";
  std::ofstream(meta) << "{";
  if (::truncate(meta.c_str(), off_t(1) << 30) != 0) return 1;

  // 1,000 lines of 300 KB: holes ended by line feeds, and letters.
  const fs::path holes = dir / "huge-lines-of-holes.txt";
  int fd = ::open(holes.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (int i = 1; i <= 1000; ++i) (void)!::pwrite(fd, "\n", 1, off_t(i) * 300'000 - 1);
  ::close(fd);
  const fs::path letters = dir / "huge-lines-of-letters.txt";
  fd = ::open(letters.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string line = std::string(299'999, 'x') + "\n";
  for (int i = 0; i < 1000; ++i) (void)!::write(fd, line.data(), line.size());
  ::close(fd);

  // One line of 100 MB holding a few matches, and one of 21 MB that is all matches.
  const fs::path long_line = dir / "long-line";
  fs::create_directories(long_line);
  fd = ::open((long_line / "line.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::string block = "needle " + std::string(1'000'000 - 7, 'x');
  for (int i = 0; i < 100; ++i) (void)!::write(fd, block.data(), block.size());
  (void)!::write(fd, "\n", 1);
  ::close(fd);
  const fs::path many = dir / "many-matches";
  fs::create_directories(many);
  fd = ::open((many / "line.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string pairs;
  for (int i = 0; i < 500'000; ++i) pairs += "e ";
  for (int i = 0; i < 21; ++i) (void)!::write(fd, pairs.data(), pairs.size());
  (void)!::write(fd, "\n", 1);
  ::close(fd);

  struct Case {
    const char* name;
    std::vector<std::string> calls;
  } cases[] = {
      {"trivial call (baseline)", {R"({"id":1,"cmd":"plugin:app|version","args":{}})"}},
      {"preview beside a 1 GiB sparse .tp.meta", {preview_line(text, 1, 3)}},
      {"preview of 1,000 lines x 300 KB of letters", {preview_line(letters, 1, 1000)}},
      {"preview of 1,000 lines x 300 KB of NULs", {preview_line(holes, 1, 1000)}},
      {"search hitting one 100 MB line", search_calls(long_line, "needle")},
      {"search hitting a 21 MB line of 10.5M matches", search_calls(many, "e")},
  };
  std::printf("peak resident memory of trawlpelican-devhost --stdio (VmHWM, its children not counted)\n");
  std::fflush(stdout);
  long baseline = 0;
  for (const auto& c : cases) {
    const Outcome o = run_devhost(devhost, data_home, c.calls);
    if (baseline == 0) baseline = o.peak_kib;
    std::printf("  %-46s %8.1f MiB peak (%+.1f MiB over the baseline), answer %.1f MiB\n", c.name,
                double(o.peak_kib) / 1024, double(o.peak_kib - baseline) / 1024, double(o.answer_bytes) / (1 << 20));
    std::printf("    %s...\n", o.head.substr(0, 100).c_str());
    std::fflush(stdout);
  }
  fs::remove_all(dir);
  return 0;
}
