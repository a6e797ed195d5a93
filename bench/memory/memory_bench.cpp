// Peak resident memory of the development harness answering one hostile
// preview, against the same harness answering a trivial call:
//
//   - a preview of `X.tp.txt` beside a 1 GiB sparse `X.tp.meta`;
//   - a preview of 1,000 lines of 300 KB each, of letters (a 300 MB file), and
//     of NUL bytes (a sparse file of holes and line feeds: the costliest text
//     to write as JSON, six bytes a byte).
//
// Each case runs a fresh `trawlpelican-devhost --stdio` (the one beside this
// program), sends one invocation, reads the whole answer, and takes the child's
// peak resident set from wait4. Memory is what is measured, not time.
//
//     cmake --build build --target bench_memory && build/bin/bench_memory
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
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
  size_t answer_bytes = 0;
  std::string head;  // the answer's first bytes
};

Outcome run_devhost(const fs::path& devhost, const fs::path& data_home, const std::string& line) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) std::exit(1);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[0]);
    ::close(in[1]);
    ::close(out[0]);
    ::close(out[1]);
    ::setenv("XDG_DATA_HOME", data_home.c_str(), 1);
    ::execl(devhost.c_str(), devhost.c_str(), "--stdio", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  const std::string text = line + "\n";
  (void)!::write(in[1], text.data(), text.size());
  ::close(in[1]);
  Outcome o;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(out[0], buf, sizeof buf)) > 0) {
    if (o.head.size() < 120) o.head.append(buf, std::min<size_t>(size_t(n), 120 - o.head.size()));
    o.answer_bytes += size_t(n);
  }
  ::close(out[0]);
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  o.peak_kib = usage.ru_maxrss;
  return o;
}

std::string preview_line(const fs::path& path, int start, int end) {
  return R"({"id":1,"cmd":"read_file_preview","args":{"path":")" + path.string() + R"(","startLine":)" +
         std::to_string(start) + R"(,"endLine":)" + std::to_string(end) + R"(,"encoding":"utf-8"}})";
}

}  // namespace

int main() {
  const fs::path devhost = fs::read_symlink("/proc/self/exe").parent_path() / "trawlpelican-devhost";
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

  struct Case {
    const char* name;
    std::string line;
  } cases[] = {
      {"trivial call (baseline)", R"({"id":1,"cmd":"plugin:app|version","args":{}})"},
      {"preview beside a 1 GiB sparse .tp.meta", preview_line(text, 1, 3)},
      {"preview of 1,000 lines x 300 KB of letters", preview_line(letters, 1, 1000)},
      {"preview of 1,000 lines x 300 KB of NULs", preview_line(holes, 1, 1000)},
  };
  std::printf("peak resident memory of trawlpelican-devhost --stdio, one call each\n");
  std::fflush(stdout);
  long baseline = 0;
  for (const auto& c : cases) {
    const Outcome o = run_devhost(devhost, data_home, c.line);
    if (baseline == 0) baseline = o.peak_kib;
    std::printf("  %-46s %8.1f MiB peak (%+.1f MiB over the baseline), answer %.1f MiB\n", c.name,
                double(o.peak_kib) / 1024, double(o.peak_kib - baseline) / 1024, double(o.answer_bytes) / (1 << 20));
    std::printf("    %s...\n", o.head.substr(0, 100).c_str());
    std::fflush(stdout);
  }
  fs::remove_all(dir);
  return 0;
}
