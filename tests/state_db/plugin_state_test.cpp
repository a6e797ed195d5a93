// Scan roots, plugin runs and their ids across restarts, plugin and issue
// preferences, and the bulk deletes.
#include "plugins/state_db/plugin_state.hpp"
#include "state_db_fixture.hpp"

#include <gtest/gtest.h>

namespace tp::testing {
namespace {

using ScanRoots = StateDbTest;
using PluginRuns = StateDbTest;
using Preferences = StateDbTest;

// The pinned clock's time in the text form the database stores, matching the fixture's kPinnedNow.
constexpr const char* kNow = "2024-05-23T10:11:12Z";
// Sixty seconds after the pinned time, so a write made under ScopedClock(kLater) can be told apart
// from the first.
constexpr Instant kLater{1716459072 + 60, 0};  // 2024-05-23T10:12:12Z

TEST_F(ScanRoots, InsertKeepsAnExistingRowAndStartKeepsTheLastCompletion) {
  ASSERT_TRUE(insert_scan_root(db_, "/data").ok());
  // Inserting a root that exists succeeds and leaves its single row untouched.
  ASSERT_TRUE(insert_scan_root(db_, "/data").ok());
  // The columns are root_path, last_scan_started_at, last_scan_completed_at and
  // last_seen_file_count. A fresh root has no times and a count of 0.
  EXPECT_EQ(rows("SELECT * FROM scan_roots"), std::vector<std::string>{"/data|NULL|NULL|0"});

  // Starting a root that was never inserted creates its row with the pinned start time.
  ASSERT_TRUE(mark_scan_root_started(db_, "/new").ok());
  EXPECT_EQ(row("SELECT * FROM scan_roots WHERE root_path = '/new'"), std::string("/new|") + kNow + "|NULL|0");

  // Completion stores the pinned time and the file count of 12.
  ASSERT_TRUE(mark_scan_root_completed(db_, "/data", 12).ok());
  {
    // The later clock lasts only for this block, so only the second start reads it.
    ScopedClock later(kLater);
    ASSERT_TRUE(mark_scan_root_started(db_, "/data").ok());
  }
  // The new start replaces the old one, while the earlier completion time and its count of 12
  // stay.
  EXPECT_EQ(row("SELECT * FROM scan_roots WHERE root_path = '/data'"),
            std::string("/data|2024-05-23T10:12:12Z|") + kNow + "|12");

  // Completing an unknown root succeeds but, unlike starting one, creates no row.
  ASSERT_TRUE(mark_scan_root_completed(db_, "/never-started", 3).ok());
  EXPECT_EQ(row("SELECT COUNT(*) FROM scan_roots WHERE root_path = '/never-started'"), "0");
}

TEST_F(ScanRoots, ListInByteOrder) {
  // The order is by byte value. '/B' (0x42) comes before '/a' (0x61), and "/a b" comes before
  // "/a/b" because a space (0x20) is below a slash (0x2F). The two-byte character, whose lead byte
  // is 0xC3, sorts last.
  for (const char* root : {"/a", "/B", "/\xC3\xA9", "/a/b", "/a b"}) ASSERT_TRUE(insert_scan_root(db_, root).ok());
  auto roots = scan_root_paths(db_);
  ASSERT_TRUE(roots.ok()) << roots.error().full();
  EXPECT_EQ(*roots, (std::vector<fs::path>{"/B", "/a", "/a b", "/a/b", "/\xC3\xA9"}));
}

PluginRun started_run(uint64_t n, const std::string& plugin = "pdf") {
  // A run that has just started for /docs/a.pdf at the pinned time: it has no finish time and no
  // issue code or message, and its status is Processing.
  return {plugin_run_id(n), plugin, "/docs/a.pdf", kNow, std::nullopt, FileStatus::Processing, std::nullopt, std::nullopt};
}

TEST_F(PluginRuns, FinishChangesOnlyTheOutcome) {
  ASSERT_TRUE(insert_plugin_run(db_, started_run(1)).ok());
  // The same id under another plugin must be refused by the key rather than overwrite the first
  // run.
  auto again = insert_plugin_run(db_, started_run(1, "other"));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "UNIQUE constraint failed: plugin_runs.id");

