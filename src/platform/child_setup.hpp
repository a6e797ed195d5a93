// What a child is given between its fork and its exec, in one place for the two
// that start children: the process layer (process.cpp), for every child and for
// the keeper it starts in a plugin's place (`run_child`), and the keeper
// (src/keeper), for the plugin. It holds the report of a failure before the
// exec, the child's own process group and its death with its parent, the
// background priority, the core limit, the working folder, the descriptors and
// signals it keeps, the exec, and the keeper's command line and signals.
// Header-only and free of the rest of the project, since the keeper is a small
// program of its own; every function here is safe to call in a child of vfork
// (system calls on data made before the fork).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace tp::platform {

// ---- the report pipe -----------------------------------------------------------------
// A close-on-exec pipe from the child to whoever started it: end of file there
// means the program runs; a record before that says why it does not, or (from a
// keeper) that the plugin's process is started and what remains is its own exec.
enum class ChildStage : int {
  Setup = 1,          // a system call of the preparation
  WorkingFolder = 2,  // the working folder
  Exec = 3,           // the exec of the program
  Keeper = 4,         // the exec of the keeper, before the program was even tried
  PluginStarted = 5,  // not a failure: the keeper has started the plugin's process
};
struct ChildReport {
  int stage;  // a ChildStage
  int value;  // errno of a failure; for `PluginStarted`, the plugin's pid (0 in the
              // namespaces, whose end the keeper's group brings: the sign of that form)
  unsigned long long started;  // for `PluginStarted`, the plugin's start time (its
                               // stat line's), which tells it from a later holder of its pid
};

inline void write_report(int report_fd, ChildStage stage, int value, unsigned long long started = 0) {
  const ChildReport report{static_cast<int>(stage), value, started};
  (void)!::write(report_fd, &report, sizeof report);
}

// Reports the failure of `stage` (with errno) and ends the child.
[[noreturn]] inline void fail_child(int report_fd, ChildStage stage) {
  write_report(report_fd, stage, errno);
  ::_exit(127);
}

// ---- the preparation ---------------------------------------------------------------

// The nice value of children started with `background_priority`.
inline constexpr int kBackgroundNice = 10;

// Background priority for the calling process: nice `kBackgroundNice` and the
// idle I/O class. Best effort: a child that keeps its priority still does its
// work. One already nicer than that stays so.
inline void lower_priority() {
  // ioprio_set(2): the calling process (1), and the idle class (3) in the class bits.
  constexpr int kIoprioWhoProcess = 1;
  constexpr int kIoprioIdle = 3 << 13;
  errno = 0;
  const int nice_now = ::getpriority(PRIO_PROCESS, 0);
  if (errno != 0 || nice_now < kBackgroundNice) ::setpriority(PRIO_PROCESS, 0, kBackgroundNice);
  ::syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, kIoprioIdle);
}

// Leads a process group of its own, so that a group kill ends it with what it
// starts there, and gets `death_signal` when the thread that forked it ends. The
// signal outlives the exec. `parent` is the process that forked it: one that
// ended before the signal was set leaves nobody to end the child, which ends.
//
// Never a session of its own: where the system groups the processor's time by
// session (autogroups), a new session would weigh as much as the program's
// whole session, and a plugin's background priority would count for nothing.
inline void enter_own_group(int report_fd, int death_signal, pid_t parent) {
  if (::setpgid(0, 0) != 0) fail_child(report_fd, ChildStage::Setup);
  if (::prctl(PR_SET_PDEATHSIG, death_signal) != 0) fail_child(report_fd, ChildStage::Setup);
  if (::getppid() != parent) ::_exit(127);
}

// No core file of the child or of what it starts: a program we did not write
// (a plugin) ends at once when it crashes, with its stderr intact.
inline void drop_core_limit(int report_fd) {
  const rlimit none{0, 0};
  if (::setrlimit(RLIMIT_CORE, &none) != 0) fail_child(report_fd, ChildStage::Setup);
}

// The working folder; null keeps the one inherited.
inline void enter_working_folder(int report_fd, const char* folder) {
  if (folder && ::chdir(folder) != 0) fail_child(report_fd, ChildStage::WorkingFolder);
}

// Sets the signal mask the program starts with and execs it; a failed exec is
// reported as `stage`.
[[noreturn]] inline void exec_reporting(int report_fd, const sigset_t& mask, const char* program, char* const* argv,
                                        char* const* env, ChildStage stage) {
  ::sigprocmask(SIG_SETMASK, &mask, nullptr);
  ::execve(program, argv, env);
  fail_child(report_fd, stage);
}

// ---- the keeper ----------------------------------------------------------------------

