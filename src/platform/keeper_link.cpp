// The process layer's side of a plugin's keeper: where it is, its command line,
// its report, its stop and grace, and what is ended once it has ended.
#include "platform/keeper_link.hpp"

#include "common/os_error.hpp"
#include "platform/pipe.hpp"
#include "platform/proc_files.hpp"
#include "platform/sibling_executable.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstdlib>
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
  const ChildReport& failure() const { return failure_; }

 private:
  Report take(const ChildReport& record) {
    switch (static_cast<ChildStage>(record.stage)) {
      case ChildStage::PluginStarted:
        if (started_ || record.value != 0) return Report::Malformed;
        started_ = true;
        return Report::Partial;
      case ChildStage::Keeper:  // its own exec, before anything of its own
        if (started_) return Report::Malformed;
        [[fallthrough]];
      case ChildStage::Setup:
      case ChildStage::WorkingFolder:
      case ChildStage::Exec:
        if (record.value <= 0 || record.value > 4095) return Report::Malformed;  // an errno
        failure_ = record;
        return Report::Failed;
    }
    return Report::Malformed;
  }

  int fd_;
  char pending_[4 * sizeof(ChildReport)];
  size_t held_ = 0;  // bytes of `pending_` not yet taken
  bool started_ = false;
  ChildReport failure_{};
};

// SIGKILL to `pid` if it is still a live process of session `sid`. Through a
// descriptor of the process, checked after it is taken, so that a number given
// to a stranger meanwhile is never signalled (the session's own number is held).
void kill_in_session(pid_t pid, pid_t sid) {
  char path[48];
  char text[512];
  StatLine stat;
  *fmt::format_to_n(path, sizeof path - 1, "/proc/{}/stat", pid).out = '\0';
#ifdef SYS_pidfd_open
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    if (read_proc_file(path, text, sizeof text) > 0 && parse_stat_line(text, stat) && stat.session == sid)
      ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    ::close(pidfd);
    return;
  }
#endif
  ::kill(pid, SIGKILL);  // a kernel without process descriptors
}

// How many looks at the processes of a session `kill_session` takes at most.
constexpr int kSessionLooks = 32;

// SIGKILL to every live process of session `sid` but its leader, look after look
// until one finds nobody not signalled before (a process may start another
// between a look and its kill). The session's number must be held: its leader
// unreaped.
void kill_session(pid_t sid) {
  std::unordered_set<pid_t> signalled;
  char path[48];
  char text[512];
  for (int look = 0; look < kSessionLooks; ++look) {
    DIR* proc = ::opendir("/proc");
    if (!proc) return;
    bool found = false;
    while (const dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (end == entry->d_name || *end != '\0' || pid == sid) continue;
      *fmt::format_to_n(path, sizeof path - 1, "/proc/{}/stat", pid).out = '\0';
      StatLine stat;
      if (read_proc_file(path, text, sizeof text) <= 0 || !parse_stat_line(text, stat)) continue;
      if (stat.session != sid || stat.state == 'Z' || stat.state == 'X') continue;
      if (!signalled.insert(static_cast<pid_t>(pid)).second) continue;
      found = true;
      kill_in_session(static_cast<pid_t>(pid), sid);
    }
    ::closedir(proc);
    if (!found) return;
  }
}

}  // namespace

bool ask_keeper_to_stop(pid_t keeper) {
  ::kill(keeper, SIGCONT);
  return ::kill(keeper, SIGTERM) == 0;
}

Result<KeeperLink> KeeperLink::prepare() {
  auto found = resolve_sibling_executable(kKeeperProgram);
  if (!found) return KeeperLink(kKeeperProgram, {}, {}).failure(found.error().message());
  auto last_word = open_pipe();
  if (!last_word) return KeeperLink(*found, {}, {}).failure(last_word.error().message());
  // Read only once the keeper has ended, when what is there is all there is.
  (void)::fcntl(last_word->read.get(), F_SETFL, O_NONBLOCK);
  return KeeperLink(std::move(*found), std::move(last_word->read), std::move(last_word->write));
}

std::vector<std::string> KeeperLink::argv(int report_fd, pid_t parent, const Command& command,
                                          const std::filesystem::path& program) const {
  std::string flags;
  if (command.background) flags += kKeeperBackground;
  if (command.no_core_dump) flags += kKeeperNoCoreDump;
  return {path_.string(),        std::to_string(report_fd), std::to_string(last_word_fd()), std::to_string(parent),
          flags,                 command.cwd.string(),      program.string()};
}

Error KeeperLink::failure(const std::string& why) const {
  std::string reason = fmt::format("keeper {}: {}", path_.string(), why);
  std::string shown = "failed to start " + reason;
  return Error(std::move(reason)).with_kind(kKeeperFailed).context(std::move(shown));
}

Result<std::optional<ChildReport>> KeeperLink::await_start(pid_t keeper, int report_fd, TimeLimit& limit) {
  keeper_ = keeper;
  last_word_write_.reset();  // the keeper's alone now
  ReportReader reader(report_fd);
  Report said = Report::Partial;
  (void)limit.wait_within([&](std::chrono::milliseconds longest) {
    struct pollfd pfd {report_fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(longest.count()));
    if (ready < 0 && errno != EINTR) return Waited::Failed;  // nothing more can be learnt of it
    if (ready <= 0) return Waited::Pending;
    said = reader.read();
    return said == Report::Partial ? Waited::Pending : Waited::Came;
  });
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
  return failure(fmt::format("it gave no report within {} seconds", seconds_text(limit.limit())));
}

Status KeeperLink::ask_to_stop() {
  if (!stop_asked_) stop_asked_ = std::chrono::steady_clock::now();
  if (!ask_keeper_to_stop(keeper_) && errno != ESRCH)
    return err("could not stop process group {}: {}", keeper_, os_error_message(errno));
  return {};
}

bool KeeperLink::grace_over() const {
  return stop_asked_ && std::chrono::steady_clock::now() >= *stop_asked_ + kKeeperGrace;
}

bool KeeperLink::end_all() {
  ended_ = true;
  const bool signalled = ::killpg(keeper_, SIGKILL) == 0;
  kill_session(keeper_);
  return signalled;
}

void KeeperLink::after_end() {
  if (ended_) return;
  char word = 0;
  if (::read(last_word_read_.get(), &word, 1) == 1 && word == kKeeperLastWord) {
    ended_ = true;  // it ended everything below it
    return;
  }
  (void)end_all();
}

}  // namespace tp::platform
