// Looking at processes: small /proc files (one read whole, a process's or
// thread's stat line, a task's list of children), the walk over a process's
// threads and their children, and a descriptor that holds one process.
// Header-only and free of the rest of the project, since the keeper (src/keeper)
// reads them too.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tp::platform {

// Reads a small /proc file whole into `buf` (at most `size` - 1 bytes, then a
// NUL); answers its length, or -1.
inline ssize_t read_proc_file(const char* path, char* buf, size_t size) {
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

// A process as it was seen: its pid, and its start time, which tells it from a
// later holder of the pid.
struct ProcessIdentity {
  pid_t pid = 0;
  unsigned long long started = 0;
};

// The fields of a stat line that the process layer reads.
struct StatLine {
  char state = 0;                  // 'R' running or runnable, 'Z' a zombie, ...
  bool exiting = false;            // it has begun to exit, or has ended: it runs none of its own code again
  unsigned long long started = 0;  // its start time, which tells a reused id apart
  // Its own processor time, user and system, in clock ticks: in a process's line
  // that of all its threads, ended ones included; in a thread's, the thread's.
  unsigned long long own_ticks = 0;
  // The processor time of the children it has reaped (theirs and their own
  // reaped children's, so a whole subtree's once it is all reaped), in clock
  // ticks; the same in every thread's line.
  unsigned long long reaped_ticks = 0;
};

// Parses a stat line: after the name (which may hold anything, so the last ')'
// ends it) come the state, field 3, the flags, field 9, its own user and system
// time, fields 14 and 15, the reaped children's, fields 16 and 17, and the start
// time, field 22.
inline bool parse_stat_line(const char* text, StatLine& out) {
  constexpr unsigned kExitingFlag = 0x4;  // the system's PF_EXITING
  const char* name_end = std::strrchr(text, ')');
  unsigned flags = 0;
  unsigned long long user = 0, system = 0, reaped_user = 0, reaped_system = 0;
  if (!name_end ||
      std::sscanf(name_end + 1, " %c %*d %*d %*d %*d %*d %u %*u %*u %*u %*u %llu %llu %llu %llu %*d %*d %*d %*d %llu",
                  &out.state, &flags, &user, &system, &reaped_user, &reaped_system, &out.started) != 7)
    return false;
  out.exiting = (flags & kExitingFlag) != 0 || out.state == 'Z' || out.state == 'X';
  out.own_ticks = user + system;
  out.reaped_ticks = reaped_user + reaped_system;
  return true;
}

// The stat line of process `pid`, unless it has gone.
inline bool read_stat_line(pid_t pid, StatLine& out) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  char text[512];
  return read_proc_file(path, text, sizeof text) > 0 && parse_stat_line(text, out);
}

// Calls `take` with each number of the whitespace-separated list in the file at
// `path`, read in pieces: a long list is read whole, and a number split between
// two reads is taken whole. Answers whether the file could be opened.
template <typename Take>
bool for_each_listed_pid(const char* path, Take take) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[4096];
  long pid = 0;
  bool in_number = false;
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] >= '0' && buf[i] <= '9') {
        pid = pid * 10 + (buf[i] - '0');
        in_number = true;
      } else if (in_number) {
        take(static_cast<pid_t>(pid));
        pid = 0;
        in_number = false;
      }
    }
  }
  if (in_number) take(static_cast<pid_t>(pid));
  ::close(fd);
  return true;
}

// Calls `take` with the id of each thread of process `pid` (none once it has gone).
template <typename Take>
void for_each_thread(pid_t pid, Take take) {
  char path[48];
  std::snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(pid));
  DIR* tasks = ::opendir(path);
  if (!tasks) return;
  while (const dirent* task = ::readdir(tasks)) {
    char* end = nullptr;
    const long tid = std::strtol(task->d_name, &end, 10);
    if (end != task->d_name && *end == '\0') take(static_cast<pid_t>(tid));
  }
  ::closedir(tasks);
}

// Calls `take` with the pid of each child of thread `tid` of process `pid`, as
// the system lists them (a child belongs to the thread that started it).
// Answers whether the list could be read.
template <typename Take>
bool for_each_child_of_thread(pid_t pid, pid_t tid, Take take) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task/%d/children", static_cast<int>(pid), static_cast<int>(tid));
  return for_each_listed_pid(path, take);
}

// Calls `take` with the pid of each child of process `pid`, those of every thread.
template <typename Take>
void for_each_child(pid_t pid, Take take) {
  for_each_thread(pid, [&](pid_t tid) { for_each_child_of_thread(pid, tid, take); });
}

// A close-on-exec descriptor of process `pid`, which keeps meaning that process
// after it has ended and its pid was given to another; -1 with errno when there
// is none (ESRCH: it has gone; ENOSYS: a kernel before 5.3).
inline int open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return fd;
#else
  (void)pid;
  errno = ENOSYS;
  return -1;
#endif
}

}  // namespace tp::platform