// The signals a keeper takes one by one (sigwaitinfo), blocked from its exec on so
// that none is lost: the end of what is below it (SIGCHLD), and a request to end
// it all: SIGTERM (the program's, or its parent-death signal) and SIGHUP (which,
// with SIGCONT, the system sends a group left with a stopped member when the
// program dies: a keeper that a plugin stopped must not die of it before it has
// ended what is below it).
inline sigset_t keeper_wake_signals() {
  sigset_t wake;
  sigemptyset(&wake);
  sigaddset(&wake, SIGCHLD);
  sigaddset(&wake, SIGTERM);
  sigaddset(&wake, SIGHUP);
  return wake;
}

// The keeper, looked up beside the running executable, and its command line:
//
//     trawlpelican-keeper REPORT_FD FLAGS WORKING_FOLDER PROGRAM ARGV0 [ARG...]
//
// REPORT_FD is the report pipe (a failure, the plugin's start, or end of file once
// PROGRAM runs); FLAGS holds `kKeeperBackground` and `kKeeperNoCoreDump` as asked;
// an empty WORKING_FOLDER keeps the keeper's. The program runs with the keeper's
// environment, which is the one made for it.
inline constexpr const char* kKeeperProgram = "trawlpelican-keeper";
inline constexpr char kKeeperBackground = 'b';
inline constexpr char kKeeperNoCoreDump = 'c';
inline constexpr int kKeeperArgvBefore = 5;  // argv[0] .. WORKING_FOLDER, PROGRAM: then ARGV0
// Set (to anything) in the keeper's environment, it keeps the program below a
// child subreaper without trying namespaces first, as where they are refused.
inline constexpr const char* kKeeperNoNamespaceVariable = "TRAWLPELICAN_KEEPER_NO_NAMESPACE";

// ---- a child of the process layer ------------------------------------------------------

// Everything the child reads after the fork, made before it: from there on the
// child may only make calls that are safe in a copy of a threaded process.
struct ChildPlan {
  int in_fd, out_fd, err_fd, report_fd;
  const char* program_path;
  char* const* argv;
  char* const* env;
  const char* cwd;  // null: keep ours
  bool new_session, no_core_dump, keeper, background;
  pid_t parent;
  long fd_limit;  // for closing descriptors one by one without close_range
};

// Closes [low, high]; without close_range (kernels before 5.9), one by one up
// to `limit`, the descriptor limit read before the fork.
inline void close_between(unsigned low, unsigned high, long limit) {
  if (low > high) return;
  if (::syscall(SYS_close_range, low, high, 0u) == 0) return;
  for (long fd = low; fd <= static_cast<long>(high) && fd < limit; ++fd) ::close(static_cast<int>(fd));
}

inline void reset_signal_dispositions() {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
}

// A new session makes the child its group leader too: only such a child (an
// opener) may outlive us. Any other leads a group of its own and is killed when
// the thread that forked it, and so the program, ends (a keeper is told to stop
// instead, so that it can end what is below it). Then the priority, the standard
// streams, the core limit, the working folder, nothing else inherited, and the
// exec. A keeper keeps the report pipe across its exec, and starts with the
// signals it waits for blocked.
[[noreturn]] inline void run_child(const ChildPlan& plan) {
  if (plan.new_session) {
    if (::setsid() < 0) fail_child(plan.report_fd, ChildStage::Setup);
  } else {
    enter_own_group(plan.report_fd, plan.keeper ? SIGTERM : SIGKILL, plan.parent);
  }
  reset_signal_dispositions();
  if (plan.background) lower_priority();
  if (::dup2(plan.in_fd, 0) < 0 || ::dup2(plan.out_fd, 1) < 0 || ::dup2(plan.err_fd, 2) < 0)
    fail_child(plan.report_fd, ChildStage::Setup);
  if (plan.no_core_dump) drop_core_limit(plan.report_fd);
  enter_working_folder(plan.report_fd, plan.cwd);
  // Nothing else crosses into the child, not even descriptors another thread
  // opened without close-on-exec; the report pipe closes itself at the exec.
  const auto report = static_cast<unsigned>(plan.report_fd);
  close_between(3, report - 1, plan.fd_limit);
  close_between(report + 1, ~0u, plan.fd_limit);
  sigset_t mask;
  sigemptyset(&mask);
  if (plan.keeper) {
    if (::fcntl(plan.report_fd, F_SETFD, 0) != 0) fail_child(plan.report_fd, ChildStage::Setup);
    mask = keeper_wake_signals();
  }
  exec_reporting(plan.report_fd, mask, plan.program_path, plan.argv, plan.env,
                 plan.keeper ? ChildStage::Keeper : ChildStage::Exec);
}

}  // namespace tp::platform
