// The .ignore-aware walker: its file list against ripgrep's on generated trees,
// the gitignore syntax through the rules directly, symbolic links, errors, the
// entry filter and stopping.
#include "plugins/ignore_rules.hpp"
#include "plugins/walker.hpp"

#include "fixture.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace tp {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Walks root with default options apart from the two flags and collects the relative paths of the
// files; a std::set makes the result independent of visit order, so it can be compared with
// ripgrep's listing.
std::set<std::string> walker_files(const fs::path& root, bool parent_ignores = true, bool largest_first = false) {
  std::set<std::string> out;
  WalkOptions options;
  options.parent_ignores = parent_ignores;
  // A predicate that accepts every name puts every file under size ordering, the case most likely
  // to alter what is listed.
  if (largest_first) options.largest_first = [](std::string_view) { return true; };
  walk_tree(root, options, [&](const WalkItem& item) {
    // An error item fails the test, but the visitor still returns Continue, so one bad entry does
    // not hide later differences.
    EXPECT_FALSE(item.error) << item.path << ": " << item.error.message();
    // Folders are visited too but left out, because rg --files prints only files; root/sub/a.log
    // is stored as "sub/a.log".
    if (!item.error && item.type == WalkEntryType::File) out.insert(item.path.lexically_relative(root).string());
    return WalkStep::Continue;
  });
  return out;
}

std::set<std::string> rg_files(const fs::path& root) {
  int status = 0;
  std::string out = testing::run_command("cd " + testing::shell_quote(root.string()) + " && env -u RIPGREP_CONFIG_PATH " +
                                             testing::shell_quote(std::string(TP_BUILD_BIN_DIR) + "/rg") +
                                             " --files --hidden --no-ignore-vcs --no-config -0 .",
                                         &status);
  EXPECT_EQ(status, 0);
  std::set<std::string> files;
  size_t start = 0;
  // Splits on NUL, and a final name with no trailing NUL runs to the end: "./a\0./b\0" gives "a"
  // and "b", then start equals out.size() and the loop ends. Empty output gives an empty set.
  while (start < out.size()) {
    size_t end = out.find('\0', start);
    if (end == std::string::npos) end = out.size();
    std::string p = out.substr(start, end - start);
    // rg is given ".", so it prints "./sub/a.log"; the prefix is cut to match walker_files'
    // "sub/a.log".
    if (p.rfind("./", 0) == 0) p = p.substr(2);
    files.insert(p);
    start = end + 1;
  }
  return files;
}

