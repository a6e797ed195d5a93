// trawlpelican-keeper: the keeper each plugin job and check runs below
// (`ProcessOptions::keep_descendants` in src/platform/process.hpp). The program
// starts it in the plugin's place, by vfork and exec, with the plugin's standard
// streams, environment and report pipe (platform/child_setup.hpp); it starts the
// plugin and makes sure that nothing the plugin starts outlives it:
//
//   - Contained (where the system allows an unprivileged user namespace): the
//     plugin runs in a user, PID and mount namespace of its own, below the
//     namespace's first process, a second copy of this program (its init), with
//     a /proc of the namespace and the same user and group ids as ours. When the
//     plugin ends, the init ends, and with it the kernel ends every process in
//     the namespace. Nothing inside can see or signal the keeper, and the
//     SIGKILL or SIGSTOP it sends the init is dropped, so the plugin can neither
//     stop its keeper nor leave it.
//   - Otherwise: the keeper is a child subreaper. Whatever the plugin starts
//     comes back to it when its parent ends, also what started a session of its
//     own, and it ends all of it when the plugin ends. A plugin can stop or kill
//     this keeper; what the process layer then does, and what may still outlive
//     it, is written once in platform/keeper_link.hpp.
//
// The keeper is told to stop with SIGTERM (a time limit, a cancel, the program's
// end: its parent-death signal), or SIGHUP (the program's end, when a plugin had
// stopped it); it then ends everything below it. Having ended it all, it ends as
// the plugin did, by the same exit code or signal, so its parent sees the
// plugin's status; a plugin ended by the stop shows as SIGKILL.
//
// A program of its own, rather than a fork of the program, so that a start
// copies nothing of the program's memory. Single-threaded: it may create a user
// namespace and fork freely.
//
//     trawlpelican-keeper REPORT_FD FLAGS WORKING_FOLDER PROGRAM ARGV0 [ARG...]
#include "platform/child_setup.hpp"
#include "platform/proc_files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

using tp::platform::ChildStage;
using tp::platform::fail_child;

// What the keeper was asked to start.
struct Plan {
  int report_fd = -1;
  bool background = false;
  bool no_core_dump = false;
  const char* cwd = nullptr;  // null: keep ours
  const char* program = nullptr;
  char** argv = nullptr;  // argv[0] is the program's text as the caller gave it
};

// A whole decimal number within [low, high].
bool parse_number(const char* text, long low, long high, long& out) {
  char* end = nullptr;
  errno = 0;
  out = std::strtol(text, &end, 10);
  return errno == 0 && end != text && *end == '\0' && out >= low && out <= high;
}

bool parse(int argc, char** argv, Plan& plan) {
  if (argc < tp::platform::kKeeperArgvBefore + 1) return false;
  long report = 0;
  if (!parse_number(argv[1], 3, 1 << 20, report)) return false;
  plan.report_fd = static_cast<int>(report);
  plan.background = std::strchr(argv[2], tp::platform::kKeeperBackground) != nullptr;
  plan.no_core_dump = std::strchr(argv[2], tp::platform::kKeeperNoCoreDump) != nullptr;
  plan.cwd = argv[3][0] != '\0' ? argv[3] : nullptr;
  plan.program = argv[4];
  plan.argv = argv + tp::platform::kKeeperArgvBefore;
  return true;
}

ssize_t read_retrying(int fd, void* buf, size_t len) {
  ssize_t n;
  do {
    n = ::read(fd, buf, len);
  } while (n < 0 && errno == EINTR);
  return n;
}

// The standard streams become /dev/null, so that the pipes behind them close
// when the last of the plugin's processes ends, not when we do.
void release_standard_streams() {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd < 3; ++fd) {
    if (null >= 0)
      ::dup2(null, fd);
    else
      ::close(fd);
  }
  if (null > 2) ::close(null);
}

