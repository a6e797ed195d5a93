// The process layer against real children: exit texts, descriptors, process
// groups, group kill, reaping, output caps, time limits and detached starts, and
// keepers that a child stops.
#include "platform/process.hpp"

#include "support/busy_loops.hpp"
#include "support/sampled_processor_time.hpp"
#include "support/eventually.hpp"
#include "support/processes.hpp"
#include "support/rerun.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

using namespace tp::platform;
using namespace std::chrono_literals;

namespace {

ProcessOptions sh(std::string script) { return {.program = "/bin/sh", .args = {"-c", std::move(script)}}; }

std::string read_all(int fd) {
  std::string out;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, n);
  return out;
}

// Process state letter from /proc, or 0 when the process no longer exists.
char proc_state(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return 0;
  auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? 0 : line[close + 2];
}

// True when the process is gone or a zombie (killed, waiting for its reaper) within 2 s.
bool ends_soon(pid_t pid, bool allow_zombie) {
  for (int i = 0; i < 400; ++i) {
    char s = proc_state(pid);
    if (s == 0 || (allow_zombie && s == 'Z')) return true;
    std::this_thread::sleep_for(5ms);
  }
  return false;
}

struct IgnoreSigpipe : ::testing::Environment {
  void SetUp() override { ::signal(SIGPIPE, SIG_IGN); }  // as the application does at start
};
[[maybe_unused]] auto* const env = ::testing::AddGlobalTestEnvironment(new IgnoreSigpipe);

}  // namespace

TEST(Process, ExitTexts) {
  struct Row {
    std::string script;
    std::string text;
    bool success;
  } rows[] = {
      {"exit 0", "exit code: 0", true},
      {"exit 3", "exit code: 3", false},
      {"kill -TERM $$", "signal: 15 (SIGTERM)", false},
      {"kill -KILL $$", "signal: 9 (SIGKILL)", false},
  };
  for (const auto& r : rows) {
    auto out = run_to_completion(sh(r.script), {});
    ASSERT_TRUE(out) << out.error().message();
    EXPECT_EQ(out->status.text(), r.text) << r.script;
    EXPECT_EQ(out->status.success(), r.success) << r.script;
  }
}

TEST(Process, StreamsStdoutAndCapturesStderrWithCap) {
  auto opts = sh("printf 'one\\ntwo\\n'; head -c 5000 /dev/zero | tr '\\0' x >&2; exit 2");
  opts.stderr_cap = 100;
  auto child = Process::spawn(opts);
  ASSERT_TRUE(child) << child.error().message();
  EXPECT_EQ(read_all((*child)->stdout_fd()), "one\ntwo\n");
  auto st = (*child)->wait();
  EXPECT_EQ(st.text(), "exit code: 2");
  EXPECT_EQ((*child)->stderr_text(), std::string(100, 'x'));
  EXPECT_TRUE((*child)->stderr_truncated());
  EXPECT_EQ((*child)->wait().text(), "exit code: 2");  // idempotent
}