TEST(Walker, ListsWhatRipgrepListsWithIgnoreFiles) {
  TempDir tmp;
  const fs::path root = tmp / "tree";
  // Above the root: applies to the walk (and to ripgrep).
  write_file(tmp / ".ignore", "*.parent\n");
  // Each line exercises one piece of syntax: a comment, negation, a folder-only rule, anchoring,
  // the three ** forms, escaped # and !, a class, ?, an escaped trailing space and a blank line.
  write_file(root / ".ignore",
             "# comment\n"
             "*.log\n"
             "!keep.log\n"
             "build/\n"
             "/top.txt\n"
             "docs/**/secret.md\n"
             "\\#hash\n"
             "\\!bang\n"
             "sub/only\n"
             "**/deep/x.txt\n"
             "c[ab]t.bin\n"
             "q?.bin\n"
             "lib/**\n"
             "trail\\ \n"
             "   \n");
  // Each pattern gets names it should and should not hide, plus names with spaces and non-UTF-8
  // bytes, which must be matched byte by byte like ripgrep does.
  for (const char* f : {"a.log", "keep.log", "top.txt", "sub/top.txt", "build/x", "sub/build", "#hash", "!bang",
                        "docs/a/b/secret.md", "docs/secret.md", "docs/other.md", "sub/only", "only", "x/deep/x.txt",
                        "deep/x.txt", "cat.bin", "cbt.bin", "cct.bin", "q1.bin", "q12.bin", "lib/a/b.c", "lib.c",
                        "trail ", "trail", ".hidden/f", ".gitignore", "x.parent", "sub/deeper/a.log",
                        "sub/deeper/b.txt", "sub/deeper/keep.md", "sub/a.log", "name with space.txt",
                        "caf\xC3\xA9.md", "caf\xE9.log", "caf\xE9.md"})
    write_file(root / f, "x");
  // If this "*" were applied, nearly every listed file would vanish, so the comparison would fail
  // loudly.
  write_file(root / ".gitignore", "*\n");  // must not be applied
  // The nearer file wins: sub re-includes a.log against the root's *.log and hides .txt, then
  // sub/deeper re-includes b.txt and hides .md.
  write_file(root / "sub/.ignore", "!a.log\n*.txt\n");
  write_file(root / "sub/deeper/.ignore", "!b.txt\n*.md\n");
  // Neither link may be followed or listed, as the checks on flink and link/a.log show.
  fs::create_directory_symlink(root / "sub", root / "link");
  fs::create_symlink(root / "keep.log", root / "flink");

  auto ours = walker_files(root);
  EXPECT_EQ(ours, rg_files(root));
  // Ordering by size changes the order only, never what is listed.
  EXPECT_EQ(walker_files(root, true, true), ours);
  // Spot checks so the comparison cannot pass by both being wrong the same way.
  EXPECT_TRUE(ours.count("keep.log"));
  EXPECT_TRUE(ours.count("sub/a.log"));
  EXPECT_TRUE(ours.count("sub/deeper/b.txt"));
  EXPECT_TRUE(ours.count("sub/build"));
  EXPECT_TRUE(ours.count(".hidden/f"));
  // "trail" survives while "trail " is hidden, because the escaped trailing space stays part of
  // the pattern.
  EXPECT_TRUE(ours.count("trail"));
  EXPECT_FALSE(ours.count("a.log"));
  EXPECT_FALSE(ours.count("x.parent"));
  EXPECT_FALSE(ours.count("trail "));
  // *.log still matches a name whose bytes are not valid UTF-8.
  EXPECT_FALSE(ours.count("caf\xE9.log"));
  EXPECT_FALSE(ours.count("flink"));
  EXPECT_FALSE(ours.count("link/a.log"));
  // Without the parent rules the file above's pattern no longer hides anything.
  EXPECT_TRUE(walker_files(root, false).count("x.parent"));
}

