// The plugin index summary: the whole record over a seeded data folder (key
// order and every value), the state words and flags, and what it reads when a
// source cannot be read.
#include "plugins/runtime/index_summary.hpp"

#include "app/bridge.hpp"
#include "common/json.hpp"
#include "plugins/runtime/runtime_summary.hpp"
#include "plugins/state_db/plugin_state.hpp"

#include "runtime/summary_fixture.hpp"

#include <gtest/gtest.h>


namespace tp {
namespace {

namespace fs = std::filesystem;

// The next search starts after the inserted text (at + to.size()), so a replacement that itself
// contains `from` is not scanned again.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

class Summary : public testing::SeededRuntimeTest {
 protected:
  // Five plugins: names that sort by bytes ("B" < "Excel" < "OCR" < "PDF" < "a"),
  // two with two versions (one newest active, one with an older stored choice),
  // one disabled; rows in every status; auto-ignore kinds of a removed plugin too.
  void seed() {
    runtime();  // opened first: opening queues unfinished rows again, and these stay as seeded
    // Two versions of pdf: the golden record makes 1.10.0 the active one, so versions compare by
    // number, not as text, where "1.10.0" would sort before "1.2.0".
    install_plugin("pdf", "PDF", "1.2.0");
    install_plugin("pdf", "PDF", "1.10.0");
    install_plugin("xlsx", "Excel", "2.0.0", "[\".xlsx\"]");
    // The older xlsx version handles one more extension; the stored choice below makes it active,
    // so the golden record lists it first with both extensions.
    install_plugin("xlsx", "Excel", "1.0.0", "[\".xlsx\", \".xls\"]");
    install_plugin("lower", "a", "1.0.0", "[\".a\"]");
    // Capabilities left out of the manifest read as false; the golden record shows text true and
    // layout and ocr false for this plugin.
    install_plugin("upper", "B", "1.0.0", "[\".b\"]", "[capabilities]\ntext = true\n");
    install_plugin("scan", "OCR", "3.0.0", "[\".png\"]", "[capabilities]\nlayout = true\nocr = true\n");
    // A stored active-version choice outranks "newest is active": xlsx 1.0.0 stays active while
    // 2.0.0 is installed.
    ASSERT_TRUE(set_plugin_active_version(db_, {"xlsx", "1.0.0"}).ok());
    // The disabled scan plugin shows enabled false and is_active false in the golden record and is
    // left out of enabled_plugins.
    ASSERT_TRUE(set_plugin_enabled_preference(db_, "scan", false).ok());

    // These rows give pdf its golden counts: indexed 2 from the two ready rows, ignored 2, queued
    // 1 and processing 1.
    insert({.path = "/d/r1.pdf", .status = "ready"});
    insert({.path = "/d/r2.pdf", .status = "ready"});
    insert({.path = "/d/f1.pdf", .code = "corrupt_pdf", .attempts = 1});
    insert({.path = "/d/f2.pdf", .code = "corrupt_pdf", .attempts = 2});
    insert({.path = "/d/f3.pdf", .code = "plugin_timeout", .attempts = 4});
    insert({.path = "/d/m.pdf", .status = "missing", .attempts = 5});
    insert({.path = "/d/s.pdf", .status = "skipped"});
    insert({.path = "/d/i1.pdf", .status = "ignored", .code = "encrypted_pdf", .attempts = 9});
    insert({.path = "/d/i2.pdf", .status = "ignored"});
    insert({.path = "/d/q.pdf", .status = "queued"});
    insert({.path = "/d/p.pdf", .status = "processing"});
    insert({.path = "/d/st.pdf", .status = "stale", .code = "stale_source"});
    insert({.path = "/d/a.png", .plugin = "scan", .status = "ready"});
    // scan's counts come from its two rows: a.png is its one indexed row, and b.png, with four
    // attempts, is both its one attention row and its one blocked row.
    insert({.path = "/d/b.png", .plugin = "scan", .attempts = 4});
    // A row of a plugin that is not installed ("gone") shows up in no plugin summary, since
    // summaries exist only per installed version.
    insert({.path = "/d/old.doc", .plugin = "gone", .status = "ignored"});
    // Inserted out of order; the golden record lists them sorted by plugin id and then error code,
    // with the removed plugin's kind kept.
    for (const auto& [plugin, kind] : {std::pair{"pdf", "encrypted_pdf"}, {"gone", "plugin_timeout"}, {"pdf", "corrupt_pdf"}})
      ASSERT_TRUE(set_issue_type_auto_ignore(db_, {plugin, kind}, true).ok());
  }

