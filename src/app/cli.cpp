// The command-line walker, the help and version texts and the request's JSON form.
#include "app/cli.hpp"

#include "app/version.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"

#include <charconv>

namespace tp {
namespace {

// Both -h/--help and cli_help_text return this text whole, and it ends without a line feed.
constexpr std::string_view kHelp =
    "Trawlpelican\n"
    "\n"
    "Usage: trawlpelican [OPTIONS] [PATTERN]\n"
    "\n"
    "Arguments:\n"
    "  [PATTERN]                    Search expression (a regular expression by default)\n"
    "\n"
    "Options:\n"
    "  -p, --path <PATH>            File or directory to search\n"
    "  -F, --fixed-strings          Treat PATTERN as literal text\n"
    "  -s, --case-sensitive         Enable case-sensitive matching\n"
    "  -g, --glob <GLOB>            Include or exclude a glob; repeatable\n"
    "  -H, --hidden                 Search hidden files and directories\n"
    "  -L, --follow                 Follow symbolic links\n"
    "  -C, --context <LINES>        Show surrounding context (maximum 20)\n"
    "      --no-ignore              Do not respect ignore files\n"
    "      --no-start               Populate the form without starting the search\n"
    "  -h, --help                   Print help\n"
    "  -V, --version                Print version";

// These are the three options that take a value. Each reaches the same apply step whether its
// value comes as the next argument or after "=".
enum class ValueOption { Path, Glob, Context };

// Only the exact short or long spelling matches. "-pfoo" is not recognised here or by
// attached_value_option, which knows only the long "--x=" forms, so walk rejects it as an unknown
// option.
std::optional<ValueOption> separate_value_option(std::string_view arg) {
  if (arg == "-p" || arg == "--path") return ValueOption::Path;
  if (arg == "-g" || arg == "--glob") return ValueOption::Glob;
  if (arg == "-C" || arg == "--context") return ValueOption::Context;
  return std::nullopt;
}

// "--path=x" -> (Path, "x"); the value is everything after the first "=".
std::optional<std::pair<ValueOption, std::string_view>> attached_value_option(std::string_view arg) {
  struct Form { std::string_view prefix; ValueOption option; };
  static constexpr Form kForms[] = {
      {"--path=", ValueOption::Path}, {"--glob=", ValueOption::Glob}, {"--context=", ValueOption::Context}};
  // This is a prefix match. "--path=" alone gives Path with an empty value, which resolve_cli_path
  // joins to cwd, and "--glob=a=b" keeps "a=b".
  for (const auto& f : kForms)
    if (arg.substr(0, f.prefix.size()) == f.prefix) return std::make_pair(f.option, arg.substr(f.prefix.size()));
  return std::nullopt;
}

// Decimal digits with at most one leading "+", fitting 64 bits, at most 20.
std::variant<uint64_t, CliUsageError> parse_context(std::string_view value) {
  std::string_view digits = value;
  // Only one "+" is dropped. "++5" leaves "+5", which the digit loop rejects, and "-5" fails there
  // too.
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  const auto invalid = [&] { return CliUsageError{"invalid context line count: " + std::string(value)}; };
  // Both "" and "+" end here. The message quotes the value as given, "+" included.
  if (digits.empty()) return invalid();
  // Checking every character first turns any non-digit, such as "5x" or a space, into the same
  // invalid message before from_chars runs.
  for (char c : digits)
    if (c < '0' || c > '9') return invalid();
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return invalid();  // overflow
  // "+07" parses to 7 and passes. "21" parses but gets the limit message. A value too long for 64
  // bits has already failed at the range check with the invalid message.
  if (n > kCliMaxContextLines)
    return CliUsageError{"context line count cannot exceed " + std::to_string(kCliMaxContextLines)};
  return n;
}

// Arguments are walked left to right in one pass, and the first outcome other than continuing
// wins. "-C 99 --help" gives the usage error, while "--help -C 99" gives the help text.
CliParseOutcome walk(const std::vector<std::string>& args, const std::filesystem::path& cwd) {
  // Only an empty list gives a launch without a request. Any argument, even one that only sets a
  // flag, yields a request.
  if (args.empty()) return CliLaunch{};
  CliLaunchRequest req;
  bool no_start = false;
  // This is set by "--". After it, every argument, even "-h" or one starting with "-", is taken as
  // the pattern.
  bool positional_only = false;

  // Applies a value option; answers an error or nothing.
  const auto apply = [&](ValueOption option, std::string_view value) -> std::optional<CliUsageError> {
    // Path is resolved against cwd at once, and globs accumulate in order. A repeated --path or
    // --context overwrites the earlier value instead of failing.
    switch (option) {
      case ValueOption::Path: req.path = resolve_cli_path(value, cwd); break;
      case ValueOption::Glob: req.globs.emplace_back(value); break;
      case ValueOption::Context: {
        auto n = parse_context(value);
        if (auto* e = std::get_if<CliUsageError>(&n)) return *e;
        req.context_lines = std::get<uint64_t>(n);
        break;
      }
    }
    return std::nullopt;
  };

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!positional_only) {
      if (arg == "-h" || arg == "--help") return CliPrint{std::string(kHelp)};
      if (arg == "-V" || arg == "--version") return CliPrint{cli_version_text()};
      if (arg == "-F" || arg == "--fixed-strings") { req.regex = false; continue; }
      if (arg == "-s" || arg == "--case-sensitive") { req.case_sensitive = true; continue; }
      if (arg == "-H" || arg == "--hidden") { req.hidden = true; continue; }
      if (arg == "-L" || arg == "--follow") { req.follow_symlinks = true; continue; }
      if (arg == "--no-ignore") { req.no_ignore = true; continue; }
      if (arg == "--no-start") { no_start = true; continue; }
      if (arg.rfind("-psn_", 0) == 0) continue;  // added by some desktop launchers
      if (auto option = separate_value_option(arg)) {
        // Only a missing next argument is an error. Whatever follows is taken as the value, so "-p
        // --hidden" sets the path to "--hidden" joined to cwd.
        if (i + 1 >= args.size()) return CliUsageError{"option " + arg + " requires a value"};
        if (auto e = apply(*option, args[++i])) return *e;
        continue;
      }
      if (auto attached = attached_value_option(arg)) {
        if (auto e = apply(attached->first, attached->second)) return *e;
        continue;
      }
      if (arg == "--") { positional_only = true; continue; }
      // Any other argument starting with "-", a lone "-" included, is rejected. The empty argument
      // is not rejected and becomes the pattern.
      if (!arg.empty() && arg[0] == '-') return CliUsageError{"unknown option: " + arg};
    }
    // Only one pattern is allowed. A second positional argument fails, even after "--".
    if (req.query) return CliUsageError{"unexpected extra argument: " + arg};
    req.query = arg;
  }
  // start needs a pattern. "-p src" alone gives start false, and --no-start turns it off wherever
  // it appears before "--".
  req.start = req.query.has_value() && !no_start;
  return CliLaunch{std::move(req)};
}

}  // namespace