TEST(IgnoreRules, GitignoreSyntax) {
  struct Row { const char* rules; const char* path; bool is_dir; IgnoreMatch expected; };
  // The tail rows check literal handling: ** not between slashes does not cross "/", an unclosed
  // class matches nothing, and ".", "+" and "()" are ordinary characters. Unescaped trailing
  // spaces and a CR before the newline are trimmed, and "?" takes one character, multi-byte or one
  // invalid byte.
  const Row rows[] = {
      {"*.pdf", "a/b/c.pdf", false, IgnoreMatch::Ignore},
      {"*.pdf", "a/b.pdf/c", false, IgnoreMatch::None},
      {"/a.pdf", "x/a.pdf", false, IgnoreMatch::None},
      {"/a.pdf", "a.pdf", false, IgnoreMatch::Ignore},
      {"a/b", "x/a/b", false, IgnoreMatch::None},
      {"a/b", "a/b", false, IgnoreMatch::Ignore},
      {"out/", "out", false, IgnoreMatch::None},
      {"out/", "x/out", true, IgnoreMatch::Ignore},
      {"**/x", "x", false, IgnoreMatch::Ignore},
      {"a/**/b", "a/b", false, IgnoreMatch::Ignore},
      {"a/**/b", "a/p/q/b", false, IgnoreMatch::Ignore},
      {"a/**", "a", true, IgnoreMatch::None},
      {"a/**", "a/p/q", false, IgnoreMatch::Ignore},
      {"a**b", "ab/b", false, IgnoreMatch::None},
      {"a**b", "axxb", false, IgnoreMatch::Ignore},
      {"*", "anything/at/all", false, IgnoreMatch::Ignore},
      {"*.log\n!k.log", "k.log", false, IgnoreMatch::Include},
      {"!k.log\n*.log", "k.log", false, IgnoreMatch::Ignore},
      {"[!a]x", "bx", false, IgnoreMatch::Ignore},
      {"[!a]x", "ax", false, IgnoreMatch::None},
      {"a[/]b", "a/b", false, IgnoreMatch::None},
      {"[a-c]", "b", false, IgnoreMatch::Ignore},
      {"?", "\xC3\xA9", false, IgnoreMatch::Ignore},
      {"?", "\xE9", false, IgnoreMatch::Ignore},
      {"caf?.md", "caf\xE9.md", false, IgnoreMatch::Ignore},
      {"[\xC3\xA9]", "\xC3\xA9", false, IgnoreMatch::Ignore},
      {"\\*", "*", false, IgnoreMatch::Ignore},
      {"\\*", "a", false, IgnoreMatch::None},
      {"\\#x", "#x", false, IgnoreMatch::Ignore},
      {"#x", "#x", false, IgnoreMatch::None},
      {"x\\ ", "x ", false, IgnoreMatch::Ignore},
      {"x  ", "x", false, IgnoreMatch::Ignore},
      {"[unclosed", "[unclosed", false, IgnoreMatch::None},
      {"a.b", "axb", false, IgnoreMatch::None},
      {"a+(b)", "a+(b)", false, IgnoreMatch::Ignore},
      {"x\r\n", "x", false, IgnoreMatch::Ignore},
  };
  for (const auto& row : rows) {
    IgnoreRules rules(row.rules);
    EXPECT_EQ(rules.match(row.path, row.is_dir), row.expected) << row.rules << " vs " << row.path;
  }
}