  // The registry comes through a lambda, so read_summary_sources loads it itself and can go on
  // when that load fails.
  SummarySources read_sources(const StateDb* db) {
    return read_summary_sources(db, [&] { return runtime().load_plugin_registry(); });
  }
};

RuntimeActivity busy_activity() {
  RuntimeActivity a;
  a.scanner_running = true;
  a.active_jobs = 2;
  a.active_searches = 1;
  a.queued_work = true;
  // The golden record lists these lower first, the reverse of this order.
  a.validation_errors = {{"upper", "B", "1.0.0", "B cannot run: exit code: 3"},
                         {"lower", "a", "1.0.0", "a cannot run: plugin check timed out"}};
  return a;
}

TEST_F(Summary, GoldenRecordOverEveryState) {
  seed();
  // Installed versions sort by name bytes, and within one plugin the active version comes first.
  // enabled_plugins and plugin_summaries keep that order with one entry per version, so pdf's
  // counts appear twice. The disabled scan is dropped from enabled_plugins only.
  const std::string golden = R"({
    "enabled_plugins": ["upper", "xlsx", "xlsx", "pdf", "pdf", "lower"],
    "installed_plugins": [
      {"id": "upper", "name": "B", "version": "1.0.0", "is_active": true, "enabled": true, "handles": [".b"],
       "root_path": "{ROOT}/upper/1.0.0", "capabilities": {"text": true, "layout": false, "ocr": false}},
      {"id": "xlsx", "name": "Excel", "version": "1.0.0", "is_active": true, "enabled": true,
       "handles": [".xlsx", ".xls"], "root_path": "{ROOT}/xlsx/1.0.0",
       "capabilities": {"text": false, "layout": false, "ocr": false}},
      {"id": "xlsx", "name": "Excel", "version": "2.0.0", "is_active": false, "enabled": true, "handles": [".xlsx"],
       "root_path": "{ROOT}/xlsx/2.0.0", "capabilities": {"text": false, "layout": false, "ocr": false}},
      {"id": "scan", "name": "OCR", "version": "3.0.0", "is_active": false, "enabled": false, "handles": [".png"],
       "root_path": "{ROOT}/scan/3.0.0", "capabilities": {"text": false, "layout": true, "ocr": true}},
      {"id": "pdf", "name": "PDF", "version": "1.10.0", "is_active": true, "enabled": true, "handles": [".pdf"],
       "root_path": "{ROOT}/pdf/1.10.0", "capabilities": {"text": false, "layout": false, "ocr": false}},
      {"id": "pdf", "name": "PDF", "version": "1.2.0", "is_active": false, "enabled": true, "handles": [".pdf"],
       "root_path": "{ROOT}/pdf/1.2.0", "capabilities": {"text": false, "layout": false, "ocr": false}},
      {"id": "lower", "name": "a", "version": "1.0.0", "is_active": true, "enabled": true, "handles": [".a"],
       "root_path": "{ROOT}/lower/1.0.0", "capabilities": {"text": false, "layout": false, "ocr": false}}
    ],
    "indexing_state": "running",
    "plugin_state": "working",
    "paused": false,
    "search_active": true,
    "scanner_running": true,
    "worker_running": true,
    "plugin_summaries": [
      {"plugin_id": "upper", "indexed_count": 0, "attention_count": 0, "ignored_count": 0, "queued_count": 0,
       "processing_count": 0, "blocked_count": 0},
      {"plugin_id": "xlsx", "indexed_count": 0, "attention_count": 0, "ignored_count": 0, "queued_count": 0,
       "processing_count": 0, "blocked_count": 0},
      {"plugin_id": "xlsx", "indexed_count": 0, "attention_count": 0, "ignored_count": 0, "queued_count": 0,
       "processing_count": 0, "blocked_count": 0},
      {"plugin_id": "scan", "indexed_count": 1, "attention_count": 1, "ignored_count": 0, "queued_count": 0,
       "processing_count": 0, "blocked_count": 1},
      {"plugin_id": "pdf", "indexed_count": 2, "attention_count": 5, "ignored_count": 2, "queued_count": 1,
       "processing_count": 1, "blocked_count": 2},
      {"plugin_id": "pdf", "indexed_count": 2, "attention_count": 5, "ignored_count": 2, "queued_count": 1,
       "processing_count": 1, "blocked_count": 2},
      {"plugin_id": "lower", "indexed_count": 0, "attention_count": 0, "ignored_count": 0, "queued_count": 0,
       "processing_count": 0, "blocked_count": 0}
    ],
    "auto_ignored_issue_types": [
      {"plugin_id": "gone", "error_code": "plugin_timeout"},
      {"plugin_id": "pdf", "error_code": "corrupt_pdf"},
      {"plugin_id": "pdf", "error_code": "encrypted_pdf"}
    ],
    "plugin_validation_errors": [
      {"plugin_id": "lower", "plugin_name": "a", "version": "1.0.0", "message": "a cannot run: plugin check timed out"},
      {"plugin_id": "upper", "plugin_name": "B", "version": "1.0.0", "message": "B cannot run: exit code: 3"}
    ]
  })";
  // {ROOT} stands for the fixture's plugin root, so root_path values match wherever the temp
  // folder lies.
  const Json expected = Json::parse(replace_all(golden, "{ROOT}", plugin_root_.string()));
  // The busy activity has running jobs and a running scanner, so the words read "running" and
  // "working" and every flag is true.
  const PluginIndexSummary summary = assemble_summary(read_sources(&db_), busy_activity());
  // Compared as text: the key order is part of the record.
  EXPECT_EQ(to_json_text(to_json(summary)), to_json_text(expected));
}