// Ends this process as `raw` (a wait status) says the plugin ended.
[[noreturn]] void end_as(int raw) {
  if (WIFSIGNALED(raw)) {
    const int sig = WTERMSIG(raw);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(sig, &dfl, nullptr);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    ::kill(::getpid(), sig);
    ::sigprocmask(SIG_UNBLOCK, &just, nullptr);
  }
  ::_exit(WIFEXITED(raw) ? WEXITSTATUS(raw) : 127);
}

// Whether a signal the keeper took asks it to end everything below it.
bool asks_to_stop(int signal) { return signal == SIGTERM || signal == SIGHUP; }

// In the plugin's process, forked by `parent`: a group of its own, death with
// its parent, its priority and core limit, its working folder, a clean signal
// mask, then the exec. Descriptors other than the standard streams are all
// close-on-exec here.
[[noreturn]] void exec_plugin(const Plan& plan, pid_t parent) {
  tp::platform::enter_own_group(plan.report_fd, SIGKILL, parent);
  if (plan.background) tp::platform::lower_priority();
  if (plan.no_core_dump) tp::platform::drop_core_limit(plan.report_fd);
  tp::platform::enter_working_folder(plan.report_fd, plan.cwd);
  sigset_t none;
  sigemptyset(&none);
  tp::platform::exec_reporting(plan.report_fd, none, plan.program, plan.argv, environ, ChildStage::Exec);
}

// ---- contained in namespaces ------------------------------------------------------

// What the init tells the keeper, on a close-on-exec pipe.
enum class InitNews : int {
  Refused = 1,  // the namespace cannot be made whole; nothing was started
  Started = 2,  // the plugin runs
  Ended = 3,    // the plugin ended; `value` is its wait status
};
struct InitRecord {
  int news;
  int value;
};

// Shared with the init, which starts as a copy of the keeper's memory.
struct Contained {
  const Plan* plan;
  int go_read, go_write;          // the keeper lets the init go once its ids are mapped
  int status_read, status_write;  // the init's news
};

void tell(int fd, InitNews news, int value = 0) {
  const InitRecord record{static_cast<int>(news), value};
  (void)!::write(fd, &record, sizeof record);
}

// The init: PID 1 of the namespace. It waits for the keeper's word, mounts the
// namespace's /proc (so that a pid the plugin holds names the process it sees
// there), starts the plugin as PID 2, and reaps everything that ends in the
// namespace until the plugin has ended. Its own end then ends the namespace.
int init_main(void* arg) {
  const Contained& c = *static_cast<const Contained*>(arg);
  ::close(c.go_write);
  ::close(c.status_read);
  // Ends with the keeper; a keeper that ended before this line has closed its
  // end of `go`, which is seen below.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  char go = 0;
  if (read_retrying(c.go_read, &go, 1) != 1) ::_exit(127);
  pollfd keeper_gone{c.go_read, 0, 0};
  if (::poll(&keeper_gone, 1, 0) == 1 && (keeper_gone.revents & POLLHUP)) ::_exit(127);
  ::close(c.go_read);

  if (::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
    tell(c.status_write, InitNews::Refused);
    ::_exit(0);
  }
  const pid_t plugin = ::fork();
  if (plugin < 0) fail_child(c.plan->report_fd, ChildStage::Setup);
  if (plugin == 0) exec_plugin(*c.plan, /*parent=*/1);
  tell(c.status_write, InitNews::Started);
  ::close(c.plan->report_fd);
  release_standard_streams();

  while (true) {
    int raw = 0;
    const pid_t r = ::waitpid(-1, &raw, 0);
    if (r == plugin) {
      tell(c.status_write, InitNews::Ended, raw);
      ::_exit(0);
    }
    if (r < 0 && errno != EINTR) ::_exit(0);
  }
}

bool write_proc_file(pid_t pid, const char* name, const char* text) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/%s", static_cast<int>(pid), name);
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const size_t len = std::strlen(text);
  const bool written = ::write(fd, text, len) == static_cast<ssize_t>(len);
  ::close(fd);
  return written;
}

