// The process layer's side of the keeper (src/keeper) that a child started with
// `ProcessOptions::keep_descendants` runs below, in one place: where the keeper is
// and how it is exec'd in the child's place, what its failures say, how it is asked
// to stop and how long it is given, and what is ended once it has ended. Its
// report before the child runs is read with every child's (process.cpp), within
// the run's time limit; the child's own preparation is in child_setup.hpp.
//
// A keeper leads a process group of its own (its pid); the plugin below it leads
// another, whose number the subreaper keeper reports (in the namespaces the
// keeper's group holds their init, whose end ends them all). The keeper's group is
// only signalled while the keeper is unreaped, so its number is still its own.
#pragma once

#include "common/error.hpp"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tp::platform {

struct ProcessOptions;

// How long a keeper asked to stop may take to end what is below it before its
// group is killed, and how often it is looked at meanwhile.
inline constexpr std::chrono::milliseconds kKeeperGrace{2000};
inline constexpr std::chrono::milliseconds kKeeperLook{50};
// How long a keeper started by `Process::spawn` may take to report that its child
// runs (counted as a time limit counts); a run to completion gives it its own limit.
inline constexpr std::chrono::milliseconds kKeeperStartLimit{5000};

// The keeper beside the running executable.
Result<std::filesystem::path> locate_keeper();

// The keeper's argv up to the program's own argv (child_setup.hpp).
std::vector<std::string> keeper_argv(const std::filesystem::path& keeper, int report_fd, const ProcessOptions& options,
                                     const std::filesystem::path& program);

// A start that failed in the keeper (`why`), before its program was tried: it names
// the keeper, so that nobody takes it for the program's failure.
Error keeper_failure(const std::filesystem::path& keeper, const std::string& why);
// Whether a failed start is one of those.
bool is_keeper_failure(const Error& start_error);

// Asks the keeper to end everything below it (SIGTERM), waking it first (SIGCONT)
// in case its child stopped it. Lock-free and allocation-free, for the last
// moments of the program too. False, with errno, when it could not be told.
bool ask_keeper_to_stop(pid_t keeper);

// A running keeper, as its `Process` knows it. Not thread-safe: its Process's lock
// guards it.
class KeeperLink {
 public:
  KeeperLink(pid_t keeper, pid_t plugin_group) : keeper_(keeper), plugin_group_(plugin_group) {}

  // Asks it to stop (the first time starts its grace).
  Status ask_to_stop();
  // Whether it was asked to stop and its grace is over.
  bool grace_over() const;
  // SIGKILL to its group and to the plugin's group: for a keeper past its grace
  // (its plugin is then its unreaped child), and for one that a run to completion
  // has just seen end (not yet reaped), so that a plugin that killed its keeper
  // ends with it, with what it left in its group. After a keeper's own end the
  // plugin's group is empty and its number free; it is signalled moments later,
  // while the system hands a freed number out again only once it has come round
  // all the others. Answers whether the keeper's group was signalled.
  bool kill_groups() const;

 private:
  pid_t keeper_;
  pid_t plugin_group_;  // 0: none reported (the namespaces, where the keeper's group ends it all)
  std::optional<std::chrono::steady_clock::time_point> stop_asked_;
};

}  // namespace tp::platform
