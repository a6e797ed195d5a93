// Source <-> cache path mapping: the mirror layout, normalisation, containment in the
// index root and the exact inverse.
#include "plugins/cache/cache_paths.hpp"

#include "platform/data_dirs.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

#include <cstdlib>

namespace tp::cache {
namespace {

// Expected outputs are this root joined with the source path minus its leading separator, plus a
// suffix.
const fs::path kRoot = "/data/Trawlpelican/index";

std::string str(const std::optional<fs::path>& p) { return p ? p->string() : "<none>"; }

// Suffixes are appended to the full file name, with extension and case kept: "/a/b.pdf" gives
// "a/b.pdf.tp.txt" under the root.
TEST(CachePaths, OutputNamesKeepTheWholeSourceName) {
  EXPECT_EQ(str(text_output_path(kRoot, "/a/b.pdf")), "/data/Trawlpelican/index/a/b.pdf.tp.txt");
  EXPECT_EQ(str(meta_output_path(kRoot, "/a/b.pdf")), "/data/Trawlpelican/index/a/b.pdf.tp.meta");
  EXPECT_EQ(str(text_temp_output_path(kRoot, "/a/b.pdf")), "/data/Trawlpelican/index/a/b.pdf.tp.txt.tmp");
  EXPECT_EQ(str(meta_temp_output_path(kRoot, "/a/b.pdf")), "/data/Trawlpelican/index/a/b.pdf.tp.meta.tmp");
  EXPECT_EQ(str(failure_state_path(kRoot, "/a/b.pdf")), "/data/Trawlpelican/index/a/b.pdf.tp.state");
  EXPECT_EQ(str(text_output_path(kRoot, "/x/Report.DOCX")), "/data/Trawlpelican/index/x/Report.DOCX.tp.txt");
  EXPECT_EQ(str(text_output_path(kRoot, "/top.pdf")), "/data/Trawlpelican/index/top.pdf.tp.txt");
  // A trailing separator adds nothing.
  EXPECT_EQ(str(text_output_path(kRoot, "/a/b.pdf/")), "/data/Trawlpelican/index/a/b.pdf.tp.txt");
  EXPECT_EQ(str(failure_state_path(kRoot, "/a/b.pdf//")), str(failure_state_path(kRoot, "/a/b.pdf")));
}

TEST(CachePaths, SourcesAreNormalisedAndNeverLeaveTheRoot) {
  struct Row { const char* source; const char* text; };
  // Sources are normalised lexically, and ".." at the top stays at the top, so
  // "/a/../../../etc/passwd" lands on "<root>/etc/passwd" and not outside the root.
  const Row rows[] = {
      {"/a/./b/../c.pdf", "/data/Trawlpelican/index/a/c.pdf.tp.txt"},
      {"/../../x.pdf", "/data/Trawlpelican/index/x.pdf.tp.txt"},
      {"/a/../../../etc/passwd", "/data/Trawlpelican/index/etc/passwd.tp.txt"},
      {"//a//b.pdf", "/data/Trawlpelican/index/a/b.pdf.tp.txt"},
      {"/a/b.pdf/..", "/data/Trawlpelican/index/a.tp.txt"},  // normalises to "/a"
      {"/", "<none>"},                  // no file name
      {"/..", "<none>"},
      {"docs/x.pdf", "<none>"},         // relative: would map back to another file
      {"", "<none>"},
      {"/a/caf\xE9.pdf", "<none>"},     // not UTF-8: never indexed
      {"/d\xE9/x.pdf", "<none>"},
  };
  for (const Row& row : rows) {
    auto text = text_output_path(kRoot, row.source);
    EXPECT_EQ(str(text), row.text) << row.source;
    // All five mapping functions share one signature, (root, source) to optional path, so the same
    // containment check covers each of them.
    for (auto fn : {text_output_path, meta_output_path, text_temp_output_path, meta_temp_output_path,
                    failure_state_path}) {
      auto p = fn(kRoot, row.source);
      if (!p) continue;
      // lexically_relative works on the text only; an empty result or a leading ".." would mean
      // the output sits outside kRoot.
      auto rel = p->lexically_relative(kRoot);
      EXPECT_FALSE(rel.empty() || *rel.begin() == "..") << row.source << " -> " << *p;
    }
  }
}

TEST(CachePaths, RelativePathAndMirrorOfAFolder) {
  // The relative form drops the leading separator; "/" gives an empty but present path, whereas a
  // relative input gives none.
  EXPECT_EQ(str(cache_relative_path("/a/./b/../c.pdf")), "a/c.pdf");
  EXPECT_EQ(str(cache_relative_path("/")), "");
  EXPECT_EQ(str(cache_relative_path("a/b")), "<none>");
  // A folder mirrors to a folder: trailing separators are dropped, and climbing above the top
  // clamps to the root itself.
  EXPECT_EQ(str(cache_mirror_path(kRoot, "/home/ann/")), "/data/Trawlpelican/index/home/ann");
  EXPECT_EQ(str(cache_mirror_path(kRoot, "/home/../../..")), "/data/Trawlpelican/index");
  EXPECT_EQ(str(cache_mirror_path(kRoot, "")), "<none>");
}

TEST(CachePaths, ReverseMappingInvertsExactly) {
  // Names that already end in .tp.txt round-trip because exactly one suffix is stripped:
  // "/a/.tp.txt" maps to "a/.tp.txt.tp.txt" and back again.
  for (const char* source : {"/a/b.pdf", "/top.pdf", "/a/.tp.txt", "/a/x.tp.txt", "/a b/ü.pdf", "/a/noext"}) {
    auto text = text_output_path(kRoot, source);
    ASSERT_TRUE(text) << source;
    EXPECT_EQ(str(source_path_from_cache_text(*text, kRoot)), source);
  }
  // A root written with a trailing separator is the same root.
  EXPECT_EQ(str(source_path_from_cache_text(kRoot / "a/b.pdf.tp.txt", "/data/Trawlpelican/index/")), "/a/b.pdf");
}

TEST(CachePaths, ReverseMappingRefusesWhatTheForwardMappingNeverMakes) {
  // Each path here is one the forward mapping cannot produce: wrong case or suffix, an empty
  // source name, a climb out, the root itself, a path outside the root, or a non-UTF-8 component.
  const char* none[] = {
      "/data/Trawlpelican/index/a/b.pdf.TP.TXT",
      "/data/Trawlpelican/index/a/b.pdf.tp.meta",
      "/data/Trawlpelican/index/a/b.pdf.tp.txt.tmp",
      "/data/Trawlpelican/index/a/.tp.txt",           // empty source name
      "/data/Trawlpelican/index/../x.pdf.tp.txt",     // climbs out
      "/data/Trawlpelican/index/a/../../x.pdf.tp.txt",
      "/data/Trawlpelican/index",                      // the root itself
      "/data/Trawlpelican/indexed/x.pdf.tp.txt",      // a sibling sharing a prefix of the text
      "/elsewhere/x.pdf.tp.txt",
      "/data/Trawlpelican/index/d\xE9/x.pdf.tp.txt",
  };
  for (const char* p : none) EXPECT_EQ(str(source_path_from_cache_text(p, kRoot)), "<none>") << p;
}

TEST(CachePaths, ReverseOverRootsTakesTheFirstContainingRoot) {
  // "/r1/nested/x.pdf.tp.txt" lies under both roots; /r1 is listed first, so the answer is
  // "/nested/x.pdf" and not "/x.pdf".
  const std::vector<fs::path> roots = {"/r1", "/r1/nested"};
  // The first root decides even where a later one would give another answer.
  EXPECT_EQ(str(source_path_for_cache_text("/r1/nested/x.pdf.tp.txt", roots)), "/nested/x.pdf");
  EXPECT_EQ(str(source_path_for_cache_text("/r2/x.pdf.tp.txt", roots)), "<none>");
  EXPECT_EQ(str(source_path_for_cache_text("/r1/x.pdf.tp.txt", {})), "<none>");
  EXPECT_TRUE(path_is_under_index_root("/r1/a", roots));
  // Containment is judged by whole components, so "/r10" does not count as inside "/r1".
  EXPECT_FALSE(path_is_under_index_root("/r10/a", roots));
}

TEST(CachePaths, ConfiguredRootsAreReadAfreshFromTheEnvironment) {
  const fs::path text = "/tmp/tp-one/Trawlpelican/index/a/b.pdf.tp.txt";
  tp::testing::ScopedEnv env;
  env.set("XDG_DATA_HOME", "/tmp/tp-one");
  // With XDG_DATA_HOME at /tmp/tp-one, the candidates include /tmp/tp-one/Trawlpelican/index,
  // which contains the text path.
  EXPECT_EQ(str(source_path_for_cache_text(text, tp::index_root_candidates())), "/a/b.pdf");
  env.set("XDG_DATA_HOME", "/tmp/tp-two");
  // Changing only the variable changes the answer, so the candidates are computed on each call.
  EXPECT_EQ(str(source_path_for_cache_text(text, tp::index_root_candidates())), "<none>");
}

TEST(CachePaths, SanitizePrefixPart) {
  // Colons, slashes and backslashes each become an underscore; spaces and non-ASCII letters are
  // kept.
  EXPECT_EQ(sanitize_prefix_part("fe80::1/a\\b é"), "fe80__1_a_b é");
}


// A real folder tree is needed because containment here follows symlinks on disk, not just the
// path text.
TEST(CachePaths, DeletableOutputsStayInsideTheRootAndAreOutputNames) {
  fs::path tmp = fs::temp_directory_path() / ("tp_deletable_" + std::to_string(::getpid()));
  fs::path root = tmp / "index";
  fs::create_directories(root / "a");
  fs::create_directories(tmp / "home");
  // The link sits inside the root but resolves outside it, so a purely lexical check would accept
  // paths through it.
  fs::create_directory_symlink(tmp / "home", root / "a" / "escape");
  struct Row { fs::path path; std::optional<fs::path> want; };
  const Row rows[] = {
      {root / "a/r.pdf.tp.txt", root / "a/r.pdf.tp.txt"},
      {root / "a/./b/../r.pdf.tp.meta", root / "a/r.pdf.tp.meta"},
      {root / "a/r.pdf.tp.state", root / "a/r.pdf.tp.state"},
      {root / "a/r.pdf.tp.txt.tmp", root / "a/r.pdf.tp.txt.tmp"},
      {root / "a/r.pdf", std::nullopt},                    // not an output name
      {root / "../home/x.tp.txt", std::nullopt},           // climbs out
      {tmp / "home/x.tp.txt", std::nullopt},               // outside
      {root / "a/escape/x.tp.txt", std::nullopt},          // through a link that leads out
      {root, std::nullopt},
      {"a/r.pdf.tp.txt", std::nullopt},                    // relative
  };
  // Accepted paths come back normalised, with "./b/.." removed; refusals give nullopt.
  for (const Row& row : rows) EXPECT_EQ(deletable_cache_output(root, row.path), row.want) << row.path;
  fs::remove_all(tmp);
}

}  // namespace
}  // namespace tp::cache