// Maps the init's user and group ids so that they are ours: every id as it is
// where we may (root), else our own alone (an unprivileged user, who must deny
// setgroups first). Files the plugin writes keep our ids either way.
bool map_ids(pid_t init) {
  char own[64];
  if (!write_proc_file(init, "uid_map", "0 0 4294967295\n")) {
    std::snprintf(own, sizeof own, "%u %u 1\n", ::geteuid(), ::geteuid());
    if (!write_proc_file(init, "uid_map", own)) return false;
  }
  if (!write_proc_file(init, "gid_map", "0 0 4294967295\n")) {
    (void)write_proc_file(init, "setgroups", "deny");
    std::snprintf(own, sizeof own, "%u %u 1\n", ::getegid(), ::getegid());
    if (!write_proc_file(init, "gid_map", own)) return false;
  }
  return true;
}

void reap(pid_t pid) {
  int raw;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
}

// Waits for the init to end, ends it when asked to stop, then ends as the
// plugin did.
[[noreturn]] void wait_for_init(pid_t init, int status_read) {
  const sigset_t wake = tp::platform::keeper_wake_signals();
  bool stopping = false;
  while (true) {
    int raw = 0;
    const pid_t r = ::waitpid(init, &raw, WNOHANG);
    if (r == init || (r < 0 && errno != EINTR)) break;
    if (r == 0 && asks_to_stop(::sigwaitinfo(&wake, nullptr)) && !stopping) {
      stopping = true;
      ::kill(init, SIGKILL);
    }
  }
  // The init wrote its last news before it ended; every other writer is gone
  // with the namespace, so this read never blocks.
  InitRecord last{};
  if (read_retrying(status_read, &last, sizeof last) == sizeof last && last.news == static_cast<int>(InitNews::Ended))
    end_as(last.value);
  end_as(SIGKILL);  // a wait status of "killed by SIGKILL"
}

alignas(16) char g_init_stack[64 * 1024];

// Starts the plugin in namespaces of its own; returns only when they are
// refused and nothing was started.
void run_contained(const Plan& plan) {
  if (std::getenv(tp::platform::kKeeperNoNamespaceVariable)) return;
  int go[2], status[2];
  if (::pipe2(go, O_CLOEXEC) != 0) return;
  if (::pipe2(status, O_CLOEXEC) != 0) {
    ::close(go[0]);
    ::close(go[1]);
    return;
  }
  Contained c{&plan, go[0], go[1], status[0], status[1]};
  const pid_t init = ::clone(init_main, g_init_stack + sizeof g_init_stack,
                             CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNS | SIGCHLD, &c);
  ::close(go[0]);
  ::close(status[1]);
  InitRecord first{};
  bool refused = init < 0;
  if (!refused && !map_ids(init)) {
    ::kill(init, SIGKILL);
    refused = true;
  }
  if (!refused) {
    (void)!::write(go[1], "g", 1);
    const ssize_t got = read_retrying(status[0], &first, sizeof first);
    if (got == sizeof first && first.news == static_cast<int>(InitNews::Started)) {
      // The plugin runs: the report pipe and the standard streams are its own now.
      // No pid (the plugin's is not ours to see) tells the program that the
      // namespaces hold it, and that their first process is ours, not the plugin's.
      tp::platform::write_report(plan.report_fd, ChildStage::PluginStarted, 0);
      ::close(plan.report_fd);
      release_standard_streams();
      wait_for_init(init, status[0]);  // `go` stays open: the init's sign that we live
    }
    // The init refused, or failed and said so on the report pipe.
    refused = got == sizeof first && first.news == static_cast<int>(InitNews::Refused);
    if (!refused) {
      reap(init);
      ::_exit(127);
    }
  }
  if (init > 0) reap(init);
  ::close(go[1]);
  ::close(status[0]);
}

// ---- below a child subreaper ------------------------------------------------------

// SIGKILL to every child of the calling process, as /proc lists them. Answers
// whether the list could be read.
bool kill_own_children() {
  const pid_t self = ::getpid();
  return tp::platform::for_each_child_of_thread(self, self, [](pid_t pid) { ::kill(pid, SIGKILL); });
}

