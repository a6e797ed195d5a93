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

// How many looks a thread may be missed before it is taken to have ended.
constexpr unsigned kLooksBeforeForgetting = 20;

// The processors of the system, for a tree whose affinity cannot be read.
long system_processors() { return std::max(::sysconf(_SC_NPROCESSORS_ONLN), 1L); }

// The thread's start time and state from its stat line: after the name (which may
// hold anything, so the last ')' ends it) come the state, field 3, and the start
// time, field 22.
bool read_stat(const char* text, unsigned long long& started, bool& runnable) {
  const char* name_end = std::strrchr(text, ')');
  char state = 0;
  if (!name_end || std::sscanf(name_end + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %*u %*u %*d %*d %*d %*d %*d %*d %llu",
                               &state, &started) != 2)
    return false;
  runnable = state == 'R';
  return true;
}

}  // namespace

TimeLimit::TimeLimit(std::chrono::milliseconds limit)
    : limit_(limit), ceiling_(limit * kTimeLimitCeiling), start_(Clock::now()), last_look_(start_ - kTimeLimitLook) {}

void TimeLimit::start(pid_t root) {
  root_ = root;
  start_ = Clock::now();
  last_look_ = start_ - kTimeLimitLook;
  processors_ = system_processors();
  threads_.clear();
  total_ = {};
}

bool TimeLimit::note(pid_t tid, const ThreadReading& now, uint64_t since_last_ns) {
  auto [it, fresh] = threads_.try_emplace(tid);
  ThreadTimes& seen = it->second;
  // Another start time: a new thread that was given an ended one's id, whose
  // times (its unreported wait too) stay counted.
  if (!fresh && seen.started != now.started) {
    seen = ThreadTimes{};
    fresh = true;
  }
  seen.started = now.started;
  seen.look = looks_;
  const bool ran = now.ran > seen.ran;
  total_.ran += now.ran - seen.ran;
  if (now.waited > seen.waited) {
    // The system has reported the wait, the part we took as unreported included.
    total_.waited += now.waited - seen.waited;
    total_.unreported -= seen.unreported;
    seen.unreported = 0;
  } else if (!fresh && now.runnable && !ran && seen.ran > 0) {
    seen.unreported += since_last_ns;
    total_.unreported += since_last_ns;
  }
  seen.ran = now.ran;
  seen.waited = now.waited;
  return ran;
}

// Walks the tree below the root through each thread's list of children, adding
// what each thread ran and waited since the last look. A process that ends
// between the listing and the reading is simply not seen this time; one met twice
// (its number given to another process during the walk) is walked once.
void TimeLimit::look(uint64_t since_last_ns) {
  if (root_ < 0) return;
  ++looks_;
  cpu_set_t busy_on;  // the processors the threads that ran may use
  CPU_ZERO(&busy_on);
  bool any_ran = false;
  std::vector<pid_t> todo{root_};
  std::unordered_set<pid_t> walked{root_};
  char path[96];
  char text[512];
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
      ThreadReading now{};
      unsigned long long ran = 0, waited = 0;
      *fmt::format_to_n(path, sizeof path - 1, "/proc/{}/task/{}/schedstat", pid, tid).out = '\0';
      bool read = read_proc_file(path, text, sizeof text) > 0 && std::sscanf(text, "%llu %llu", &ran, &waited) == 2;
      *fmt::format_to_n(path, sizeof path - 1, "/proc/{}/task/{}/stat", pid, tid).out = '\0';
      read = read && read_proc_file(path, text, sizeof text) > 0 && read_stat(text, now.started, now.runnable);
      if (read) {
        now.ran = ran;
        now.waited = waited;
        if (note(static_cast<pid_t>(tid), now, since_last_ns)) {
          cpu_set_t allowed;
          CPU_ZERO(&allowed);
          if (::sched_getaffinity(static_cast<pid_t>(tid), sizeof allowed, &allowed) == 0) {
            CPU_OR(&busy_on, &busy_on, &allowed);
            any_ran = true;
          }
        }
      }
      *fmt::format_to_n(path, sizeof path - 1, "/proc/{}/task/{}/children", pid, tid).out = '\0';
      for_each_listed_pid(path, [&](pid_t child) {
        if (walked.insert(child).second) todo.push_back(child);
      });
    }
    ::closedir(tasks);
  }
  if (any_ran) processors_ = std::max(CPU_COUNT(&busy_on), 1);
  // The threads that have ended: their times stay in the sums. A walk can miss a
  // live process that is being given a new parent, so one is forgotten only once
  // it has been missed for a while.
  std::erase_if(threads_, [&](const auto& entry) { return looks_ - entry.second.look > kLooksBeforeForgetting; });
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
  // The count changes only at a look, so nothing is learnt before the next one,
  // or before the ceiling, whichever comes first.
  using std::chrono::milliseconds;
  const auto now = Clock::now();
  const auto look_due = std::chrono::duration_cast<milliseconds>(last_look_ + kTimeLimitLook - now);
  const auto ceiling_due = std::chrono::duration_cast<milliseconds>(start_ + ceiling_ - now);
  return std::clamp(std::min(look_due, ceiling_due), milliseconds(1), kTimeLimitLook);
}

}  // namespace tp::platform
