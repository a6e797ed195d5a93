// The cache subcommands of the developer tool: JSON on standard output, or the
// outermost message on standard error with status 1.
#include "support/run_process.hpp"
#include "support/scoped_env.hpp"

#include "common/json.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tp {
namespace {

namespace fs = std::filesystem;

// The tests run this built binary as a separate process and check only its exit status and the
// exact bytes it writes to standard output and standard error.
const std::string kTpdev = std::string(TP_BUILD_BIN_DIR) + "/tpdev";

class TpdevCache : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name carries the process id, so separate runs of the test binary get separate
    // folders; tests within one process reuse the name and depend on TearDown removing it after
    // each test.
    dir_ = fs::temp_directory_path() / ("tp_tpdev_cache_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // Binary mode writes the text byte for byte. The temporary stream is closed at the end of the
  // statement, before the path is returned, so a child process started afterwards reads the whole
  // file.
  fs::path write(const char* name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return dir_ / name;
  }
  fs::path dir_;
};

TEST_F(TpdevCache, MetaPrintsTheDocumentOrTheOutermostError) {
  // The document has no "ranges" member and does have an unknown "extra" member; the checks below
  // expect success with ranges printed as an empty array.
  auto good = write("good.tp.meta", R"({"schema":"tp.meta.v1",
      "source":{"path":"/d/r.pdf","size":3,"mtime":"2024-01-01T00:00:00Z"},
      "generator":{"plugin_id":"pdf","plugin_version":"1.0.0"},
      "text":{"path":"r.pdf.tp.txt","encoding":"utf-8"},"extra":[1]})");
  auto ok = testing::run_process({kTpdev, "meta", good.string()});
  ASSERT_EQ(ok.status, 0) << ok.err;
  Json doc = Json::parse(ok.out);
  EXPECT_EQ(doc["generator"]["plugin_id"], "pdf");
  EXPECT_EQ(doc["ranges"], Json::array());

  // A repeated "schema" key must fail with nothing on standard output and only the outermost
  // message on standard error, without its inner cause.
  auto bad = write("bad.tp.meta", R"({"schema":"tp.meta.v1","schema":"tp.meta.v1"})");
  auto failed = testing::run_process({kTpdev, "meta", bad.string()});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "failed to parse .tp.meta json\n");
}

TEST_F(TpdevCache, CachePathUsesTheDataFolderIndex) {
  testing::ScopedEnv env;
  env.set("XDG_DATA_HOME", dir_.string());
  // The expected paths hold "q1/r.pdf" under Trawlpelican/index, so the ".." is resolved lexically
  // and the leading root is dropped before the path is placed under the data folder.
  auto r = testing::run_process({kTpdev, "cache-path", "/docs/../q1/r.pdf"});
  ASSERT_EQ(r.status, 0) << r.err;
  Json out = Json::parse(r.out);
  EXPECT_EQ(out["text_path"], (dir_ / "Trawlpelican/index/q1/r.pdf.tp.txt").string());
  EXPECT_EQ(out["meta_path"], (dir_ / "Trawlpelican/index/q1/r.pdf.tp.meta").string());

  // With both XDG_DATA_HOME and HOME unset there is nothing to derive the index root from, so the
  // command exits with status 1.
  env.set("XDG_DATA_HOME", std::nullopt).set("HOME", std::nullopt);
  auto none = testing::run_process({kTpdev, "cache-path", "/q1/r.pdf"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "no index root is configured for this platform\n");
}

TEST_F(TpdevCache, ClassifyUsesTheInstalledPlugins) {
  testing::ScopedEnv env;
  env.set("XDG_DATA_HOME", dir_.string());
  // The plugin lives at plugins/<id>/<version>; its manifest claims ".pdf" and names "tool",
  // placed under bin, as its process command.
  const fs::path plugin_dir = dir_ / "Trawlpelican/plugins/pdfx/1.0.0";
  fs::create_directories(plugin_dir / "bin");
  std::ofstream(plugin_dir / "plugin.toml")
      << "schema = \"tp.plugin.v1\"\nid = \"pdfx\"\nname = \"PDF\"\nversion = \"1.0.0\"\n"
         "handles = [\".pdf\"]\n[entry]\nkind = \"process\"\ncommand = \"tool\"\n";
  std::ofstream(plugin_dir / "bin/tool") << "#!/bin/sh\nexit 0\n";
  // owner_all includes the execute bit, so the script can be run.
  fs::permissions(plugin_dir / "bin/tool", fs::perms::owner_all);

  // One answer per argument, in argument order. "R.PDF" still matches the ".pdf" claim, so
  // extension matching ignores case; the manifest and the binary inside the plugin folder are
  // classified as plugin files.
  auto r = testing::run_process({kTpdev, "classify", "/d/R.PDF", "/d/a.md", (plugin_dir / "plugin.toml").string(),
                                 (plugin_dir / "bin/tool").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  Json out = Json::parse(r.out);
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0]["kind"], "SupportedByPlugin");
  EXPECT_EQ(out[0]["plugin_id"], "pdfx");
  EXPECT_EQ(out[1]["kind"], "NativeText");
  EXPECT_EQ(out[2]["kind"], "PluginManifest");
  EXPECT_EQ(out[3]["kind"], "PluginBinary");
}

TEST_F(TpdevCache, FailureReadsStandardInput) {
  auto input = write("failure.txt", "page 3 read\n{\"status\":\"failed\",\"code\":\"ocr\",\"message\":\"No OCR\",\"hint\":\"Install it\"}\n");
  // The shell redirects standard input from the file; the single quotes keep each path one word.
  auto r = testing::run_process({"/bin/sh", "-c", "'" + kTpdev + "' failure < '" + input.string() + "'"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The non-JSON progress line has no effect on the result. "status" is dropped, and details joins
  // message and hint with a newline.
  EXPECT_EQ(r.out, R"({"code":"ocr","message":"No OCR","details":"No OCR\nInstall it"})" "\n");
}

}  // namespace
}  // namespace tp
