// Path components, component-wise comparison and prefix, lexical normalisation, display text.
#include "common/paths.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tp {
namespace {

using Parts = std::vector<std::string>;

// Empty input gives no components. A root becomes one "/" component. Repeated slashes and "." are
// dropped, except a leading ".". ".." is kept as it is, not resolved.
TEST(PathComponents, DropsEmptyAndDotComponents) {
  struct Row { const char* path; Parts parts; };
  const Row rows[] = {
      {"", {}},
      {"/", {"/"}},
      {"//", {"/"}},
      {"/a/./b//c/", {"/", "a", "b", "c"}},
      {"a/b/", {"a", "b"}},
      {"./a", {".", "a"}},
      {".", {"."}},
      {"a/.", {"a"}},
      {"a/../b", {"a", "..", "b"}},
      {"/repo/", {"/", "repo"}},
  };
  for (const auto& r : rows) EXPECT_EQ(path_components(r.path), r.parts) << r.path;
}

// Comparison works on components, so doubled and trailing slashes do not matter. Case matters, and
// a relative path differs from an absolute one. A prefix must match whole components:
// "/repository" does not start with "/repo".
TEST(PathComparison, EqualityAndPrefixAreComponentWise) {
  EXPECT_TRUE(same_components("/a//b/./c/", "/a/b/c"));
  EXPECT_FALSE(same_components("/a/B", "/a/b"));
  EXPECT_FALSE(same_components("a/b", "/a/b"));
  EXPECT_TRUE(path_starts_with("/repo/src/x", "/repo/"));
  EXPECT_TRUE(path_starts_with("/repo", "/repo/"));
  EXPECT_FALSE(path_starts_with("/repository", "/repo"));
  EXPECT_FALSE(path_starts_with("/repo", "/repo/src"));
  EXPECT_TRUE(path_starts_with("/anything", "/"));
}

// "a/b" sorts before "a-b" even though '-' is a smaller byte than '/', because "a" is compared
// with "a-b" as components. A root path sorts first, a shorter prefix comes before its extensions,
// and non-ASCII sorts after ASCII.
TEST(PathComparison, OrdersByComponentsNotByText) {
  std::vector<std::string> paths = {"a-b", "a/b", "a", "/z", "a/b/c", "\xC3\xA9", "b"};
  std::stable_sort(paths.begin(), paths.end(),
                   [](const std::string& x, const std::string& y) { return compare_paths(x, y) < 0; });
  EXPECT_EQ(paths, (std::vector<std::string>{"/z", "a", "a/b", "a/b/c", "a-b", "b", "\xC3\xA9"}));
  EXPECT_TRUE(compare_paths("a//b/", "a/b") == 0);
}

// ".." above the root stays at the root, while a relative path keeps its extra leading ".."; a
// relative path that cancels out fully becomes "."; empty stays empty.
TEST(NormalizeLexically, ResolvesDotsWithoutTheFileSystem) {
  struct Row { const char* in; const char* out; };
  const Row rows[] = {
      {"/a/b/../c/./d/", "/a/c/d"},
      {"/../a", "/a"},
      {"/a/../..", "/"},
      {"a/../../b", "../b"},
      {"a/..", "."},
      {"./a//b", "a/b"},
      {"", ""},
      {"/", "/"},
  };
  for (const auto& r : rows) EXPECT_EQ(normalize_lexically(r.in).native(), r.out) << r.in;
}

// An invalid byte becomes the UTF-8 form of U+FFFD; valid multi-byte text passes unchanged.
TEST(PathDisplay, ReplacesInvalidBytes) {
  EXPECT_EQ(path_display("/tmp/caf\xE9/x"), "/tmp/caf\xEF\xBF\xBD/x");
  EXPECT_EQ(path_display("/tmp/\xC3\xA9"), "/tmp/\xC3\xA9");
  EXPECT_FALSE(path_is_utf8("/tmp/caf\xE9"));
  EXPECT_TRUE(path_is_utf8("/tmp/\xC3\xA9"));
}

}  // namespace
}  // namespace tp