TEST(Process, ChildStartsClean) {
  // A descriptor the parent left inheritable must not reach the child.
  int leaked = ::dup2(::open("/dev/null", O_RDONLY), 77);
  ASSERT_EQ(leaked, 77);
  auto out = run_to_completion({.program = "/bin/ls", .args = {"/proc/self/fd"}}, {});
  ::close(leaked);
  ASSERT_TRUE(out);
  std::istringstream fds(out->stdout_text);
  std::string fd;
  while (fds >> fd) EXPECT_TRUE(fd == "0" || fd == "1" || fd == "2" || fd == "3") << "inherited fd " << fd;

  // stdin is /dev/null; signals are at their defaults although the parent ignores
  // SIGPIPE. (glibc's spawn leaves its internal signals 32 and 33 ignored.)
  auto status = run_to_completion(sh("cat; grep -E '^(SigIgn|SigBlk)' /proc/self/status"), {});
  ASSERT_TRUE(status);
  unsigned long long blocked = 1, ignored = 1;
  ASSERT_EQ(std::sscanf(status->stdout_text.c_str(), "SigBlk:\t%llx\nSigIgn:\t%llx", &blocked, &ignored), 2);
  EXPECT_EQ(blocked, 0u);
  EXPECT_EQ(ignored & 0x7fffffffu, 0u) << status->stdout_text;

  // Own process group, working folder and added variables.
  auto child = Process::spawn({.program = "/bin/sh",
                               .args = {"-c", "pwd; echo \"$TP_X\"; sleep 5"},
                               .cwd = "/tmp",
                               .env = {{"TP_X", "set here"}}});
  ASSERT_TRUE(child);
  EXPECT_EQ(::getpgid((*child)->pid()), (*child)->pid());
  char buf[64];
  std::string got;
  while (got.size() < 14) {
    ssize_t n = ::read((*child)->stdout_fd(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, n);
  }
  EXPECT_EQ(got, "/tmp\nset here\n");
}

TEST(Process, NoCoreDumpLimitsTheChildOnly) {
  // Our own soft limit raised (within the hard one) so the child's can be told apart.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_CORE, &saved), 0);
  if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < 1024 * 1024) GTEST_SKIP() << "hard core limit too low";
  rlimit raised = saved;
  raised.rlim_cur = 1024 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &raised), 0);
  ProcessOptions plain = sh("ulimit -c"), limited = sh("ulimit -c");
  limited.no_core_dump = true;
  auto inherited = run_to_completion(plain, {});
  auto none = run_to_completion(limited, {});
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &saved), 0);
  ASSERT_TRUE(inherited && none);
  EXPECT_EQ(inherited->stdout_text, "2048\n");  // in blocks of 512 bytes
  EXPECT_EQ(none->stdout_text, "0\n");
}

TEST(Process, GroupKillStopsTheTreeAndReaps) {
  auto child = Process::spawn(sh("sleep 100 & echo $!; sleep 100 & echo $!; wait"));
  ASSERT_TRUE(child);
  auto& p = *child;
  std::string pids;
  char buf[64];
  while (std::count(pids.begin(), pids.end(), '\n') < 2) {
    ssize_t n = ::read(p->stdout_fd(), buf, sizeof buf);
    ASSERT_GT(n, 0);
    pids.append(buf, n);
  }
  // Wait on one thread while another kills, as a reader and a cancel do.
  ExitStatus st;
  std::thread waiter([&] { st = p->wait(); });
  ASSERT_TRUE(p->kill_group());
  waiter.join();
  EXPECT_EQ(st.text(), "signal: 9 (SIGKILL)");
  EXPECT_TRUE(p->reaped());
  EXPECT_EQ(proc_state(p->pid()), 0) << "the child must be reaped, not a zombie";
  std::istringstream in(pids);
  pid_t gp;
  while (in >> gp) EXPECT_TRUE(ends_soon(gp, true)) << "grandchild " << gp << " survived";
  // After the reap, the pid may belong to someone else: killing is a no-op.
  EXPECT_TRUE(p->kill_group());
}

TEST(Process, DestructorKillsAndReaps) {
  pid_t pid;
  {
    auto child = Process::spawn(sh("sleep 100"));
    ASSERT_TRUE(child);
    pid = (*child)->pid();
  }
  EXPECT_EQ(proc_state(pid), 0);
}