  // The clock moves on so that the finish time differs from the start time.
  ScopedClock later(kLater);
  // "plugin-run-1" is the id that plugin_run_id(1) produced, as the stored row shows.
  ASSERT_TRUE(finish_plugin_run(db_, {"plugin-run-1", FileStatus::Failed, "corrupt_pdf", "Broken file"}).ok());
  // Finishing an unknown id succeeds and changes nothing.
  ASSERT_TRUE(finish_plugin_run(db_, {"plugin-run-404", FileStatus::Ready, std::nullopt, std::nullopt}).ok());
  // Only the finish time, status, code and message change; the id, plugin, path and start time
  // stay.
  EXPECT_EQ(rows("SELECT * FROM plugin_runs"),
            std::vector<std::string>{std::string("plugin-run-1|pdf|/docs/a.pdf|") + kNow +
                                     "|2024-05-23T10:12:12Z|failed|corrupt_pdf|Broken file"});
}

TEST_F(PluginRuns, NumberingContinuesAfterARestart) {
  // First session: runs 1 to 3, and a row whose id is not ours.
  auto first = first_free_plugin_run_number(db_);
  ASSERT_TRUE(first.ok()) << first.error().full();
  // An empty table starts the numbering at 1.
  EXPECT_EQ(*first, 1u);
  for (uint64_t n = *first; n < *first + 3; ++n) ASSERT_TRUE(insert_plugin_run(db_, started_run(n)).ok());
  // The 99 in this id must not count, since the id does not have the plugin-run- form.
  exec("INSERT INTO plugin_runs VALUES ('imported-run-99', 'pdf', '/x', 't', NULL, 'ready', NULL, NULL)");
  // Run 2 is finished before the restart, so the checks afterward show that reopening leaves
  // earlier outcomes alone.
  ASSERT_TRUE(finish_plugin_run(db_, {plugin_run_id(2), FileStatus::Ready, std::nullopt, std::nullopt}).ok());

  // Restart: the database is opened again and the counter starts afresh.
  auto reopened = open_state_db({index_root_});
  ASSERT_TRUE(reopened.ok());
  auto next = first_free_plugin_run_number(*reopened);
  ASSERT_TRUE(next.ok()) << next.error().full();
  // The highest plugin-run number stored is 3, so the next is 4, and 'imported-run-99' plays no
  // part.
  EXPECT_EQ(*next, 4u);
  ASSERT_TRUE(insert_plugin_run(*reopened, started_run(*next)).ok());
  ASSERT_TRUE(finish_plugin_run(*reopened, {plugin_run_id(*next), FileStatus::Failed, "x", "y"}).ok());
  // The earlier session's finished run keeps its outcome.
  EXPECT_EQ(row("SELECT status FROM plugin_runs WHERE id = 'plugin-run-2'"), "ready");
  EXPECT_EQ(row("SELECT status FROM plugin_runs WHERE id = 'plugin-run-4'"), "failed");

  // Numbers compare as numbers, not texts ("plugin-run-10" after "plugin-run-9").
  for (uint64_t n : {9, 10}) ASSERT_TRUE(insert_plugin_run(db_, started_run(n)).ok());
  // With 9 and 10 stored, the highest by number is 10, so the next is 11. Compared as text, "9"
  // would sort after "10".
  EXPECT_EQ(*first_free_plugin_run_number(db_), 11u);

  // Clearing empties plugin_runs, so the numbering starts again at 1.
  ASSERT_TRUE(clear_state_db(db_).ok());
  EXPECT_EQ(*first_free_plugin_run_number(db_), 1u);
}

TEST_F(Preferences, EnabledFlagAndActiveVersionKeepEachOther) {
  // One call on a single plugin: set the flag, set the version, or delete its row. Fields the
  // chosen kind does not use are ignored.
  struct Step {
    enum { Enabled, Version, Delete } what;
    const char* plugin;
    bool enabled;
    const char* version;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string row;  // plugin_id|active_version|enabled, or "<no row>"
  };
  // Each case starts from an empty table and runs its steps in order. The single row left, or "<no
  // row>", is then compared.
  const Case cases[] = {
      {"flag alone stores an empty version", {{Step::Enabled, "p", false, ""}}, "p||0"},
      {"version alone is enabled", {{Step::Version, "p", false, "1.2.0"}}, "p|1.2.0|1"},
      {"disabled stays disabled over a new version",
       {{Step::Enabled, "p", false, ""}, {Step::Version, "p", false, "2.0.0"}},
       "p|2.0.0|0"},
      {"a version survives disabling",
       {{Step::Version, "p", false, "2.0.0"}, {Step::Enabled, "p", false, ""}},
       "p|2.0.0|0"},
      {"re-enabling keeps the version",
       {{Step::Version, "p", false, "2.0.0"}, {Step::Enabled, "p", false, ""}, {Step::Enabled, "p", true, ""}},
       "p|2.0.0|1"},
      {"delete removes the row", {{Step::Version, "p", false, "1.0"}, {Step::Delete, "p", false, ""}}, "<no row>"},
      {"delete of nothing succeeds", {{Step::Delete, "p", false, ""}}, "<no row>"},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM plugin_preferences");
    for (const auto& s : c.steps) {
      Status done = s.what == Step::Enabled   ? set_plugin_enabled_preference(db_, s.plugin, s.enabled)
                    : s.what == Step::Version ? set_plugin_active_version(db_, {s.plugin, s.version})
                                              : delete_plugin_preference(db_, s.plugin);
      ASSERT_TRUE(done.ok()) << c.what << ": " << done.error().full();
    }
    // An empty version shows as nothing between the two bars.
    EXPECT_EQ(row("SELECT * FROM plugin_preferences"), c.row) << c.what;
  }
}

TEST_F(Preferences, ReadBackDisabledIdsAndActiveVersions) {
  ASSERT_TRUE(set_plugin_enabled_preference(db_, "off", false).ok());
  ASSERT_TRUE(set_plugin_active_version(db_, {"on", "3.1.0"}).ok());
  // Enabling a plugin that has no row creates one with an empty version, so it is listed among the
  // active versions.
  ASSERT_TRUE(set_plugin_enabled_preference(db_, "flag-only", true).ok());
  EXPECT_EQ(*disabled_plugin_ids(db_), std::vector<std::string>{"off"});
  // Every preference row appears, keyed by plugin id in map order, including rows that hold only a
  // flag.
  EXPECT_EQ(*plugin_active_versions(db_),
            (std::map<std::string, std::string>{{"flag-only", ""}, {"off", ""}, {"on", "3.1.0"}}));
}

TEST_F(Preferences, AutoIgnoredKindsAreStoredOrderedAndRemoved) {
  // The repeated pdf/encrypted_pdf pair must still leave a single entry.
  for (const IssueKind& k : {IssueKind{"pdf", "plugin_timeout"}, IssueKind{"docx", "skipped"},
                             IssueKind{"pdf", "encrypted_pdf"}, IssueKind{"pdf", "encrypted_pdf"}})
    ASSERT_TRUE(set_issue_type_auto_ignore(db_, k, true).ok());
  // Turning off a kind that was never set succeeds and adds nothing.
  ASSERT_TRUE(set_issue_type_auto_ignore(db_, {"pdf", "never-set"}, false).ok());
  // The list is sorted by plugin and then by kind: three entries from four calls.
  EXPECT_EQ(*list_auto_ignored_issue_types(db_),
            (std::vector<AutoIgnoredIssueType>{{"docx", "skipped"}, {"pdf", "encrypted_pdf"},
                                               {"pdf", "plugin_timeout"}}));
  EXPECT_TRUE(*is_issue_type_auto_ignored(db_, {"pdf", "encrypted_pdf"}));
  // The same kind under another plugin is not ignored.
  EXPECT_FALSE(*is_issue_type_auto_ignored(db_, {"docx", "encrypted_pdf"}));

  // Turning the kind off removes it, leaving two entries.
  ASSERT_TRUE(set_issue_type_auto_ignore(db_, {"pdf", "encrypted_pdf"}, false).ok());
  EXPECT_FALSE(*is_issue_type_auto_ignored(db_, {"pdf", "encrypted_pdf"}));
  EXPECT_EQ(list_auto_ignored_issue_types(db_)->size(), 2u);
}

// Gives pdf and docx a row each in every table tied to a plugin, plus one scan root. The deletes
// can then be checked for each plugin and each table.
class BulkDeletesFilled : public StateDbTest {
 protected:
  void SetUp() override {
    StateDbTest::SetUp();
    for (const char* plugin : {"pdf", "docx"}) {
      exec(std::string("INSERT INTO indexed_files (source_path, plugin_id, source_size, source_mtime, status, "
                       "attempts, plugin_version, checked_at, updated_at) VALUES ('/a', '") +
           plugin + "', 1, 't', 'ready', 0, '1', 't', 't')");
      // These run ids are not of the plugin-run- form.
      exec(std::string("INSERT INTO plugin_runs VALUES ('run-") + plugin + "', '" + plugin +
           "', '/a', 't', NULL, 'ready', NULL, NULL)");
      ASSERT_TRUE(set_issue_type_auto_ignore(db_, {plugin, "x"}, true).ok());
      ASSERT_TRUE(set_plugin_active_version(db_, {plugin, "1.0"}).ok());
    }
    ASSERT_TRUE(insert_scan_root(db_, "/a").ok());
  }

