// Start-up's handling of the command line, through the real executable: help,
// version, usage errors and their exit statuses; the held launch request.
#include "app/initial_launch.hpp"
#include "app/second_instance.hpp"
#include "app/startup.hpp"
#include "platform/data_dirs.hpp"

#include "support/run_process.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <sstream>

namespace tp {
namespace {

using testing::bin_path;
using testing::run_process;

std::string golden_help() {
  // Binary mode keeps the file's bytes unchanged, so the comparison below is exact.
  std::ifstream in(std::string(TP_SOURCE_DIR) + "/tests/app/data/help.txt", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(StartupProcess, PrintsHelpAndVersionAndReportsUsageErrors) {
  const std::string exe = bin_path("trawlpelican");
  auto help = run_process({exe, "--help"});
  EXPECT_EQ(help.status, 0);
  // Help goes to stdout followed by one extra newline, with nothing on stderr.
  EXPECT_EQ(help.out, golden_help() + "\n");
  EXPECT_EQ(help.err, "");

  auto version = run_process({exe, "-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "trawlpelican 0.4.1\n");

  // 20 is the largest accepted context line count. 21 is a usage error: exit status 2, nothing on
  // stdout, and two lines on stderr.
  auto usage = run_process({exe, "-C", "21"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(usage.err,
            "trawlpelican: context line count cannot exceed 20\n"
            "Try 'trawlpelican --help' for more information.\n");

  // The unknown option is reported even though --help follows, so an earlier usage error wins over
  // help.
  auto unknown = run_process({exe, "--bogus", "--help"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err.substr(0, unknown.err.find('\n')), "trawlpelican: unknown option: --bogus");
}

TEST(StartupProcess, HelpIntoAClosedPipeEndsWithStatusZero) {
  testing::RunOptions opts;
  // Stdout is a pipe with no reader, so writing help fails. Status 0 means the process neither
  // dies from SIGPIPE nor exits with an error status.
  opts.stdout_closed_pipe = true;
  auto r = run_process({bin_path("trawlpelican"), "--help"}, opts);
  EXPECT_EQ(r.status, 0);  // not 141 (SIGPIPE)
}

TEST(StartupSteps, ReportOutcomeWritesTheExactTexts) {
  char* out_buf = nullptr;
  char* err_buf = nullptr;
  size_t out_len = 0, err_len = 0;
  // open_memstream collects each stream into a malloc'd buffer. The buffers and lengths are read
  // only after fclose, and are released with free.
  std::FILE* out = open_memstream(&out_buf, &out_len);
  std::FILE* err = open_memstream(&err_buf, &err_len);
  // Each outcome maps to a status: print gives 0, a usage error gives 2, and a launch gives
  // nullopt with nothing written.
  EXPECT_EQ(report_cli_outcome(CliPrint{"text"}, out, err), 0);
  EXPECT_EQ(report_cli_outcome(CliUsageError{"unknown option: -x"}, out, err), 2);
  EXPECT_EQ(report_cli_outcome(CliLaunch{}, out, err), std::nullopt);
  std::fclose(out);
  std::fclose(err);
  EXPECT_EQ(std::string(out_buf, out_len), "text\n");
  EXPECT_EQ(std::string(err_buf, err_len),
            "trawlpelican: unknown option: -x\nTry 'trawlpelican --help' for more information.\n");
  std::free(out_buf);
  std::free(err_buf);
}

TEST(StartupSteps, DeletedWorkingFolderReadsAsEmpty) {
  const auto before = std::filesystem::current_path();
  char tmpl[] = "/tmp/tp-cwd-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  // Enter a fresh temporary folder, then remove it, so the process's working folder no longer
  // exists.
  ASSERT_EQ(::chdir(tmpl), 0);
  ::rmdir(tmpl);
  // The missing folder yields an empty path instead of an error.
  const auto cwd = current_dir_or_empty();
  // Restore the working folder before any expectation, so a failure does not leave the test
  // process in a deleted folder.
  std::filesystem::current_path(before);
  EXPECT_EQ(cwd, std::filesystem::path());
  // A relative path then stays relative.
  EXPECT_EQ(resolve_cli_path("data", cwd), "data");
}

TEST(TakeCliLaunch, AnswersTheRequestOnceThenNull) {
  // "-s" with no query gives a request whose query is null, case_sensitive true and start false.
  auto flag_only = std::get<CliLaunch>(parse_cli_argv({"trawlpelican", "-s"}, "/w"));
  InitialCliLaunch held(flag_only.request);
  const Json first = take_cli_launch(held);
  ASSERT_TRUE(first.is_object());
  EXPECT_TRUE(first["query"].is_null());
  EXPECT_EQ(first["start"], false);
  EXPECT_EQ(first["case_sensitive"], true);
  // A second take returns null: the held request is handed out only once.
  EXPECT_TRUE(take_cli_launch(held).is_null());

  InitialCliLaunch none(std::nullopt);
  // With nothing held, even the first take returns null.
  EXPECT_TRUE(take_cli_launch(none).is_null());
}

// The later launch's side through the real executable: the running instance is played
// by this test process, serving the socket the executable looks for.
TEST(StartupProcess, LaterLaunchHandsOverOnlyAValidCommandLine) {
  char tmpl[] = "/tmp/tp-launch-XXXXXX";
  const std::filesystem::path root = ::mkdtemp(tmpl);
  std::filesystem::create_directories(root / "run");
  std::filesystem::create_directories(root / "other");
  testing::ScopedEnv env;
  // Both XDG variables point inside the private root, so the executable looks for this test's
  // socket and data folder there.
  env.set("XDG_RUNTIME_DIR", (root / "run").native()).set("XDG_DATA_HOME", (root / "data").native());

  auto dir = private_temp_dir();
  ASSERT_TRUE(dir.ok());
  // The key comes from app_data_dir under the environment set above. The executable started below
  // computes the same key, so it finds this server.
  auto claim = claim_single_instance({{"primary"}, "/"}, {.dir = *dir, .key = instance_key_for_data_dir(app_data_dir())});
  ASSERT_TRUE(claim.ok());
  ASSERT_EQ(claim->role, InstanceClaim::Role::Primary);
  std::mutex m;
  std::condition_variable cv;
  std::vector<HandOver> got;
  // The handler runs off the test thread. The mutex and condition variable pass each HandOver back
  // to the test.
  claim->server->set_handler([&](HandOver h) {
    std::lock_guard lock(m);
    got.push_back(std::move(h));
    cv.notify_all();
  });

  const std::string exe = bin_path("trawlpelican");
  testing::RunOptions in_other;
  in_other.cwd = (root / "other").native();
  // The bad option and --help are handled by the launching process and exit with 2 and 0. Only the
  // valid command line is handed over.
  EXPECT_EQ(run_process({exe, "--bogus"}, in_other).status, 2);
  EXPECT_EQ(run_process({exe, "--help"}, in_other).status, 0);
  auto r = run_process({exe, "-p", "rel", "foo"}, in_other);
  EXPECT_EQ(r.status, 0) << r.err;

  std::unique_lock lock(m);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return !got.empty(); }));
  ASSERT_EQ(got.size(), 1u);  // help and the usage error never arrived
  // argv arrives unchanged, executable path included, together with the launcher's working folder.
  // The receiving side resolves "rel" against that folder when building the event.
  EXPECT_EQ(got[0].argv, (std::vector<std::string>{exe, "-p", "rel", "foo"}));
  EXPECT_EQ(got[0].cwd, (root / "other").native());
  const auto event = second_instance_event(got[0].argv, got[0].cwd);
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->name, "cli-launch");
  EXPECT_EQ(event->payload["path"], (root / "other" / "rel").native());
  EXPECT_EQ(event->payload["start"], true);
  // Release the mutex before destroying the server, so a handler still waiting for it is not held
  // up by this thread.
  lock.unlock();
  claim->server.reset();
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace tp
