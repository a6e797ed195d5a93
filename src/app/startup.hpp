// The first steps of start-up, before anything else runs: read the working folder,
// parse the command line, answer --help, --version and usage errors.
//
//     int main(int argc, char** argv) {
//       auto launch = tp::start_command_line(argc, argv);
//       if (!launch) return 0;              // help or version printed
//       auto instance = tp::claim_instance_or_exit(*launch);  // a later launch ends here
//       ...                                 // the rest of start-up uses *launch
//     }
#pragma once

#include "app/cli.hpp"
#include "platform/single_instance.hpp"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tp {

// What the rest of start-up carries on with after the command line was handled.
struct StartupLaunch {
  std::filesystem::path cwd;                // empty when the current folder cannot be read
  std::optional<CliLaunchRequest> request;  // none when nothing followed the program name
  std::vector<std::string> argv;            // this process's arguments (for a hand-over)
};

// The working folder, or the empty path when it cannot be read (e.g. deleted).
std::filesystem::path current_dir_or_empty();

// Writes a print or usage-error outcome as start-up does and answers the exit status
// (0 after help or version, 2 after a usage error); none for a launch.
std::optional<int> report_cli_outcome(const CliParseOutcome& outcome, std::FILE* out, std::FILE* err);

// Steps 1 to 3 of start-up. Ignores SIGPIPE for the whole process first (no thread
// exists yet), so help written into a closed pipe ends normally. After help or
// version it answers none (the caller returns 0); after a usage error it ends the
// process with status 2 at once.
std::optional<StartupLaunch> start_command_line(int argc, char** argv);

// The step right after the command line, before plugin discovery, the database or
// any runtime thread: when another instance runs for this user and data folder,
// hand it this launch's arguments and working folder and end the process with
// status 0. Otherwise answer the server through which later launches arrive (their
// hand-overs wait until the shell sets a handler). When the facility cannot be set
// up, one line goes to standard error and this instance runs alone (null).
std::unique_ptr<InstanceServer> claim_instance_or_exit(const StartupLaunch& launch);

}  // namespace tp
