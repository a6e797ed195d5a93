// Entry of the development harness: reads its own options, builds the managed
// state and the bridge as the application does, and runs the chosen mode.
#include "devhost.hpp"

#include "app/cli.hpp"
#include "app/startup.hpp"
#include "platform/data_dirs.hpp"
#include "platform/process.hpp"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int usage() {
  std::fputs("usage: trawlpelican-devhost (--stdio | --http) [--test-commands] [-- APP-ARGUMENTS...]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::string mode;
  bool test_commands = false;
  std::vector<std::string> app_argv{"trawlpelican"};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--stdio" || arg == "--http") {
      if (!mode.empty()) return usage();
      mode = arg;
    } else if (arg == "--test-commands") {
      test_commands = true;
    } else if (arg == "--") {
      app_argv.insert(app_argv.end(), argv + i + 1, argv + argc);
      break;
    } else {
      return usage();
    }
  }
  if (mode.empty()) return usage();

  // The same command line and data folders as the application.
  const auto cwd = tp::current_dir_or_empty();
  const auto outcome = tp::parse_cli_argv(app_argv, cwd.string());
  if (auto status = tp::report_cli_outcome(outcome, stdout, stderr)) return *status;
  if (!tp::app_data_dir()) {
    std::fputs("trawlpelican-devhost: no data folder: set XDG_DATA_HOME or HOME to an absolute path\n", stderr);
    return 101;
  }

  auto state = tp::app::make_managed_state(std::get<tp::CliLaunch>(outcome).request);

  tp::app::CommandTable table = tp::app::app_commands();
  if (test_commands) tp::devhost::add_test_commands(table);

  int status;
  if (mode == "--stdio") {
    tp::devhost::StdioHost host;
    tp::app::Bridge bridge(state, std::move(table));
    status = host.run(bridge);
  } else {
    tp::devhost::HttpHost host(test_commands);
    tp::app::Bridge bridge(state, std::move(table));
    status = host.run(bridge);
  }
  // Works that never end may still hold threads: end without joining them, and
  // end the children they started.
  tp::platform::end_child_groups();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}
