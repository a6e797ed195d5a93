// Looking at processes a test did not start itself (a plugin's descendants): the
// pids a fake plugin wrote down, and the processes that carry a plugin's
// environment, found by it rather than by the pids the plugin sees (in a PID
// namespace of its own those are not ours).
#pragma once

#include "platform/process.hpp"

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tp::testing {

// The live processes whose environment holds `entry` ("NAME=value"), as the
// system numbers them: everything a plugin or check started carries the
// variables it was given (TP_PLUGIN_ROOT names the plugin's own folder).
// Processes that end meanwhile, and zombies, are not listed.
inline std::vector<pid_t> processes_with_environment(const std::string& entry) {
  std::vector<pid_t> found;
  for (const auto& proc : std::filesystem::directory_iterator("/proc")) {
    const std::string name = proc.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream f(proc.path() / "environ", std::ios::binary);
    const std::string variables((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    for (size_t at = 0; at < variables.size();) {
      const size_t end = std::min(variables.find('\0', at), variables.size());
      if (variables.compare(at, end - at, entry) == 0) {
        found.push_back(static_cast<pid_t>(std::stol(name)));
        break;
      }
      at = end + 1;
    }
  }
  return found;
}

// SIGKILL to every process `processes_with_environment(entry)` lists, so that a
// test never leaves one behind, whatever its outcome.
inline void kill_processes_with_environment(const std::string& entry) {
  for (const pid_t pid : processes_with_environment(entry)) ::kill(pid, SIGKILL);
}

// The whitespace-separated pids in `file` (none when it does not exist).
inline std::vector<pid_t> pids_in(const std::filesystem::path& file) {
  std::ifstream f(file);
  std::vector<pid_t> out;
  long pid;
  while (f >> pid) out.push_back(static_cast<pid_t>(pid));
  return out;
}

// Whether a child below a keeper runs in namespaces of its own on this system (it
// is then the second process of its PID namespace). Where they are refused, what
// only they hold (a child that kills its keeper) is not asked of the fallback.
inline bool keeper_contains() {
  auto run = platform::run_to_completion({.program = "sh", .args = {"-c", "echo $$"}, .keep_descendants = true}, {});
  return run && run->stdout_text == "2\n";
}

// A plugin's script (for `sh -c`): it clears its parent-death signal, starts two
// children that each lead a group of their own (in its session), waits until both
// do, then kills its keeper.
inline constexpr const char* kKillsKeeperAfterStartingGroups =
    "exec setpriv --pdeathsig clear perl -e 'for (1..2) { pipe(my $r, my $w); "
    "if (!fork) { close $r; setpgrp; close $w; sleep 1000; exit } close $w; <$r> } "
    "kill 9, getppid; sleep 1000'";

// A plugin's script (for `sh -c`) that writes what it can to its keeper, then
// kills it: it clears its parent-death signal unless `dies_with_keeper`, starts
// two children that each lead a group of their own and one that leads a session
// of its own, waits until all three do (and, when it dies with its keeper, two
// seconds more, so a run's time limit has long seen them), writes a byte to every
// descriptor of its keeper that it can open, then kills its keeper.
inline std::string writes_to_its_keeper_then_kills_it(bool dies_with_keeper) {
  return std::string(dies_with_keeper ? "exec perl" : "exec setpriv --pdeathsig clear perl") +
         " -MPOSIX -e 'for my $own (qw(group group session)) { pipe(my $r, my $w); "
         "if (!fork) { close $r; $own eq \"session\" ? POSIX::setsid() : setpgrp; close $w; sleep 1000; exit } "
         "close $w; <$r> } " +
         (dies_with_keeper ? "select(undef, undef, undef, 2); " : "") +
         "my $keeper = getppid; for my $fd (glob \"/proc/$keeper/fd/*\") { "
         "if (open(my $h, \">>\", $fd)) { syswrite($h, \"E\") } } "
         "kill 9, $keeper; sleep 1000'";
}

}  // namespace tp::testing