TEST(Process, RunToCompletionLimits) {
  // Long enough for a loaded machine to start the shell and print.
  auto slow = run_to_completion(sh("echo started; sleep 10"), {.timeout = 1500ms});
  ASSERT_TRUE(slow);
  EXPECT_TRUE(slow->timed_out);
  EXPECT_EQ(slow->status.text(), "signal: 9 (SIGKILL)");
  EXPECT_EQ(slow->stdout_text, "started\n");

  auto big = run_to_completion({.program = "/usr/bin/head", .args = {"-c", "300000", "/dev/zero"}},
                               {.stdout_cap = 1000});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->stdout_text.size(), 1000u);
  EXPECT_TRUE(big->stdout_truncated);
  EXPECT_TRUE(big->status.success());

  std::string text(200000, 'a');  // more than a pipe buffer
  auto fed = run_to_completion({.program = "/usr/bin/wc", .args = {"-c"}}, {.stdin_text = text});
  ASSERT_TRUE(fed);
  EXPECT_EQ(fed->stdout_text, "200000\n");

  // A child that never reads its stdin: writing gives EPIPE, never SIGPIPE.
  auto deaf = run_to_completion(sh("exit 0"), {.stdin_text = text});
  ASSERT_TRUE(deaf);
  EXPECT_TRUE(deaf->status.success());

  // A background grandchild holding stdout open does not hold us until the limit.
  auto start = std::chrono::steady_clock::now();
  auto bg = run_to_completion(sh("sleep 3 & echo done"), {.timeout = 10s});
  ASSERT_TRUE(bg);
  EXPECT_EQ(bg->stdout_text, "done\n");
  EXPECT_FALSE(bg->timed_out);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

// `killed_by_us` only for our own kill: a child that ends by a SIGKILL of its
// own is not ours, though the run still ends what it left in its group.
TEST(Process, RunToCompletionTellsOurKillFromTheChilds) {
  struct Row {
    const char* what;
    std::string script;
    bool keeper;
    std::chrono::milliseconds timeout;
    bool killed_by_us;
  };
  const Row rows[] = {
      {"kills itself", "kill -KILL $$", false, 10s, false},
      {"kills itself below a keeper", "kill -KILL $$", true, 10s, false},
      {"outlives the limit", "sleep 10", false, 300ms, true},
      {"outlives the limit below a keeper", "sleep 10", true, 300ms, true},
  };
  for (const Row& row : rows) {
    ProcessOptions options = sh(row.script);
    options.keep_descendants = row.keeper;
    auto run = run_to_completion(options, {.timeout = row.timeout});
    ASSERT_TRUE(run) << row.what;
    EXPECT_EQ(run->status.text(), "signal: 9 (SIGKILL)") << row.what;
    EXPECT_EQ(run->status.killed_by_us, row.killed_by_us) << row.what;
  }
}

// A time limit counts only the time the child could run. Pinned to one processor
// beside busy loops at normal priority, a child at background priority gets a
// small share of it: one whose work needs a little processor time finishes
// within a limit the clock alone would have ended it at, below a keeper or not;
// one that sleeps is timed out at its limit all the same.
TEST(Process, TimeLimitCountsOnlyTheTimeTheChildCouldRun) {
  tp::testing::BusyLoops loops(5);
  for (const bool keeper : {false, true}) {
    SCOPED_TRACE(keeper ? "below a keeper" : "alone");
    const auto started = std::chrono::steady_clock::now();
    auto run = run_to_completion({.program = "taskset",
                                  .args = {"-c", std::to_string(loops.cpu()), "perl", "-e", "1 while (times)[0] < 0.03"},
                                  .keep_descendants = keeper,
                                  .background_priority = true},
                                 {.timeout = 1s});
    ASSERT_TRUE(run) << run.error().full();
    if (run->timed_out) {
      EXPECT_TRUE(tp::testing::ended_by_ceiling(std::chrono::steady_clock::now() - started, 1s));
      continue;
    }
    EXPECT_TRUE(run->status.success()) << run->status.text();
  }
  ProcessOptions sleeping = sh("exec sleep 30");
  sleeping.background_priority = true;
  auto slept = run_to_completion(sleeping, {.timeout = 500ms});
  ASSERT_TRUE(slept);
  EXPECT_TRUE(slept->timed_out);
}

