// Child processes on Linux: vfork and exec from one long-lived spawner thread
// (what the child does before its exec is child_setup.hpp's), the report of the
// child's start, process groups, group kill, the table of live groups ended on
// the way out, reaping, stderr/stdout draining, and runs to completion within a
// time limit. A child below a keeper is started, stopped and ended through its
// `KeeperLink`.
#include "platform/process.hpp"

#include "common/os_error.hpp"
#include "platform/owned_fd.hpp"
#include "platform/pipe.hpp"
#include "platform/proc_files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <fmt/format.h>
#include <functional>

#include "common/fatal.hpp"

extern char** environ;

namespace tp::platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long output may stay open after the child ended (a grandchild holding the
// pipe) before it is abandoned.
constexpr auto kAfterExitGrace = std::chrono::milliseconds(150);
// The same for stderr, read on its own thread: on a loaded machine that thread may
// not even have run yet when the child ends, and its last words (a check's reason)
// would be lost, so it is given longer.
constexpr auto kStderrAfterExitGrace = std::chrono::milliseconds(600);

void close_fd(int& fd) {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

bool is_executable_file(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The environment of the child: ours, with `overrides` set or replaced.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& overrides) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    std::string_view name = entry.substr(0, eq);
    bool replaced = false;
    for (const auto& [k, v] : overrides)
      if (k == name) replaced = true;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [k, v] : overrides) out.push_back(k + "=" + v);
  return out;
}

// Writes what it can without blocking; SIGPIPE is held back for this thread so a
// child that closed its stdin gives EPIPE instead of killing us.
ssize_t write_no_sigpipe(int fd, const char* data, size_t len) {
  sigset_t pipe_set, old, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);
  ssize_t n;
  do {
    n = ::write(fd, data, len);
  } while (n < 0 && errno == EINTR);
  int saved = errno;
  // The reader can go away in the middle of a write: the kernel then raises
  // SIGPIPE although the write answers the bytes it took. Swallow ours only.
  sigpending(&pending);
  if (!was_pending && sigismember(&pending, SIGPIPE)) {
    struct timespec zero {};
    while (sigtimedwait(&pipe_set, nullptr, &zero) == SIGPIPE) {
    }
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = saved;
  return n;
}

// Appends what fits of `bytes` below `cap` bytes of `text`; the rest is dropped
// and noted in `truncated`.
void append_capped(std::string& text, bool& truncated, std::string_view bytes, size_t cap) {
  const size_t room = cap > text.size() ? cap - text.size() : 0;
  const size_t keep = std::min(room, bytes.size());
  text.append(bytes.data(), keep);
  if (keep < bytes.size()) truncated = true;
}

// ---- live process groups ----------------------------------------------------------
// The groups of children not yet reaped, so every way out of the program can end
// them (`end_child_groups`); a keeper's pid is kept negated. A fixed table of atomics: no lock, no allocation, so
// it is safe to walk from a fatal stop. Children beyond its size still die with
// the program by their parent-death signal; only their own children may not.
constexpr size_t kTrackedGroups = 1024;
std::atomic<pid_t> g_live_groups[kTrackedGroups];

void track_group(pid_t pid) {
  for (auto& slot : g_live_groups) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) return;
  }
}

void untrack_group(pid_t pid) {
  for (auto& slot : g_live_groups) {
    pid_t mine = pid;
    if (slot.compare_exchange_strong(mine, 0)) return;
  }
}

// ---- the spawner thread -------------------------------------------------------------
// A parent-death signal fires when the *thread* that forked the child ends, not
// the process: a child forked by a short-lived work thread would be killed when
// that thread finished. So every fork happens on this one thread, which lives
// until the program ends (its owner is a function-local static, joined on the
// way out, at which point the children still running get their signal).
//
// The thread only forks; the caller prepares everything before and learns the
// outcome of the exec on its own thread.
class Spawner {
 public:
  static Spawner& get() {
    static Spawner spawner;
    return spawner;
  }


