// The cache check over real files: each step's outcome, its message and whether the
// parsed document comes back.
#include "plugins/cache/cache_check.hpp"

#include "cache/cache_fixture.hpp"
#include "platform/data_dirs.hpp"
#include "plugins/cache/sha256.hpp"

#include <gtest/gtest.h>

#include "support/scoped_env.hpp"

namespace tp::cache {
namespace {

using testing::CacheFixture;

// This checks the fixture's own source, text and .tp.meta paths. With no plugin the generator is
// not compared.
CacheCheck check(const CacheFixture& f, const InstalledPlugin* p = nullptr) {
  return check_cache_outputs(f.source, f.text_path, f.meta_path, p);
}

TEST(CacheCheck, FreshOutputsComeBackWithTheirDocument) {
  CacheFixture f;
  auto pdf = testing::plugin("pdf", "1.2.3");
  CacheCheck c = check(f, &pdf);
  // A Fresh result carries the parsed metadata, has no message, and reports the code "ready".
  EXPECT_EQ(c.state, CacheState::Fresh);
  ASSERT_TRUE(c.meta);
  EXPECT_EQ(c.meta->generator.plugin_id, "pdf");
  EXPECT_FALSE(c.message);
  EXPECT_EQ(c.text_path, f.text_path);
  EXPECT_EQ(cache_state_code(c.state), "ready");
}

TEST(CacheCheck, MissingOutputsAndUnreadableSource) {
  {
    CacheFixture f;
    fs::remove(f.text_path);
    fs::remove(f.meta_path);
    // With both outputs missing, the text's absence is the one reported.
    EXPECT_EQ(check(f).state, CacheState::MissingText) << "the text is looked at first";
  }
  {
    CacheFixture f;
    fs::remove(f.meta_path);
    // A folder at the meta path counts as missing, not as invalid.
    fs::create_directories(f.meta_path);  // a folder is not a file
    EXPECT_EQ(check(f).state, CacheState::MissingMeta);
  }
  {
    CacheFixture f;
    fs::remove(f.source);
    CacheCheck c = check(f);
    // With the source gone the state is Invalid, the system's not-found text is in the message,
    // and no document is returned.
    EXPECT_EQ(c.state, CacheState::Invalid);
    EXPECT_NE(c.message.value_or("").find("No such file"), std::string::npos) << c.message.value_or("");
    EXPECT_FALSE(c.meta);
  }
}

TEST(CacheCheck, BadMetadataGivesInvalidWithTheOutermostMessageOnly) {
  CacheFixture f;
  testing::write_file(f.meta_path, "{not json");
  CacheCheck c = check(f);
  EXPECT_EQ(c.state, CacheState::Invalid);
  // Only the outer message is kept, with no parser detail appended.
  EXPECT_EQ(c.message, "failed to parse .tp.meta json");
  EXPECT_FALSE(c.meta);

  f.meta["schema"] = "tp.meta.v2";
  f.write_meta();
  // The same fixture, now holding valid JSON with another schema, names the schema it found and
  // the one it expected.
  EXPECT_EQ(check(f).message, "unsupported .tp.meta schema tp.meta.v2; expected tp.meta.v1");
}

TEST(CacheCheck, RecordedSourcePathIsResolvedAndCompared) {
  CacheFixture f;
  // A relative recorded path is joined to the .tp.meta's folder (see resolve_meta_relative_path
  // below). So "r.pdf" names a file inside the cache and mismatches the real source.
  f.meta["source"]["path"] = "r.pdf";  // relative: a file in the cache, not the source
  f.write_meta();
  CacheCheck c = check(f);
  EXPECT_EQ(c.state, CacheState::Invalid);
  EXPECT_EQ(c.message, "source.path mismatch: recorded=r.pdf expected=" + f.source.string());
  // A source-path mismatch drops the document, unlike the text-path mismatch further down.
  EXPECT_FALSE(c.meta);

  // Another spelling of the same file, through a linked folder, passes.
  fs::create_directory_symlink(f.source.parent_path(), f.dir / "link");
  f.meta["source"]["path"] = (f.dir / "link" / "r.pdf").string();
  f.write_meta();
  EXPECT_EQ(check(f).state, CacheState::Fresh);
}

TEST(CacheCheck, SourceIdentityBySizeTimeAndDigest) {
  CacheFixture f;
  // Same second, written with a fraction and another offset.
  f.meta["source"]["mtime"] = "2023-11-14T23:13:20.999+01:00";
  f.write_meta();
  // Times are compared at whole seconds after applying the offset, so the fraction and the zone do
  // not matter.
  EXPECT_EQ(check(f).state, CacheState::Fresh);

  testing::set_mtime(f.source, Instant{1700000500, 0});
  CacheCheck touched = check(f);
  // Moving the source's time gives SourceTouched, and the document is kept.
  EXPECT_EQ(touched.state, CacheState::SourceTouched);
  EXPECT_TRUE(touched.meta);
  EXPECT_EQ(cache_state_code(touched.state), "stale_source_mtime");

  // Once the digest of the current source is recorded, the time mismatch is forgiven.
  f.meta["source"]["hash"] = *file_sha256_digest(f.source);
  f.write_meta();
  EXPECT_EQ(check(f).state, CacheState::Fresh) << "a matching digest vouches for the source";

  // New bytes of another length give SourceChanged, reported as stale_source_size.
  testing::write_file(f.source, "grown source bytes, longer");
  CacheCheck changed = check(f);
  EXPECT_EQ(changed.state, CacheState::SourceChanged);
  EXPECT_EQ(cache_state_code(changed.state), "stale_source_size");
}

TEST(CacheCheck, TimesBefore1970AreFlooredToTheSecond) {
  CacheFixture f;
  // This time is 1 s before the epoch plus 0.5 s, i.e. −0.5 s. Flooring gives second −1, not the 0
  // that truncation would give. So the record at second −1 is Fresh and the one at second 0 is
  // SourceTouched.
  testing::set_mtime(f.source, Instant{-1, 500'000'000});  // 1969-12-31T23:59:59.5Z
  f.meta["source"]["mtime"] = "1969-12-31T23:59:59Z";
  f.write_meta();
  EXPECT_EQ(check(f).state, CacheState::Fresh);
  f.meta["source"]["mtime"] = "1970-01-01T00:00:00Z";
  f.write_meta();
  EXPECT_EQ(check(f).state, CacheState::SourceTouched);
  // A recorded time that cannot be parsed never matches.
  EXPECT_FALSE(mtime_matches_recorded("not a time", Instant{0, 0}));
}

TEST(CacheCheck, PluginIdAndVersion) {
  struct Row { const char* id; const char* installed; const char* generator; CacheState want; };
  // A semver generator at or above the installed version passes, while an older one or a
  // prerelease of the same version does not. Non-semver versions must be equal. A different plugin
  // id always differs. Every row keeps the document.
  const Row rows[] = {
      {"pdf", "1.2.3", "1.2.4", CacheState::Fresh},          // newer outputs are accepted
      {"pdf", "1.2.3", "1.2.2", CacheState::PluginChanged},
      {"pdf", "1.2.3", "1.2.3-rc.1", CacheState::PluginChanged},
      {"pdf", "build-7", "build-7", CacheState::Fresh},      // not semver: equal only
      {"pdf", "build-7", "build-8", CacheState::PluginChanged},
      {"other", "1.2.3", "1.2.3", CacheState::PluginChanged},
  };
  for (const Row& row : rows) {
    // Each row gets a fresh fixture, so only its own generator version is edited.
    CacheFixture f;
    f.meta["generator"]["plugin_version"] = row.generator;
    f.write_meta();
    auto p = testing::plugin(row.id, row.installed);
    CacheCheck c = check(f, &p);
    EXPECT_EQ(c.state, row.want) << row.id << " " << row.installed << " vs " << row.generator;
    EXPECT_TRUE(c.meta);
  }
  CacheFixture f;
  f.meta["generator"]["plugin_id"] = "someone-else";
  f.write_meta();
  EXPECT_EQ(check(f).state, CacheState::Fresh) << "without a plugin the generator is not compared";
}

TEST(CacheCheck, RecordedTextPathAndTextIdentity) {
  {
    CacheFixture f;
    f.meta["text"]["path"] = "elsewhere.tp.txt";
    f.write_meta();
    CacheCheck c = check(f);
    // A relative text path is resolved against the meta's folder and names another file. The
    // result is Invalid, but the document is kept.
    EXPECT_EQ(c.state, CacheState::Invalid);
    EXPECT_EQ(c.message, "text.path mismatch: recorded=elsewhere.tp.txt expected=" + f.text_path.string());
    EXPECT_TRUE(c.meta) << "the text-path mismatch keeps the document";
  }
  {
    CacheFixture f;
    f.meta["text"]["path"] = f.text_path.filename().string();  // relative to the .tp.meta's folder
    // Recording the text's exact length and time makes the text identity checks pass.
    f.meta["text"]["length_bytes"] = fs::file_size(f.text_path);
    f.meta["text"]["mtime"] = testing::rfc3339(f.text_time);
    f.write_meta();
    EXPECT_EQ(check(f).state, CacheState::Fresh);

    // Same length, new time: stale unless the recorded digest matches.
    std::string same_length(fs::file_size(f.text_path), 'x');
    // Rewriting the text with the same length changes only its time, which gives TextChanged with
    // no message. Recording the new content's digest then makes it Fresh.
    testing::write_file(f.text_path, same_length);
    CacheCheck c = check(f);
    EXPECT_EQ(c.state, CacheState::TextChanged);
    EXPECT_FALSE(c.message);
    EXPECT_TRUE(c.meta);
    f.meta["text"]["hash"] = sha256_digest(same_length);
    f.write_meta();
    EXPECT_EQ(check(f).state, CacheState::Fresh);
  }
}

TEST(CacheCheck, ExpectedPathsAndResolveErrors) {
  CacheFixture f;
  // The text and meta paths are derived from the source and the roots, then checked.
  CacheCheck c = check_expected_cache(f.source, nullptr, f.roots());
  EXPECT_EQ(c.state, CacheState::Fresh);
  EXPECT_EQ(c.meta_path, f.meta_path);

  // The first root holding both outputs wins; otherwise the first root.
  auto paths = resolve_cache_paths(f.source, {f.dir / "empty-root", f.root});
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->text_path, f.text_path);
  // No root holds outputs here, so the first root is used. The source's absolute path is mirrored
  // under it with ".tp.txt" appended: "/nowhere/x.pdf" becomes a/nowhere/x.pdf.tp.txt.
  auto fallback = resolve_cache_paths("/nowhere/x.pdf", {f.dir / "a", f.dir / "b"});
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->text_path, f.dir / "a" / "nowhere" / "x.pdf.tp.txt");