// The system adds a thread's wait for a processor to its figures only once it gets
// one. Pinned beside a real-time loop, which leaves its processor to others for a
// twentieth of each second at most, a child at background priority waits most of
// the time with its wait still under way: it has not run, and is not ended at its
// limit however long a wait lasts.
TEST(Process, TimeLimitCountsAWaitStillUnderWay) {
  auto allowed = run_to_completion({.program = "chrt", .args = {"-f", "1", "true"}}, {});
  if (!allowed || !allowed->status.success()) GTEST_SKIP() << "real-time scheduling is refused here";
  const int cpu = tp::testing::last_allowed_cpu();
  auto loop = Process::spawn({.program = "chrt",
                              .args = {"-f", "1", "taskset", "-c", std::to_string(cpu), "sh", "-c", "while :; do :; done"},
                              .stdout_mode = Output::DevNull,
                              .stderr_mode = Output::DevNull});
  ASSERT_TRUE(loop) << loop.error().full();
  const auto started = std::chrono::steady_clock::now();
  auto run = run_to_completion({.program = "taskset",
                                .args = {"-c", std::to_string(cpu), "perl", "-e", "1 while (times)[0] < 0.12"},
                                .background_priority = true},
                               {.timeout = 1s});
  ASSERT_TRUE(run) << run.error().full();
  EXPECT_TRUE(run->timed_out ? tp::testing::ended_by_ceiling(std::chrono::steady_clock::now() - started, 1s)
                             : run->status.success())
      << run->status.text();
}

