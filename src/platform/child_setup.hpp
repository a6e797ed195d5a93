// What a child is given between its fork and its exec, shared by the process
// layer (process.cpp) and the keeper it starts plugins below (src/keeper): the
// report of a failure before the exec, the background priority, and the
// keeper's command line. Header-only and free of the rest of the project, since
// the keeper is a small program of its own.
#pragma once

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace tp::platform {

// The nice value of children started with `background_priority`.
inline constexpr int kBackgroundNice = 10;

// Background priority for the calling process, between a fork and an exec:
// nice `kBackgroundNice` and the idle I/O class. Best effort: a child that keeps
// its priority still does its work. One already nicer than that stays so.
inline void lower_priority() {
  // ioprio_set(2): the calling process (1), and the idle class (3) in the class bits.
  constexpr int kIoprioWhoProcess = 1;
  constexpr int kIoprioIdle = 3 << 13;
  errno = 0;
  const int nice_now = ::getpriority(PRIO_PROCESS, 0);
  if (errno != 0 || nice_now < kBackgroundNice) ::setpriority(PRIO_PROCESS, 0, kBackgroundNice);
  ::syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, kIoprioIdle);
}

// Where a child failed before its program ran, sent to the parent over a
// close-on-exec pipe (end of file there means the exec succeeded).
enum class ChildStage : int {
  Setup = 1,          // a system call of the preparation
  WorkingFolder = 2,  // the working folder
  Exec = 3,           // the exec of the program
  Keeper = 4,         // the exec of the keeper, before the program was even tried
};
struct ChildFailure {
  int stage;  // a ChildStage
  int error;  // errno
};

// The keeper, looked up beside the running executable, and its command line:
//
//     trawlpelican-keeper REPORT_FD FLAGS WORKING_FOLDER PROGRAM ARGV0 [ARG...]
//
// REPORT_FD is the report pipe (a ChildFailure, or end of file once PROGRAM
// runs); FLAGS holds `kKeeperBackground` and `kKeeperNoCoreDump` as asked; an
// empty WORKING_FOLDER keeps the keeper's. The program runs with the keeper's
// environment, which is the one made for it.
inline constexpr const char* kKeeperProgram = "trawlpelican-keeper";
inline constexpr char kKeeperBackground = 'b';
inline constexpr char kKeeperNoCoreDump = 'c';
inline constexpr int kKeeperArgvBefore = 5;  // argv[0] .. WORKING_FOLDER, PROGRAM: then ARGV0
// Set (to anything) in the keeper's environment, it keeps the program below a
// child subreaper without trying namespaces first, as where they are refused.
inline constexpr const char* kKeeperNoNamespaceVariable = "TRAWLPELICAN_KEEPER_NO_NAMESPACE";

}  // namespace tp::platform
