// Start-up steps 1 to 3: working folder, command line, help, version and usage errors.
#include "app/startup.hpp"

#include <csignal>
#include <cstdlib>

namespace tp {

std::filesystem::path current_dir_or_empty() {
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  return ec ? std::filesystem::path() : cwd;
}

std::optional<int> report_cli_outcome(const CliParseOutcome& outcome, std::FILE* out, std::FILE* err) {
  if (const auto* print = std::get_if<CliPrint>(&outcome)) {
    // A closed pipe (`--help | true`) is not a failure of the program: status 0.
    std::fputs(print->text.c_str(), out);
    std::fputc('\n', out);
    std::fflush(out);
    return 0;
  }
  if (const auto* usage = std::get_if<CliUsageError>(&outcome)) {
    std::fprintf(err, "trawlpelican: %s\nTry 'trawlpelican --help' for more information.\n", usage->message.c_str());
    std::fflush(err);
    return 2;
  }
  return std::nullopt;
}

std::optional<StartupLaunch> start_command_line(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  StartupLaunch launch;
  launch.cwd = current_dir_or_empty();
  const auto outcome = parse_cli_args(argc, argv, launch.cwd);
  if (auto status = report_cli_outcome(outcome, stdout, stderr)) {
    if (*status == 0) return std::nullopt;
    std::exit(*status);
  }
  launch.request = std::get<CliLaunch>(outcome).request;
  launch.argv.assign(argv, argv + argc);
  return launch;
}

}  // namespace tp