// A child that keeps more processors busy than it may use, with processes or
// threads, waits for a processor most of the time because of its own tasks, not
// the machine's: its limit counts its processor time spread over the processors
// it may use, so it is ended near its limit rather than at the ceiling, below a
// keeper in either form, beside the same busy loops as above.
TEST(Process, TimeLimitEndsATreeThatKeepsMoreProcessorsBusyThanItMayUse) {
  tp::testing::BusyLoops loops(5);
  struct Row {
    const char* what;
    std::string script;
    bool fallback;
  };
  const Row rows[] = {
      {"processes below a keeper", tp::testing::busy_processes_script(), false},
      {"processes below a subreaper keeper", tp::testing::busy_processes_script(), true},
      {"threads below a keeper", tp::testing::busy_threads_script(), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ProcessOptions options = sh(row.script);
    options.keep_descendants = true;
    options.background_priority = true;
    options.env = {{"TP_TEST_BUSY", row.what}};
    if (row.fallback) options.env.emplace_back(kKeeperNoNamespaceVariable, "1");
    tp::testing::SampledProcessorTime tree(std::string("TP_TEST_BUSY=") + row.what);
    const auto started = std::chrono::steady_clock::now();
    auto run = run_to_completion(options, {.timeout = 1s});
    const auto took = std::chrono::steady_clock::now() - started;
    const auto used = tree.used();
    ASSERT_TRUE(run) << run.error().full();
    EXPECT_TRUE(run->timed_out);
    EXPECT_TRUE(tp::testing::ended_near_limit(took, 1s, used)) << "used " << used.count() << " ms of processor time";
  }
}

// As `kKillsKeeperAfterStartingGroups`, but the plugin keeps its parent-death
// signal and so dies with its keeper, and it waits two seconds first, so the
// run's time limit has long seen its children.
constexpr const char* kDiesWithKeeperAfterStartingGroups =
    "exec perl -e 'for (1..2) { pipe(my $r, my $w); "
    "if (!fork) { close $r; setpgrp; close $w; sleep 1000; exit } close $w; <$r> } "
    "select(undef, undef, undef, 2); kill 9, getppid; sleep 1000'";

// A plugin that traces its keeper (which, as root, it may), then kills it, so
// that the system reports the keeper's end to the plugin and not to the program;
// it clears its parent-death signal first, and then starts, a while after the
// kill, three processes in sessions of their own whose parents end at once. (It
// waits for those parents alone: a wait for any child would take its keeper's
// end too, and so pass it on to the program.)
constexpr const char* kTracesAndKillsItsKeeper =
    "exec setpriv --pdeathsig clear perl -MPOSIX -e 'require \"syscall.ph\"; my $keeper = getppid; "
    "syscall(&SYS_ptrace, 0x4206, $keeper, 0, 0); kill 9, $keeper; "  // PTRACE_SEIZE
    "for my $pause (0.3, 1, 2) { select(undef, undef, undef, $pause); "
    "my $middle = fork; if (!$middle) { POSIX::setsid(); exit if fork; sleep 1000; exit } waitpid($middle, 0) } "
    "sleep 1000'";

// A keeper that its child stops or kills still ends the run and everything the
// child started. Contained in namespaces, the keeper is out of the child's
// reach; the subreaper keeper is woken when told to stop, and its group is killed
// once its grace is over when the child keeps stopping it, so neither the run
// nor the destructor of a child never waited for blocks on it. A run, and the
// wait of a child streamed, see a subreaper keeper that its child killed end, and
// end what it left: the child itself too, though it no longer dies with its
// keeper, and what it started in groups of their own; a run also what it saw
// below a child that died with its keeper. A keeper's end is seen at once also
// when the child traces it, and so hears of that end in the program's place.
TEST(Process, AKeeperThatItsChildStopsOrKillsStillEndsItAll) {
  struct Row {
    const char* what;
    std::string script;
    bool fallback;
    bool times_out;
    const char* status;  // how a run that was not timed out ends
    // Short where the run is to be timed out; ample where the child ends the run
    // itself, which starting a keeper and a shell on a loaded machine may take
    // longer than a short limit to reach.
    std::chrono::milliseconds limit = 300ms;
    bool streamed = true;  // also run streamed, where nobody looks at the tree
  };
  const Row rows[] = {
      {"stops its keeper", "kill -STOP $PPID; sleep 1000", false, true, nullptr},
      // In the namespaces its kill never reaches the keeper: it ends on its own.
      {"kills its keeper", "(setsid sleep 1000 &); kill -9 $PPID", false, false, "exit code: 0", 30s},
      {"stops its subreaper keeper", "kill -STOP $PPID; sleep 1000", true, true, nullptr},
      {"keeps stopping its subreaper keeper", "while :; do kill -STOP $PPID; done", true, true, nullptr},
      {"kills its subreaper keeper", "sleep 1000 & exec setpriv --pdeathsig clear sh -c 'kill -9 $PPID; sleep 1000'",
       true, false, "signal: 9 (SIGKILL)", 30s},
      {"kills its subreaper keeper after starting groups of their own", tp::testing::kKillsKeeperAfterStartingGroups,
       true, false, "signal: 9 (SIGKILL)", 30s},
      {"traces its subreaper keeper, then kills it", kTracesAndKillsItsKeeper, true, false, "signal: 9 (SIGKILL)",
       30s},
      // In the namespaces it reaches neither: it runs on until its limit.
      {"traces its keeper, then kills it", kTracesAndKillsItsKeeper, false, true, nullptr, 3s, false},
      {"dies with its subreaper keeper after starting groups of their own", kDiesWithKeeperAfterStartingGroups, true,
       false, "signal: 9 (SIGKILL)", 30s, false},
      // Whatever it writes to its keeper, the keeper's end is not taken on its word.
      {"writes to its subreaper keeper, then kills it", tp::testing::writes_to_its_keeper_then_kills_it(false), true,
       false, "signal: 9 (SIGKILL)"},
      {"writes to its subreaper keeper, then dies with it", tp::testing::writes_to_its_keeper_then_kills_it(true),
       true, false, "signal: 9 (SIGKILL)", 30s, false},
  };
  const bool contained = tp::testing::keeper_contains();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (!row.fallback && !contained) continue;
    // What the child started carries its row's variable; none may be left.
    const std::string marker = std::string("TP_TEST_KEPT=") + row.what;
    const auto expect_nothing_left = [&](const char* after) {
      EXPECT_TRUE(tp::testing::eventually(
          [&] { return tp::testing::processes_with_environment(marker).empty(); }, 10s))
          << "a process below the keeper outlived " << after;
      tp::testing::kill_processes_with_environment(marker);  // never leave one behind
    };
    ProcessOptions options = sh(row.script);
    options.env = {{"TP_TEST_KEPT", row.what}};
    if (row.fallback) options.env.emplace_back(kKeeperNoNamespaceVariable, "1");
    options.keep_descendants = true;
    auto run = run_to_completion(options, {.timeout = row.limit});
    ASSERT_TRUE(run) << run.error().full();
    EXPECT_EQ(run->timed_out, row.times_out);
    if (!run->timed_out && row.status) {
      EXPECT_EQ(run->status.text(), row.status);
      EXPECT_FALSE(run->status.killed_by_us);
    }
    expect_nothing_left("the run");

    // The same child streamed: one that stopped its keeper, which nobody waits
    // for, and one that killed it, waited for.
    if (!row.fallback || !row.streamed) continue;
    {
      auto child = Process::spawn(options);
      ASSERT_TRUE(child) << child.error().full();
      if (row.times_out)
        ASSERT_TRUE(tp::testing::eventually([&] { return proc_state((*child)->pid()) == 'T'; }, 10s))
            << "the child never stopped its keeper";
      else
        EXPECT_EQ((*child)->wait().text(), row.status);
    }  // the destructor of a child nobody waited for
    expect_nothing_left(row.times_out ? "its destructor" : "its wait");
  }
}

