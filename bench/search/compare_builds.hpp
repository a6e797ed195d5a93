// Two builds side by side: the same searches through each build's development
// harness (`trawlpelican-devhost --stdio`, a process of its own with the whole
// core, the indexing runtime's threads included), interleaved run by run with
// `rg --json` alone, so a loaded machine weighs on all three alike.
#pragma once

#include "search/records.hpp"

#include <filesystem>
#include <string>

namespace tp::bench {

// The benchmark's request: case-sensitive, binary files skipped, the usual
// ignore rules, the rest as a new search has it.
inline SearchRequest make_request(const std::string& corpus, const std::string& query, bool regex) {
  SearchRequest r;
  r.query = query;
  r.path = corpus;
  r.regex = regex;
  r.case_sensitive = true;
  r.skip_binary = true;
  r.respect_gitignore = true;
  r.ignore_node_modules = true;
  r.ignore_build_artifacts = true;
  r.encoding = "auto";
  return r;
}

struct CompareOptions {
  std::filesystem::path corpus;
  std::filesystem::path this_bin;   // the folder of this build's harness
  std::filesystem::path other_bin;  // the folder of the other build's harness
  int runs = 5;
  // Each harness gets a plugin installed, so every search leaves its folder
  // due for a scan; each search starts with the harness's indexing idle and
  // the next measurement waits for the scan it left to end.
  bool with_plugin = false;
};

// Prints, per case, the medians of each build and of ripgrep, their ratios,
// and the harness's own CPU time during its searches. Answers the exit status.
int compare_builds(const CompareOptions& options);

}  // namespace tp::bench
