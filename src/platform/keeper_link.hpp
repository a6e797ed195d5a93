// The process layer's side of the keeper (src/keeper) that a child started with
// `ProcessOptions::keep_descendants` runs below, in one place: where the keeper is
// and how it is exec'd in the child's place, its report before the child runs
// (awaited within the run's time limit, and checked: a keeper that fails, says
// nothing or says what no keeper says fails the start in its own name), how it is
// asked to stop and how long it is given, and what is ended once it has ended.
// The child's own preparation is in child_setup.hpp.
//
// What the keeper promises, in both its forms (this is the one place it is
// written out; the rest points here):
//   - Contained (a user, PID and mount namespace of the plugin's own, where the
//     system allows it): nothing the plugin starts outlives the keeper. The
//     plugin can neither leave its namespace nor stop or kill its keeper, and the
//     namespace ends with the keeper.
//   - Subreaper (elsewhere, or with `kKeeperNoNamespaceVariable` set): the keeper
//     ends everything below it when the plugin ends or it is asked to stop, and
//     makes itself unreachable to a plugin that is not privileged (no tracing, no
//     descriptors through /proc). A plugin can still stop or kill it, or (as
//     root) write to it or trace it; so nothing here rests on what a keeper says
//     at its end, nor on the system's report of its end, which goes to a tracer
//     first. Once a keeper has ended, however it ended, seen as soon as its
//     process descriptor says so (or, without one, a look sees it a zombie), and
//     before it is reaped (while its number is still its own), its group is
//     killed, and so are the plugin
//     it reported (with the plugin's group while the plugin lives), every process
//     the run's time limit has seen below it that still lives (each look keeps
//     those an earlier look saw), and whatever those started since. A keeper
//     stopped past its grace is killed with the same. Each process is signalled
//     only once it is known to be the very process seen (its pid and start time,
//     through a process descriptor), never by a number that may have been given
//     to a stranger. The limit of this form: a process that the plugin started in
//     its last moments (after the last look, 50 ms at most before its keeper
//     ended) and left below nobody seen (its parents all ended by then) may
//     outlive the job; without a time limit (`Process::spawn`) only the plugin is
//     known.
//
//     KeeperLink keeper = TP_TRY(KeeperLink::prepare());  // before the fork
//     argv = keeper.argv(report_fd, command, program);    // the keeper's, then the program's
//     ... fork, exec ...
//     auto failure = TP_TRY(keeper.await_start(pid, report_fd, limit));
//     ... later, the keeper ended and is not yet reaped:
//     keeper.end_what_it_left(limit.processes());
#pragma once

#include "common/error.hpp"
#include "platform/child_setup.hpp"
#include "platform/proc_files.hpp"
#include "platform/time_limit.hpp"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tp::platform {

// How long a keeper asked to stop may take to end what is below it before its
// group is killed, and how often it is looked at meanwhile.
inline constexpr std::chrono::milliseconds kKeeperGrace{2000};
inline constexpr std::chrono::milliseconds kKeeperLook{50};
// How long a keeper started by `Process::spawn` may take to report that its child
// runs (counted as a time limit counts); a run to completion gives it its own limit.
inline constexpr std::chrono::milliseconds kKeeperStartLimit{5000};

// A start that failed in the keeper, before its program was tried: it names the
// keeper ("failed to start keeper PATH: WHY"), so that nobody takes it for the
// program's failure.
inline constexpr ErrorKind kKeeperFailed{"keeper failed"};

// Asks the keeper to end everything below it (SIGTERM), waking it first (SIGCONT)
// in case its child stopped it. Lock-free and allocation-free, for the last
// moments of the program too. False, with errno, when it could not be told.
bool ask_keeper_to_stop(pid_t keeper);

// One keeper, from before its start to its end. Not thread-safe: its Process's
// lock guards it.
class KeeperLink {
 public:
  // What the keeper is asked to give its program.
  struct Command {
    bool background = false;    // background priority
    bool no_core_dump = false;  // no core file
    std::filesystem::path cwd;  // the working folder; empty keeps ours
  };

  // Before the fork: finds the keeper beside the running executable.
  static Result<KeeperLink> prepare();

  // The keeper's argv up to the program's own argv (child_setup.hpp).
  std::vector<std::string> argv(int report_fd, const Command& command, const std::filesystem::path& program) const;
  const std::filesystem::path& path() const { return path_; }

  // After the fork of `keeper`: reads its report on `report_fd` until its program
  // runs, within `limit`. Answers the program's own failure to start (nothing when
  // it runs); a failure of the keeper's own is an error of kind `kKeeperFailed`.
  // Either way the caller ends it (`end_all`) and reaps it.
  Result<std::optional<ChildReport>> await_start(pid_t keeper, int report_fd, TimeLimit& limit);

  // Once it has reported its program started: how many levels at the top of the
  // tree are its own, itself (1) and in the namespaces their first process too
  // (2). The keeper says which form it took by the plugin it reports: none (a
  // pid of 0) in the namespaces.
  unsigned levels() const { return plugin_.pid == 0 ? 2 : 1; }

  // Asks it to stop (the first time starts its grace).
  Status ask_to_stop();
  // Whether it was asked to stop and its grace is over.
  bool grace_over() const;
  // SIGKILL to the keeper's group, to the plugin it reported and to the processes
  // `seen` below it that still live, and to everything below those: for a keeper
  // past its grace, one that failed to start, and one that has ended. Only while
  // the keeper is unreaped. Answers whether the keeper's group was signalled.
  bool end_all(const std::vector<ProcessIdentity>& seen = {});
  // For a keeper that has ended and is not yet reaped: ends what it left
  // (`end_all`), so a plugin that killed its keeper dies with it, with what it
  // started. A keeper that ended normally has left nothing, and nothing is then
  // found alive. Once; later calls do nothing.
  void end_what_it_left(const std::vector<ProcessIdentity>& seen = {});

 private:
  explicit KeeperLink(std::filesystem::path path) : path_(std::move(path)) {}

  // A failure of the keeper's own, naming it.
  Error failure(const std::string& why) const;

  std::filesystem::path path_;
  pid_t keeper_ = -1;  // once started
  ProcessIdentity plugin_;  // as the keeper reported it (none in the namespaces)
  std::optional<std::chrono::steady_clock::time_point> stop_asked_;
  bool ended_ = false;  // `end_what_it_left` or `end_all` has run
};

}  // namespace tp::platform
