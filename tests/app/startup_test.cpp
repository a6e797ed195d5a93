// Start-up's handling of the command line, through the real executable: help,
// version, usage errors and their exit statuses; the held launch request.
#include "app/initial_launch.hpp"
#include "app/startup.hpp"

#include "support/run_process.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tp {
namespace {

using testing::bin_path;
using testing::run_process;

std::string golden_help() {
  std::ifstream in(std::string(TP_SOURCE_DIR) + "/tests/app/data/help.txt", std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(StartupProcess, PrintsHelpAndVersionAndReportsUsageErrors) {
  const std::string exe = bin_path("trawlpelican");
  auto help = run_process({exe, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, golden_help() + "\n");
  EXPECT_EQ(help.err, "");

  auto version = run_process({exe, "-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "trawlpelican 0.4.1\n");

  auto usage = run_process({exe, "-C", "21"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.out, "");
  EXPECT_EQ(usage.err,
            "trawlpelican: context line count cannot exceed 20\n"
            "Try 'trawlpelican --help' for more information.\n");

  auto unknown = run_process({exe, "--bogus", "--help"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err.substr(0, unknown.err.find('\n')), "trawlpelican: unknown option: --bogus");
}

TEST(StartupProcess, HelpIntoAClosedPipeEndsWithStatusZero) {
  testing::RunOptions opts;
  opts.stdout_closed_pipe = true;
  auto r = run_process({bin_path("trawlpelican"), "--help"}, opts);
  EXPECT_EQ(r.status, 0);  // not 141 (SIGPIPE)
}

TEST(StartupSteps, ReportOutcomeWritesTheExactTexts) {
  char* out_buf = nullptr;
  char* err_buf = nullptr;
  size_t out_len = 0, err_len = 0;
  std::FILE* out = open_memstream(&out_buf, &out_len);
  std::FILE* err = open_memstream(&err_buf, &err_len);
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
  ASSERT_EQ(::chdir(tmpl), 0);
  ::rmdir(tmpl);
  const auto cwd = current_dir_or_empty();
  std::filesystem::current_path(before);
  EXPECT_EQ(cwd, std::filesystem::path());
  // A relative path then stays relative.
  EXPECT_EQ(resolve_cli_path("data", cwd), "data");
}

TEST(TakeCliLaunch, AnswersTheRequestOnceThenNull) {
  auto flag_only = std::get<CliLaunch>(parse_cli_argv({"trawlpelican", "-s"}, "/w"));
  InitialCliLaunch held(flag_only.request);
  const Json first = take_cli_launch(held);
  ASSERT_TRUE(first.is_object());
  EXPECT_TRUE(first["query"].is_null());
  EXPECT_EQ(first["start"], false);
  EXPECT_EQ(first["case_sensitive"], true);
  EXPECT_TRUE(take_cli_launch(held).is_null());

  InitialCliLaunch none(std::nullopt);
  EXPECT_TRUE(take_cli_launch(none).is_null());
}

}  // namespace
}  // namespace tp
