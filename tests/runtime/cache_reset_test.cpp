// Removing one plugin's outputs from the cache: through its rows and through
// the metadata documents it wrote, leaving other plugins' outputs, unparseable
// documents and orphan texts alone, and never deleting a decoy file that a
// hostile document or row names outside the index root or under a name that is
// not an output.
#include "plugins/runtime/cache_reset.hpp"

#include "plugins/cache/cache_paths.hpp"
#include "runtime/runtime_fixture.hpp"

#include <gtest/gtest.h>

namespace tp {
namespace {

namespace fs = std::filesystem;
using testing::meta_document;
using testing::TempDir;
using testing::write_file;

class PluginOutputs : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_ / "index";
    user_ = tmp_ / "home";
    docs_ = root_ / "docs";  // the mirror of the source folder /docs
  }

  // `paths` opened as index roots, as the runtime holds them.
  static std::vector<platform::HeldFolder> held(const std::vector<fs::path>& paths) {
    std::vector<platform::HeldFolder> roots;
    for (const fs::path& p : paths) {
      auto root = platform::HeldFolder::open(p);
      EXPECT_TRUE(root) << (root ? "" : root.error().full());
      if (root) roots.push_back(std::move(*root));
    }
    return roots;
  }

  // A file that must survive, with content to prove it was not rewritten.
  fs::path decoy(const fs::path& p) {
    write_file(p, "user data");
    return p;
  }

  TempDir tmp_;
  fs::path root_, user_, docs_;
};

TEST_F(PluginOutputs, RemovesOnlyThePluginsOwnOutputs) {
  // Found through its document: relative text path, failure state of its source.
  write_file(docs_ / "a.pdf.tp.txt", "text");
  write_file(docs_ / "a.pdf.tp.meta", meta_document("pdf", "/docs/a.pdf", "a.pdf.tp.txt"));
  write_file(docs_ / "a.pdf.tp.state", "{}");
  // Found through its document, hidden folder and absolute text path.
  write_file(root_ / ".cfg/b.pdf.tp.txt", "text");
  write_file(root_ / ".cfg/b.pdf.tp.meta", meta_document("pdf", "/.cfg/b.pdf", (root_ / ".cfg/b.pdf.tp.txt").string()));
  // Found through its row only.
  write_file(docs_ / "c.pdf.tp.txt", "text");
  // A source with a row and a document: the row's step deletes the document, so
  // the failure state is found through the row's source.
  write_file(docs_ / "h.pdf.tp.txt", "text");
  write_file(docs_ / "h.pdf.tp.meta", meta_document("pdf", "/docs/h.pdf", "h.pdf.tp.txt"));
  write_file(docs_ / "h.pdf.tp.state", "{}");
  // Another plugin's outputs, an id that only starts the same, and a broken document of ours.
  write_file(docs_ / "d.docx.tp.txt", "text");
  write_file(docs_ / "d.docx.tp.meta", meta_document("docx", "/docs/d.docx", "d.docx.tp.txt"));
  write_file(docs_ / "e.pdf.tp.txt", "text");
  write_file(docs_ / "e.pdf.tp.meta", meta_document("pdfx", "/docs/e.pdf", "e.pdf.tp.txt"));
  write_file(docs_ / "f.pdf.tp.txt", "text");
  write_file(docs_ / "f.pdf.tp.meta", "{\"schema\": \"tp.meta.v1\", \"generator\": {\"plugin_id\": \"pdf\"}}");
  // A text nobody names.
  write_file(docs_ / "g.pdf.tp.txt", "text");

  IndexedFileRow row;
  row.plugin_id = "pdf";
  row.cache_text_path = (docs_ / "c.pdf.tp.txt").string();
  row.cache_meta_path = (docs_ / "c.pdf.tp.meta").string();  // already gone: ignored
  IndexedFileRow with_document;
  with_document.source_path = "/docs/h.pdf";
  with_document.plugin_id = "pdf";
  with_document.cache_text_path = (docs_ / "h.pdf.tp.txt").string();
  with_document.cache_meta_path = (docs_ / "h.pdf.tp.meta").string();

  const Status removed = remove_plugin_outputs(held({tmp_ / "missing-root", root_}), "pdf", {row, with_document});
  EXPECT_TRUE(removed.ok()) << removed.error().full();

  for (const char* gone : {"a.pdf.tp.txt", "a.pdf.tp.meta", "a.pdf.tp.state", "c.pdf.tp.txt", "h.pdf.tp.txt",
                           "h.pdf.tp.meta", "h.pdf.tp.state"})
    EXPECT_FALSE(fs::exists(docs_ / gone)) << gone;
  EXPECT_FALSE(fs::exists(root_ / ".cfg/b.pdf.tp.txt"));
  EXPECT_FALSE(fs::exists(root_ / ".cfg/b.pdf.tp.meta"));
  for (const char* kept : {"d.docx.tp.txt", "d.docx.tp.meta", "e.pdf.tp.txt", "e.pdf.tp.meta", "f.pdf.tp.txt",
                           "f.pdf.tp.meta", "g.pdf.tp.txt"})
    EXPECT_TRUE(fs::exists(docs_ / kept)) << kept;
}

