// The process layer's side of a plugin's keeper: where it is, its command line,
// its report, its stop and grace, and what is ended once it has ended.
#include "platform/keeper_link.hpp"

#include "common/os_error.hpp"
#include "platform/owned_fd.hpp"
#include "platform/proc_files.hpp"
#include "platform/sibling_executable.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <unordered_set>

namespace tp::platform {
namespace {

// "1", "1.5" or "0.3" seconds.
std::string seconds_text(std::chrono::milliseconds time) { return fmt::format("{:g}", time.count() / 1000.0); }

// What a keeper's report says, record by record, as `ReportReader` reads it.
enum class Report {
  Partial,     // more is to come
  Runs,        // the program runs (end of file after the plugin's start)
  Failed,      // a failure: the program's own, or the keeper's exec
  Unreported,  // end of file before the plugin's start
  Malformed,   // something no keeper says
};

// Reads the records of a keeper's report. A keeper says at most this: that it
// started the plugin (once, first), then a failure or nothing (end of file once
// the plugin runs); before its exec its own start may fail. Anything else is
// malformed, and reading stops at it: a broken keeper that floods its pipe is
// read no further than its first wrong record.
class ReportReader {
 public:
  explicit ReportReader(int fd) : fd_(fd) {}

  // Reads what the pipe holds now (it has said it is readable).
  Report read() {
    const ssize_t got = ::read(fd_, pending_ + held_, sizeof pending_ - held_);
    if (got < 0) return errno == EINTR || errno == EAGAIN ? Report::Partial : Report::Malformed;
    if (got == 0) return held_ != 0 ? Report::Malformed : started_ ? Report::Runs : Report::Unreported;
    held_ += static_cast<size_t>(got);
    size_t used = 0;
    for (; held_ - used >= sizeof(ChildReport); used += sizeof(ChildReport)) {
      ChildReport record;
      std::memcpy(&record, pending_ + used, sizeof record);
      if (const Report said = take(record); said != Report::Partial) return said;
    }
    std::memmove(pending_, pending_ + used, held_ - used);
    held_ -= used;
    return Report::Partial;
  }

  bool started() const { return started_; }
  const ProcessIdentity& plugin() const { return plugin_; }
  const ChildReport& failure() const { return failure_; }

 private:
  Report take(const ChildReport& record) {
    switch (static_cast<ChildStage>(record.stage)) {
      case ChildStage::PluginStarted:
        // The plugin's pid and start time (none where it could not be read), or
        // neither (in the namespaces).
        if (started_ || record.value < 0 || (record.value == 0 && record.started != 0)) return Report::Malformed;
        started_ = true;
        plugin_ = {record.value, record.started};
        return Report::Partial;
      case ChildStage::Keeper:  // its own exec, before anything of its own
        if (started_) return Report::Malformed;
        [[fallthrough]];
      case ChildStage::Setup:
      case ChildStage::WorkingFolder:
      case ChildStage::Exec:
        if (record.value <= 0 || record.value > 4095 || record.started != 0) return Report::Malformed;  // an errno
        failure_ = record;
        return Report::Failed;
    }
    return Report::Malformed;
  }

  int fd_;
  char pending_[4 * sizeof(ChildReport)];
  size_t held_ = 0;  // bytes of `pending_` not yet taken
  bool started_ = false;
  ProcessIdentity plugin_;
  ChildReport failure_{};
};

// A process that may be signalled: a descriptor of it, taken before it was
// known to be the process meant, so that its pid given to a stranger afterwards
// is never signalled. Without process descriptors (kernels before 5.3) it is
// signalled by its pid, just after it was known.
class HeldProcess {
 public:
  // The process `pid`, if it is the one that started at `started`.
  static std::optional<HeldProcess> hold(pid_t pid, unsigned long long started) {
    const int fd = open_pidfd(pid);
    if (fd < 0 && errno != ENOSYS) return std::nullopt;  // gone
    HeldProcess held(pid, fd);
    StatLine now;
    if (!read_stat_line(pid, now) || now.started != started || now.state == 'Z') return std::nullopt;
    return held;
  }

  pid_t pid() const { return pid_; }
  void signal(int sig) const {
#ifdef SYS_pidfd_send_signal
    if (fd_) {
      ::syscall(SYS_pidfd_send_signal, fd_.get(), sig, nullptr, 0);
      return;
    }
#endif
    ::kill(pid_, sig);
  }

