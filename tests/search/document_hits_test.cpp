// Hits in extracted text: ripgrep searches the cache mirror of the folder, and
// each hit comes back as a hit on its source document, once.
#include "cache/cache_fixture.hpp"
#include "search/ripgrep_command.hpp"
#include "search/search_run.hpp"
#include "search/session.hpp"

#include <gtest/gtest.h>

using namespace tp;
namespace fs = std::filesystem;

namespace {

struct DocumentSearch {
  cache::testing::CacheFixture fixture;
  std::shared_ptr<SearchPluginContext> context = std::make_shared<SearchPluginContext>();

  explicit DocumentSearch(std::string plugin_version = "1.2.3") {
    InstalledPlugin pdf = cache::testing::plugin("pdf", std::move(plugin_version));
    pdf.handles = {".pdf"};
    context->discovery.active_plugins["pdf"] = pdf;
    context->discovery.plugin_versions["pdf"] = {pdf};
    context->discovery.extension_plugins[".pdf"] = {"pdf"};
    context->index_roots = fixture.roots();
  }

  std::vector<SearchHit> run(const fs::path& folder, const std::string& query, bool documents = true) {
    SearchRequest r;
    r.query = query;
    r.path = folder.string();
    r.skip_binary = r.respect_gitignore = true;
    r.search_supported_documents = documents;
    auto search = resolve_search(r, context);
    EXPECT_TRUE(search);
    auto child = spawn_ripgrep(*search);
    EXPECT_TRUE(child);
    SearchSession session(1);
    FdByteSource out(child->process->stdout_fd());
    auto summary = stream_search_results(*child->process, out, {pipeline_settings(*search), 1, 1000}, nullptr, session);
    EXPECT_EQ(summary.final_state, SearchState::Completed);
    return session.page(0, 1000);
  }
};

}  // namespace

TEST(DocumentHits, MappedToTheSourceOnceAndOnlyThroughTheMirror) {
  DocumentSearch s;
  auto hits = s.run(s.fixture.dir / "docs", "page two");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].path_bytes(), s.fixture.source.string());
  ASSERT_TRUE(hits[0].document);
  EXPECT_EQ(hits[0].document->preview_path, s.fixture.text_path.string());
  EXPECT_EQ(hits[0].document->plugin_id, "pdf");
  EXPECT_FALSE(hits[0].document->meta_outdated);

  // A folder holding the index root reaches the cache file twice: one hit.
  hits = s.run(s.fixture.dir, "page two");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].path_bytes(), s.fixture.source.string());

  // Documents not searched: the cache file found by the walk is no hit.
  EXPECT_TRUE(s.run(s.fixture.dir, "page two", false).empty());

  // A user's own *.tp.txt outside the index root is an ordinary hit.
  cache::testing::write_file(s.fixture.dir / "docs" / "mine.tp.txt", "page two\n");
  hits = s.run(s.fixture.dir / "docs", "page two");
  ASSERT_EQ(hits.size(), 2u);
}

TEST(DocumentHits, OutdatedAndStaleOutputs) {
  DocumentSearch newer("2.0.0");
  auto hits = newer.run(newer.fixture.dir / "docs", "page one");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_TRUE(hits[0].document->meta_outdated);
  EXPECT_NE(hits_json_text(hits).find(R"("meta_outdated":true)"), std::string::npos);

  DocumentSearch stale;
  cache::testing::write_file(stale.fixture.source, "a different, longer source document");
  EXPECT_TRUE(stale.run(stale.fixture.dir / "docs", "page one").empty());
}

// A cut line of extracted text still maps to its document and page: the mapping
// reads the match's offset, which the cut leaves alone.
TEST(DocumentHits, AHugeLineOfExtractedTextStillMaps) {
  DocumentSearch s;
  const std::string page_one = "page one\f";
  const std::string line = std::string(1'200'000, 'x') + " page two";
  s.fixture.write_text(page_one + line + "\n");
  s.fixture.meta["ranges"] = Json::array(
      {{{"type", "page"}, {"start", 0}, {"end", page_one.size()}, {"page", 1}},
       {{"type", "page"}, {"start", page_one.size()}, {"end", page_one.size() + line.size() + 1}, {"page", 2}}});
  s.fixture.write_meta();
  auto hits = s.run(s.fixture.dir / "docs", "page two");
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].path_bytes(), s.fixture.source.string());
  ASSERT_TRUE(hits[0].document);
  EXPECT_EQ(hits[0].document->display_context, "Page 2");
  EXPECT_EQ(hits[0].absolute_offset, page_one.size() + line.size() - 8);
  EXPECT_TRUE(hits[0].line_text_cut);
  EXPECT_EQ(hits[0].line_text.size(), kHitMaxLineBytes);
  EXPECT_TRUE(hits[0].submatches.empty());
  EXPECT_EQ(hits[0].dropped_submatches, 1u);
}
