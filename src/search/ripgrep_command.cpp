// The start of ripgrep.
#include "search/ripgrep_command.hpp"

#include "common/env.hpp"
#include "common/trace.hpp"
#include "platform/sibling_executable.hpp"
#include "search/resolved_search.hpp"
#include "search/ripgrep_args.hpp"
#include "search/trace_text.hpp"

namespace tp {
namespace fs = std::filesystem;

Result<RipgrepChild> spawn_ripgrep(const ResolvedSearch& search) {
  // If `rg` cannot be found, this returns before any arguments are built.
  fs::path rg = TP_TRY(resolve_sibling_executable("rg"));
  RipgrepCommand cmd = build_ripgrep_args(search);
  if (debug_enabled()) {
    std::string line = shell_quote(rg.string());
    // Each argument is quoted, so the traced line can be pasted into a shell.
    for (const auto& arg : cmd.args) line += " " + shell_quote(arg);
    trace("trawlpelican rg command: {}\n", line);
  }
  platform::ProcessOptions opts;
  opts.program = rg;
  // The arguments are moved out, since `cmd` is not used after this.
  opts.args = std::move(cmd.args);
  opts.cwd = cmd.cwd;
  // The pipe size is 1 << 20, which is 1 MiB.
  opts.stdout_pipe_size = 1 << 20;  // ripgrep writes in bursts, a file at a time
  auto child = TP_TRY(platform::Process::spawn(opts));
  return RipgrepChild{std::move(child)};
}

}  // namespace tp
