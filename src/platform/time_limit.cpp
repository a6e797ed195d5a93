// A child's time limit, counted from what /proc says its tree ran and waited.
#include "platform/time_limit.hpp"

#include "platform/listed_pids.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <unordered_set>
#include <vector>

namespace tp::platform {
namespace {

// Reads a small /proc file whole into `buf` (at most `size` - 1 bytes, then a
// NUL); answers its length, or -1.
ssize_t read_proc_file(const char* path, char* buf, size_t size) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  size_t got = 0;
  while (got + 1 < size) {
    const ssize_t n = ::read(fd, buf + got, size - 1 - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  buf[got] = '\0';
  return static_cast<ssize_t>(got);
}

// The processors `pid` may run on; 1 when that cannot be read.
long processors_of(pid_t pid) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(pid, sizeof set, &set) != 0) return 1;
  return std::max(CPU_COUNT(&set), 1);
}

}  // namespace

TimeLimit::TimeLimit(std::chrono::milliseconds limit)
    : limit_(limit), ceiling_(limit * kTimeLimitCeiling), start_(Clock::now()), last_look_(start_ - kTimeLimitLook) {}

void TimeLimit::start(pid_t root) {
  root_ = root;
  start_ = Clock::now();
  last_look_ = start_ - kTimeLimitLook;
  processors_ = processors_of(root);
  threads_.clear();
  total_ = {};
}

void TimeLimit::note(pid_t tid, uint64_t ran, uint64_t waited, bool runnable, uint64_t since_last_ns) {
  auto [it, fresh] = threads_.try_emplace(tid);
  ThreadTimes& seen = it->second;
  // Less than before: a new thread that was given an ended one's id, whose times
  // (its unreported wait too) stay counted.
  if (ran < seen.ran || waited < seen.waited) {
    seen = ThreadTimes{};
    fresh = true;
  }
  total_.ran += ran - seen.ran;
  if (waited > seen.waited) {
    // The system has reported the wait, the part we took as unreported included.
    total_.waited += waited - seen.waited;
    total_.unreported -= seen.unreported;
    seen.unreported = 0;
  } else if (!fresh && runnable && ran == seen.ran) {
    seen.unreported += since_last_ns;
    total_.unreported += since_last_ns;
  }
  seen.ran = ran;
  seen.waited = waited;
}

// Walks the tree below the root through each thread's list of children, adding
// what each thread ran and waited since the last look. A process that ends
// between the listing and the reading is simply not seen this time; one met twice
// (its number given to another process during the walk) is walked once.
void TimeLimit::look(uint64_t since_last_ns) {
  if (root_ < 0) return;
  std::vector<pid_t> todo{root_};
  std::unordered_set<pid_t> walked{root_};
  char path[96];
  char text[256];
  while (!todo.empty()) {
    const pid_t pid = todo.back();
    todo.pop_back();
    *fmt::format_to_n(path, sizeof path - 1, "/proc/{}/task", pid).out = '\0';
    DIR* tasks = ::opendir(path);
    if (!tasks) continue;
    while (const dirent* task = ::readdir(tasks)) {
      char* end = nullptr;
      const long tid = std::strtol(task->d_name, &end, 10);
      if (end == task->d_name || *end != '\0') continue;
      // "run time, wait time, timeslices": the time on a processor, and the time
      // runnable on a queue. The state follows the name in stat: R is runnable.
      *fmt::format_to_n(path, sizeof path - 1, "/proc/{}/task/{}/schedstat", pid, tid).out = '\0';
      unsigned long long ran = 0, waited = 0;
      if (read_proc_file(path, text, sizeof text) > 0 && std::sscanf(text, "%llu %llu", &ran, &waited) == 2) {
        *fmt::format_to_n(path, sizeof path - 1, "/proc/{}/task/{}/stat", pid, tid).out = '\0';
        const char* name_end = read_proc_file(path, text, sizeof text) > 0 ? std::strrchr(text, ')') : nullptr;
        const bool runnable = name_end && name_end[1] == ' ' && name_end[2] == 'R';
        note(static_cast<pid_t>(tid), ran, waited, runnable, since_last_ns);
      }
      *fmt::format_to_n(path, sizeof path - 1, "/proc/{}/task/{}/children", pid, tid).out = '\0';
      for_each_listed_pid(path, [&](pid_t child) {
        if (walked.insert(child).second) todo.push_back(child);
      });
    }
    ::closedir(tasks);
  }
}

bool TimeLimit::reached() {
  const auto now = Clock::now();
  if (now - start_ >= ceiling_) return true;
  if (now - last_look_ >= kTimeLimitLook) {
    look(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - last_look_).count()));
    last_look_ = now;
  }
  return counted() >= limit_;
}

std::chrono::milliseconds TimeLimit::counted() const {
  using std::chrono::milliseconds;
  const auto elapsed = std::chrono::duration_cast<milliseconds>(last_look_ - start_);
  const auto waited = milliseconds((total_.waited + total_.unreported) / 1000000);
  const auto could_run = std::max(elapsed - waited, milliseconds(0));
  const auto spread = milliseconds(total_.ran / 1000000 / static_cast<uint64_t>(processors_));
  return std::max(could_run, spread);
}

std::chrono::milliseconds TimeLimit::next_look() const {
  // Counted time grows about as fast as the clock at most: the limit is not
  // reached much before what is left of it has passed.
  const auto left = std::min(limit_ - counted(), ceiling_ - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                                Clock::now() - start_));
  return std::clamp(left, std::chrono::milliseconds(1), kTimeLimitLook);
}

}  // namespace tp::platform