// A kept child stays in the program's session: where the system shares processor
// time out by session, a session of its own would weigh as much as the program's
// whole session, and its background priority would count for nothing against the
// program's own work. (In namespaces of its own a child sees no session outside
// them, so the subreaper form shows it.)
TEST(Process, AKeptChildStaysInTheProgramsSession) {
  ProcessOptions options = sh("exec cat /proc/self/stat");
  options.env = {{kKeeperNoNamespaceVariable, "1"}};
  options.keep_descendants = true;
  options.background_priority = true;
  auto run = run_to_completion(options, {.timeout = 30s});
  ASSERT_TRUE(run) << run.error().full();
  // After the name: state, parent, group, session.
  const auto name_end = run->stdout_text.rfind(')');
  ASSERT_NE(name_end, std::string::npos) << run->stdout_text;
  char state = 0;
  int parent = 0, group = 0, session = -1;
  ASSERT_EQ(std::sscanf(run->stdout_text.c_str() + name_end + 1, " %c %d %d %d", &state, &parent, &group, &session), 4);
  EXPECT_EQ(session, ::getsid(0));
}

// A subreaper keeper whose child ended normally has ended everything below it
// itself: nothing is signalled after it, not even a stranger that was given the
// child's old number (and so leads a group of that number) after the keeper
// reaped the child, before the run saw the keeper end. The stranger is put on the
// number by moving the system's pid counter, which only a privileged test may do.
TEST(Process, AKeeperThatEndedNormallyLeavesAStrangerOnItsChildsOldNumberAlone) {
  const char* counter = "/proc/sys/kernel/ns_last_pid";
  if (::access(counter, W_OK) != 0) GTEST_SKIP() << "the pid counter cannot be moved here";
  tp::testing::TempDir tmp;
  const std::string pid_file = tmp / "child.pid";
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::filesystem::remove(pid_file);
    ProcessOptions options = sh("echo $$ > \"$TP_TEST_PID_FILE\"");
    options.env = {{"TP_TEST_PID_FILE", pid_file}, {kKeeperNoNamespaceVariable, "1"}};
    options.keep_descendants = true;
    auto run = LimitedRun::start(options, {.timeout = 30s});
    ASSERT_TRUE(run) << run.error().full();
    pid_t child = 0;
    ASSERT_TRUE(tp::testing::eventually(
        [&] {
          std::ifstream in(pid_file);
          return in >> child && ::kill(child, 0) != 0;  // written, and reaped by its keeper
        },
        10s))
        << "the child never ended";
    // The next process started gets the child's number, and leads a group of it.
    { std::ofstream(counter) << child - 1; }
    auto stranger = Process::spawn(sh("exec sleep 1000"));
    ASSERT_TRUE(stranger) << stranger.error().full();
    if ((*stranger)->pid() != child) continue;  // another process took the number first
    auto finished = std::move(*run).finish();
    ASSERT_TRUE(finished) << finished.error().full();
    EXPECT_EQ(finished->status.text(), "exit code: 0");
    // A SIGKILL sent before this one decides how the stranger ends.
    ::kill(child, SIGTERM);
    EXPECT_EQ((*stranger)->wait().text(), "signal: 15 (SIGTERM)") << "the stranger was killed";
    return;
  }
  GTEST_SKIP() << "another process took the number every time";
}