  // A source whose file name the resolver refuses gives an error instead of paths.
  EXPECT_EQ(resolve_cache_paths("/d/caf\xE9.pdf", f.roots()).error().message(),
            "source path must have a valid file name");
  EXPECT_EQ(resolve_cache_paths(f.source, {}).error().message(), "no index root is configured for this platform");

  // When resolving fails, the result is Invalid and all three paths are set to the source path.
  CacheCheck none = check_expected_cache(f.source, nullptr, {});
  EXPECT_EQ(none.state, CacheState::Invalid);
  EXPECT_EQ(none.message, "could not resolve expected cache paths");
  EXPECT_EQ(none.text_path, f.source);
  EXPECT_EQ(none.meta_path, f.source);
  EXPECT_EQ(none.source_path, f.source);
}

TEST(CacheCheck, HitCheckFindsTheSourceFromTheTextPath) {
  CacheFixture f;
  auto pdf = testing::plugin("pdf", "1.2.3");
  // The hit check starts from a text path and finds the meta and the source itself, both with and
  // without a plugin.
  EXPECT_EQ(check_hit_cache_in(f.text_path, nullptr, f.roots()).state, CacheState::Fresh);
  EXPECT_EQ(check_hit_cache_in(f.text_path, &pdf, f.roots()).state, CacheState::Fresh);
  // A text path spelled with a doubled separator is the same path.
  fs::path doubled = f.root.string() + "/" + f.text_path.lexically_relative(f.root).string();
  EXPECT_EQ(check_hit_cache_in(doubled, nullptr, f.roots()).state, CacheState::Fresh);

  tp::testing::ScopedEnv env;
  // XDG_DATA_HOME points at a scratch folder whose Trawlpelican/index links to the fixture's root.
  // The check expects index_root_candidates() to offer that link.
  env.set("XDG_DATA_HOME", (f.dir / "data").string());
  fs::create_directories(f.dir / "data" / "Trawlpelican");
  fs::create_directory_symlink(f.root, f.dir / "data" / "Trawlpelican" / "index");
  // The text path is spelled through the linked root and must still be found.
  fs::path configured = f.dir / "data" / "Trawlpelican" / "index" / f.text_path.lexically_relative(f.root);
  EXPECT_EQ(check_hit_cache_in(configured, nullptr, tp::index_root_candidates()).state, CacheState::Fresh);
  EXPECT_EQ(check_hit_cache_in(configured, &pdf, tp::index_root_candidates()).state, CacheState::Fresh);
}

