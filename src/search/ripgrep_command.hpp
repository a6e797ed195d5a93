// Starting ripgrep for a resolved search: `rg` beside the executable
// (platform/sibling_executable.hpp), the argument list (ripgrep_args.hpp) and the start
// in the search's working folder, stdout piped, stderr drained and kept for the
// failure text (ripgrep_error.hpp).
//
//     auto search = TP_TRY(tp::resolve_search(request, context));
//     auto rg = TP_TRY(tp::spawn_ripgrep(search));
//     ... read rg.process->stdout_fd() ..., rg.process->wait();
#pragma once

#include "common/error.hpp"
#include "platform/process.hpp"

#include <memory>

namespace tp {

struct ResolvedSearch;

struct RipgrepChild {
  std::shared_ptr<platform::Process> process;  // stdout piped, stderr drained (capped)
};

// Resolves `rg` beside the executable, builds the arguments and starts it in the
// search's working folder. With the debug switch on, the command line is traced.
Result<RipgrepChild> spawn_ripgrep(const ResolvedSearch& search);

}  // namespace tp
