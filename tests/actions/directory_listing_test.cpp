// Directory listing: what is listed (folders, links to folders, hidden names, names
// the location field cannot hold), the order and the limit, tilde and relative paths,
// and the errors.
#include "actions/directory_listing.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>

namespace tp {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using Names = std::vector<std::string>;

Names listed(const std::string& path, bool hidden) {
  auto r = list_directory(path, hidden);
  EXPECT_TRUE(r) << r.error().message();
  return r ? *r : Names{};
}

TEST(DirectoryListing, FoldersOnlySortedIgnoringCase) {
  TempDir dir;
  for (const char* name : {"b", "A", ".git", "Ärger", "zeta"}) dir.mkdir(name);
  dir.write("c.txt", "");
  std::filesystem::create_directory_symlink(dir / "b", dir / "link-to-b");
  std::filesystem::create_symlink(dir / "nowhere", dir / "broken");
  std::filesystem::create_symlink(dir / "c.txt", dir / "link-to-file");
  // Not text: it could only be offered in a lossy form that names no folder. A name
  // holding U+FFFD itself is text like any other.
  dir.mkdir(std::string("bad\xFFname"));
  dir.mkdir(std::string(".hidden\xFF"));
  dir.mkdir("real\uFFFDname");
  // A line break cannot stay in the one-line field (it would name another folder); a tab can.
  dir.mkdir("new\nline");
  dir.mkdir("car\rriage");
  dir.mkdir("tab\there");

  EXPECT_EQ(listed(dir.path(), false),
            (Names{"A/", "b/", "link-to-b/", "real\uFFFDname/", "tab\there/", "zeta/", "Ärger/"}));
  EXPECT_EQ(listed(dir.path(), true),
            (Names{".git/", "A/", "b/", "link-to-b/", "real\uFFFDname/", "tab\there/", "zeta/", "Ärger/"}));
}

TEST(DirectoryListing, EqualLowerCaseKeepsReadOrder) {
  TempDir dir;
  for (const char* name : {"Case", "cASE", "CASE", "case"}) dir.mkdir(name);
  Names read_order;
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    read_order.push_back(e.path().filename().string() + "/");
  EXPECT_EQ(listed(dir.path(), false), read_order);
}

TEST(DirectoryListing, KeepsFirst500InSortedOrder) {
  TempDir dir;
  std::vector<int> numbers(600);
  for (int i = 0; i < 600; ++i) numbers[i] = i;
  std::shuffle(numbers.begin(), numbers.end(), std::mt19937(7));
  for (int i : numbers) dir.mkdir(fmt::format("D{:03}", i));
  const auto names = listed(dir.path(), false);
  ASSERT_EQ(names.size(), 500u);
  EXPECT_EQ(names.front(), "D000/");
  EXPECT_EQ(names.back(), "D499/");
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(DirectoryListing, PathForms) {
  TempDir dir;
  dir.mkdir("home/inside");
  dir.mkdir("cwd/~\\x/deep");
  dir.mkdir("cwd/here");
  ScopedEnv env;
  env.set("HOME", dir / "home");
  const auto old_cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir / "cwd");

  EXPECT_EQ(listed("", false), Names{"/"});
  EXPECT_EQ(listed("~", false), Names{"inside/"});
  EXPECT_EQ(listed("~/", false), Names{"inside/"});
  EXPECT_EQ(listed("~\\x", false), Names{"deep/"});  // not expanded: relative
  EXPECT_EQ(listed(".", false), (Names{"here/", "~\\x/"}));

  std::filesystem::current_path(old_cwd);
}

TEST(DirectoryListing, Errors) {
  TempDir dir;
  const auto file = dir.write("file.txt", "x");
  struct Case {
    std::string path, message;
  };
  const Case cases[] = {
      {" ", "No such file or directory"},
      {dir / "missing", "No such file or directory"},
      {file, "Not a directory"},
  };
  for (const auto& c : cases) {
    auto r = list_directory(c.path, false);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().message(), c.message);
  }
  ScopedEnv env;
  env.set("HOME", std::nullopt).set("USERPROFILE", std::nullopt);
  auto r = list_directory("~", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "Could not resolve the current user's home directory");
}

}  // namespace
}  // namespace tp