 private:
  HeldProcess(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
  pid_t pid_;
  OwnedFd fd_;
};

// The children of every thread of `pid`, with their start times.
void add_children(pid_t pid, std::vector<ProcessIdentity>& out) {
  for_each_child(pid, [&](pid_t child) {
    if (StatLine stat; read_stat_line(child, stat)) out.push_back({child, stat.started});
  });
}

// SIGKILL to each of `seeds` that is still the process seen, and to everything
// below them. Each is stopped before its children are listed, so that none it
// starts meanwhile escapes the listing, and the listings are taken again until
// they hold nobody new; then all are killed at once, and the group `leader`
// leads too when the leader is among them (alive, so the group's number is
// still its own).
void kill_trees(std::vector<ProcessIdentity> todo, pid_t leader) {
  std::vector<HeldProcess> held;
  std::unordered_set<pid_t> met;
  for (bool found = true; found;) {
    while (!todo.empty()) {
      const ProcessIdentity next = todo.back();
      todo.pop_back();
      if (next.pid <= 0 || !met.insert(next.pid).second) continue;
      auto process = HeldProcess::hold(next.pid, next.started);
      if (!process) continue;
      process->signal(SIGSTOP);
      add_children(process->pid(), todo);
      held.push_back(std::move(*process));
    }
    // A child forked while its parent's stop was on its way is listed now.
    for (const HeldProcess& process : held) add_children(process.pid(), todo);
    found = std::any_of(todo.begin(), todo.end(), [&](const ProcessIdentity& p) { return !met.contains(p.pid); });
  }
  if (std::any_of(held.begin(), held.end(), [&](const HeldProcess& p) { return p.pid() == leader; }))
    ::killpg(leader, SIGKILL);
  for (const HeldProcess& process : held) process.signal(SIGKILL);
}

}  // namespace

bool ask_keeper_to_stop(pid_t keeper) {
  ::kill(keeper, SIGCONT);
  return ::kill(keeper, SIGTERM) == 0;
}

Result<KeeperLink> KeeperLink::prepare() {
  auto found = resolve_sibling_executable(kKeeperProgram);
  if (!found) return KeeperLink(kKeeperProgram).failure(found.error().message());
  return KeeperLink(std::move(*found));
}

std::vector<std::string> KeeperLink::argv(int report_fd, const Command& command,
                                          const std::filesystem::path& program) const {
  std::string flags;
  if (command.background) flags += kKeeperBackground;
  if (command.no_core_dump) flags += kKeeperNoCoreDump;
  return {path_.string(), std::to_string(report_fd), flags, command.cwd.string(), program.string()};
}

Error KeeperLink::failure(const std::string& why) const {
  std::string reason = fmt::format("keeper {}: {}", path_.string(), why);
  std::string shown = "failed to start " + reason;
  return Error(std::move(reason)).with_kind(kKeeperFailed).context(std::move(shown));
}

Result<std::optional<ChildReport>> KeeperLink::await_start(pid_t keeper, int report_fd, TimeLimit& limit) {
  keeper_ = keeper;
  ReportReader reader(report_fd);
  Report said = Report::Partial;
  int poll_error = 0;
  const Waited waited = limit.wait_within([&](std::chrono::milliseconds longest) {
    struct pollfd pfd {report_fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(longest.count()));
    if (ready < 0 && errno != EINTR) {
      poll_error = errno;  // nothing more can be learnt of it
      return Waited::Failed;
    }
    if (ready <= 0) return Waited::NotYet;
    said = reader.read();
    return said == Report::Partial ? Waited::NotYet : Waited::Came;
  });
  plugin_ = reader.plugin();
  switch (said) {
    case Report::Runs:
      return std::optional<ChildReport>();
    case Report::Failed:
      // Its own exec failed: the program was never tried.
      if (reader.failure().stage == static_cast<int>(ChildStage::Keeper))
        return failure(os_error_message(reader.failure().value));
      return std::optional(reader.failure());
    case Report::Unreported:
      return failure("it ended without a report");
    case Report::Malformed:
      return failure("it sent a malformed report");
    case Report::Partial:
      break;
  }
  // A keeper that started its plugin has done its part: a plugin slow to reach
  // its exec runs out of its own time, which the run then finds used up.
  if (reader.started()) return std::optional<ChildReport>();
  if (waited == Waited::Failed) return failure("its report could not be awaited: " + os_error_message(poll_error));
  return failure(fmt::format("it gave no report within {} seconds", seconds_text(limit.limit())));
}

Status KeeperLink::ask_to_stop() {
  if (!stop_asked_) stop_asked_ = std::chrono::steady_clock::now();
  if (!ask_keeper_to_stop(keeper_) && errno != ESRCH)
    return err("could not stop keeper {}: {}", keeper_, os_error_message(errno));
  return {};
}

bool KeeperLink::grace_over() const {
  return stop_asked_ && std::chrono::steady_clock::now() >= *stop_asked_ + kKeeperGrace;
}

bool KeeperLink::end_all(const std::vector<ProcessIdentity>& seen) {
  ended_ = true;
  std::vector<ProcessIdentity> seeds = seen;
  seeds.push_back(plugin_);
  // The keeper too while it lives (stopped past its grace), for what it holds below it.
  if (StatLine keeper; read_stat_line(keeper_, keeper)) seeds.push_back({keeper_, keeper.started});
  kill_trees(std::move(seeds), plugin_.pid);
  return ::killpg(keeper_, SIGKILL) == 0;
}

void KeeperLink::end_what_it_left(const std::vector<ProcessIdentity>& seen) {
  if (!ended_) (void)end_all(seen);
}

}  // namespace tp::platform