// Starts the plugin below us as a child subreaper, reaps what comes back, and
// when the plugin ends or we are asked to stop, ends everything below us, then
// ends as the plugin did. The program is told who the plugin is, so that it can
// end it, with what it started, itself should the plugin kill us.
[[noreturn]] void run_as_subreaper(const Plan& plan) {
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) fail_child(plan.report_fd, ChildStage::Setup);
  // Nothing of ours for the plugin to reach: unless it is privileged, it may not
  // trace us or open what /proc shows of our descriptors and memory. (The plugin's
  // own exec makes it dumpable again.)
  (void)::prctl(PR_SET_DUMPABLE, 0);
  // The plugin waits on `go` until our report is made: one that stopped us at
  // once would otherwise hold the report, and its own start, for ever.
  int go[2];
  if (::pipe2(go, O_CLOEXEC) != 0) fail_child(plan.report_fd, ChildStage::Setup);
  const pid_t self = ::getpid();
  const pid_t kept = ::fork();
  if (kept < 0) fail_child(plan.report_fd, ChildStage::Setup);
  if (kept == 0) {
    ::close(go[1]);
    char word;
    (void)read_retrying(go[0], &word, 1);  // end of file: we reported, or ended
    exec_plugin(plan, self);
  }
  ::close(go[0]);
  ::setpgid(kept, kept);  // as the plugin does, whichever runs first
  // Who the plugin is, read while it waits for our word, so it is surely itself
  // (no start time where /proc cannot be read: the program then never signals it).
  tp::platform::StatLine plugin;
  (void)tp::platform::read_stat_line(kept, plugin);
  tp::platform::write_report(plan.report_fd, ChildStage::PluginStarted, kept, plugin.started);
  ::close(plan.report_fd);
  ::close(go[1]);
  release_standard_streams();

  const sigset_t wake = tp::platform::keeper_wake_signals();
  int kept_status = -1;
  bool stopping = false;
  while (kept_status < 0 && !stopping) {
    int raw = 0;
    const pid_t r = ::waitpid(-1, &raw, WNOHANG);  // all below us is ours to reap
    if (r == kept) {
      kept_status = raw;
    } else if (r > 0 || (r < 0 && errno == EINTR)) {
      continue;
    } else if (r < 0) {
      break;  // nothing below us at all
    } else {
      stopping = asks_to_stop(::sigwaitinfo(&wake, nullptr));
    }
  }

  // End everything below us: the plugin's group at once while the plugin is
  // unreaped (after that its number may be another's), then every child of ours
  // until none is left (a killed process's own children come back to us in turn).
  if (kept_status < 0) {
    ::killpg(kept, SIGKILL);
    ::kill(kept, SIGKILL);
  }
  while (true) {
    int raw = 0;
    const pid_t r = ::waitpid(-1, &raw, WNOHANG);
    if (r == kept) kept_status = raw;
    if (r > 0 || (r < 0 && errno == EINTR)) continue;
    if (r < 0) break;  // ECHILD: nothing left
    // Without the list of our children (a kernel without it) nothing more can be
    // ended: wait for the plugin alone, not for ever for what it left.
    if (!kill_own_children() && kept_status >= 0) break;
    // A child that started between the listing and the kill is met on the next round.
    const timespec tick{0, 20 * 1000 * 1000};
    ::sigtimedwait(&wake, nullptr, &tick);
  }
  end_as(kept_status >= 0 ? kept_status : 127 << 8);  // an exit status of 127
}

}  // namespace

int main(int argc, char** argv) {
  Plan plan;
  if (!parse(argc, argv, plan)) return 127;
  // Open across our exec only: the plugin's exec closes the report pipe, which
  // tells the program that the plugin runs.
  if (::fcntl(plan.report_fd, F_SETFD, FD_CLOEXEC) != 0) return 127;
  // The signals that wake us are taken one by one (the program starts us with
  // them blocked already, so none is lost before this line).
  const sigset_t wake = tp::platform::keeper_wake_signals();
  ::sigprocmask(SIG_BLOCK, &wake, nullptr);
  // We may end by the plugin's signal: no core file of ours.
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  run_contained(plan);
  run_as_subreaper(plan);
}
