// Start-up up to the single-instance hand-over: working folder, command line, help,
// version and usage errors, then hand-over or primary.
#include "app/startup.hpp"

#include "common/paths.hpp"
#include "platform/data_dirs.hpp"

#include <csignal>
#include <cstdlib>

namespace tp {

std::filesystem::path current_dir_or_empty() {
  std::error_code ec;
  // The error_code overload keeps an unreadable folder, such as a deleted one, from throwing; the
  // empty path then stands for unknown.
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
    // A usage error goes to err with a pointer to --help and gives status 2.
    std::fprintf(err, "trawlpelican: %s\nTry 'trawlpelican --help' for more information.\n", usage->message.c_str());
    std::fflush(err);
    return 2;
  }
  return std::nullopt;
}

std::optional<StartupLaunch> start_command_line(int argc, char** argv) {
  // Set before any output, so writing help into a closed pipe makes fputs fail instead of killing
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
  StartupLaunch launch;
  launch.cwd = current_dir_or_empty();
  const auto outcome = parse_cli_args(argc, argv, launch.cwd);
  if (auto status = report_cli_outcome(outcome, stdout, stderr)) {
    // Status 0 means help or version was printed and the caller returns normally; any other status
    // ends the process right here.
    if (*status == 0) return std::nullopt;
    std::exit(*status);
  }
  // report_cli_outcome answers none only when the outcome is neither a print nor a usage error.
  // std::get throws std::bad_variant_access if that remaining outcome is not CliLaunch.
  launch.request = std::get<CliLaunch>(outcome).request;
  launch.argv.assign(argv, argv + argc);
  return launch;
}

std::unique_ptr<InstanceServer> claim_instance_or_exit(const StartupLaunch& launch) {
  auto dir = private_temp_dir();
  if (!dir) {
    std::fprintf(stderr, "trawlpelican: single instance unavailable: %s\n", dir.error().full().c_str());
    return nullptr;
  }
  // The working folder is handed over only when it is valid UTF-8; otherwise the empty text is
  // sent.
  HandOver mine{launch.argv, path_is_utf8(launch.cwd) ? launch.cwd.native() : std::string()};
  // The key comes from the data folder, so launches using different data folders never find each
  // other.
  auto claim = claim_single_instance(mine, {.dir = *dir, .key = instance_key_for_data_dir(app_data_dir())});
  if (!claim) {
    std::fprintf(stderr, "trawlpelican: single instance unavailable: %s\n", claim.error().full().c_str());
    return nullptr;
  }
  // This launch has passed its arguments on. Every stream is flushed and the process ends with
  // status 0, skipping the rest of start-up.
  if (claim->role == InstanceClaim::Role::HandedOver) {
    std::fflush(nullptr);
    std::exit(0);
  }
  return std::move(claim->server);
}

}  // namespace tp
