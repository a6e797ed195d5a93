// The plugin control commands through the development harness, against a data
// folder of the test's own: packages built here, real check programs, the real
// state database. Documents are extracted by the pdftotext test plugin's real
// processes and found again by real ripgrep searches.
#include "bridge/devhost_process.hpp"
#include "common/json.hpp"
#include "indexer/indexer_fixture.hpp"
#include "plugins/fixture.hpp"
#include "plugins/state_db/indexed_files.hpp"
#include "plugins/state_db/state_db.hpp"
#include "plugins/zip_fixture.hpp"
#include "support/eventually.hpp"
#include "support/pdf_pages.hpp"
#include "support/scoped_env.hpp"
#include "support/search_request.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace tp::testing {
namespace {

namespace fs = std::filesystem;

class PluginControl : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tp-plugin-control-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    data_ = dir_ / "data/Trawlpelican";
    env_.set("XDG_DATA_HOME", (dir_ / "data").string()).set("XDG_RUNTIME_DIR", std::nullopt);
    host_ = std::make_unique<DevhostClient>(std::vector<std::string>{"--stdio"}, std::chrono::seconds(60));
    ASSERT_TRUE(host_->started());
  }
  void TearDown() override {
    host_.reset();
    fs::remove_all(dir_);
  }

  Json call(const std::string& cmd, const Json& args = Json::object()) { return host_->call(cmd, args); }

  // A package of `id` `version` whose check appends "{id} start" to the log,
  // waits for the release file when `hold`, appends "{id} end" and does `ending`.
  fs::path package(const std::string& id, const std::string& version, const std::string& ending = "exit 0",
                   bool hold = false) {
    const std::string name = id == "ocr" ? "Bad OCR" : id + " text";
    const std::string manifest = "schema = \"tp.plugin.v1\"\nid = \"" + id + "\"\nname = \"" + name +
                                 "\"\nversion = \"" + version +
                                 "\"\nhandles = [\".pdf\"]\n[entry]\nkind = \"process\"\ncommand = \"tool\"\n"
                                 "check_args = [\"--check\"]\n";
    std::string tool = "#!/bin/sh\necho \"" + id + " start\" >> '" + log_path().string() + "'\n";
    if (hold) tool += "while [ ! -e '" + (dir_ / "release").string() + "' ]; do sleep 0.02; done\n";
    tool += "echo \"" + id + " end\" >> '" + log_path().string() + "'\n" + ending + "\n";
    const fs::path p = dir_ / (id + "-" + version + ".tpplugin");
    make_zip(p, {{"plugin.toml", manifest}, {"bin/tool", tool, S_IFREG | 0755}});
    return p;
  }
  fs::path log_path() const { return dir_ / "checks.log"; }
  std::vector<std::string> log_lines() const {
    std::ifstream in(log_path());
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Waits until the check log holds `line` (a guard against a hanging test, not a measurement).
  bool wait_for_log(const std::string& line) {
    return eventually(
        [&] {
          const auto lines = log_lines();
          return std::find(lines.begin(), lines.end(), line) != lines.end();
        },
        std::chrono::seconds(30));
  }
  void release() { std::ofstream(dir_ / "release") << "go"; }

  // A package of the pdftotext test plugin as `version`.
  fs::path pdf_package(const std::string& version) {
    std::vector<ZipEntry> entries;
    for (auto& [name, bytes] : indexer::testing::pdf_plugin_files(version))
      entries.emplace_back(name, bytes, name == indexer::testing::kPdfPluginProgram ? S_IFREG | 0755 : S_IFREG | 0644);
    const fs::path p = dir_ / ("pdf-text-" + version + ".tpplugin");
    make_zip(p, entries);
    return p;
  }
  // A PDF in the documents folder with one line of text per page.
  fs::path pdf(const std::string& name, const std::vector<std::string>& pages) {
    const fs::path p = dir_ / "docs" / name;
    write_file(p, pdf_with_pages(pages));
    return fs::canonical(p);
  }
  // The search form's request for `query` in `folder`, documents included.
  static Json documents_request(const std::string& query, const fs::path& folder) {
    Json r = search_request(query, folder.string());
    r["search_supported_documents"] = true;
    return r;
  }
  // The hits of a whole search for `query` in the documents folder, each as
  // "path | display_context | preview_path" and " | outdated" when marked so.
  std::vector<std::string> hits(const std::string& query) {
    const Json a = call("search_files", {{"request", documents_request(query, dir_ / "docs")}});
    EXPECT_TRUE(ok(a)) << a.dump();
    std::vector<std::string> out;
    for (const Json& h : a.value("value", Json::array()))
      out.push_back(h["path"].get<std::string>() + " | " + h.value("display_context", "-") + " | " +
                    h.value("preview_path", "-") + (h.value("meta_outdated", false) ? " | outdated" : ""));
    return out;
  }
  // Waits until nothing is queued, scanned or extracted (a guard against a hanging
  // test, not a measurement).
  bool wait_until_idle() {
    return eventually([&] { return call("get_plugin_index_status")["value"]["indexing_state"] == "idle"; },
                      std::chrono::seconds(60), std::chrono::milliseconds(20));
  }
  // Rows of the state database as the `sqlite3` tool prints them.
  std::string sqlite(const std::string& sql) const {
    return run_command("sqlite3 " + shell_quote((data_ / "trawlpelican.sqlite").string()) + " " + shell_quote(sql));
  }
  // The extracted text of `source` and its metadata document.
  fs::path text_of(const fs::path& source) const { return data_ / "index" / (source.relative_path().string() + ".tp.txt"); }
  fs::path meta_of(const fs::path& source) const { return data_ / "index" / (source.relative_path().string() + ".tp.meta"); }
  std::string generator_version(const fs::path& source) const {
    std::ifstream in(meta_of(source));
    const Json meta = Json::parse(in, nullptr, false);
    return meta.is_discarded() ? "<unreadable>" : meta["generator"].value("plugin_version", "<none>");
  }
  static bool ok(const Json& a) { return a.value("ok", false); }
  static std::string error(const Json& a) { return a.value("error", std::string("<answered>")); }

  fs::path dir_, data_;
  ScopedEnv env_;
  std::unique_ptr<DevhostClient> host_;
};