  // Forks on the spawner thread; the child runs `child_body`, which only
  // prepares and execs and never returns. Answers the pid, or -errno.
  pid_t fork_child(const std::function<void()>& child_body) {
    Job job{&child_body};
    std::unique_lock lk(mu_);
    if (stopping_) return -ESHUTDOWN;
    jobs_.push_back(&job);
    cv_.notify_all();
    done_cv_.wait(lk, [&] { return job.done; });
    return job.result;
  }

  ~Spawner() {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
      cv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }

 private:
  struct Job {
    const std::function<void()>* child_body;
    pid_t result = -1;
    bool done = false;
  };

  Spawner() {
    set_fatal_stop_hook(end_child_groups);
    // Signal handlers must never run in a child between fork and exec: the
    // thread forks with everything blocked, and the child resets both.
    sigset_t all, old;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &old);
    try {
      thread_ = std::thread([this] { serve(); });
    } catch (const std::system_error& e) {
      pthread_sigmask(SIG_SETMASK, &old, nullptr);
      fatal_stop(fmt::format("could not start the process spawner thread: {}", e.what()));
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  void serve() {
    std::unique_lock lk(mu_);
    while (true) {
      cv_.wait(lk, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, and nobody waits
      Job* job = jobs_.front();
      jobs_.pop_front();
      // vfork: the child borrows this thread's memory until its exec instead of
      // copying the page tables of the whole program, which took tens of
      // milliseconds per search once the program held a large result set (and
      // as long per plugin run once a keeper was such a copy). The child only
      // makes system calls on data prepared by the caller, and this thread
      // waits (signals blocked) until the exec or the _exit.
      const pid_t pid = ::vfork();
      if (pid == 0) {
        (*job->child_body)();
        ::_exit(127);
      }
      job->result = pid < 0 ? -errno : pid;
      job->done = true;
      done_cv_.notify_all();
    }
  }

  std::mutex mu_;  // guards jobs_, stopping_ and every Job::done/result
  std::condition_variable cv_;       // work for the thread
  std::condition_variable done_cv_;  // a job finished
  std::deque<Job*> jobs_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

void end_child_groups() {
  for (auto& slot : g_live_groups) {
    const pid_t pid = slot.load();
    if (pid > 0) ::killpg(pid, SIGKILL);
    if (pid < 0) ask_keeper_to_stop(-pid);
  }
}

struct Process::StderrSink {
  std::mutex mu;
  std::condition_variable cv;
  std::string text;
  bool truncated = false;
  bool done = false;

  void drain(int fd, size_t cap) {
    char buf[8192];
    while (true) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard lk(mu);
      append_capped(text, truncated, std::string_view(buf, static_cast<size_t>(n)), cap);
    }
    ::close(fd);
    std::lock_guard lk(mu);
    done = true;
    cv.notify_all();
  }
};

std::string signal_name(int signal) {
  const char* abbrev = ::sigabbrev_np(signal);
  if (!abbrev) return "SIG?";
  return std::string("SIG") + abbrev;
}

std::string ExitStatus::text() const {
  if (signaled) return fmt::format("signal: {} ({})", code, signal_name(code));
  return fmt::format("exit code: {}", code);
}

std::optional<std::filesystem::path> find_executable_in_path(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty entry means the working folder, which we never search implicitly.
    if (!dir.empty()) {
      std::filesystem::path candidate = std::filesystem::path(std::string(dir)) / name;
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

namespace {

// A start that failed: the reason alone inside, the program named outside. A
// reason from the system keeps its number (`os_code`), for callers that show
// the standard form.
Error start_failure(const std::string& shown, const std::string& why, int os_code = 0) {
  Error inner(why);
  if (os_code != 0) inner = std::move(inner).with_os_code(os_code);
  return std::move(inner).context(fmt::format("failed to start {}: {}", shown, why));
}

Error start_failure_os(const std::string& shown, int code) {
  return start_failure(shown, os_error_message(code), code);
}

// The program to exec: a path with a '/' as it is, a bare name from PATH.
Result<std::filesystem::path> resolve_program(const std::string& shown, const std::filesystem::path& program) {
  if (shown.find('/') != std::string::npos) return program;
  auto found = find_executable_in_path(shown);
  if (!found) return start_failure(shown, "program not found in PATH");
  return *found;
}

// The descriptors of one start: the pipes of the child's standard streams (the
// parent's ends and the child's), /dev/null for the streams that take it, and the
// pipe on which the child reports a failure before its exec. Whatever is still
// held when the start ends is closed.
struct ChildStreams {
  PipeEnds out, err, in, report;
  OwnedFd dev_null;

  // The child's ends, closed in the parent once the child holds them.
  void close_child_ends() {
    out.write.reset();
    err.write.reset();
    in.read.reset();
  }
};

Status open_child_streams(ChildStreams& streams, const std::string& shown, const ProcessOptions& options,
                          bool stdin_pipe) {
  const auto open = [&](PipeEnds& ends) -> Status {
    auto made = open_pipe();
    if (!made) return start_failure(shown, made.error().message());
    ends = std::move(*made);
    return {};
  };
  if (options.stdout_mode == Output::Pipe) {
    TP_TRY(open(streams.out));
    if (options.stdout_pipe_size > 0)
      (void)::fcntl(streams.out.read.get(), F_SETPIPE_SZ, static_cast<int>(options.stdout_pipe_size));
  }
  if (options.stderr_mode == Output::Pipe) TP_TRY(open(streams.err));
  if (stdin_pipe) TP_TRY(open(streams.in));
  if (!stdin_pipe || options.stdout_mode == Output::DevNull || options.stderr_mode == Output::DevNull) {
    streams.dev_null.reset(lift_fd(::open("/dev/null", O_RDWR | O_CLOEXEC)));
    if (!streams.dev_null) return start_failure_os(shown, errno);
  }
  return open(streams.report);
}

// argv and envp of the exec, with the texts they point into. Made in place and
// never moved, so the pointers hold. Below a `keeper`, the keeper is exec'd with
// the program's command after its own arguments, and the program's priority, core
// limit and working folder are the keeper's to set.
struct ExecTexts {
  ExecTexts(const std::string& shown, const std::filesystem::path& program, const ProcessOptions& options,
            const KeeperLink* keeper, int report_fd) {
    if (keeper)
      argv_text = keeper->argv(
          report_fd,
          {.background = options.background_priority, .no_core_dump = options.no_core_dump, .cwd = options.cwd},
          program);
    argv_text.push_back(shown);
    argv_text.insert(argv_text.end(), options.args.begin(), options.args.end());
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (!options.env.empty()) {
      env_text = child_environment(options.env);
      for (auto& e : env_text) envp.push_back(e.data());
      envp.push_back(nullptr);
      env = envp.data();
    }
  }
  ExecTexts(const ExecTexts&) = delete;
  ExecTexts& operator=(const ExecTexts&) = delete;

  std::vector<std::string> argv_text;
  std::vector<std::string> env_text;
  std::vector<char*> argv;
  std::vector<char*> envp;
  char** env = environ;  // ours, unless variables are set
};

ChildPlan child_plan(const ProcessOptions& options, const std::filesystem::path& program, const KeeperLink* keeper,
                     const ChildStreams& streams, const ExecTexts& exec, bool stdin_pipe) {
  const int dev_null = streams.dev_null.get();
  return ChildPlan{
      .in_fd = stdin_pipe ? streams.in.read.get() : dev_null,
      .out_fd = options.stdout_mode == Output::Pipe ? streams.out.write.get() : dev_null,
      .err_fd = options.stderr_mode == Output::Pipe ? streams.err.write.get() : dev_null,
      .report_fd = streams.report.write.get(),
      .program_path = keeper ? keeper->path().c_str() : program.c_str(),
      .argv = exec.argv.data(),
      .env = exec.env,
      .cwd = keeper || options.cwd.empty() ? nullptr : options.cwd.c_str(),
      .new_session = options.new_session,
      .no_core_dump = !keeper && options.no_core_dump,
      .keeper = keeper != nullptr,
      .background = !keeper && options.background_priority,
      .parent = ::getpid(),
      .fd_limit = ::sysconf(_SC_OPEN_MAX),
  };
}

// Reads the report pipe of a child started without a keeper until its end of file
// (the program runs) or a failure. It never waits long: vfork returns once the
// child has exec'd or ended.
std::optional<ChildReport> read_child_report(int report) {
  ChildReport record;
  size_t got = 0;
  while (got < sizeof record) {
    const ssize_t n = ::read(report, reinterpret_cast<char*>(&record) + got, sizeof record - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    got += static_cast<size_t>(n);
  }
  return record;
}

void reap_now(pid_t pid) {
  int raw = 0;
  while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<std::pair<std::shared_ptr<Process>, int>> Process::spawn_child(const ProcessOptions& options, bool stdin_pipe,
                                                                      TimeLimit& limit) {
  const std::string shown = options.program.string();
  const std::filesystem::path program = TP_TRY(resolve_program(shown, options.program));
  stdin_pipe = stdin_pipe || options.stdin_pipe;
  std::optional<KeeperLink> keeper;
  if (options.keep_descendants && !options.new_session) keeper = TP_TRY(KeeperLink::prepare());
  ChildStreams streams;
  TP_TRY(open_child_streams(streams, shown, options, stdin_pipe));
  const ExecTexts exec(shown, program, options, keeper ? &*keeper : nullptr, streams.report.write.get());
  const ChildPlan plan = child_plan(options, program, keeper ? &*keeper : nullptr, streams, exec, stdin_pipe);

  const pid_t pid = Spawner::get().fork_child([&plan] { run_child(plan); });
  if (pid < 0) return start_failure_os(shown, -pid);
  limit.start(pid);
  streams.report.write.reset();
  Result<std::optional<ChildReport>> report = keeper ? keeper->await_start(pid, streams.report.read.get(), limit)
                                                     : read_child_report(streams.report.read.get());
  if (!report || *report) {
    if (keeper) (void)keeper->end_all();  // with whatever it started
    reap_now(pid);
  }
  if (!report) return std::move(report).error();
  if (const auto& failure = *report) {
    if (failure->stage == static_cast<int>(ChildStage::WorkingFolder))
      return start_failure(shown, fmt::format("working folder {}: {}", options.cwd.string(),
                                              os_error_message(failure->value)));
    return start_failure_os(shown, failure->value);
  }
  if (!plan.new_session) track_group(plan.keeper ? -pid : pid);
  if (keeper) limit.set_keeper_levels(keeper->levels());

  std::shared_ptr<Process> p(new Process());
  p->pid_ = pid;
  p->keeper_ = std::move(keeper);
  p->pidfd_ = open_pidfd(pid);
  streams.close_child_ends();
  p->stdout_fd_ = streams.out.read.release();
  if (streams.err.read) p->start_stderr_drain(streams.err.read.release(), options.stderr_cap);
  return std::pair{std::move(p), streams.in.write.release()};
}

// Drains stderr on a thread of its own into a sink it shares with us.
void Process::start_stderr_drain(int fd, size_t cap) {
  stderr_ = std::make_shared<StderrSink>();
  try {
    stderr_thread_ = std::thread([sink = stderr_, fd, cap] { sink->drain(fd, cap); });
  } catch (const std::system_error&) {
    ::close(fd);  // the child gets EPIPE on stderr; it is still waited for
    stderr_->done = true;
  }
}

Result<std::shared_ptr<Process>> Process::spawn(const ProcessOptions& options) {
  TimeLimit start_limit(kKeeperStartLimit);
  auto s = TP_TRY(spawn_child(options, false, start_limit));
  s.first->stdin_fd_ = s.second;
  return std::move(s.first);
}

Process::~Process() {
  if (!reaped()) {
    (void)kill_group();
    wait();  // a keeper within its grace
  }
  if (stderr_thread_.joinable()) stderr_thread_.join();
  close_fd(stdout_fd_);
  close_fd(stdin_fd_);
  close_fd(pidfd_);
}

Status Process::write_stdin(std::string_view bytes) {
  if (stdin_fd_ < 0) return Error(os_error_message(EBADF));
  while (!bytes.empty()) {
    const ssize_t n = write_no_sigpipe(stdin_fd_, bytes.data(), bytes.size());
    if (n < 0) return Error(os_error_message(errno));
    if (n == 0) return Error("failed to write whole buffer");
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void Process::close_stdin() { close_fd(stdin_fd_); }

void Process::close_stdout() { close_fd(stdout_fd_); }

int Process::release_stdout() {
  int fd = stdout_fd_;
  stdout_fd_ = -1;
  return fd;
}

bool Process::reaped() const {
  std::lock_guard lk(mu_);
  return reaped_;
}

Status Process::kill_group() {
  std::lock_guard lk(mu_);
  if (reaped_) return {};
  if (keeper_) {
    // A keeper ends everything below it, then itself; `wait` gives it a grace.
    TP_TRY(keeper_->ask_to_stop());
    killed_ = true;
  } else if (::killpg(pid_, SIGKILL) == 0) {
    killed_ = true;
  } else if (errno != ESRCH) {
    return err("could not stop process group {}: {}", pid_, os_error_message(errno));
  }
  return {};
}

void Process::end_what_it_left() {
  std::lock_guard lk(mu_);
  if (reaped_) return;
  if (keeper_) {
    // Its plugin may have killed it and left the rest behind.
    keeper_->end_what_it_left(seen_below_);
  } else {
    ::killpg(pid_, SIGKILL);
  }
}

void Process::note_seen_below(std::vector<ProcessIdentity> seen) {
  std::lock_guard lk(mu_);
  seen_below_ = std::move(seen);
}

void Process::reap_locked(int raw_status) {
  reaped_ = true;
  if (raw_status < 0) {
    status_ = ExitStatus{false, -1};
  } else if (WIFSIGNALED(raw_status)) {
    const int signal = WTERMSIG(raw_status);
    status_ = ExitStatus{true, signal, killed_ && signal == SIGKILL};
  } else {
    status_ = ExitStatus{false, WEXITSTATUS(raw_status)};
  }
}

void Process::end_keeper_within_grace() {
  while (true) {
    const auto ended = ended_within(kKeeperLook);
    if (!ended) return;  // a failed query: the blocking wait below decides
    std::lock_guard lk(mu_);
    if (reaped_) return;
    if (*ended) {
      // Now, not after the wait: a keeper that its plugin traces is reported to
      // us only once the plugin lets it go, which ending the plugin does.
      keeper_->end_what_it_left(seen_below_);
      return;
    }
    if (!keeper_->grace_over()) continue;
    // Stopped, or too slow: its group goes (in namespaces, the init with it,
    // and so everything in them), and everything below it.
    if (keeper_->end_all(seen_below_)) killed_ = true;
    return;
  }
}

ExitStatus Process::wait() {
  if (keeper_) end_keeper_within_grace();
  {
    std::unique_lock lk(mu_);
    while (!reaped_) {
      if (waiting_) {
        reaped_cv_.wait(lk);
        continue;
      }
      waiting_ = true;
      lk.unlock();
      // Wait without reaping, so the pid stays ours while kill_group may still run.
      siginfo_t info{};
      while (::waitid(P_PID, pid_, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
      }
      lk.lock();
      waiting_ = false;
      // A keeper that its plugin killed left what the plugin started; ended now,
      // while the keeper's number is still its own.
      if (keeper_) keeper_->end_what_it_left(seen_below_);
      // Out of the table while the pid is still ours: a later walk can never
      // signal a group whose number was given to a stranger.
      untrack_group(keeper_ ? -pid_ : pid_);
      int raw = 0;
      pid_t r;
      do {
        r = ::waitpid(pid_, &raw, 0);
      } while (r < 0 && errno == EINTR);
      reap_locked(r == pid_ ? raw : -1);
      reaped_cv_.notify_all();
    }
  }
  // stderr ends when the last writer closes it; a grandchild that keeps it open
  // is given a moment, then its output is abandoned.
  std::lock_guard join_lk(join_mu_);
  if (stderr_thread_.joinable()) {
    bool done;
    {
      std::unique_lock lk(stderr_->mu);
      done = stderr_->cv.wait_for(lk, kStderrAfterExitGrace, [&] { return stderr_->done; });
    }
    if (done)
      stderr_thread_.join();
    else
      stderr_thread_.detach();  // it owns its sink and ends with the last writer
  }
  std::lock_guard lk(mu_);
  return status_;
}

bool Process::exited() const {
  if (pidfd_ >= 0) {
    struct pollfd pfd {pidfd_, POLLIN, 0};
    return ::poll(&pfd, 1, 0) > 0 && (pfd.revents & POLLIN) != 0;
  }
  // Without a descriptor: a zombie with no thread left but its first.
  StatLine stat;
  if (!read_stat_line(pid_, stat) || stat.state != 'Z') return false;
  int threads = 0;
  for_each_thread(pid_, [&](pid_t) { ++threads; });
  return threads <= 1;
}

Result<bool> Process::ended_within(std::chrono::milliseconds timeout) {
  auto until = Clock::now() + timeout;
  while (true) {
    if (reaped()) return true;
    siginfo_t info{};
    info.si_pid = 0;
    if (::waitid(P_PID, pid_, &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      const int e = errno;
      if (reaped()) return true;  // another thread reaped it meanwhile
      return Error(os_error_message(e));
    }
    if (info.si_pid == pid_) return true;
    // A child traced by another process (a plugin as root may trace its keeper)
    // is reported to its tracer, and to us only once the tracer lets it go,
    // which it may never do: its end is seen all the same.
    if (exited()) return true;
    auto now = Clock::now();
    if (now >= until) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
    if (pidfd_ >= 0) {
      struct pollfd pfd {pidfd_, POLLIN, 0};
      ::poll(&pfd, 1, static_cast<int>(std::min<long>(left + 1, 1000)));
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(left + 1, 5)));
    }
  }
}

std::string Process::stderr_text() const {
  if (!stderr_) return {};
  std::lock_guard lk(stderr_->mu);
  return stderr_->text;
}

bool Process::stderr_truncated() const {
  if (!stderr_) return false;
  std::lock_guard lk(stderr_->mu);
  return stderr_->truncated;
}

namespace {

// The pipes of one `run_to_completion`, pumped by poll: stdout kept up to its
// cap, stdin fed from the text without blocking. What is still open is closed
// when it goes.
class RunPipes {
 public:
  RunPipes(int stdout_fd, int stdin_fd, const RunLimits& limits, RunOutput& out)
      : out_fd_(stdout_fd), in_fd_(stdin_fd), limits_(limits), out_(out) {
    if (in_fd_ >= 0) ::fcntl(in_fd_, F_SETFL, O_NONBLOCK);
  }
  ~RunPipes() {
    close_fd(in_fd_);
    close_fd(out_fd_);
  }
  RunPipes(const RunPipes&) = delete;
  RunPipes& operator=(const RunPipes&) = delete;

  bool stdout_open() const { return out_fd_ >= 0; }
  void close_stdin() { close_fd(in_fd_); }

  // Waits until a pipe is ready, the child ends (its `pidfd`, when it is watched
  // and there is one) or `until`, at most a second, and serves the ready pipes.
  // False when poll itself failed.
  bool pump(Clock::time_point now, Clock::time_point until, bool watch_child, int pidfd) {
    const long left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count() + 1;
    struct pollfd pfds[3];
    int n = 0, out_i = -1, in_i = -1;
    if (out_fd_ >= 0) {
      out_i = n;
      pfds[n++] = {out_fd_, POLLIN, 0};
    }
    if (in_fd_ >= 0) {
      in_i = n;
      pfds[n++] = {in_fd_, POLLOUT, 0};
    }
    int tick = static_cast<int>(std::min<long>(left, 1000));
    if (watch_child) {
      if (pidfd >= 0)
        pfds[n++] = {pidfd, POLLIN, 0};
      else
        tick = std::min(tick, 10);
    }
    const int rc = ::poll(pfds, n, tick);
    if (rc < 0 && errno != EINTR) return false;
    if (rc <= 0) return true;
    if (out_i >= 0 && pfds[out_i].revents && !read_stdout()) return true;
    if (in_i >= 0 && pfds[in_i].revents) feed_stdin(pfds[in_i].revents);
    return true;
  }

 private:
  // Reads what is there; false when interrupted before it read anything.
  bool read_stdout() {
    char buf[16384];
    const ssize_t got = ::read(out_fd_, buf, sizeof buf);
    if (got < 0 && errno == EINTR) return false;
    if (got <= 0)
      close_fd(out_fd_);
    else
      append_capped(out_.stdout_text, out_.stdout_truncated, std::string_view(buf, static_cast<size_t>(got)),
                    limits_.stdout_cap);
    return true;
  }

  // Writes what the pipe takes; closes it once all is written, or when the
  // child hung up or refused.
  void feed_stdin(short revents) {
    const std::string& text = *limits_.stdin_text;
    if (revents & (POLLERR | POLLHUP)) {
      close_fd(in_fd_);
      return;
    }
    const ssize_t put = write_no_sigpipe(in_fd_, text.data() + in_pos_, text.size() - in_pos_);
    if (put > 0) in_pos_ += static_cast<size_t>(put);
    if ((put < 0 && errno != EAGAIN) || in_pos_ >= text.size()) close_fd(in_fd_);
  }

  int out_fd_;
  int in_fd_;
  size_t in_pos_ = 0;  // bytes of the stdin text written
  const RunLimits& limits_;
  RunOutput& out_;
};

}  // namespace

// ---- runs to completion -------------------------------------------------------------

Result<LimitedRun> LimitedRun::start(ProcessOptions options, RunLimits limits) {
  options.stderr_cap = limits.stderr_cap;
  const bool stdin_pipe = limits.stdin_text.has_value();
  LimitedRun run(std::move(limits));
  auto spawned = TP_TRY(Process::spawn_child(options, stdin_pipe, run.limit_));
  run.child_ = std::move(spawned.first);
  run.stdin_.reset(spawned.second);
  return run;
}

Result<RunOutput> LimitedRun::finish() && {
  Process& child = *child_;
  RunOutput out;
  std::optional<Error> failed_query;
  {
    RunPipes pipes(child.release_stdout(), stdin_.release(), limits_, out);
    // Until the child ends, or its limit.
    const Waited ended = limit_.wait_within([&](std::chrono::milliseconds longest) {
      auto query = child.ended_within(std::chrono::milliseconds(0));
      if (!query) {
        failed_query = std::move(query).error();
        return Waited::Failed;
      }
      if (*query) return Waited::Came;
      // A pump that fails watches nothing: the child is then not waited for unbounded.
      const auto now = Clock::now();
      return pipes.pump(now, now + longest, /*watch_child=*/true, child.pidfd_) ? Waited::NotYet : Waited::Failed;
    });
    // What was seen below a keeper is ended with it however it ends: on its
    // own, killed by its plugin meanwhile, or stopped past its grace.
    child.note_seen_below(limit_.processes());
    if (ended != Waited::Came) {
      out.timed_out = ended == Waited::LimitReached;
      (void)child.kill_group();
    } else {
      // Not reaped yet, so the group is still the child's own: end what it left
      // running there, which would otherwise outlive the run (and us). The child
      // itself ended on its own, and its status stays so.
      child.end_what_it_left();
      // Its stdin has no reader left; its output gets a short grace.
      pipes.close_stdin();
      const auto grace_over = Clock::now() + kAfterExitGrace;
      for (auto now = Clock::now(); pipes.stdout_open() && now < grace_over; now = Clock::now())
        if (!pipes.pump(now, grace_over, /*watch_child=*/false, -1)) break;
    }
  }  // the pipes close before the wait
  out.status = child.wait();
  if (failed_query) return std::move(*failed_query);
  out.stderr_text = child.stderr_text();
  out.stderr_truncated = child.stderr_truncated();
  return out;
}

Result<RunOutput> run_to_completion(ProcessOptions options, const RunLimits& limits) {
  auto run = TP_TRY(LimitedRun::start(std::move(options), limits));
  return std::move(run).finish();
}

Result<pid_t> spawn_detached(ProcessOptions options) {
  options.stdout_mode = Output::DevNull;
  options.stderr_mode = Output::DevNull;
  auto child = TP_TRY(Process::spawn(options));
  pid_t pid = child->pid();
  try {
    std::thread([child] { child->wait(); }).detach();
  } catch (const std::system_error&) {
    // No thread for the wait: wait here rather than leave a zombie behind.
    child->wait();
  }
  return pid;
}

}  // namespace tp::platform