TEST(CacheCheck, SameFilePath) {
  CacheFixture f;
  // Doubled separators and "." parts are ignored, while case still counts.
  EXPECT_TRUE(same_file_path("/a//b/./c", "/a/b/c"));
  EXPECT_FALSE(same_file_path("/a/B", "/a/b"));
  fs::create_directory_symlink(f.source.parent_path(), f.dir / "alias");
  // Through a link to an existing folder, the file is the same. For a file that does not exist,
  // the two spellings do not match.
  EXPECT_TRUE(same_file_path(f.dir / "alias" / "r.pdf", f.source));
  EXPECT_FALSE(same_file_path(f.dir / "alias" / "missing.pdf", f.dir / "docs" / "missing.pdf"));
  // A relative recorded path is joined to the meta's folder and an absolute one is kept. A meta
  // path with no folder leaves the relative path as it is.
  EXPECT_EQ(resolve_meta_relative_path("/i/a/r.pdf.tp.meta", "r.pdf"), fs::path("/i/a/r.pdf"));
  EXPECT_EQ(resolve_meta_relative_path("/i/a/r.pdf.tp.meta", "/abs/r.pdf"), fs::path("/abs/r.pdf"));
  EXPECT_EQ(resolve_meta_relative_path("r.pdf.tp.meta", "r.pdf"), fs::path("r.pdf"));
}

}  // namespace
}  // namespace tp::cache