TEST_F(PluginControl, PluginsFolderIsCreatedBeforeItIsAnswered) {
  ASSERT_FALSE(fs::exists(data_ / "plugins"));
  const Json a = call("plugin_folder_path", Json::object());
  ASSERT_TRUE(a["ok"].get<bool>()) << a.dump();
  EXPECT_EQ(a["value"], (data_ / "plugins").string());
  EXPECT_TRUE(fs::is_directory(data_ / "plugins"));
}


// The installed versions the summary lists, as "id version active enabled".
std::vector<std::string> listed(const Json& summary) {
  std::vector<std::string> out;
  for (const Json& p : summary["installed_plugins"])
    out.push_back(p["id"].get<std::string>() + " " + p["version"].get<std::string>() +
                  (p["is_active"].get<bool>() ? " active" : "") + (p["enabled"].get<bool>() ? " enabled" : ""));
  return out;
}

TEST_F(PluginControl, InstallRegistersTheVersionAfterItsCheck) {
  const Json a = call("install_plugin_package", {{"archivePath", " " + package("pdf", "1.0").string() + " "}});
  ASSERT_TRUE(ok(a)) << a.dump();
  EXPECT_EQ(a["value"]["plugin_id"], "pdf");
  EXPECT_EQ(a["value"]["version"], "1.0");
  EXPECT_EQ(listed(a["value"]["status"]), std::vector<std::string>{"pdf 1.0 active enabled"});
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"pdf start", "pdf end"}));
  EXPECT_TRUE(fs::exists(data_ / "plugins/pdf/1.0/bin/tool"));
}

