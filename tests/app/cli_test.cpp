// The command line: every option form, `--`, repeats, bad values, the help and
// version texts, and the request's JSON form.
#include "app/cli.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace tp {
namespace {

// One line per outcome: the request's JSON, "no request", "print: <first line>" or
// "error: <message>".
std::string describe(const CliParseOutcome& outcome) {
  if (const auto* launch = std::get_if<CliLaunch>(&outcome))
    return launch->request ? to_json_text(cli_launch_request_json(*launch->request)) : "no request";
  if (const auto* print = std::get_if<CliPrint>(&outcome))
    return "print: " + print->text.substr(0, print->text.find('\n'));
  return "error: " + std::get<CliUsageError>(outcome).message;
}

// The JSON of a request that differs from the defaults only where the caller says.
std::string req(std::string query = "null", std::string path = "null", std::string rest = "") {
  // start defaults to true only when a query is given.
  std::string json = R"({"query":)" + query + R"(,"path":)" + path +
                     R"(,"regex":true,"case_sensitive":false,"globs":[],"hidden":false,"follow_symlinks":false,"context_lines":null,"no_ignore":false,"start":)" +
                     (query != "null" ? "true" : "false") + "}";
  // `rest` holds "key":value pairs that replace the defaults.
  std::stringstream ss(rest);
  std::string pair;
  while (std::getline(ss, pair, ';')) {
    // The key keeps its quotes and colon, for example "hidden": with its quotes, so it matches
    // only that field.
    const std::string key = pair.substr(0, pair.find(':') + 1);
    const size_t at = json.find(key);
    // For an array value, the search for the value's end starts after the closing bracket, so the
    // commas inside ["*.rs","!target",""] are not taken as its end. For "hidden":true, the span
    // from the key up to the next comma is replaced by the pair.
    const size_t end = json.find_first_of(",}", json[at + key.size()] == '[' ? json.find(']', at) : at);
    json.replace(at, end - at, pair);
  }
  return json;
}

// Relative paths are joined to "/w". Values of "~", or "~" followed by either slash, stay
// unexpanded, but "~x" is an ordinary relative name. A value option takes the next argument even
// when it looks like an option. Repeated -p and -C keep the last value, while globs accumulate. An
// invalid UTF-8 byte in a path becomes U+FFFD.
TEST(ParseCliArgv, Table) {
  struct Row { std::vector<std::string> args; std::string expect; };
  // -C accepts one leading "+" and leading zeros. 18446744073709551615 parses and then fails the
  // limit of 20, while one more overflows and is invalid. Short flags do not combine, long options
  // are not abbreviated, and only value options take the "=" form. After "--" every argument is
  // positional, and only one positional is allowed.
  const Row rows[] = {
      // requests
      {{}, "no request"},
      {{"--hidden"}, req("null", "null", R"("hidden":true)")},
      {{"-s"}, req("null", "null", R"("case_sensitive":true)")},
      {{"foo"}, req(R"("foo")")},
      {{"foo", "--no-start"}, req(R"("foo")", "null", R"("start":false)")},
      {{"--no-start", "foo"}, req(R"("foo")", "null", R"("start":false)")},
      {{""}, req(R"("")")},
      {{"-F", "--fixed-strings", "x"}, req(R"("x")", "null", R"("regex":false)")},
      {{"-s", "-H", "-L", "--no-ignore", "--case-sensitive", "--hidden", "--follow"},
       req("null", "null", R"("case_sensitive":true;"hidden":true;"follow_symlinks":true;"no_ignore":true)")},
      {{"-psn_0_1"}, req()},
      {{"-psn_0_1", "x"}, req(R"("x")")},
      // paths
      {{"-p", "--hidden"}, req("null", R"("/w/--hidden")")},
      {{"--path", "/abs/path"}, req("null", R"("/abs/path")")},
      {{"--path=data"}, req("null", R"("/w/data")")},
      {{"--path=a=b"}, req("null", R"("/w/a=b")")},
      {{"--path="}, req("null", R"("/w/")")},
      {{"-p", "~"}, req("null", R"("~")")},
      {{"-p", "~/x"}, req("null", R"("~/x")")},
      {{"-p", "~\\x"}, req("null", R"("~\\x")")},
      {{"-p", "~x"}, req("null", R"("/w/~x")")},
      {{"-p", "one", "-p", "two"}, req("null", R"("/w/two")")},
      {{"-p", "caf\xE9"}, req("null", "\"/w/caf\xEF\xBF\xBD\"")},
      // globs
      {{"-g", "*.rs", "--glob", "!target", "--glob="},
       req("null", "null", R"("globs":["*.rs","!target",""])")},
      {{"-g", "-x"}, req("null", "null", R"("globs":["-x"])")},
      // context
      {{"-C", "+5"}, req("null", "null", R"("context_lines":5)")},
      {{"-C", "05"}, req("null", "null", R"("context_lines":5)")},
      {{"--context", "0"}, req("null", "null", R"("context_lines":0)")},
      {{"--context=20"}, req("null", "null", R"("context_lines":20)")},
      {{"-C", "000000000000000000000005"}, req("null", "null", R"("context_lines":5)")},
      {{"-C", "3", "-C", "4"}, req("null", "null", R"("context_lines":4)")},
      {{"-C", "21"}, "error: context line count cannot exceed 20"},
      {{"-C", "18446744073709551615"}, "error: context line count cannot exceed 20"},
      {{"-C", "18446744073709551616"}, "error: invalid context line count: 18446744073709551616"},
      {{"--context="}, "error: invalid context line count: "},
      {{"-C", "-1"}, "error: invalid context line count: -1"},
      {{"-C", "+"}, "error: invalid context line count: +"},
      {{"-C", "++1"}, "error: invalid context line count: ++1"},
      {{"-C", " 5"}, "error: invalid context line count:  5"},
      {{"-C", "5 "}, "error: invalid context line count: 5 "},
      {{"-C", "0x5"}, "error: invalid context line count: 0x5"},
      // missing values
      {{"-p"}, "error: option -p requires a value"},
      {{"foo", "--path"}, "error: option --path requires a value"},
      {{"-g"}, "error: option -g requires a value"},
      {{"--context"}, "error: option --context requires a value"},
      // positional and --
      {{"--", "-x"}, req(R"("-x")")},
      {{"--", "--help"}, req(R"("--help")")},
      {{"--", "a", "b"}, "error: unexpected extra argument: b"},
      {{"a", "--", "b"}, "error: unexpected extra argument: b"},
      {{"a", "b"}, "error: unexpected extra argument: b"},
      {{"--", "--"}, req(R"("--")")},
      {{"--"}, req()},
      // unknown options
      {{"--HELP"}, "error: unknown option: --HELP"},
      {{"-sH"}, "error: unknown option: -sH"},
      {{"-"}, "error: unknown option: -"},
      {{"-1"}, "error: unknown option: -1"},
      {{"--hidden=1"}, "error: unknown option: --hidden=1"},
      {{"--pathx"}, "error: unknown option: --pathx"},
      {{"-pfoo"}, "error: unknown option: -pfoo"},
      {{"--pa", "x"}, "error: unknown option: --pa"},
      // the first of help, version or an error ends the walk
      {{"--help", "--bogus"}, "print: Trawlpelican"},
      {{"--bogus", "--help"}, "error: unknown option: --bogus"},
      {{"-h"}, "print: Trawlpelican"},
      {{"-V"}, "print: trawlpelican 0.4.1"},
      {{"--version", "--help"}, "print: trawlpelican 0.4.1"},
      {{"a", "b", "--help"}, "error: unexpected extra argument: b"},
  };
  for (const auto& row : rows) {
    // argv[0] is the program name, which the parser skips.
    std::vector<std::string> argv = {"trawlpelican"};
    argv.insert(argv.end(), row.args.begin(), row.args.end());
    std::string what;
    // Brackets make empty arguments and arguments with spaces visible in a failure message.
    for (const auto& a : row.args) what += "[" + a + "]";
    EXPECT_EQ(describe(parse_cli_argv(argv, "/w")), row.expect) << what;
  }
}

// parse_cli_args reads only argc entries after the program path, so an argc of 3 drops "needle".
TEST(ParseCliArgs, ReadsProcessArgumentsLikeTheHandOver) {
  const char* argv[] = {"/usr/bin/trawlpelican", "-p", "src", "needle"};
  const auto outcome = parse_cli_args(4, argv, "/w");
  EXPECT_EQ(describe(outcome), req(R"("needle")", R"("/w/src")"));
  // An empty working folder keeps a relative path relative.
  EXPECT_EQ(describe(parse_cli_args(3, argv, "")), req("null", R"("src")"));
}

// An empty value joined to "/w" gives "/w/", while an empty working folder leaves any value as it
// was given. Absolute values ignore the working folder, and an invalid byte in the working folder
// becomes U+FFFD.
TEST(ResolveCliPath, JoinsOnlyRelativeValues) {
  EXPECT_EQ(resolve_cli_path("", "/w"), "/w/");
  EXPECT_EQ(resolve_cli_path("", ""), "");
  EXPECT_EQ(resolve_cli_path("data", ""), "data");
  EXPECT_EQ(resolve_cli_path("/etc", "/w"), "/etc");
  EXPECT_EQ(resolve_cli_path("x", "/w\xFF"), "/w\xEF\xBF\xBD/x");
}

TEST(CliTexts, HelpMatchesTheGoldenFileByteForByte) {
  // The golden file is read in binary mode, so line endings compare byte for byte.
  std::ifstream in(std::string(TP_SOURCE_DIR) + "/tests/app/data/help.txt", std::ios::binary);
  std::stringstream golden;
  golden << in.rdbuf();
  // An empty read means the golden file was missing or unreadable, which would otherwise show up
  // as a confusing text mismatch.
  ASSERT_FALSE(golden.str().empty());
  EXPECT_EQ(cli_help_text(), golden.str());
  EXPECT_EQ(cli_version_text(), "trawlpelican 0.4.1");
}

// Unset options keep their defaults, context_lines stays null instead of being dropped, and the
// fields keep a fixed order.
TEST(CliLaunchRequestJson, KeepsFieldOrderAndNulls) {
  CliLaunchRequest r;
  r.query = "foo";
  r.path = "/w/data";
  r.globs = {"*.rs", "!target"};
  r.start = true;
  EXPECT_EQ(to_json_text(cli_launch_request_json(r)),
            R"({"query":"foo","path":"/w/data","regex":true,"case_sensitive":false,"globs":["*.rs","!target"],"hidden":false,"follow_symlinks":false,"context_lines":null,"no_ignore":false,"start":true})");
}

}  // namespace
}  // namespace tp
