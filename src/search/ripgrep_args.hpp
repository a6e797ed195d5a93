// ripgrep's argument list for a resolved search, in its fixed order: the JSON
// output switches; the maximum size; the context; the user's exclusions; the
// dependency and build folders; the switches of the form; the encoding; the
// ignore-file switch; the cache-output, handled-type and plugin-folder exclusions
// (exclusion_globs.hpp); then "--", the query, the folder and the cache mirrors.
// The "--" keeps a query such as "--pre=/bin/sh" from ever becoming an option.
// The minimum size is not a ripgrep 13 option: the reader applies it.
//
//     auto search = TP_TRY(tp::resolve_search(request, context));
//     tp::RipgrepCommand cmd = tp::build_ripgrep_args(search);  // cmd.args, cmd.cwd
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tp {

struct ResolvedSearch;

struct RipgrepCommand {
  std::vector<std::string> args;
  std::string folder;                     // the resolved search folder text
  std::filesystem::path cwd;              // the folder when it is an absolute folder, else empty
  std::vector<std::string> mirror_paths;  // cache mirrors appended to the arguments
  std::vector<std::string> include_patterns;  // as normalised, for the trace
  std::vector<std::string> exclude_patterns;
};

// The whole argument list (and the trace of the request when debugging).
RipgrepCommand build_ripgrep_args(const ResolvedSearch& search);

}  // namespace tp