TEST_F(PluginControl, FailingCheckRefusesTheInstallAndIsKeptForTheSummary) {
  const Json a = call("install_plugin_package",
                      {{"archivePath", package("ocr", "2.0", "echo 'Error: tesseract is missing' >&2; exit 1").string()}});
  EXPECT_EQ(error(a), "Bad OCR cannot run: tesseract is missing");
  const Json summary = call("get_plugin_index_summary")["value"];
  EXPECT_EQ(listed(summary), std::vector<std::string>{"ocr 2.0"});
  ASSERT_EQ(summary["plugin_validation_errors"].size(), 1u);
  EXPECT_EQ(summary["plugin_validation_errors"][0],
            (Json{{"plugin_id", "ocr"}, {"plugin_name", "Bad OCR"}, {"version", "2.0"},
                  {"message", "Bad OCR cannot run: tesseract is missing"}}));
  EXPECT_TRUE(fs::exists(data_ / "plugins/ocr/2.0/bin/tool"));  // the files stay
}

// A failed check describes its plugin while a version of it is installed, and
// no longer once the last one is uninstalled.
TEST_F(PluginControl, UninstallingTheLastVersionForgetsItsFailedCheck) {
  ASSERT_TRUE(ok(call("install_plugin_package", {{"archivePath", package("ocr", "1.0").string()}})));
  const fs::path failing = package("ocr", "2.0", "echo 'Error: tesseract is missing' >&2; exit 1");
  ASSERT_EQ(error(call("install_plugin_package", {{"archivePath", failing.string()}})),
            "Bad OCR cannot run: tesseract is missing");

  const Json one_left = call("uninstall_plugin_version", {{"pluginId", "ocr"}, {"version", "1.0"}});
  ASSERT_TRUE(ok(one_left)) << one_left.dump();
  EXPECT_EQ(one_left["value"]["plugin_validation_errors"].size(), 1u);

  const Json none_left = call("uninstall_plugin_version", {{"pluginId", "ocr"}, {"version", "2.0"}});
  ASSERT_TRUE(ok(none_left)) << none_left.dump();
  EXPECT_TRUE(listed(none_left["value"]).empty());
  EXPECT_EQ(none_left["value"]["plugin_validation_errors"], Json::array());
  EXPECT_EQ(call("get_plugin_index_summary")["value"]["plugin_validation_errors"], Json::array());
}

TEST_F(PluginControl, ChoosingAndUninstallingVersions) {
  ASSERT_TRUE(ok(call("install_plugin_package", {{"archivePath", package("pdf", "2.0").string()}})));
  ASSERT_TRUE(ok(call("install_plugin_package", {{"archivePath", package("pdf", "1.0").string()}})));
  EXPECT_EQ(listed(call("get_plugin_index_summary")["value"]),
            (std::vector<std::string>{"pdf 1.0 active enabled", "pdf 2.0 enabled"}));

  const Json chosen = call("set_active_plugin_version", {{"pluginId", "pdf"}, {"version", "2.0"}});
  ASSERT_TRUE(ok(chosen)) << chosen.dump();
  EXPECT_EQ(listed(chosen["value"]), (std::vector<std::string>{"pdf 2.0 active enabled", "pdf 1.0 enabled"}));
  EXPECT_EQ(error(call("set_active_plugin_version", {{"pluginId", "pdf"}, {"version", "3.0"}})),
            "plugin pdf version 3.0 is not installed");

  const Json removed = call("uninstall_plugin_version", {{"pluginId", " pdf "}, {"version", "2.0"}});
  ASSERT_TRUE(ok(removed)) << removed.dump();
  EXPECT_EQ(listed(removed["value"]), std::vector<std::string>{"pdf 1.0 active enabled"});
  EXPECT_FALSE(fs::exists(data_ / "plugins/pdf/2.0"));
  EXPECT_TRUE(fs::exists(data_ / "plugins/pdf/1.0/bin/tool"));
  EXPECT_EQ(error(call("set_plugin_enabled", {{"pluginId", " "}, {"enabled", true}})), "plugin id is required");
}