TEST_F(PluginOutputs, HostileDocumentsAndRowsDeleteNoDecoy) {
  fs::create_directories(user_);
  fs::create_directories(docs_);
  fs::create_directory_symlink(user_, root_ / "escape");
  struct Row {
    const char* what;
    fs::path decoy;        // must survive
    std::string text;      // the document's text.path
    std::string source;    // the document's source.path
  };
  const std::vector<Row> rows = {
      {"absolute path outside the root", decoy(user_ / "thesis.tp.txt"), (user_ / "thesis.tp.txt").string(),
       "/docs/1.pdf"},
      {"absolute path that is no output", decoy(user_ / "thesis.odt"), (user_ / "thesis.odt").string(), "/docs/2.pdf"},
      {"relative path climbing out", decoy(user_ / "notes.tp.txt"), "../../home/notes.tp.txt", "/docs/3.pdf"},
      {"a link in the cache leading out", decoy(user_ / "linked.tp.txt"), (root_ / "escape/linked.tp.txt").string(),
       "/docs/4.pdf"},
      {"a non-text output inside the root", decoy(docs_ / "other.pdf.tp.meta"), (docs_ / "other.pdf.tp.meta").string(),
       "/docs/5.pdf"},
      {"a source climbing out for its failure state", decoy(user_ / "x.pdf.tp.state"), "6.pdf.tp.txt",
       "/../../../" + (user_ / "x.pdf").string()},
      {"a source through the link for its failure state", decoy(user_ / "y.pdf.tp.state"), "7.pdf.tp.txt",
       "/escape/y.pdf"},
  };
  for (size_t i = 0; i < rows.size(); ++i)
    write_file(docs_ / ("hostile-" + std::to_string(i) + ".tp.meta"), meta_document("pdf", rows[i].source, rows[i].text));

  IndexedFileRow row;
  row.source_path = "/escape/row.pdf";  // its failure state through the link
  row.plugin_id = "pdf";
  row.cache_text_path = decoy(user_ / "row.tp.txt").string();
  row.cache_meta_path = (root_ / "../home/row.tp.meta").string();
  decoy(user_ / "row.tp.meta");
  decoy(user_ / "row.pdf.tp.state");

  // What is refused is no output of the plugin's: nothing to report.
  const Status removed = remove_plugin_outputs(held({root_}), "pdf", {row});
  EXPECT_TRUE(removed.ok()) << removed.error().full();

  for (const Row& r : rows) {
    EXPECT_EQ(testing::read_file(r.decoy), "user data") << r.what;
  }
  EXPECT_EQ(testing::read_file(user_ / "row.tp.txt"), "user data");
  EXPECT_EQ(testing::read_file(user_ / "row.tp.meta"), "user data");
  EXPECT_EQ(testing::read_file(user_ / "row.pdf.tp.state"), "user data");
  // The documents themselves were the plugin's and are gone.
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_FALSE(fs::exists(docs_ / ("hostile-" + std::to_string(i) + ".tp.meta")));
}

// What cannot be removed is reported, the first failure with its file, and
// every other removal still happens. A folder where an output belongs cannot be
// unlinked, as root too.
TEST_F(PluginOutputs, ReportsTheFirstOutputItCouldNotRemoveAndRemovesTheRest) {
  struct Row {
    const char* what;
    fs::path folder;  // a folder in the output's place
    std::string message;
  };
  const Row rows[] = {
      {"the text a document names", docs_ / "a.pdf.tp.txt",
       "failed removing cache output " + (docs_ / "a.pdf.tp.txt").string()},
      {"the failure state of a document's source", docs_ / "a.pdf.tp.state",
       "failed removing failure state " + (docs_ / "a.pdf.tp.state").string()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove_all(root_);
    write_file(docs_ / "a.pdf.tp.txt", "text");
    write_file(docs_ / "a.pdf.tp.state", "{}");
    write_file(docs_ / "a.pdf.tp.meta", meta_document("pdf", "/docs/a.pdf", "a.pdf.tp.txt"));
    write_file(docs_ / "b.pdf.tp.txt", "text");
    write_file(docs_ / "b.pdf.tp.meta", meta_document("pdf", "/docs/b.pdf", "b.pdf.tp.txt"));
    fs::remove(r.folder);
    fs::create_directories(r.folder / "inside");

    const Status removed = remove_plugin_outputs(held({root_}), "pdf", {});
    ASSERT_FALSE(removed.ok());
    EXPECT_EQ(removed.error().message(), r.message);
    EXPECT_NE(removed.error().full().find("Is a directory"), std::string::npos) << removed.error().full();
    EXPECT_TRUE(fs::is_directory(r.folder / "inside"));
    for (const char* gone : {"a.pdf.tp.meta", "b.pdf.tp.txt", "b.pdf.tp.meta"})
      EXPECT_FALSE(fs::exists(docs_ / gone)) << gone;
  }
}

}  // namespace
}  // namespace tp