// Absent optionals become explicit nulls instead of missing keys, so the page always receives
// every key.
Json cli_launch_request_json(const CliLaunchRequest& r) {
  Json j = Json::object();
  j["query"] = r.query ? Json(*r.query) : Json(nullptr);
  j["path"] = r.path ? Json(*r.path) : Json(nullptr);
  j["regex"] = r.regex;
  j["case_sensitive"] = r.case_sensitive;
  j["globs"] = r.globs;
  j["hidden"] = r.hidden;
  j["follow_symlinks"] = r.follow_symlinks;
  j["context_lines"] = r.context_lines ? Json(*r.context_lines) : Json(nullptr);
  j["no_ignore"] = r.no_ignore;
  j["start"] = r.start;
  return j;
}

std::string_view cli_help_text() { return kHelp; }

std::string cli_version_text() { return "trawlpelican " + std::string(kAppVersion); }

std::string resolve_cli_path(std::string_view value, const std::filesystem::path& cwd) {
  // A "~" prefix is kept unexpanded. With cwd "/w", "src" becomes "/w/src" and "~user" becomes
  // "/w/~user", while "/x" and "~/x" stay as given.
  const bool keep = (!value.empty() && value[0] == '/') || value == "~" ||
                    (value.size() >= 2 && value[0] == '~' && (value[1] == '/' || value[1] == '\\'));
  if (keep) return utf8_lossy(value);
  return path_display(cwd / std::string(value));
}

CliParseOutcome parse_cli_args(int argc, const char* const* argv, const std::filesystem::path& cwd) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8_lossy(argv[i]));
  return walk(args, cwd);
}

// This shares walk and the lossy reading with parse_cli_args. Only the source of the list and of
// cwd differs.
CliParseOutcome parse_cli_argv(const std::vector<std::string>& argv, std::string_view cwd) {
  std::vector<std::string> args;
  for (size_t i = 1; i < argv.size(); ++i) args.push_back(utf8_lossy(argv[i]));
  return walk(args, std::filesystem::path(std::string(cwd)));
}

}  // namespace tp