// The program killed outright while a child has stopped its subreaper keeper: the
// system wakes the keeper's group with SIGHUP and SIGCONT, and the keeper, told to
// stop by its parent-death signal too, ends what the child started, also what
// left for a session of its own, before it goes.
TEST(Process, ASubreaperKeeperThatItsChildStoppedEndsItAllWhenTheProgramIsKilled) {
  const std::string marker = "TP_TEST_KEPT=program killed";
  if (const auto role = tp::testing::rerun_role()) {
    ProcessOptions options = sh("(setsid sleep 1000 &); kill -STOP $PPID; touch \"$TP_TEST_STOPPED\"; sleep 1000");
    options.env = {{"TP_TEST_KEPT", "program killed"}, {kKeeperNoNamespaceVariable, "1"}};
    options.keep_descendants = true;
    (void)run_to_completion(options, {.timeout = 60s});  // killed long before
    return;
  }
  tp::testing::TempDir tmp;
  const std::string stopped = tmp / "stopped";
  tp::testing::Rerun program("Process.ASubreaperKeeperThatItsChildStoppedEndsItAllWhenTheProgramIsKilled",
                             "program", {{"TP_TEST_STOPPED", stopped}});
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(tp::testing::eventually([&] { return std::filesystem::exists(stopped); }, 30s))
      << "the child never stopped its keeper";
  ::kill(program.pid(), SIGKILL);
  ASSERT_TRUE(program.ended_within(10s));
  EXPECT_TRUE(tp::testing::eventually([&] { return tp::testing::processes_with_environment(marker).empty(); }, 10s))
      << "a process below the keeper outlived the program";
  tp::testing::kill_processes_with_environment(marker);
}

TEST(Process, StartFailures) {
  auto missing = Process::spawn({.program = "/nonexistent/tool"});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed to start /nonexistent/tool: No such file or directory");
  auto bare = Process::spawn({.program = "no-such-tool-anywhere"});
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message(), "failed to start no-such-tool-anywhere: program not found in PATH");
  auto bad_cwd = Process::spawn({.program = "/bin/true", .cwd = "/nonexistent/dir"});
  ASSERT_FALSE(bad_cwd);
  EXPECT_NE(bad_cwd.error().message().find("/nonexistent/dir"), std::string::npos);

  auto found = find_executable_in_path("sh");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->filename(), "sh");
  EXPECT_FALSE(find_executable_in_path("./sh"));
}

TEST(Process, DetachedChildIsReaped) {
  auto pid = spawn_detached({.program = "/bin/true"});
  ASSERT_TRUE(pid);
  EXPECT_TRUE(ends_soon(*pid, false)) << "detached child left as a zombie";
}