TEST_F(PluginControl, ResetRemovesOnlyThatPluginsOutputsAndRows) {
  ASSERT_TRUE(ok(call("install_plugin_package", {{"archivePath", package("pdf", "1.0").string()}})));
  const fs::path index = data_ / "index";
  const fs::path docs = dir_ / "docs";
  auto db = open_state_db({index});
  ASSERT_TRUE(db.ok());
  for (const char* name : {"a.pdf", "b.pdf"}) {
    ASSERT_TRUE(upsert_indexed_file_ready(*db, {docs / name, name[0] == 'a' ? "pdf" : "docx", 3,
                                                "2024-01-01T00:00:00Z", 1, "1.0"})
                    .ok());
  }
  const fs::path mirror = index / docs.relative_path();
  write_file(mirror / "a.pdf.tp.txt", "text");
  write_file(mirror / "a.pdf.tp.meta", "{}");
  write_file(mirror / "b.pdf.tp.txt", "text");
  // A document the plugin could rewrite, naming a user's files outside the cache.
  const fs::path thesis = dir_ / "home/thesis.tp.txt";
  write_file(thesis, "years of work");
  write_file(mirror / "c.pdf.tp.meta",
             Json{{"schema", "tp.meta.v1"},
                  {"source", {{"path", "/../../home/c.pdf"}, {"size", 3}, {"mtime", "2024-01-01T00:00:00Z"}}},
                  {"generator", {{"plugin_id", "pdf"}, {"plugin_version", "1.0"}}},
                  {"text", {{"path", thesis.string()}, {"encoding", "utf-8"}}},
                  {"ranges", Json::array()}}
                 .dump());

  const Json a = call("reset_plugin_cache", {{"pluginId", " pdf "}});
  ASSERT_TRUE(ok(a)) << a.dump();
  EXPECT_FALSE(fs::exists(mirror / "a.pdf.tp.txt"));
  EXPECT_FALSE(fs::exists(mirror / "a.pdf.tp.meta"));
  EXPECT_FALSE(fs::exists(mirror / "c.pdf.tp.meta"));
  EXPECT_TRUE(fs::exists(mirror / "b.pdf.tp.txt"));
  std::ifstream kept(thesis);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "years of work");
  EXPECT_TRUE(indexed_files_for_plugin(*db, "pdf")->empty());
  EXPECT_EQ(indexed_files_for_plugin(*db, "docx")->size(), 1u);
  EXPECT_EQ(error(call("reset_plugin_cache", {{"pluginId", ""}})), "plugin id is required");
}

// An output the reset cannot remove (a folder where the plugin's text belongs,
// which unlinking refuses, as root too) is named in the answer; everything else
// is still removed, the rows included, so a second reset has nothing left to name.
TEST_F(PluginControl, AResetSaysWhatItCouldNotRemove) {
  ASSERT_TRUE(ok(call("install_plugin_package", {{"archivePath", package("pdf", "1.0").string()}})));
  const fs::path index = data_ / "index";
  const fs::path docs = dir_ / "docs";
  auto db = open_state_db({index});
  ASSERT_TRUE(db.ok());
  for (const char* name : {"a.pdf", "b.pdf"})
    ASSERT_TRUE(upsert_indexed_file_ready(*db, {docs / name, "pdf", 3, "2024-01-01T00:00:00Z", 1, "1.0"}).ok());
  const fs::path mirror = index / docs.relative_path();
  fs::create_directories(mirror / "a.pdf.tp.txt");
  write_file(mirror / "a.pdf.tp.txt" / "inside", "x");
  write_file(mirror / "a.pdf.tp.meta", "{}");
  write_file(mirror / "b.pdf.tp.txt", "text");

  EXPECT_EQ(error(call("reset_plugin_cache", {{"pluginId", "pdf"}})),
            "failed removing cache output " + (mirror / "a.pdf.tp.txt").string());
  EXPECT_TRUE(fs::is_directory(mirror / "a.pdf.tp.txt"));
  EXPECT_FALSE(fs::exists(mirror / "a.pdf.tp.meta"));
  EXPECT_FALSE(fs::exists(mirror / "b.pdf.tp.txt"));
  EXPECT_TRUE(indexed_files_for_plugin(*db, "pdf")->empty());
  const Json again = call("reset_plugin_cache", {{"pluginId", "pdf"}});
  EXPECT_TRUE(ok(again)) << again.dump();
}

