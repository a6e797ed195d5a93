// The result path filter: name filter, include and exclude globs.
#include "search/path_filter.hpp"

#include "search/resolved_search.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace tp;

namespace {

// Sets only the request fields the path filter reads.
SearchRequest request(std::string root, std::string path_query, std::vector<std::string> includes,
                      std::vector<std::string> excludes, bool case_sensitive = false) {
  SearchRequest r;
  r.path = std::move(root);
  r.path_query = std::move(path_query);
  r.include_patterns = std::move(includes);
  r.exclude_patterns = std::move(excludes);
  r.case_sensitive = case_sensitive;
  return r;
}

// The filter as a search builds it: over the request's folder, resolved once.
ResultPathFilter filter_of(const SearchRequest& r) {
  // The root goes through resolve_search_folder first, so a file root filters relative to its
  // folder.
  return prepare_match_filter(r, resolve_search_folder(r.path).filter_root);
}

}  // namespace

// As the rows show, the path query is trimmed and case-insensitive unless case_sensitive is set,
// and a backslash in it is not a separator. In include globs, a backslash works as a separator and
// matching is case-sensitive. A glob without a slash matches the name at any depth. A glob with a
// slash is anchored at the root, yet its '*' still reaches src/deep/x.rs.
TEST(PathFilter, Table) {
  struct Row {
    SearchRequest req;
    std::string path;
    // Invalid globs are dropped on their own. If every include is dropped, no include filter is
    // left, and any path passes.
    bool kept;
  } rows[] = {
      {request("/docs", "", {}, {}), "/docs/anything", true},
      {request("/docs", " Report ", {}, {}), "/docs/annual-REPORT.pdf", true},
      {request("/docs", "Report", {}, {}, true), "/docs/annual-REPORT.pdf", false},
      {request("/x", "docs/2024", {}, {}), "/x/docs/2024/a.txt", true},
      {request("/x", "docs\\2024", {}, {}), "/x/docs/2024/a.txt", false},
      {request("/x", "ÄRZTE", {}, {}), "/x/ärzte/a.txt", true},
      {request("/a", "", {"*.md"}, {}), "/a/b/readme.md", true},
      {request("/a", "", {"*.md"}, {}), "/a/b/notes.txt", false},
      {request("/repo", "", {"src/*.rs"}, {}), "/repo/src/lib.rs", true},
      {request("/repo", "", {"src/*.rs"}, {}), "/repo/src/deep/x.rs", true},
      {request("/repo", "", {"src\\*.rs"}, {}), "/repo/src/deep/x.rs", true},
      {request("/repo/", "", {"src/*.rs"}, {}), "/repo/src/lib.rs", true},
      {request("/repo", "", {"src/*.rs"}, {}), "/repo/lib/src.rs", false},
      {request("/repo", "", {"**/*.rs"}, {}), "/repo/lib.rs", true},
      {request("/repo", "", {"**/src/**/*.rs"}, {}), "/repo/src/lib.rs", true},
      {request("/repo", "", {"**/src/**/*.rs"}, {}), "/repo/a/src/b/c/lib.rs", true},
      {request("/repo", "", {"a/**/b"}, {}), "/repo/a/b", true},
      {request("/repo", "", {"a/**/b"}, {}), "/repo/a/x/y/b", true},
      {request("/repo", "", {"{a,b}/*.txt"}, {}), "/repo/b/n.txt", true},
      {request("/repo", "", {"{a,b}/*.txt"}, {}), "/repo/c/n.txt", false},
      {request("/repo", "", {"[ab]?.txt"}, {}), "/repo/aé.txt", true},
      {request("/repo", "", {"[!ab]?.txt"}, {}), "/repo/ax.txt", false},
      {request("/repo", "", {"*.TXT"}, {}), "/repo/a.txt", false},  // case-sensitive
      {request("/repo", "", {"/repo/src/**"}, {}), "/repo/src/x/y", true},  // whole-path match
      {request("/repo", "", {}, {"[abc", "*.log"}), "/repo/x.log", false},  // bad glob ignored
      {request("/repo", "", {}, {"[abc", "*.log"}), "/repo/x.txt", true},
      {request("/repo", "", {}, {"**/node_modules/**"}), "/repo/a/node_modules/b/c.js", false},
      {request("/repo", "", {}, {"*.pdf"}), "/repo/annual.pdf", false},
      {request("/repo", "", {"*.txt"}, {}), "/repo/bad\xff.txt", false},  // a non-UTF-8 name never matches
      {request("/repo", "", {"{a,b"}, {}), "/repo/c", true},  // the only include is dropped: no include left
  };
  // A name that is not valid UTF-8 fails every include glob.
  for (const auto& r : rows) {
    auto f = filter_of(r.req);
    EXPECT_EQ(path_matches_filters(f, r.path), r.kept)
        << r.path << " root=" << r.req.path << " q=" << r.req.path_query
        << " inc=" << (r.req.include_patterns.empty() ? "" : r.req.include_patterns[0]);
  }
}

// The directory name carries the process id, so concurrent test runs get separate folders.
TEST(PathFilter, FileRootUsesItsFolder) {
  auto dir = std::filesystem::temp_directory_path() / ("tp-filter-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "src");
  std::ofstream(dir / "one.txt") << "x";
  auto f = filter_of(request((dir / "one.txt").string(), "", {"src/*.rs"}, {}));
  EXPECT_EQ(f.search_root, dir);
  EXPECT_TRUE(path_matches_filters(f, (dir / "src/a.rs").string()));
  // "[x" and "{y" are unclosed and get dropped, leaving only "ok".
  EXPECT_EQ(compile_glob_list({"ok", "[x", "{y"}).size(), 1u);
  // The backslash counts as a separator, so the glob is matched against the path, not only the
  // name.
  EXPECT_TRUE(compile_glob("a\\b")->name_only == false);
  std::filesystem::remove_all(dir);
}
