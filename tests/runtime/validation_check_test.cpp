// The run of a plugin's check program: arguments, environment and working
// folder, the reasons made of its output and exit status, a chatty check, a
// check that hangs, one that leaves a descendant holding its pipes, and the
// text rules of read_child_output and trim_output.
#include "plugins/runtime/validation_check.hpp"

#include "plugins/fixture.hpp"
#include "support/busy_loops.hpp"
#include "support/sampled_processor_time.hpp"
#include "support/eventually.hpp"
#include "support/processes.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <functional>

namespace tp {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

class CheckProgram : public ::testing::Test {
 protected:
  // A plugin version whose entry program is the shell script `body`.
  InstalledPlugin plugin(const std::string& body, std::optional<std::vector<std::string>> args = {{"--check"}}) {
    InstalledPlugin p;
    p.id = "pdf";
    p.name = "PDF text";
    p.version = "1.2.0";
    p.root_dir = tmp_ / "plugins/pdf/1.2.0";
    p.entry_path = p.root_dir / "bin/tool";
    p.check_args = std::move(args);
    write_file(p.entry_path, "#!/bin/sh\n" + body);
    fs::permissions(p.entry_path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    return p;
  }

  // What the check started carries in its environment.
  std::string marker() const { return "TP_PLUGIN_ROOT=" + (tmp_ / "plugins/pdf/1.2.0").string(); }

  // Nothing the check started is left (the pids the check itself sees are its
  // namespace's, not ours). A killed process is gone once reaped, which takes a moment.
  void expect_nothing_left() {
    EXPECT_TRUE(testing::eventually([&] { return testing::processes_with_environment(marker()).empty(); },
                                    std::chrono::seconds(10)))
        << "a process the check started outlived it";
    testing::kill_processes_with_environment(marker());  // never leave one behind, whatever the outcome
  }

  TempDir tmp_;
};

TEST_F(CheckProgram, ReasonsFromOutputAndStatus) {
  struct Row {
    const char* what;
    std::string script;
    bool passed;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {"exit 0 with text on stderr passes", "echo 'warming up' >&2\nexit 0\n", true, ""},
      {"exit 3 without output", "exit 3\n", false, "validation check exited with status exit code: 3"},
      {"an Error: prefix and blanks are trimmed", "printf '  Error: text engine missing\\n'\nexit 1\n", false,
       "text engine missing"},
      {"stdout first, then stderr", "printf a\nprintf b >&2\nexit 1\n", false, "a\nb"},
      {"blank streams count as empty", "printf ' \\n\\t'\nprintf '\\n' >&2\nexit 4\n", false,
       "validation check exited with status exit code: 4"},
      {"stdout that is not UTF-8 counts as empty", "printf 'bad \\377\\376'\nprintf '  ' >&2\nexit 2\n", false,
       "validation check exited with status exit code: 2"},
      {"only stderr", "echo 'Error:missing libfoo' >&2\nexit 1\n", false, "missing libfoo"},
      {"killed by a signal", "kill -9 $$\n", false, "validation check exited with status signal: 9 (SIGKILL)"},
      // More than a pipe holds: drained while the check runs, so no false time-out.
      {"output beyond the pipe's size", "head -c 200000 /dev/zero | tr '\\0' x\necho\necho tail >&2\nexit 1\n",
       false, std::string(200000, 'x') + "\ntail"},
  };
  for (const Row& row : rows) {
    CheckRun run = run_check_program(plugin(row.script));
    EXPECT_EQ(run.passed, row.passed) << row.what;
    EXPECT_EQ(run.reason, row.reason) << row.what;
  }
}

TEST_F(CheckProgram, RunsWithExactlyTheCheckArgumentsInThePluginFolder) {
  const std::string report =
      "printf '%s|' \"$#\" \"$@\" \"$(pwd)\" \"$TP_PLUGIN_ROOT\" \"$TP_PLUGIN_ID\" \"$TP_PLUGIN_VERSION\" "
      "\"${TP_JOB_ID-none}\"\nexit 1\n";
  const std::string root = (tmp_ / "plugins/pdf/1.2.0").string();
  EXPECT_EQ(run_check_program(plugin(report, std::vector<std::string>{})).reason,
            "0|" + root + "|" + root + "|pdf|1.2.0|none|");
  EXPECT_EQ(run_check_program(plugin(report, std::vector<std::string>{"--check", "two words"})).reason,
            "2|--check|two words|" + root + "|" + root + "|pdf|1.2.0|none|");
}

TEST_F(CheckProgram, RunsAtBackgroundPriority) {
  // Field 19 of /proc/PID/stat is the nice value.
  const std::string report = "printf '%s %s' \"$(cut -d' ' -f19 /proc/$$/stat)\" \"$(ionice -p $$)\"\nexit 1\n";
  EXPECT_EQ(run_check_program(plugin(report)).reason,
            fmt::format("{} idle", std::max(::getpriority(PRIO_PROCESS, 0), platform::kBackgroundNice)));
}

TEST_F(CheckProgram, StartFailureNamesTheReasonWithItsNumber) {
  struct Row {
    const char* what;
    std::function<void(const fs::path&)> spoil;
    std::string reason;
  };
  const std::vector<Row> rows = {
      {"program gone", [](const fs::path& p) { fs::remove(p); },
       "failed to start validation check: No such file or directory (os error 2)"},
      // Refused even to root: exec needs at least one execute bit.
      {"no execute bit", [](const fs::path& p) { fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write); },
       "failed to start validation check: Permission denied (os error 13)"},
  };
  for (const Row& row : rows) {
    InstalledPlugin p = plugin("exit 0\n");
    row.spoil(p.entry_path);
    CheckRun run = run_check_program(p);
    EXPECT_FALSE(run.passed) << row.what;
    EXPECT_EQ(run.reason, row.reason) << row.what;
  }
}

TEST_F(CheckProgram, NothingTheCheckStartedOutlivesIt) {
  struct Row {
    const char* what;
    std::string start;  // starts one descendant in the background
  };
  const std::vector<Row> rows = {
      {"in the check's group", "sleep 300"},
      // Out of the check's group and session, so no group kill reaches it.
      {"in a session of its own", "setsid sleep 300"},
  };
  for (const Row& row : rows) {
    for (const int exit_code : {0, 1}) {
      SCOPED_TRACE(std::string(row.what) + (exit_code ? ", check fails" : ", check passes"));
      const fs::path pid_file = tmp_ / "descendant.pid";
      fs::remove(pid_file);
      CheckRun run = run_check_program(plugin(fmt::format("{} </dev/null >/dev/null 2>&1 &\necho $! > '{}'\nexit {}\n",
                                                          row.start, pid_file.string(), exit_code)));
      EXPECT_EQ(run.passed, exit_code == 0) << run.reason;
      ASSERT_EQ(testing::pids_in(pid_file).size(), 1u) << "the descendant was started";
      expect_nothing_left();
    }
  }
}

// Whatever a check does to its keeper, nothing it started outlives it and the
// install gets its answer: one that stops its keeper is timed out, one that
// kills it after starting a descendant in a session of its own ends with that
// descendant. Where namespaces are refused, the subreaper keeper that a check
// stopped is woken to end it all, and one that it wrote to and killed has what
// it left ended.
TEST_F(CheckProgram, NothingTheCheckStartedOutlivesItWhateverItDoesToItsKeeper) {
  struct Row {
    const char* what;
    std::string script;
    bool fallback;
    const char* reason;  // nullptr: any outcome
  };
  const std::vector<Row> rows = {
      {"stops its keeper", "kill -STOP $PPID; sleep 1000\n", false, "validation check timed out after 1 seconds"},
      {"kills its keeper", "(setsid sleep 1000 &); kill -9 $PPID\n", false, nullptr},
      {"stops its subreaper keeper", "kill -STOP $PPID; sleep 1000\n", true,
       "validation check timed out after 1 seconds"},
      {"writes to its subreaper keeper, then kills it", testing::writes_to_its_keeper_then_kills_it(false) + "\n", true,
       nullptr},
  };
  const bool contained = testing::keeper_contains();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (!row.fallback && !contained) continue;
    testing::ScopedEnv env;
    if (row.fallback) env.set(platform::kKeeperNoNamespaceVariable, "1");
    CheckRun run = run_check_program(plugin(row.script), std::chrono::seconds(1));
    if (row.reason) {
      EXPECT_EQ(run.reason, row.reason);
    }
    expect_nothing_left();
  }
}