TEST_F(PluginControl, EnablePauseScanRefreshAndRebuildAnswerTheSummary) {
  ASSERT_TRUE(ok(call("install_plugin_package", {{"archivePath", package("pdf", "1.0").string()}})));
  const fs::path docs = dir_ / "docs";
  fs::create_directories(docs);
  for (const std::string& path : {" " + docs.string() + " ", (dir_ / "missing").string(), std::string("  ")}) {
    const Json a = call("queue_plugin_scan", {{"path", path}});
    EXPECT_TRUE(ok(a) && a["value"].contains("installed_plugins")) << path << ": " << a.dump();
  }

  const Json paused = call("set_plugin_index_paused", {{"paused", true}});
  EXPECT_EQ(paused["value"]["paused"], true);
  EXPECT_EQ(paused["value"]["indexing_state"], "paused");
  EXPECT_EQ(call("set_plugin_index_paused", {{"paused", false}})["value"]["paused"], false);

  EXPECT_EQ(listed(call("set_plugin_enabled", {{"pluginId", " pdf "}, {"enabled", false}})["value"]),
            std::vector<std::string>{"pdf 1.0"});
  EXPECT_EQ(listed(call("set_plugin_enabled", {{"pluginId", "pdf"}, {"enabled", true}})["value"]),
            std::vector<std::string>{"pdf 1.0 active enabled"});
  EXPECT_EQ(error(call("set_plugin_enabled", {{"pluginId", "docx"}, {"enabled", true}})),
            "plugin docx is not installed");

  EXPECT_EQ(error(call("refresh_plugin_supported_files", {{"pluginId", "\t"}})), "plugin id is required");
  EXPECT_TRUE(ok(call("refresh_plugin_supported_files", {{"pluginId", "pdf"}})));
  EXPECT_TRUE(ok(call("rebuild_plugin_index")));
}

