// The search form's request as the page sends it: every field present, the
// form's own defaults for the options. Tests change the fields they are about.
#pragma once

#include "common/json.hpp"

#include <string>

namespace tp::testing {

inline Json search_request(const std::string& query, const std::string& path) {
  return {{"query", query},
          {"path", path},
          {"regex", false},
          {"case_sensitive", false},
          {"hidden", false},
          {"include_patterns", Json::array()},
          {"exclude_patterns", Json::array()},
          {"follow_symlinks", false},
          {"multiline", false},
          {"context_lines", 0},
          {"min_file_size", ""},
          {"max_file_size", ""},
          {"modified_after", nullptr},
          {"skip_binary", true},
          {"encoding", "auto"},
          {"max_matches", nullptr},
          {"respect_gitignore", true},
          {"ignore_node_modules", true},
          {"ignore_build_artifacts", true}};
}

}  // namespace tp::testing
