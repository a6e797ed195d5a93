// The one way Trawlpelican starts a child process (ripgrep, plugins, desktop tools).
//
// Every child is started by vfork and exec (child_setup.hpp holds what it does
// in between), never through a shell, and gets:
//   - stdin from /dev/null (or a pipe fed by `run_to_completion` when text is given);
//   - stdout and stderr each on a close-on-exec pipe, or /dev/null;
//   - no other inherited descriptor (everything from 3 up is closed in the child);
//   - default signal dispositions and an empty signal mask (the parent ignores SIGPIPE);
//   - its own process group, of which it is the leader, so `kill_group` stops the
//     whole tree it started;
//   - a parent-death signal (SIGKILL), so it dies with the program however the
//     program ends, `kill -9` included. The signal fires when the forking *thread*
//     ends, so every fork happens on one spawner thread that lives as long as the
//     program. Children started with `new_session` (openers) are meant to outlive
//     us and get none.
// A plugin (`keep_descendants`) runs below a keeper (src/keeper) started in its
// place, which holds it in namespaces of its own, or else is a child subreaper,
// so that even what leaves the group and the session ends with it. The keeper is
// started otherwise: it keeps the signals it waits for blocked and its report
// pipe open, and its parent-death signal is SIGTERM, so that it can end what is
// below it; keeper_link.hpp is the process layer's side of it, and says what each
// form promises.
// Every child is reaped: `Process::wait` reaps it, the destructor kills the group
// and reaps when nobody waited, and `spawn_detached` hands the wait to a thread.
// The groups of children not yet reaped are kept in a table, and every way out
// of the program calls `end_child_groups` (the window and the harness before
// their `_exit`, `fatal_stop` through its hook), so what the children started
// ends too.
//
// The pid of a child that is not yet reaped cannot be reused, so `kill_group`
// only signals while the child is unreaped: a late cancel can never hit a
// stranger's process group.
//
// Time limits (`RunLimits::timeout`, time_limit.hpp) count only the time the
// child could run: a busy machine, or the background priority a plugin runs at,
// holds it back without using up its limit. A child below a keeper is started
// when the keeper reports that it runs, and that report too is awaited within
// the limit.
//
// Three forms:
//
//     // Streaming: read stdout yourself, stderr is drained on its own thread.
//     auto child = TP_TRY(Process::spawn({.program = rg, .args = {"--json", "--", q, dir}}));
//     while ((n = ::read(child->stdout_fd(), buf, sizeof buf)) > 0) { ... }
//     ExitStatus st = child->wait();          // "exit code: 2", child->stderr_text()
//
//     // Run to completion with a time limit; both outputs captured with a cap.
//     auto out = TP_TRY(run_to_completion({.program = tool, .args = {"--check"}},
//                                         {.timeout = std::chrono::seconds(20)}));
//
//     // Detached (openers): started, never waited for by the caller, still reaped.
//     TP_TRY(spawn_detached({.program = "xdg-open", .args = {path}}));
#pragma once

#include "common/error.hpp"
#include "platform/keeper_link.hpp"
#include "platform/owned_fd.hpp"
#include "platform/time_limit.hpp"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace tp::platform {

// How a child ended.
struct ExitStatus {
  bool signaled = false;  // ended by a signal (then `code` is the signal number)
  int code = 0;           // exit code, or signal number when `signaled`
  // Ended by the SIGKILL of our own `kill_group` or `kill` (a cap, a cancel, a
  // time limit), not by a signal someone else sent.
  bool killed_by_us = false;

  bool success() const { return !signaled && code == 0; }
  // "exit code: N", or "signal: N (SIGNAME)".
  std::string text() const;
};

enum class Output {
  Pipe,     // a close-on-exec pipe to the parent
  DevNull,  // /dev/null
};