TEST(Walker, ReportsUnreadableFoldersAndGoesOn) {
  TempDir tmp;
  write_file(tmp / "a/blocked/f", "x");
  write_file(tmp / "b/f", "x");
  // A regular file where a folder is expected cannot be listed, as root too.
  std::vector<std::string> errors;
  // A regular file given as root cannot be listed, so it yields exactly one error item, naming the
  // root itself.
  walk_tree(tmp / "a/blocked/f", {}, [&](const WalkItem& item) {
    if (item.error) errors.push_back(item.path.string());
    return WalkStep::Continue;
  });
  EXPECT_EQ(errors, std::vector<std::string>{(tmp / "a/blocked/f").string()});

  // A folder without permissions, walked as an unprivileged user: one error
  // item for it, and the walk goes on with its siblings.
  fs::permissions(tmp / "a/blocked", fs::perms::none);
  // Without privileges the permissions are enforced. The codes tell the cases apart: 1 means the
  // error items were wrong, 2 means the sibling b/f was never reached.
  int status = testing::run_unprivileged([&] {
    std::vector<std::string> errs;
    bool sibling = false;
    walk_tree(tmp.path(), {}, [&](const WalkItem& item) {
      if (item.error) errs.push_back(item.path.string());
      else if (item.path == tmp / "b/f") sibling = true;
      return WalkStep::Continue;
    });
    // Only the folder is reported; its file f is never reached, so it produces no error of its
    // own.
    if (errs != std::vector<std::string>{(tmp / "a/blocked").string()}) return 1;
    return sibling ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
}

TEST(Walker, FilterSkipsFoldersAndVisitorCanStop) {
  TempDir tmp;
  write_file(tmp / "keep/a", "x");
  write_file(tmp / "node_modules/b", "x");
  WalkOptions options;
  // Rejecting node_modules drops both the folder's own item and everything below it, so b is never
  // seen.
  options.keep = [](const fs::path& p, WalkEntryType) { return p.filename() != "node_modules"; };
  std::set<std::string> seen;
  walk_tree(tmp.path(), options, [&](const WalkItem& item) {
    seen.insert(item.path.lexically_relative(tmp.path()).string());
    return WalkStep::Continue;
  });
  EXPECT_EQ(seen, (std::set<std::string>{"keep", "keep/a"}));

  int visits = 0;
  // Stop on the very first item ends the walk at once, and walk_tree returns false to say it did
  // not finish.
  bool finished = walk_tree(tmp.path(), {}, [&](const WalkItem&) {
    ++visits;
    return WalkStep::Stop;
  });
  EXPECT_FALSE(finished);
  EXPECT_EQ(visits, 1);
}

// Expected order: the root's files by size (300, 20, 1, 0) before "sub", then sub's files (500,
// 50). Size wins over name ("large" before "a_mid"), and sub/big comes last though it is largest,
// because ordering is per folder.
TEST(Walker, LargestFilesFirstWithinEachFolder) {
  TempDir tmp;
  write_file(tmp / "small", "x");
  write_file(tmp / "sub/mid", std::string(50, 'x'));
  write_file(tmp / "sub/big", std::string(500, 'x'));
  write_file(tmp / "large", std::string(300, 'x'));
  write_file(tmp / "empty", "");
  write_file(tmp / "a_mid", std::string(20, 'x'));
  WalkOptions options;
  options.largest_first = [](std::string_view) { return true; };
  std::vector<std::string> order;
  walk_tree(tmp.path(), options, [&](const WalkItem& item) {
    order.push_back(item.path.lexically_relative(tmp.path()).string());
    return WalkStep::Continue;
  });
  // A folder's files by size, then its subfolders, each walked the same way.
  EXPECT_EQ(order, (std::vector<std::string>{"large", "a_mid", "small", "empty", "sub", "sub/big", "sub/mid"}));
}

TEST(Walker, OnlyTheChosenFilesAreOrderedAndExamined) {
  TempDir tmp;
  write_file(tmp / "small.pdf", "x");
  write_file(tmp / "huge.txt", std::string(900, 'x'));
  write_file(tmp / "large.PDF", std::string(300, 'x'));
  write_file(tmp / "mid.pdf", std::string(50, 'x'));
  write_file(tmp / "sub/big.pdf", std::string(500, 'x'));
  write_file(tmp / "sub/tiny.pdf", "");
  write_file(tmp / "sub/notes.md", std::string(700, 'x'));
  WalkOptions options;
  // Files whose extension is not exactly .txt or .md are chosen, so ".PDF" counts: the comparison
  // is case-sensitive.
  options.largest_first = [](std::string_view name) { return fs::path(name).extension() != ".txt" &&
                                                             fs::path(name).extension() != ".md"; };
  std::vector<std::string> chosen, others;
  std::map<std::string, off_t> sizes;
  // Only chosen files carry a status; huge.txt, the largest file, still comes after the chosen
  // ones, unexamined.
  walk_tree(tmp.path(), options, [&](const WalkItem& item) {
    const std::string name = item.path.lexically_relative(tmp.path()).string();
    if (item.type != WalkEntryType::File) return WalkStep::Continue;
    (item.status ? chosen : others).push_back(name);
    // st_size comes from the status the walker filled in for ordering, so no second stat is
    // needed.
    if (item.status) sizes[name] = item.status->st_size;
    return WalkStep::Continue;
  });
  // The chosen files of each folder largest first, each with its status; the
  // others after them, never examined.
  EXPECT_EQ(chosen, (std::vector<std::string>{"large.PDF", "mid.pdf", "small.pdf", "sub/big.pdf", "sub/tiny.pdf"}));
  EXPECT_EQ(others, (std::vector<std::string>{"huge.txt", "sub/notes.md"}));
  EXPECT_EQ(sizes["large.PDF"], 300);
  EXPECT_EQ(sizes["sub/big.pdf"], 500);
}

}  // namespace
}  // namespace tp