TEST_F(Summary, BridgeAnswersTheRuntimeSummaryUnderBothNames) {
  seed();
  const std::string direct = to_json_text(to_json(plugin_index_summary(runtime())));
  // Both command names must answer byte for byte what plugin_index_summary gives directly.
  for (const char* name : {"get_plugin_index_summary", "get_plugin_index_status"}) {
    const app::Answer a = call(name, "{}");
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, direct) << name;
  }
  const Json j = Json::parse(direct);
  // The runtime has no scanner or job running here, so the state is idle even though seeded rows
  // are queued and processing.
  EXPECT_EQ(j["indexing_state"], "idle");
  EXPECT_EQ(j["installed_plugins"].size(), 7u);
  // Entry 4 is pdf 1.10.0 in the golden order, whose attention count is 5.
  EXPECT_EQ(j["plugin_summaries"][4]["attention_count"], 5);
}

TEST(SummaryWords, StateWordsAndFlags) {
  struct Case {
    const char* what;
    RuntimeActivity activity;
    const char* indexing_state;
    const char* plugin_state;
  };
  // Builds a default RuntimeActivity and lets the case change only the fields it names.
  auto with = [](auto change) {
    RuntimeActivity a;
    change(a);
    return a;
  };
  // Paused outranks everything and gives plugin_state "idle" even while a job runs. Then a scanner
  // or a job gives "running", and queued work alone gives "queued". Searches alone change no word
  // and only set search_active.
  const Case cases[] = {
      {"nothing at all", {}, "idle", "idle"},
      {"paused while a job still runs", with([](auto& a) { a.paused = true; a.active_jobs = 1; }), "paused", "idle"},
      {"paused over queued work and the scanner",
       with([](auto& a) { a.paused = true; a.queued_work = true; a.scanner_running = true; }), "paused", "idle"},
      {"the scanner walking, nothing queued", with([](auto& a) { a.scanner_running = true; }), "running", "working"},
      {"a job running", with([](auto& a) { a.active_jobs = 3; }), "running", "working"},
      {"only queued work (a refresh request)", with([](auto& a) { a.queued_work = true; }), "queued", "working"},
      {"a search holding queued jobs back",
       with([](auto& a) { a.queued_work = true; a.active_searches = 2; }), "queued", "working"},
      {"a search alone", with([](auto& a) { a.active_searches = 1; }), "idle", "idle"},
  };
  for (const auto& c : cases) {
    const PluginIndexSummary s = assemble_summary({}, c.activity);
    EXPECT_EQ(s.indexing_state, c.indexing_state) << c.what;
    EXPECT_EQ(s.plugin_state, c.plugin_state) << c.what;
    EXPECT_EQ(s.paused, c.activity.paused) << c.what;
    EXPECT_EQ(s.scanner_running, c.activity.scanner_running) << c.what;
    // worker_running follows active_jobs alone: 3 jobs give true, 0 give false.
    EXPECT_EQ(s.worker_running, c.activity.active_jobs != 0) << c.what;
    EXPECT_EQ(s.search_active, c.activity.active_searches != 0) << c.what;
  }
}