struct ProcessOptions {
  // A path with a '/' is used as it is; a bare name is looked up in PATH
  // (`find_executable_in_path`). argv[0] is the program text as given.
  std::filesystem::path program{};
  std::vector<std::string> args{};  // argv[1..]; never interpreted by a shell
  // Working folder of the child; empty keeps the parent's.
  std::filesystem::path cwd{};
  // Variables set (or replaced) on top of the inherited environment.
  std::vector<std::pair<std::string, std::string>> env{};
  // `run_to_completion` captures a piped stream and leaves /dev/null as it is.
  Output stdout_mode = Output::Pipe;
  Output stderr_mode = Output::Pipe;
  // Bytes of stderr kept by the streaming form; the rest is read and dropped.
  size_t stderr_cap = 64 * 1024;
  // Capacity asked for the stdout pipe (0: the system default of 64 KiB). A larger
  // pipe lets a fast writer run ahead of its reader; the system may refuse it.
  size_t stdout_pipe_size = 0;
  // stdin on a close-on-exec pipe that the parent feeds with `write_stdin`
  // (streaming form only; `run_to_completion` has `RunLimits::stdin_text`).
  bool stdin_pipe = false;
  // The child leads a session of its own (and so its own group), detached from
  // our controlling terminal: for programs that outlive the request (openers).
  bool new_session = false;
  // The child (and what it starts) writes no core file when it crashes: for
  // programs we did not write (plugins), whose crash should end them at once
  // with their stderr intact rather than after a dump of their memory.
  bool no_core_dump = false;
  // The child runs below a keeper of its own (`trawlpelican-keeper` beside the
  // program, src/keeper), so that nothing it starts outlives it: not even a
  // descendant that starts a session of its own and so escapes every group kill.
  // When the child ends, is stopped (`kill_group`) or the program ends, the keeper
  // ends everything below it, then ends as the child did; once the keeper has
  // ended (a run to completion watches for its end; `wait` sees it), what it may
  // have left is ended before it is reaped. What each of its two forms promises
  // against a child that stops or kills it is written in keeper_link.hpp.
  // `pid()` is then the keeper's. A keeper that is missing, gives no report
  // within the start's limit or a report no keeper gives fails the start with an
  // error naming it (of kind `kKeeperFailed`). For plugins.
  bool keep_descendants = false;
  // The child (and what it starts) runs at background priority: nice value
  // `kBackgroundNice` and the idle I/O class, so that a search the user waits for
  // gets the processors and the disk first. For plugins.
  bool background_priority = false;
};

class Process;

struct RunLimits {
  // Counted as `TimeLimit` counts it: only the time the child could run. It starts
  // with the start, a keeper's report included.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  size_t stdout_cap = 1024 * 1024;  // bytes kept; the rest is read and dropped
  size_t stderr_cap = 64 * 1024;
  // Written to the child's stdin, then closed; nothing means /dev/null.
  std::optional<std::string> stdin_text{};
};

struct RunOutput {
  ExitStatus status;
  std::string stdout_text;
  std::string stderr_text;
  bool stdout_truncated = false;
  bool stderr_truncated = false;
  // The time limit ran out: the group was killed and `status` is that kill.
  bool timed_out = false;
};

// A started child. Not copyable or movable; share it with `std::shared_ptr`
// when one thread reads and waits while another may cancel.
// Thread safety: `kill_group` may be called from any thread at any time, also
// concurrently with `wait`; `wait` may be called by several threads (one reaps,
// the others get the same status).
class Process {
 public:
  // Starts `options.program`. The error names the program and the OS reason;
  // the innermost message of its chain is the reason alone. A keeper is given
  // `kKeeperStartLimit` to report.
  static Result<std::shared_ptr<Process>> spawn(const ProcessOptions& options);

  ~Process();  // kills the group and reaps when nobody waited
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  // Read end of the stdout pipe, or -1 (not piped, or closed).
  int stdout_fd() const { return stdout_fd_; }
  // Closes the parent's end of stdout (the child then gets SIGPIPE/EPIPE on write).
  void close_stdout();
  // Takes ownership of the stdout read end away from this object; the caller closes it.
  int release_stdout();

  // Writes all of `bytes` to the child's stdin pipe (`ProcessOptions::stdin_pipe`),
  // retrying interrupted writes. A child that has gone gives the OS text of EPIPE,
  // never a SIGPIPE; a write that takes nothing gives "failed to write whole buffer".
  Status write_stdin(std::string_view bytes);
  // Closes our end of stdin, so the child sees the end of its input.
  void close_stdin();

  // SIGKILL to the child's whole process group (a keeper is asked to end
  // everything below it instead, and its group and all that is left in its tree
  // are killed when it has not ended `kKeeperGrace` later). A group that is
  // already gone, or a child already reaped, is success. A child ended by it
  // reports `killed_by_us`.
  Status kill_group();

