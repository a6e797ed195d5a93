// Turning a search request into a running ripgrep: the installed plugins as one
// search sees them, the argument list in its fixed order, and the start.
//
// The argument list, in order: the JSON output switches; the maximum size; the
// context; the user's exclusions; the dependency and build folders; the switches
// of the form; the encoding; the ignore-file switch; the cache-output, handled-type
// and plugin-folder exclusions; then "--", the query, the folder and the cache
// mirrors. The "--" keeps a query such as "--pre=/bin/sh" from ever becoming an
// option. The minimum size is not a ripgrep 13 option: the reader applies it.
//
//     auto search = TP_TRY(tp::resolve_search(request, tp::load_search_plugin_index()));
//     auto rg = TP_TRY(tp::spawn_ripgrep(search));
//     ... read rg.process->stdout_fd() ..., rg.process->wait();
#pragma once

#include "common/error.hpp"
#include "platform/process.hpp"
#include "plugins/discovery.hpp"
#include "search/records.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tp {

// The installed plugins as one search sees them: read once when the search starts,
// then only read (by the reader thread and the hit mapping) without locks.
struct SearchPluginContext {
  PluginDiscovery discovery;  // manifest issues already traced and dropped
  std::vector<std::filesystem::path> index_roots;
};
using SearchPluginContextPtr = std::shared_ptr<const SearchPluginContext>;

// Discovery with no stored preferences; a failed discovery gives an empty context.
// With the debug switch on, each manifest issue is traced.
SearchPluginContextPtr load_search_plugin_index();

// One "--glob"/"--iglob" pair of arguments.
struct GlobArg {
  std::string glob;
  bool ignore_case = false;  // "--iglob": handled types are excluded in any letter case
};

// The computed exclusions: the four cache outputs, "!**/*<handle>" for every
// handled extension in byte order, then each plugin folder strictly inside the
// search folder as "!a/b/c/**" (relative to the search folder, which is ripgrep's
// working folder then).
std::vector<GlobArg> cache_output_exclude_globs(const std::string& folder, const SearchPluginContext& context);

// The search folder made absolute and lexically normalised; empty for an empty folder.
std::filesystem::path absolute_search_folder(const std::string& folder);

// The existing cache mirrors of the search folder, one per index root, when
// `documents` are searched: derived from the absolute, normalised folder, none for
// an empty folder, never outside the index root.
std::vector<std::string> search_mirror_paths(bool documents, const std::filesystem::path& absolute_folder,
                                             const SearchPluginContext& context);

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
// The same for a request whose folder and mirrors are resolved here.
RipgrepCommand build_ripgrep_args(const SearchRequest& request, const SearchPluginContext& context);

// `name` in the folder of the running executable (its parent when that folder is
// named "deps"). Nothing is checked on disk.
Result<std::filesystem::path> resolve_sibling_executable(const std::string& name);

// A text as a POSIX shell would need it, for trace lines only.
std::string shell_quote(const std::string& text);

// `["a", "b"]`: the list form of trace lines.
std::string trace_list(const std::vector<std::string>& items);

// A size in ripgrep's notation: digits with an optional K, M or G suffix (powers of
// 1024). The error carries ripgrep's own wording.
Result<uint64_t> parse_file_size(const std::string& text);

struct RipgrepChild {
  std::shared_ptr<platform::Process> process;  // stdout piped, stderr drained (capped)
};

// Resolves `rg` beside the executable, builds the arguments and starts it in the
// search's working folder.
Result<RipgrepChild> spawn_ripgrep(const ResolvedSearch& search);

// The first line of ripgrep's stderr as a failure text: "ripgrep: <line>". When
// that line only introduces the detail (ends with ':'), the last line is added.
std::optional<std::string> ripgrep_error_text(const std::string& stderr_text);

}  // namespace tp
