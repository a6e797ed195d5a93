// Looking at processes a test did not start itself (a plugin's descendants): the
// pids a fake plugin wrote down, and the processes that carry a plugin's
// environment, found by it rather than by the pids the plugin sees (in a PID
// namespace of its own those are not ours).
#pragma once

#include "platform/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace tp::testing {

// The whole of /proc/PID/`name`: empty when the process has gone, even in the
// middle of the read (a process that ends while its file is read fails the read
// with ESRCH), or the file cannot be read.
inline std::string proc_file_text(const std::string& pid, const char* name) {
  std::string text;
  const int fd = ::open(("/proc/" + pid + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      text.clear();
      break;
    }
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

// The NUL-separated entries of an environ or cmdline text.
inline std::vector<std::string_view> nul_separated(std::string_view text) {
  std::vector<std::string_view> entries;
  for (size_t at = 0; at < text.size();) {
    const size_t end = std::min(text.find('\0', at), text.size());
    entries.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return entries;
}

// The live processes whose /proc file `name` (environ, cmdline: NUL-separated
// entries) `matches` accepts, given its entries, as the system numbers them.
// Processes that end meanwhile, and zombies, are not listed.
template <typename Matches>
std::vector<pid_t> processes_whose(const char* name, Matches&& matches) {
  std::vector<pid_t> found;
  for (const auto& proc : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = proc.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string text = proc_file_text(pid, name);
    const std::vector<std::string_view> entries = nul_separated(text);
    if (!entries.empty() && matches(entries)) found.push_back(static_cast<pid_t>(std::stol(pid)));
  }
  return found;
}

// The live processes whose environment holds `entry` ("NAME=value"): everything
// a plugin or check started carries the variables it was given (TP_PLUGIN_ROOT
// names the plugin's own folder).
inline std::vector<pid_t> processes_with_environment(const std::string& entry) {
  return processes_whose("environ", [&](const std::vector<std::string_view>& variables) {
    return std::find(variables.begin(), variables.end(), entry) != variables.end();
  });
}

// The live ripgrep searches (run with --json) with an argument that names
// `marker`.
inline std::vector<pid_t> ripgrep_searches_naming(const std::string& marker) {
  return processes_whose("cmdline", [&](const std::vector<std::string_view>& args) {
    const auto names = [&](std::string_view arg) { return arg.find(marker) != std::string_view::npos; };
    return std::find(args.begin(), args.end(), "--json") != args.end() &&
           std::any_of(args.begin(), args.end(), names);
  });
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