TEST_F(Summary, NothingInstalledStillListsStoredAutoIgnoredKinds) {
  ASSERT_TRUE(set_issue_type_auto_ignore(db_, {"gone", "plugin_timeout"}, true).ok());
  // With no plugins installed, every list is empty except the auto-ignored kinds, which are read
  // from the state database.
  EXPECT_EQ(to_json_text(to_json(plugin_index_summary(runtime()))),
            R"({"enabled_plugins":[],"installed_plugins":[],"indexing_state":"idle","plugin_state":"idle",)"
            R"("paused":false,"search_active":false,"scanner_running":false,"worker_running":false,)"
            R"("plugin_summaries":[],"auto_ignored_issue_types":[{"plugin_id":"gone","error_code":"plugin_timeout"}],)"
            R"("plugin_validation_errors":[]})");
}

TEST_F(Summary, UnreadableSourcesContributeNothing) {
  seed();
  // A database file that is not a database: every statement fails.
  const fs::path garbage = tmp_ / "garbage.sqlite";
  // 4096 bytes of 'x' are not a SQLite file, so every statement against it fails.
  std::ofstream(garbage) << std::string(4096, 'x');
  const StateDb broken{garbage, index_root_};
  // Unreadable preferences are no preferences: every plugin enabled, the newest active.
  const SummarySources read =
      read_summary_sources(&broken, [&] { return discover_plugins_in_roots({plugin_root_}); });
  // Discovery reads the plugin root directly, so all 7 seeded versions are found despite the
  // broken database.
  ASSERT_EQ(read.installed.size(), 7u);
  for (const auto& p : read.installed) EXPECT_TRUE(p.enabled) << p.id;  // the disabled flag was unreadable
  const PluginIndexSummary s = assemble_summary(read, {});
  EXPECT_EQ(s.enabled_plugins.size(), 7u);
  for (const auto& p : s.plugin_summaries) EXPECT_EQ(p.counts, PluginIndexCounts{}) << p.plugin_id;
  EXPECT_TRUE(s.auto_ignored_issue_types.empty());

  // A registry that cannot be loaded: no plugins, the rest still read.
  const SummarySources no_registry =
      read_summary_sources(&db_, [] { return Result<PluginDiscovery>(err("failed while scanning plugin directory")); });
  EXPECT_TRUE(no_registry.installed.empty());
  EXPECT_EQ(no_registry.auto_ignored.size(), 3u);

  // One failing counts statement zeroes every plugin's counts, not only its own.
  exec("ALTER TABLE plugin_status_counts RENAME TO plugin_status_counts_away");
  const PluginIndexSummary no_counts = assemble_summary(read_sources(&db_), {});
  ASSERT_EQ(no_counts.plugin_summaries.size(), 7u);
  for (const auto& p : no_counts.plugin_summaries) EXPECT_EQ(p.counts, PluginIndexCounts{}) << p.plugin_id;
  // Index 3 is scan (name "OCR") in name-byte order; its stored disabled flag is still read.
  EXPECT_FALSE(no_counts.installed_plugins[3].enabled);  // preferences were still readable
}

}  // namespace
}  // namespace tp