  // The plugin ids in a table, in order, each followed by a space: "docx pdf " when both remain.
  std::string plugins_in(const char* table) {
    std::string out;
    for (const auto& r : rows(std::string("SELECT plugin_id FROM ") + table + " ORDER BY plugin_id"))
      out += r + " ";
    return out;
  }
};

TEST_F(BulkDeletesFilled, APluginsRowsGoAndItsPreferenceStays) {
  ASSERT_TRUE(delete_plugin_rows(db_, "pdf").ok());
  EXPECT_EQ(plugins_in("indexed_files"), "docx ");
  EXPECT_EQ(plugins_in("plugin_runs"), "docx ");
  EXPECT_EQ(plugins_in("plugin_issue_preferences"), "docx ");
  // Both plugins keep their preference rows.
  EXPECT_EQ(plugins_in("plugin_preferences"), "docx pdf ");
  // Scan roots are not tied to a plugin and stay.
  EXPECT_EQ(row("SELECT COUNT(*) FROM scan_roots"), "1");
}

TEST_F(BulkDeletesFilled, ClearingLeavesOnlyPluginPreferences) {
  ASSERT_TRUE(clear_state_db(db_).ok());
  // Every table except plugin_preferences must be empty.
  for (const char* table : {"indexed_files", "plugin_runs", "plugin_issue_preferences", "scan_roots"})
    EXPECT_EQ(row(std::string("SELECT COUNT(*) FROM ") + table), "0") << table;
  EXPECT_EQ(plugins_in("plugin_preferences"), "docx pdf ");
}

}  // namespace
}  // namespace tp::testing
