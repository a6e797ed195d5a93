// ripgrep's argument list.
#include "search/ripgrep_args.hpp"

#include "common/env.hpp"
#include "common/text.hpp"
#include "common/trace.hpp"
#include "search/exclusion_globs.hpp"
#include "search/resolved_search.hpp"
#include "search/trace_text.hpp"

#include <algorithm>

namespace tp {

namespace {

std::string backslashes_to_slashes(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace

RipgrepCommand build_ripgrep_args(const ResolvedSearch& search) {
  const SearchRequest& request = search.request;
  RipgrepCommand cmd;
  auto& a = cmd.args;
  // With "--no-messages", ripgrep says nothing about unreadable files, which is why
  // `resolve_search_folder` tests readability itself.
  a = {"--json", "--line-number", "--no-messages"};
  // The minimum size is applied by the reader: ripgrep 13 has no such option.
  if (auto max = std::string(trim_unicode(request.max_file_size)); !max.empty()) {
    a.push_back("--max-filesize");
    a.push_back(max);
  }
  if (request.context_lines > 0) {
    a.push_back("--context");
    // The context is capped at 20 lines, so a request for 50 passes "20".
    a.push_back(std::to_string(std::min<uint64_t>(request.context_lines, 20)));
  }
  for (const auto& p : request.include_patterns) cmd.include_patterns.push_back(backslashes_to_slashes(p));
  for (const auto& p : request.exclude_patterns) cmd.exclude_patterns.push_back(backslashes_to_slashes(p));
  cmd.folder = search.folder.text;
  // These globs are derived from the folder text and pushed after the request's own switches.
  const auto computed = cache_output_exclude_globs(cmd.folder, *search.context);

  for (const auto& p : cmd.exclude_patterns) {
    a.push_back("--glob");
    // A user exclusion becomes a negated glob, so "build" turns into "!build".
    a.push_back("!" + p);
  }
  if (request.ignore_node_modules) {
    a.push_back("--glob");
    a.push_back(kNodeModulesGlob);
  }
  if (request.ignore_build_artifacts) {
    for (const char* g : kBuildOutputGlobs) {
      a.push_back("--glob");
      a.push_back(g);
    }
  }
  if (!request.regex) a.push_back("--fixed-strings");
  if (!request.case_sensitive) a.push_back("--ignore-case");
  if (request.hidden) a.push_back("--hidden");
  if (request.follow_symlinks) a.push_back("--follow");
  if (request.multiline) a.push_back("--multiline");
  if (!request.skip_binary) a.push_back("--text");
  // Any other encoding is not passed, leaving ripgrep's own detection.
  if (request.encoding == "utf-8" || request.encoding == "ascii" || request.encoding == "windows-1250") {
    a.push_back("--encoding");
    a.push_back(request.encoding);
  }
  if (!request.respect_gitignore) a.push_back("--no-ignore");
  for (const auto& g : computed) {
    // Each computed glob chooses its own case handling.
    a.push_back(g.ignore_case ? "--iglob" : "--glob");
    a.push_back(g.glob);
  }
  a.push_back("--");
  a.push_back(request.query);
  // The folder and the mirrors come after "--", so ripgrep searches them all as paths.
  a.push_back(cmd.folder);
  cmd.mirror_paths = search.mirrors;
  a.insert(a.end(), cmd.mirror_paths.begin(), cmd.mirror_paths.end());
  // Relative exclusions (plugin folders) are matched against the working folder.
  cmd.cwd = search.folder.working;

  if (debug_enabled()) {
    trace("trawlpelican rg request: path={} include_patterns={} exclude_patterns={} mirror_paths={}\n",
          cmd.folder, trace_list(cmd.include_patterns), trace_list(cmd.exclude_patterns),
          trace_list(cmd.mirror_paths));
  }
  return cmd;
}

}  // namespace tp
