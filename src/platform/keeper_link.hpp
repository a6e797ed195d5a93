// The process layer's side of the keeper (src/keeper) that a child started with
// `ProcessOptions::keep_descendants` runs below, in one place: where the keeper is
// and how it is exec'd in the child's place, its report before the child runs
// (awaited within the run's time limit, and checked: a keeper that fails, says
// nothing or says what no keeper says fails the start in its own name), how it is
// asked to stop and how long it is given, and what is ended once it has ended.
// The child's own preparation is in child_setup.hpp.
//
// The keeper leads a session of its own; so does everything the plugin starts,
// unless it starts a session of its own. The session's number is the keeper's
// pid, which stays the keeper's until it is reaped: what is left of the session
// is ended only while the keeper is unreaped, so a stranger is never reached. A
// keeper that ends normally has ended everything below it and says so last (its
// last word), and then nothing is signalled at all.
//
//     KeeperLink keeper = TP_TRY(KeeperLink::prepare());       // before the fork
//     argv = keeper.argv(report_fd, getpid(), command, program);  // the keeper's, then the program's
//     ... fork, exec with keeper.last_word_fd() kept open ...
//     auto failure = TP_TRY(keeper.await_start(pid, report_fd, limit));
//     ... later, the keeper ended and is not yet reaped:
//     keeper.after_end();
#pragma once

#include "common/error.hpp"
#include "platform/child_setup.hpp"
#include "platform/owned_fd.hpp"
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

  // Before the fork: finds the keeper beside the running executable and opens the
  // pipe of its last word.
  static Result<KeeperLink> prepare();

  // The keeper's argv up to the program's own argv (child_setup.hpp); `parent` is
  // the process that starts it.
  std::vector<std::string> argv(int report_fd, pid_t parent, const Command& command,
                                const std::filesystem::path& program) const;
  const std::filesystem::path& path() const { return path_; }
  // The write end of the pipe of its last word, kept open across its exec.
  int last_word_fd() const { return last_word_write_.get(); }

  // After the fork of `keeper`: reads its report on `report_fd` until its program
  // runs, within `limit`. Answers the program's own failure to start (nothing when
  // it runs); a failure of the keeper's own is an error of kind `kKeeperFailed`.
  // Either way the caller ends it (`end_all`) and reaps it.
  Result<std::optional<ChildReport>> await_start(pid_t keeper, int report_fd, TimeLimit& limit);

  // Asks it to stop (the first time starts its grace).
  Status ask_to_stop();
  // Whether it was asked to stop and its grace is over.
  bool grace_over() const;
  // SIGKILL to the keeper's group and to every process left in its session: for a
  // keeper past its grace, one that failed to start, and one that ended without
  // its last word. Only while the keeper is unreaped. Answers whether the keeper's
  // group was signalled.
  bool end_all();
  // For a keeper that has ended and is not yet reaped: unless it ended normally
  // (its last word), ends what it left (a plugin that killed its keeper dies with
  // it, with whatever it started in its session). Once; later calls do nothing.
  void after_end();

 private:
  KeeperLink(std::filesystem::path path, OwnedFd last_word_read, OwnedFd last_word_write)
      : path_(std::move(path)),
        last_word_read_(std::move(last_word_read)),
        last_word_write_(std::move(last_word_write)) {}

  // A failure of the keeper's own, naming it.
  Error failure(const std::string& why) const;

  std::filesystem::path path_;
  pid_t keeper_ = -1;  // once started
  OwnedFd last_word_read_;
  OwnedFd last_word_write_;  // closed in the parent once the keeper holds it
  std::optional<std::chrono::steady_clock::time_point> stop_asked_;
  bool ended_ = false;  // `after_end` or `end_all` has run
};

}  // namespace tp::platform