TEST_F(PluginControl, TwoInstallsSentAtOnceAreAnsweredOneAfterTheOther) {
  host_->send_as("first", "install_plugin_package", {{"archivePath", package("pdf", "1.0", "exit 0", true).string()}});
  host_->send_as("second", "install_plugin_package", {{"archivePath", package("docx", "1.0").string()}});
  ASSERT_TRUE(wait_for_log("pdf start"));
  release();
  EXPECT_TRUE(ok(host_->answer("first")));
  EXPECT_TRUE(ok(host_->answer("second")));
  EXPECT_EQ(host_->order(), (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(log_lines(), (std::vector<std::string>{"pdf start", "pdf end", "docx start", "docx end"}));
}

TEST_F(PluginControl, SearchStartedDuringACheckIsAnsweredAtOnce) {
  const fs::path docs = dir_ / "docs";
  fs::create_directories(docs);
  std::ofstream(docs / "notes.txt") << "a needle here\n";
  const std::string install =
      host_->send("install_plugin_package", {{"archivePath", package("pdf", "1.0", "exit 0", true).string()}});
  ASSERT_TRUE(wait_for_log("pdf start"));
  // The check holds the serial command thread until released; the search is not behind it.
  const Json started = call("start_search", {{"request", documents_request("needle", docs)}});
  ASSERT_TRUE(ok(started)) << started.dump();
  const Json status = call("get_search_status", {{"searchId", started["value"]}});
  EXPECT_TRUE(ok(status)) << status.dump();
  EXPECT_FALSE(host_->answered(install));
  release();
  EXPECT_TRUE(ok(host_->answer(install)));
}

// Searching a folder of PDFs makes the workers extract them once no search runs;
// a later search finds the text of page 2 and names the document, the page and
// the extracted text. A touched document's stale text is never shown, the
// document is extracted again, and a newer plugin version marks older text.
TEST_F(PluginControl, DocumentsAreExtractedFoundByPageAndKeptCurrent) {
  ASSERT_TRUE(ok(call("install_plugin_package", {{"archivePath", pdf_package("1.0.0").string()}})));
  const fs::path report = pdf("report.pdf", {"Alpha on the first page", "Zebra on the second page"});
  pdf("sub/other.pdf", {"Nothing to see"});
  std::ofstream(dir_ / "docs/notes.txt") << "no animals here\n";

  EXPECT_TRUE(hits("zebra").empty());  // not extracted yet; the PDF's own bytes are never searched
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(sqlite("SELECT status, plugin_version FROM indexed_files ORDER BY source_path"),
            "ready|1.0.0\nready|1.0.0\n");
  const std::string found = report.string() + " | Page 2 | " + text_of(report).string();
  EXPECT_EQ(hits("zebra"), std::vector<std::string>{found});
  EXPECT_NE(read_file(text_of(report)).find("Zebra on the second page"), std::string::npos);
  // That search queued a scan of its folder; a scan in progress covers a new request
  // for its root, so touch the document only once it has passed.
  ASSERT_TRUE(wait_until_idle());

  // Touched: the text no longer belongs to the document; the search queues it again.
  fs::last_write_time(report, fs::last_write_time(report) + std::chrono::hours(1));
  EXPECT_TRUE(hits("zebra").empty());
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(sqlite("SELECT count(*) FROM plugin_runs WHERE source_path = '" + report.string() + "'"), "2\n");
  EXPECT_EQ(hits("zebra"), std::vector<std::string>{found});

  // A newer version (indexing paused, so the old text is still there to be found).
  ASSERT_TRUE(ok(call("set_plugin_index_paused", {{"paused", true}})));
  ASSERT_TRUE(ok(call("install_plugin_package", {{"archivePath", pdf_package("2.0.0").string()}})));
  EXPECT_EQ(hits("zebra"), std::vector<std::string>{found + " | outdated"});
  ASSERT_TRUE(ok(call("set_plugin_index_paused", {{"paused", false}})));
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(hits("zebra"), std::vector<std::string>{found});
  EXPECT_EQ(generator_version(report), "2.0.0");
  EXPECT_EQ(sqlite("SELECT plugin_version FROM indexed_files WHERE source_path = '" + report.string() + "'"),
            "2.0.0\n");
}

TEST_F(PluginControl, TheActiveVersionExtractsTheNextJob) {
  ASSERT_TRUE(ok(call("install_plugin_package", {{"archivePath", pdf_package("1.0.0").string()}})));
  ASSERT_TRUE(ok(call("install_plugin_package", {{"archivePath", pdf_package("2.0.0").string()}})));
  const Json chosen = call("set_active_plugin_version", {{"pluginId", "pdf-text"}, {"version", "1.0.0"}});
  ASSERT_EQ(listed(chosen["value"]), (std::vector<std::string>{"pdf-text 1.0.0 active enabled", "pdf-text 2.0.0 enabled"}));

  const fs::path report = pdf("report.pdf", {"Alpha", "Zebra"});
  ASSERT_TRUE(ok(call("queue_plugin_scan", {{"path", (dir_ / "docs").string()}})));
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(generator_version(report), "1.0.0");
  EXPECT_EQ(sqlite("SELECT status, plugin_version FROM indexed_files"), "ready|1.0.0\n");

  // Choosing the newer one re-scans the stored folder: its text is extracted again by it.
  ASSERT_TRUE(ok(call("set_active_plugin_version", {{"pluginId", "pdf-text"}, {"version", "2.0.0"}})));
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(generator_version(report), "2.0.0");
  EXPECT_EQ(sqlite("SELECT status, plugin_version FROM indexed_files"), "ready|2.0.0\n");
  EXPECT_EQ(sqlite("SELECT count(*) FROM plugin_runs WHERE status = 'ready'"), "2\n");
}

TEST_F(PluginControl, DisablingRemovesTheOutputsAndEnablingQueuesTheFilesAgain) {
  ASSERT_TRUE(ok(call("install_plugin_package", {{"archivePath", pdf_package("1.0.0").string()}})));
  const std::vector<fs::path> docs = {pdf("a.pdf", {"Alpha"}), pdf("sub/b.pdf", {"Beta"})};
  ASSERT_TRUE(ok(call("queue_plugin_scan", {{"path", (dir_ / "docs").string()}})));
  ASSERT_TRUE(wait_until_idle());
  ASSERT_EQ(sqlite("SELECT status FROM indexed_files"), "ready\nready\n");

  const Json off = call("set_plugin_enabled", {{"pluginId", "pdf-text"}, {"enabled", false}});
  ASSERT_EQ(listed(off["value"]), std::vector<std::string>{"pdf-text 1.0.0"});
  EXPECT_EQ(sqlite("SELECT count(*) FROM indexed_files; SELECT count(*) FROM plugin_runs"), "0\n0\n");
  for (const fs::path& doc : docs) {
    EXPECT_FALSE(fs::exists(text_of(doc))) << doc;
    EXPECT_FALSE(fs::exists(meta_of(doc))) << doc;
  }
  EXPECT_TRUE(hits("beta").empty());

  // The plugin's check passes, and every stored folder is scanned again.
  const Json on = call("set_plugin_enabled", {{"pluginId", "pdf-text"}, {"enabled", true}});
  ASSERT_EQ(listed(on["value"]), std::vector<std::string>{"pdf-text 1.0.0 active enabled"});
  EXPECT_TRUE(on["value"]["plugin_validation_errors"].empty());
  ASSERT_TRUE(wait_until_idle());
  EXPECT_EQ(sqlite("SELECT status FROM indexed_files"), "ready\nready\n");
  for (const fs::path& doc : docs) EXPECT_EQ(generator_version(doc), "1.0.0") << doc;
  EXPECT_EQ(hits("beta"), std::vector<std::string>{docs[1].string() + " | Page 1 | " + text_of(docs[1]).string()});
}

// A staging folder that cannot be made is named in the install's answer: the
// private folder is one the (unprivileged) harness may use but not write in.
TEST(PluginInstallStaging, AFolderThatCannotBeMadeIsNamed) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);  // the harness must reach in
  const bool root = ::geteuid() == 0;
  const fs::path run = dir / "run", data = dir / "data", locked = run / "trawlpelican";
  for (const fs::path& folder : {run, data, locked}) {
    fs::create_directories(folder);
    if (root) {
      ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
    }
  }
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);
  const fs::path package = dir / "pdf-1.0.tpplugin";
  make_zip(package, {{"plugin.toml", "schema = \"tp.plugin.v1\"\nid = \"pdf\"\nname = \"pdf\"\nversion = \"1.0\"\n"
                                     "handles = [\".pdf\"]\n[entry]\nkind = \"process\"\ncommand = \"tool\"\n"},
                     {"bin/tool", "#!/bin/sh\nexit 0\n", S_IFREG | 0755}});
  ScopedEnv env;
  env.set("XDG_DATA_HOME", data.string()).set("XDG_RUNTIME_DIR", run.string());

  const std::string call = to_json_text(
      Json{{"id", "1"}, {"cmd", "install_plugin_package"}, {"args", {{"archivePath", package.string()}}}});
  const std::string devhost = devhost_bin_dir_for_others() + "/trawlpelican-devhost";
  const std::string out = capture_unprivileged([&] {
    return run_command("printf '%s\\n' " + shell_quote(call) + " | " + shell_quote(devhost) + " --stdio 2>/dev/null");
  });
  const Json answer = Json::parse(out, nullptr, false);
  ASSERT_TRUE(answer.is_object()) << out;
  EXPECT_EQ(answer.value("error", std::string("<answered>")),
            "failed creating temp directory " + (locked / "trawlpelican-plugin-install-XXXXXX").string());
}

}  // namespace
}  // namespace tp::testing
