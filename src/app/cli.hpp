// The command line `trawlpelican [OPTIONS] [PATTERN]`: a hand-written walker (no
// getopt: it would combine short options, accept abbreviations and permute) that
// turns the arguments into a launch request, a text to print, or a usage error.
// It prints nothing and ends nothing itself.
//
//     parse_cli_argv({"trawlpelican", "-p", "src", "foo"}, "/w")
//       // Launch{query "foo", path "/w/src", start true}
//     parse_cli_argv({"trawlpelican", "-C", "21"}, "/w")
//       // UsageError{"context line count cannot exceed 20"}
//
// Arguments that are not valid UTF-8 are read lossily (U+FFFD), so the process's own
// command line and one handed over by a second launch give the same request; a path
// value with invalid bytes therefore names the path with U+FFFD in it.
#pragma once

#include "common/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tp {

inline constexpr uint64_t kCliMaxContextLines = 20;

// What the command line asks the page to do. Field order is the JSON key order.
struct CliLaunchRequest {
  std::optional<std::string> query;
  std::optional<std::string> path;
  bool regex = true;
  bool case_sensitive = false;
  std::vector<std::string> globs;
  bool hidden = false;
  bool follow_symlinks = false;
  std::optional<uint64_t> context_lines;
  bool no_ignore = false;
  bool start = false;  // query present and no --no-start

  friend bool operator==(const CliLaunchRequest&, const CliLaunchRequest&) = default;
};

// The request as the page receives it: ten keys in field order, absent values null.
Json cli_launch_request_json(const CliLaunchRequest& request);

// The request is absent exactly when nothing follows the program name.
struct CliLaunch {
  std::optional<CliLaunchRequest> request;
};
struct CliPrint {
  std::string text;  // help or version text, without a final line feed
};
struct CliUsageError {
  std::string message;
};
using CliParseOutcome = std::variant<CliLaunch, CliPrint, CliUsageError>;

// The help text: 19 lines joined by "\n", no final line feed.
std::string_view cli_help_text();
// "trawlpelican 0.4.1".
std::string cli_version_text();

// Parses `argv` (first element the program name, skipped) of this process.
CliParseOutcome parse_cli_args(int argc, const char* const* argv, const std::filesystem::path& cwd);

// Parses an argument list handed over by a second launch, with its working folder.
CliParseOutcome parse_cli_argv(const std::vector<std::string>& argv, std::string_view cwd);

// The text stored in `path`: absolute values, "~" and values starting "~/" or "~\"
// as given; everything else (the empty value included) joined to `cwd`, as lossy text.
std::string resolve_cli_path(std::string_view value, const std::filesystem::path& cwd);

}  // namespace tp