// A check's time limit counts only the time it could run. Pinned to one
// processor beside busy loops at normal priority, a check at background priority
// gets a small share of it: one whose work needs a little processor time passes
// within a limit that the clock alone would have ended it at; one that sleeps is
// timed out at its limit all the same.
TEST_F(CheckProgram, ALimitCountsOnlyTheTimeTheCheckCouldRun) {
  testing::BusyLoops loops(5);
  const auto started = std::chrono::steady_clock::now();
  const CheckRun working = run_check_program(
      plugin(fmt::format("exec taskset -c {} perl -e '1 while (times)[0] < 0.03'\n", loops.cpu())),
      std::chrono::seconds(1));
  EXPECT_TRUE(working.passed ||
              testing::ended_by_ceiling(std::chrono::steady_clock::now() - started, std::chrono::seconds(1)))
      << working.reason;
  const CheckRun sleeping = run_check_program(plugin("exec sleep 30\n"), std::chrono::seconds(1));
  EXPECT_EQ(sleeping.reason, "validation check timed out after 1 seconds");

  // One that keeps more processors busy than it may use is timed out near its
  // limit, not at the ceiling.
  const InstalledPlugin parallel = plugin(testing::busy_processes_script());
  testing::SampledProcessorTime tree(marker());
  const auto busy_started = std::chrono::steady_clock::now();
  const CheckRun busy = run_check_program(parallel, std::chrono::seconds(1));
  const auto took = std::chrono::steady_clock::now() - busy_started;
  const auto used = tree.used();
  EXPECT_TRUE(testing::ended_near_limit(took, std::chrono::seconds(1), used))
      << "used " << used.count() << " ms of processor time";
  EXPECT_EQ(busy.reason, "validation check timed out after 1 seconds");
}

