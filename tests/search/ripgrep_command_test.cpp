// The ripgrep argument list, the search folder's "~" expansion, trace quoting,
// size parsing and ripgrep's error text.
#include "plugins/state_db/plugin_state.hpp"
#include "search/exclusion_globs.hpp"
#include "search/file_size.hpp"
#include "search/hit_pipeline.hpp"
#include "search/path_filter.hpp"
#include "search/resolved_search.hpp"
#include "search/ripgrep_args.hpp"
#include "search/ripgrep_error.hpp"
#include "search/sessions.hpp"
#include "search/trace_text.hpp"

#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

using namespace tp;
using Args = std::vector<std::string>;

namespace {

// These settings give the reference list in the first test: with skip_binary and respect_gitignore
// on, neither --text nor --no-ignore is passed, and "auto" adds no --encoding. The path lies under
// a folder that does not exist, so the working folder stays empty.
SearchRequest base_request() {
  SearchRequest r;
  r.query = "needle";
  r.path = "/nonexistent/data";
  r.skip_binary = true;
  r.respect_gitignore = true;
  r.encoding = "auto";
  return r;
}

// These four exclusion globs come in every list these tests check. They follow the option flags
// and come before any plugin --iglob and the "--" tail.
const Args kCacheGlobs = {"--glob", "!**/*.tp.meta", "--glob", "!**/*.tp.txt.tmp", "--glob", "!**/*.tp.meta.tmp",
                          "--glob", "!**/plugin.toml"};

// The arguments of a request resolved as a search resolves it.
RipgrepCommand args_of(const SearchRequest& r, const SearchPluginContext& ctx) {
  // The context is copied into a fresh shared_ptr, so the caller's ctx is never changed. value()
  // throws if resolution fails, which fails the test instead of building from nothing.
  return build_ripgrep_args(resolve_search(r, std::make_shared<SearchPluginContext>(ctx)).value());
}

// Joins the groups in the order given, so an expected list can be written as option flags, the
// cache globs, then the tail.
Args concat(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

}  // namespace

// The query always follows "--", so a query shaped like an option reaches ripgrep as text.
TEST(RipgrepArgs, ReferenceListEndsWithQueryAfterDoubleDash) {
  SearchPluginContext ctx;
  auto cmd = args_of(base_request(), ctx);
  EXPECT_EQ(cmd.args, concat({{"--json", "--line-number", "--no-messages", "--fixed-strings", "--ignore-case"},
                              kCacheGlobs,
                              {"--", "needle", "/nonexistent/data"}}));
  EXPECT_TRUE(cmd.cwd.empty());  // not an existing folder

  SearchRequest all = base_request();
  all.query = "--pre=/bin/echo";
  // Setting every flag the opposite way from base_request makes each optional flag show up at
  // once. The order in the expected list is the order the builder emits them.
  all.regex = all.case_sensitive = all.hidden = all.follow_symlinks = all.multiline = true;
  all.skip_binary = all.respect_gitignore = false;
  all.ignore_node_modules = all.ignore_build_artifacts = true;
  // 25 comes out as "--context" "20", so the count is held to 20 here.
  all.context_lines = 25;
  all.min_file_size = " 10K ";  // applied by the reader, never passed
  // Padded with spaces and passed trimmed, as "2M".
  all.max_file_size = " 2M ";
  all.encoding = "windows-1250";
  all.include_patterns = {"*.rs"};
  // The backslash is turned into "/", giving "!build/out". The empty pattern still yields a bare
  // "!".
  all.exclude_patterns = {"build\\out", ""};
  EXPECT_EQ(args_of(all, ctx).args,
            concat({{"--json", "--line-number", "--no-messages", "--max-filesize", "2M", "--context", "20", "--glob",
                     "!build/out", "--glob", "!", "--glob", "!**/node_modules/**", "--glob", "!**/dist/**", "--glob",
                     "!**/build/**", "--glob", "!**/target/**", "--glob", "!**/.svelte-kit/**", "--glob",
                     "!**/.next/**", "--glob", "!**/coverage/**", "--hidden", "--follow", "--multiline", "--text",
                     "--encoding", "windows-1250", "--no-ignore"},
                    kCacheGlobs,
                    {"--", "--pre=/bin/echo", "/nonexistent/data"}}));
}

TEST(RipgrepArgs, OptionRules) {
  SearchPluginContext ctx;
  // Looks for a and b as neighbours; i + 1 < size keeps args[i + 1] inside the list.
  auto has_pair = [&](const SearchRequest& r, const std::string& a, const std::string& b) {
    auto args = args_of(r, ctx).args;
    for (size_t i = 0; i + 1 < args.size(); ++i)
      if (args[i] == a && args[i + 1] == b) return true;
    return false;
  };
  auto has = [&](const SearchRequest& r, const std::string& a) {
    auto args = args_of(r, ctx).args;
    return std::find(args.begin(), args.end(), a) != args.end();
  };
  SearchRequest r = base_request();
  r.context_lines = 3;
  EXPECT_TRUE(has_pair(r, "--context", "3"));
  // Zero context lines leaves the flag out altogether rather than passing "0".
  r.context_lines = 0;
  EXPECT_FALSE(has(r, "--context"));
  // A size made only of whitespace counts as unset, so no --max-filesize is sent.
  r.max_file_size = " \t ";
  EXPECT_FALSE(has(r, "--max-filesize"));
  // These names produce no flag: "UTF-8", "windows-1252", the empty name, "auto", and " utf-8"
  // with its leading space.
  for (const char* enc : {"UTF-8", "windows-1252", "", "auto", " utf-8"}) {
    r.encoding = enc;
    EXPECT_FALSE(has(r, "--encoding")) << enc;
  }
  // Lowercase "utf-8" and the other names here are passed exactly as given. Their treatment
  // differs from "UTF-8" above.
  for (const char* enc : {"utf-8", "ascii", "windows-1250"}) {
    r.encoding = enc;
    EXPECT_TRUE(has_pair(r, "--encoding", enc)) << enc;
  }
}

TEST(RipgrepArgs, PluginExclusionsAndWorkingFolder) {
  // The pid in the folder name keeps parallel test runs from sharing a folder.
  auto dir = std::filesystem::temp_directory_path() / ("tp-args-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "tools/pdf/1.0.0");
  SearchPluginContext ctx;
  ctx.discovery.extension_plugins = {{".pdf", {"pdf"}}, {".docx", {"doc"}}};
  // The plugin folders lie in three places: one inside the searched folder, one outside it, and
  // the searched folder itself.
  ctx.discovery.plugin_dirs = {dir / "tools/pdf/1.0.0", "/elsewhere/p/1", dir};
  SearchRequest r = base_request();
  r.path = dir.string() + "/";
  auto cmd = args_of(r, ctx);
  // 17 = 8 cache-glob words + 4 for the two --iglob pairs + 2 for the plugin folder's --glob + the
  // 3-word tail.
  const Args tail(cmd.args.end() - 17, cmd.args.end());
  // Only the plugin folder inside the searched folder gets a glob, written relative to it.
  // "/elsewhere/p/1" and dir itself add none.
  EXPECT_EQ(tail, concat({kCacheGlobs,
                          {"--iglob", "!**/*.docx", "--iglob", "!**/*.pdf", "--glob", "!tools/pdf/1.0.0/**", "--",
                           "needle", dir.string() + "/"}}));
  // The working folder is the search folder exactly as written, trailing "/" kept.
  EXPECT_EQ(cmd.cwd, dir.string() + "/");  // relative exclusions apply to the search folder

  // The root folder holds every plugin folder.
  ctx.discovery.plugin_dirs = {"/data/tools/pdf/1.0.0"};
  // From "/" the relative glob is the plugin path without its leading slash.
  EXPECT_EQ(cache_output_exclude_globs("/", ctx).back().glob, "!data/tools/pdf/1.0.0/**");
  std::filesystem::remove_all(dir);
}

TEST(RipgrepArgs, HomeExpansion) {
  // Only the resolved folder's text is checked here; nothing is touched on disk.
  auto folder = [](const char* text) { return resolve_search_folder(text).text; };
  {
    tp::testing::ScopedEnv env;
    env.set("HOME", "/home/ann");
    EXPECT_EQ(folder("~"), "/home/ann");
    EXPECT_EQ(folder("~/src"), "/home/ann/src");
    // A second slash after "~" leaves the absolute rest, "/abs", and drops the home folder.
    EXPECT_EQ(folder("~//abs"), "/abs");
    // Only "/" after "~" counts as a separator; a backslash leaves the text as it is.
    EXPECT_EQ(folder("~\\x"), "~\\x");
    EXPECT_EQ(folder(" ~ "), "/home/ann");  // trimmed first
    EXPECT_EQ(folder(""), "");
  }
  tp::testing::ScopedEnv env;
  // With both HOME and USERPROFILE unset, "~" has nothing to expand to and stays literal.
  env.set("HOME", std::nullopt).set("USERPROFILE", std::nullopt);
  EXPECT_EQ(folder("~"), "~");
  EXPECT_EQ(folder("~/x"), "~/x");
}

// Every part of a search reads the one resolved folder: ripgrep's folder argument
// and working folder, the path filter's root and the scan root agree.
TEST(RipgrepArgs, OneResolvedFolderForEveryPart) {
  namespace fs = std::filesystem;
  const fs::path home = fs::temp_directory_path() / ("tp-resolve-" + std::to_string(::getpid()));
  fs::create_directories(home / "x");
  std::ofstream(home / "x" / "f.txt") << "x";
  const fs::path old_cwd = fs::current_path();
  // The process moves into home so the relative row " x " finds home/x on disk.
  fs::current_path(home);
  tp::testing::ScopedEnv env;
  env.set("HOME", home.string());
  struct Row {
    std::string path;
    std::string rg_folder;
    std::string cwd;
    std::string filter_root;
    std::vector<fs::path> scan_roots;
  } rows[] = {
      {" ~/x ", (home / "x").string(), (home / "x").string(), (home / "x").string(), {home / "x"}},
      {"~", home.string(), home.string(), home.string(), {home}},
      {" x ", "x", "", "x", {home / "x"}},  // relative: ripgrep runs in the process's folder
      {(home / "x/f.txt").string(), (home / "x/f.txt").string(), "", (home / "x").string(), {home / "x/f.txt"}},
      {(home / "missing").string(), (home / "missing").string(), "", (home / "missing").string(), {}},
  };
  for (const auto& row : rows) {
    SearchRequest r = base_request();
    r.path = row.path;
    auto search = resolve_search(r, std::make_shared<SearchPluginContext>());
    ASSERT_TRUE(search) << row.path;
    const auto cmd = build_ripgrep_args(*search);
    EXPECT_EQ(cmd.args.back(), row.rg_folder) << row.path;
    EXPECT_EQ(cmd.cwd, fs::path(row.cwd)) << row.path;
    EXPECT_EQ(prepare_match_filter(r, search->folder.filter_root).search_root, fs::path(row.filter_root)) << row.path;
    EXPECT_EQ(pipeline_settings(*search).filter.search_root, fs::path(row.filter_root)) << row.path;
    // Each row opens a fresh state database, so scan_root_paths shows only that row's root.
    fs::remove_all(home.string() + "-data");
    auto runtime = PluginIndexRuntime::open({}, {home.string() + "-data/index"}).value();
    register_search_root(*runtime, search->folder);
    std::vector<fs::path> expected;
    // Roots are stored in canonical form, so the expected paths are canonicalised before
    // comparing.
    for (const auto& p : row.scan_roots) expected.push_back(fs::canonical(p));
    EXPECT_EQ(scan_root_paths(runtime->state_db()).value(), expected) << row.path;
  }
  // The old working folder is restored before home is removed, so the process never sits in a
  // deleted folder.
  fs::current_path(old_cwd);
  fs::remove_all(home);
  fs::remove_all(home.string() + "-data");
}

TEST(RipgrepArgs, ShellQuoteSizesAndErrors) {
  // Plain ASCII letters, digits, "-" and "." pass through unquoted.
  EXPECT_EQ(shell_quote("abc-1.txt"), "abc-1.txt");
  EXPECT_EQ(shell_quote("a b"), "'a b'");
  // An embedded quote becomes '\'' : close the quoted text, add an escaped quote, then reopen.
  EXPECT_EQ(shell_quote("it's"), "'it'\\''s'");
  EXPECT_EQ(shell_quote("ä"), "'ä'");
  // The empty string still quotes, as '', so it stays one argument.
  EXPECT_EQ(shell_quote(""), "''");
  EXPECT_EQ(trace_list({}), "[]");
  // Items come out double-quoted, with the inner " escaped.
  EXPECT_EQ(trace_list({"*.rs", "a\"b"}), R"(["*.rs", "a\"b"])");

  EXPECT_EQ(*parse_file_size("10"), 10u);
  // Suffixes count in powers of 1024: 10K = 10 × 1024 = 10240, and 2M = 2 << 20 = 2097152.
  EXPECT_EQ(*parse_file_size("10K"), 10240u);
  EXPECT_EQ(*parse_file_size("2M"), 2u << 20);
  EXPECT_EQ(*parse_file_size("1G"), 1u << 30);
  // These are rejected: an empty string, a suffix with no digits, an unknown or lowercase suffix,
  // a fraction, a sign, and a number too large to hold.
  for (const char* bad : {"", "K", "10Q", "10k", "1.5M", "-1", "99999999999999999999"})
    EXPECT_FALSE(parse_file_size(bad)) << bad;

}

// ripgrep's stderr as it writes it (rg 13), turned into the search's failure
// text: the first line, and when that only introduces the detail, the reason
// without its own "error:" (the first line says it is an error already).
TEST(RipgrepErrorText, FirstLineAndTheReason) {
  // A 79-character "~" ruler frames a numbered pattern of several lines in this stderr layout.
  const std::string ruler(79, '~');
  struct Row {
    const char* what;
    std::string stderr_text;
    std::optional<std::string> text;
  } rows[] = {
      {"a parse error", "regex parse error:\n    hel(lo\n       ^\nerror: unclosed group\n",
       "ripgrep: regex parse error: unclosed group"},
      {"a parse error with a hint after it",
       "regex parse error:\n    (?<=MIX)needle\n    ^^^^\nerror: look-around, including look-ahead and "
       "look-behind, is not supported\n\nConsider enabling PCRE2 with the --pcre2 flag, which can handle "
       "backreferences\nand look-around.\n",
       "ripgrep: regex parse error: look-around, including look-ahead and look-behind, is not supported"},
      {"a pattern that itself reads \"error:\"",
       "regex parse error:\n    error: (\n           ^\nerror: unclosed group\n",
       "ripgrep: regex parse error: unclosed group"},
      {"a pattern of two lines, numbered",
       "regex parse error:\n" + ruler + "\n1: alpha\n2: (b\n   ^\n" + ruler + "\nerror: unclosed group\n",
       "ripgrep: regex parse error: unclosed group"},
      {"one line", "grep config error: unknown encoding: bogus\n",
       "ripgrep: grep config error: unknown encoding: bogus"},
      {"one line that names no error",
       "invalid format for size '10Q', which should be a sequence of digits followed by an optional 'K', 'M' or "
       "'G' suffix\n",
       "ripgrep: invalid format for size '10Q', which should be a sequence of digits followed by an optional 'K', "
       "'M' or 'G' suffix"},
      {"an introduction without an \"error:\" line", "some error:\n    detail\n", "ripgrep: some error: detail"},
      {"only blank lines", " \n", std::nullopt},
  };
  // ripgrep_error_text yields an optional: nullopt when stderr holds only blank lines, otherwise
  // the "ripgrep: " text.
  for (const Row& r : rows) EXPECT_EQ(ripgrep_error_text(r.stderr_text), r.text) << r.what;
}
