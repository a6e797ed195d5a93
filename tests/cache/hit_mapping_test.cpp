// Hits in extracted text: which hits are kept, dropped or left alone, how they are
// rebuilt, how ranges label them, and a real two-page PDF through pdftotext.
#include "plugins/cache/hit_mapping.hpp"

#include "cache/cache_fixture.hpp"
#include "support/pdf_pages.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace tp::cache {
namespace {

using testing::CacheFixture;
using Outcome = CachedTextHit::Outcome;

// With a plugin, its id is the only claim on the handle and it is active under that id; with
// nullopt no extension is claimed at all.
PluginDiscovery discovery_with(std::optional<InstalledPlugin> active, std::string handle = ".pdf") {
  PluginDiscovery d;
  if (active) {
    d.extension_plugins[handle] = {active->id};
    d.active_plugins[active->id] = *active;
  }
  return d;
}

TpRange make_range(TpRangeType type, std::uint64_t start, std::uint64_t end) {
  TpRange r;
  r.type = type;
  r.start = start;
  r.end = end;
  return r;
}

// notes.md and the non-UTF-8 name are never written to disk; they pass unchanged on their path
// alone.
TEST(HitMapping, OrdinaryAndForeignFilesPassUnchanged) {
  CacheFixture f;
  PluginDiscovery d = discovery_with(testing::plugin("pdf", "1.2.3"));
  auto roots = f.roots();
  HitMappingContext ctx{d, roots};
  EXPECT_EQ(map_cached_text_hit(f.dir / "docs" / "notes.md", 5, ctx).outcome, Outcome::Unchanged);
  // A non-UTF-8 name inside the root is left as an ordinary hit instead of being dropped.
  EXPECT_EQ(map_cached_text_hit(f.root / "d" / "caf\xE9.tp.txt", 5, ctx).outcome, Outcome::Unchanged);
  // The user's own *.tp.txt outside the cache is an ordinary hit.
  testing::write_file(f.dir / "mine" / "x.pdf.tp.txt", "hello");
  EXPECT_EQ(map_cached_text_hit(f.dir / "mine" / "x.pdf.tp.txt", 0, ctx).outcome, Outcome::Unchanged);
  // Inside the cache: no mappable name, or a source without extension, is dropped.
  EXPECT_EQ(map_cached_text_hit(f.root / "d" / ".tp.txt", 0, ctx).outcome, Outcome::Dropped);
  EXPECT_EQ(map_cached_text_hit(f.root / "d" / "Makefile.tp.txt", 0, ctx).outcome, Outcome::Dropped);
}

TEST(HitMapping, KeepsOnlyFreshAndPluginChangedOutputs) {
  // Builds discovery and roots afresh, so each case sees only its own plugin and its own fixture
  // root.
  auto map_with = [](CacheFixture& f, std::optional<InstalledPlugin> p) {
    PluginDiscovery d = discovery_with(std::move(p));
    auto roots = f.roots();
    return map_cached_text_hit(f.text_path, 0, {d, roots});
  };
  {
    CacheFixture f;
    // The plugin id and version equal the meta's generator, so the hit maps back to the source
    // with meta_outdated false.
    CachedTextHit m = map_with(f, testing::plugin("pdf", "1.2.3"));
    ASSERT_EQ(m.outcome, Outcome::Mapped);
    EXPECT_EQ(m.source_path, f.source);
    EXPECT_EQ(m.text_path, f.text_path);
    EXPECT_EQ(m.plugin_id, "pdf");
    EXPECT_FALSE(m.meta_outdated);
    EXPECT_FALSE(m.display_context) << "no range holds offset 0";
  }
  {
    CacheFixture f;
    // Only the version differs; the hit is still mapped, but flagged as outdated.
    CachedTextHit m = map_with(f, testing::plugin("pdf", "2.0.0"));
    ASSERT_EQ(m.outcome, Outcome::Mapped);
    EXPECT_TRUE(m.meta_outdated);
  }
  {
    CacheFixture f;
    f.meta["generator"]["plugin_id"] = "uninstalled-pdf";
    f.write_meta();
    // No plugin claims .pdf, yet the fresh cache entry is still used.
    CachedTextHit m = map_with(f, std::nullopt);
    ASSERT_EQ(m.outcome, Outcome::Mapped);
    EXPECT_EQ(m.plugin_id, "uninstalled-pdf") << "without a plugin the id comes from the document";
  }
  struct Breaker { const char* what; std::function<void(CacheFixture&)> edit; };
  // Each edit breaks freshness one way: the source's time or size no longer matches the meta, or
  // the meta is gone or fails to decode.
  const Breaker breakers[] = {
      {"touched", [](CacheFixture& f) { testing::set_mtime(f.source, Instant{1800000000, 0}); }},
      {"changed", [](CacheFixture& f) { testing::write_file(f.source, "longer than before, surely"); }},
      {"missing meta", [](CacheFixture& f) { fs::remove(f.meta_path); }},
      {"invalid", [](CacheFixture& f) { testing::write_file(f.meta_path, "[]"); }},
  };
  for (const Breaker& b : breakers) {
    // A new fixture for each breaker, so edits never stack.
    CacheFixture f;
    b.edit(f);
    EXPECT_EQ(map_with(f, testing::plugin("pdf", "1.2.3")).outcome, Outcome::Dropped) << b.what;
  }
}

TEST(HitMapping, ExtensionKeyIgnoresCaseAndTakesTheFirstListedPlugin) {
  // The source is "R.PDF", and its extension is looked up as ".pdf".
  CacheFixture f("R.PDF");
  PluginDiscovery d = discovery_with(testing::plugin("pdf", "1.2.3"));
  d.extension_plugins[".pdf"] = {"inactive", "pdf"};  // the first id decides, even without an active version
  auto roots = f.roots();
  CachedTextHit m = map_cached_text_hit(f.text_path, 0, {d, roots});
  ASSERT_EQ(m.outcome, Outcome::Mapped);
  EXPECT_EQ(m.plugin_id, "pdf") << "no plugin: the generator's id";
  // The first listed id is not active, so no plugin is returned even though "pdf" is active
  // further down the list.
  EXPECT_EQ(plugin_for_extension(d, ".pdf"), nullptr);
  d.extension_plugins[".pdf"] = {"pdf"};
  ASSERT_NE(plugin_for_extension(d, ".pdf"), nullptr);
  // The lookup key itself is not case-folded: ".PDF" finds nothing.
  EXPECT_EQ(plugin_for_extension(d, ".PDF"), nullptr);
}

TEST(HitMapping, MemoChecksADocumentOncePerSearch) {
  CacheFixture f;
  PluginDiscovery d = discovery_with(testing::plugin("pdf", "1.2.3"));
  auto roots = f.roots();
  CacheCheckMemo memo;
  // The memo is passed by pointer, so it must outlive every call that uses this context.
  HitMappingContext with_memo{d, roots, &memo};
  EXPECT_EQ(map_cached_text_hit(f.text_path, 0, with_memo).outcome, Outcome::Mapped);
  fs::remove(f.meta_path);
  // The meta is gone, but the result stored by the first call is returned without another check.
  EXPECT_EQ(map_cached_text_hit(f.text_path, 0, with_memo).outcome, Outcome::Mapped) << "answered from the memo";
  // Without the memo the same path is checked again and is now dropped.
  EXPECT_EQ(map_cached_text_hit(f.text_path, 0, {d, roots}).outcome, Outcome::Dropped);
}

TEST(HitMapping, RangesAndLabels) {
  using T = TpRangeType;
  // Takes its range by value, so each variant is a modified copy and base ranges such as heading
  // stay unchanged.
  auto with = [](TpRange r, auto edit) {
    edit(r);
    return r;
  };
  TpRange page4 = with(make_range(T::Page, 0, 100), [](TpRange& r) { r.page = 4; });
  TpRange heading = with(make_range(T::Heading, 10, 20), [](TpRange& r) { r.index = 1; });
  TpRange spaced = with(heading, [](TpRange& r) { r.label = "  Intro  "; });
  TpRange blank = with(heading, [](TpRange& r) { r.label = " \t"; });
  TpRange section = make_range(T::Section, 10, 20);
  TpRange paragraph = make_range(T::Paragraph, 10, 20);
  TpRange paragraph2 = with(paragraph, [](TpRange& r) { r.label = "second"; });
  TpRange page7 = with(make_range(T::Page, 10, 20), [](TpRange& r) { r.page = 7; });
  TpRange bare_page = make_range(T::Page, 0, 100);
  TpRange table = make_range(T::Table, 0, 100);

  struct Row { const char* what; std::vector<TpRange> ranges; std::uint64_t offset; std::optional<std::string> want; };
  // The best range is the narrowest one that holds the offset within [start, end), and a page
  // range adds its number in front; heading index 1 reads "Heading 2", so labels count from one.
  const Row rows[] = {
      {"page and narrower heading", {page4, heading}, 15, "Page 4 \xC2\xB7 Heading 2"},
      {"label kept untrimmed", {page4, spaced}, 15, "Page 4 \xC2\xB7   Intro  "},
      {"blank label falls back", {page4, blank}, 15, "Page 4 \xC2\xB7 Heading 2"},
      {"no index: type label", {section}, 15, "Section"},
      {"equal width: lower priority wins", {section, paragraph}, 15, "Paragraph"},
      {"equal width and type: first wins", {paragraph, paragraph2}, 15, "Paragraph"},
      {"narrowest is a page: page part only", {page4, page7}, 15, "Page 7"},
      {"page without number alone: empty", {bare_page}, 15, ""},
      {"end is exclusive", {page4, heading}, 20, "Page 4"},
      {"start is inclusive", {page4, heading}, 10, "Page 4 \xC2\xB7 Heading 2"},
      {"page number from the page range only", {table}, 5, "Table"},
      {"no range holds it", {heading}, 50, std::nullopt},
  };
  for (const Row& row : rows) {
    TpMeta meta;
    meta.ranges = row.ranges;
    auto found = ranges_at_offset(meta, row.offset);
    std::optional<std::string> got;
    // The label is built from the chosen range together with whatever page the lookup found
    // alongside it.
    if (found) got = display_context_label(*found->best, found->page);
    EXPECT_EQ(got, row.want) << row.what;
  }
}

TEST(HitMapping, ContextNeedsAnOffsetAndARange) {
  CacheFixture f;
  // The range covers bytes 0 to 9 of the fixture text "page one\fpage two\n", so offset 3 lies
  // inside it and offset 12 falls in the second page, which no range covers.
  f.meta["ranges"] = Json::array({{{"type", "page"}, {"start", 0}, {"end", 9}, {"page", 1}}});
  f.write_meta();
  PluginDiscovery d = discovery_with(testing::plugin("pdf", "1.2.3"));
  auto roots = f.roots();
  EXPECT_EQ(map_cached_text_hit(f.text_path, 3, {d, roots}).display_context, "Page 1");
  // No offset gives no context label.
  EXPECT_FALSE(map_cached_text_hit(f.text_path, std::nullopt, {d, roots}).display_context);
  EXPECT_FALSE(map_cached_text_hit(f.text_path, 12, {d, roots}).display_context);
}

TEST(HitMapping, RealPdfHitOnPageTwoGetsItsPageLabel) {
  CacheFixture f;
  testing::write_file(f.source,
                      tp::testing::pdf_with_pages({"Alpha on the first page", "Zebra on the second page"}));
  // -q silences pdftotext's messages; the text is written straight to the cache text path.
  std::string cmd = "pdftotext -q '" + f.source.string() + "' '" + f.text_path.string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << "pdftotext (poppler-utils) must be installed";
  std::ifstream in(f.text_path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_NE(text.find('\f'), std::string::npos) << "pages are separated by form feeds";

  // One page range per form-feed-separated page, as a PDF plugin records them.
  Json ranges = Json::array();
  size_t start = 0;
  // Each page ends just after its form feed, which belongs to the page it closes; a final form
  // feed makes start reach the size, so no empty page is added. For "A\fB\f" this gives [0,2) as
  // page 1 and [2,4) as page 2.
  for (std::uint64_t page = 1; start < text.size(); ++page) {
    size_t ff = text.find('\f', start);
    size_t end = ff == std::string::npos ? text.size() : ff + 1;
    // index is zero-based, while page counts from one.
    ranges.push_back({{"type", "page"}, {"start", start}, {"end", end}, {"index", page - 1}, {"page", page}});
    start = end;
  }
  // Writing the PDF changed the source's size and time, so both are read back into the meta,
  // nanoseconds included; otherwise the hit would be dropped as stale.
  struct stat st {};
  ASSERT_EQ(::stat(f.source.c_str(), &st), 0);
  f.meta["source"]["size"] = fs::file_size(f.source);
  f.meta["source"]["mtime"] = testing::rfc3339(Instant{st.st_mtim.tv_sec, static_cast<std::uint32_t>(st.st_mtim.tv_nsec)});
  f.meta["text"]["length_bytes"] = text.size();
  f.meta["ranges"] = ranges;
  f.write_meta();

  PluginDiscovery d = discovery_with(testing::plugin("pdf", "1.2.3"));
  auto roots = f.roots();
  // Zebra's byte offset lies in the second page's range, so its label is Page 2.
  const size_t zebra = text.find("Zebra");
  ASSERT_NE(zebra, std::string::npos);
  CachedTextHit m = map_cached_text_hit(f.text_path, zebra, {d, roots});
  ASSERT_EQ(m.outcome, Outcome::Mapped);
  EXPECT_EQ(m.source_path, f.source);
  EXPECT_EQ(m.display_context, "Page 2");
  EXPECT_EQ(map_cached_text_hit(f.text_path, text.find("Alpha"), {d, roots}).display_context, "Page 1");
}

}  // namespace
}  // namespace tp::cache