  // Blocks until the child ends, reaps it, and finishes draining stderr.
  // Idempotent: later calls return the same status. A keeper that `kill_group`
  // asked to stop is waited for `kKeeperGrace` at most (a plugin may have
  // stopped it), then killed with everything below it; a keeper has what it may
  // have left ended before it is reaped.
  ExitStatus wait();
  // True once the child has been reaped.
  bool reaped() const;
  // Waits at most `timeout` for the child to end, without reaping it, so that
  // `kill_group` can still reach what it left running in its group. True once it
  // has ended (or was reaped), also when the system reports its end to another
  // process first (one that traces it); the error is the OS text of a failed query.
  Result<bool> ended_within(std::chrono::milliseconds timeout);

  // Captured stderr (at most `stderr_cap` bytes). Complete only after `wait`.
  std::string stderr_text() const;
  // True when stderr held more than the cap.
  bool stderr_truncated() const;

 private:
  struct StderrSink;  // shared with the drain thread, which may outlive a grace period
  friend class LimitedRun;
  // Starts the child; `limit` starts with it and bounds a keeper's report.
  // Answers the child and the write end of its stdin pipe when asked for (else -1).
  static Result<std::pair<std::shared_ptr<Process>, int>> spawn_child(const ProcessOptions& options,
                                                                      bool stdin_pipe, TimeLimit& limit);
  Process() = default;
  void reap_locked(int raw_status);
  // For a keeper: waits until it ends, and ends what it left as soon as it is
  // seen ended; one asked to stop is killed with all below it once the grace is over.
  void end_keeper_within_grace();
  // Whether the child has ended, whether or not the system has reported it to us.
  bool exited() const;
  void start_stderr_drain(int fd, size_t cap);
  // For a child that has ended on its own, not yet reaped: ends what it left in
  // its group; for a keeper, what it left below it, the processes seen there
  // (`note_seen_below`) included. Its status is not taken for our kill.
  void end_what_it_left();
  // The processes a time limit saw below a keeper, ended with it however it ends.
  void note_seen_below(std::vector<ProcessIdentity> seen);

  pid_t pid_ = -1;
  std::optional<KeeperLink> keeper_;  // pid_ is a keeper (`ProcessOptions::keep_descendants`)
  std::vector<ProcessIdentity> seen_below_;  // below the keeper, by the run's time limit
  int stdout_fd_ = -1;
  int stdin_fd_ = -1;
  int pidfd_ = -1;

  mutable std::mutex mu_;  // guards reaped_, waiting_, killed_, status_, keeper_, seen_below_
  std::condition_variable reaped_cv_;
  bool reaped_ = false;
  bool waiting_ = false;  // a thread is blocked in waitid
  bool killed_ = false;   // `kill_group` or `kill` signalled the unreaped child
  ExitStatus status_;
  std::shared_ptr<StderrSink> stderr_;  // null when stderr is not piped
  std::thread stderr_thread_;
  std::mutex join_mu_;  // serialises joining the stderr thread
};

// A child run to its end within a time limit: it is started, its piped output is
// drained concurrently (poll) and its stdin fed, and it is waited for. When the
// child ends, and at the time limit, its whole group is killed before it is
// reaped: nothing it started in its group outlives the run. Output left open by a
// descendant outside the group is read for a short grace after the child ended,
// then abandoned. In two steps for a caller that words a failed start and a
// failed wait apart; `run_to_completion` takes both.
class LimitedRun {
 public:
  // Starts the child; the time limit counts from here.
  static Result<LimitedRun> start(ProcessOptions options, RunLimits limits);
  // Runs the child to its end or its limit. The error is the OS text of a failed
  // query of the child's end; its group is ended and it is reaped all the same.
  Result<RunOutput> finish() &&;

 private:
  LimitedRun(RunLimits limits) : limits_(std::move(limits)), limit_(limits_.timeout) {}

  RunLimits limits_;
  TimeLimit limit_;
  std::shared_ptr<Process> child_;
  OwnedFd stdin_;  // the write end of the child's stdin pipe, when there is one
};

// `LimitedRun::start` then `finish`.
Result<RunOutput> run_to_completion(ProcessOptions options, const RunLimits& limits);

// Starts a child whose end nobody waits for (a file opener). Its stdout and
// stderr go to /dev/null; a detached thread reaps it. Returns its pid.
Result<pid_t> spawn_detached(ProcessOptions options);

// The first executable regular file named `name` in the folders of PATH.
std::optional<std::filesystem::path> find_executable_in_path(const std::string& name);

// SIGKILL to the group of every child not yet reaped (openers excepted). For the
// last moments of the program: lock-free and allocation-free, so a fatal stop
// may call it from any thread.
void end_child_groups();

// "SIGKILL" for 9; "SIG?" for an unknown number.
std::string signal_name(int signal);

}  // namespace tp::platform
