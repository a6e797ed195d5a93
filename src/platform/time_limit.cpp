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

void TimeLimit::note(pid_t tid, ThreadTimes now) {
  auto [it, fresh] = threads_.try_emplace(tid);
  // Less than before: a new thread that was given an ended one's id, whose
  // times stay counted.
  const auto grown = [](uint64_t now_ns, uint64_t before_ns) { return now_ns >= before_ns ? now_ns - before_ns : now_ns; };
  total_.ran += grown(now.ran, it->second.ran);
  total_.waited += grown(now.waited, it->second.waited);
  it->second = now;
}

// Walks the tree below the root through each thread's list of children, adding
// what each thread ran and waited since the last look. A process that ends
// between the listing and the reading is simply not seen this time; one met twice
// (its number given to another process during the walk) is walked once.
void TimeLimit::look() {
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
      // runnable on a queue.
      *fmt::format_to_n(path, sizeof path - 1, "/proc/{}/task/{}/schedstat", pid, tid).out = '\0';
      if (read_proc_file(path, text, sizeof text) > 0) {
        unsigned long long ran = 0, waited = 0;
        if (std::sscanf(text, "%llu %llu", &ran, &waited) == 2) note(static_cast<pid_t>(tid), {ran, waited});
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
    look();
    last_look_ = now;
  }
  return counted() >= limit_;
}

std::chrono::milliseconds TimeLimit::counted() const {
  using std::chrono::milliseconds;
  const auto elapsed = std::chrono::duration_cast<milliseconds>(last_look_ - start_);
  const auto could_run = std::max(elapsed - milliseconds(total_.waited / 1000000), milliseconds(0));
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
