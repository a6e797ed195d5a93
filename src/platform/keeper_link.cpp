// The process layer's side of a plugin's keeper: its command line, its failures,
// its stop and grace, and the groups ended with it.
#include "platform/keeper_link.hpp"

#include "common/os_error.hpp"
#include "platform/child_setup.hpp"
#include "platform/process.hpp"
#include "platform/sibling_executable.hpp"

#include <signal.h>

#include <cerrno>
#include <fmt/format.h>

namespace tp::platform {
namespace {

// Every keeper failure's reason opens with this: a program's own never does (an
// operating system's text, "program not found in PATH", "working folder ...").
constexpr std::string_view kKeeperWord = "keeper ";

}  // namespace

Result<std::filesystem::path> locate_keeper() {
  auto found = resolve_sibling_executable(kKeeperProgram);
  if (!found) return keeper_failure(kKeeperProgram, found.error().message());
  return found;
}

std::vector<std::string> keeper_argv(const std::filesystem::path& keeper, int report_fd, const ProcessOptions& options,
                                     const std::filesystem::path& program) {
  std::string flags;
  if (options.background_priority) flags += kKeeperBackground;
  if (options.no_core_dump) flags += kKeeperNoCoreDump;
  return {keeper.string(), std::to_string(report_fd), flags, options.cwd.string(), program.string()};
}

Error keeper_failure(const std::filesystem::path& keeper, const std::string& why) {
  std::string reason = fmt::format("{}{}: {}", kKeeperWord, keeper.string(), why);
  std::string shown = "failed to start " + reason;
  return Error(std::move(reason)).context(std::move(shown));
}

bool is_keeper_failure(const Error& start_error) { return start_error.chain().back().starts_with(kKeeperWord); }

bool ask_keeper_to_stop(pid_t keeper) {
  ::kill(keeper, SIGCONT);
  return ::kill(keeper, SIGTERM) == 0;
}

Status KeeperLink::ask_to_stop() {
  if (!stop_asked_) stop_asked_ = std::chrono::steady_clock::now();
  if (!ask_keeper_to_stop(keeper_) && errno != ESRCH)
    return err("could not stop process group {}: {}", keeper_, os_error_message(errno));
  return {};
}

bool KeeperLink::grace_over() const {
  return stop_asked_ && std::chrono::steady_clock::now() >= *stop_asked_ + kKeeperGrace;
}

bool KeeperLink::kill_groups() const {
  if (plugin_group_ > 0) ::killpg(plugin_group_, SIGKILL);
  return ::killpg(keeper_, SIGKILL) == 0;
}

}  // namespace tp::platform