TEST_F(CheckProgram, HangingCheckIsKilledAtTheTimeLimit) {
  // The descendant keeps the pipes open too: it goes with the group.
  CheckRun quiet = run_check_program(plugin("sleep 30 &\nsleep 30\n"), std::chrono::seconds(1));
  EXPECT_FALSE(quiet.passed);
  EXPECT_EQ(quiet.reason, "validation check timed out after 1 seconds");
  CheckRun talking = run_check_program(plugin("echo 'Error: still loading models'\nexec sleep 30\n"),
                                       std::chrono::seconds(1));
  EXPECT_EQ(talking.reason, "validation check timed out after 1 seconds: still loading models");
}

TEST_F(CheckProgram, DescendantHoldingThePipesDoesNotHoldTheAnswer) {
  // The check ends at once; a background child keeps stdout open. The answer is
  // the check's own, not a time-out.
  CheckRun run = run_check_program(plugin("echo broken\nsleep 5 &\nexit 1\n"));
  EXPECT_FALSE(run.passed);
  EXPECT_EQ(run.reason, "broken");
}

TEST(CheckOutputText, TrimAndJoin) {
  EXPECT_EQ(trim_output("  Error: text engine missing\n"), "text engine missing");
  EXPECT_EQ(trim_output("error: lower case stays"), "error: lower case stays");
  EXPECT_EQ(trim_output("\u00a0Error:\u3000x\u2028"), "x");
  EXPECT_EQ(trim_output("Error:"), "");

  platform::RunOutput out;
  out.stdout_text = "\n a \n";
  out.stderr_text = " b ";
  EXPECT_EQ(read_child_output(out), "a\nb");
  out.stdout_text = "";
  EXPECT_EQ(read_child_output(out), "b");
  // A capture cut inside a character keeps what came before it; an untruncated
  // stream with the same bytes is not UTF-8 and contributes nothing.
  out.stdout_text = "caf\xc3";
  out.stderr_text = "";
  EXPECT_EQ(read_child_output(out), "");
  out.stdout_truncated = true;
  EXPECT_EQ(read_child_output(out), "caf");
}

}  // namespace
}  // namespace tp
