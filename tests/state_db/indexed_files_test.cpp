// Per-file rows: what each write keeps and changes (one file or many at once),
// the automatic ignoring of failures, the queue and issue queries, the counts,
// rows under a folder, and deleting a file's row with its runs.
#include "plugins/state_db/indexed_files.hpp"
#include "plugins/state_db/plugin_state.hpp"
#include "state_db_fixture.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace tp::testing {
namespace {

// Writes made outside any ScopedClock are stamped kT0. kLater is that same instant plus 60 seconds
// and 500,000,000 nanoseconds, and the code stamps it as kT1, with a .5 fraction of a second.
constexpr const char* kT0 = "2024-05-23T10:11:12Z";
constexpr Instant kLater{1716459072 + 60, 500'000'000};
constexpr const char* kT1 = "2024-05-23T10:12:12.5Z";

// Every FileFacts row gets the same size, mtime and plugin version, so a test that needs other
// values must overwrite fields on the returned struct.
FileFacts facts(const char* path, const char* plugin = "pdf", uint32_t attempts = 1) {
  return {path, plugin, 2048, "2024-01-02T03:04:05Z", attempts, "1.4.0"};
}

class IndexedFiles : public StateDbTest {
 protected:
  // A row in any state, written directly.
  void put(const std::string& path, const std::string& plugin, const std::string& status,
           const std::string& code = "NULL", int attempts = 1, const std::string& retry = "NULL",
           const std::string& updated = "2024-01-01T00:00:00Z") {
    // The SQL is built by concatenation, and code and retry are inserted as raw SQL. A caller
    // therefore passes NULL or a value already quoted, such as "'corrupt_pdf'". The source_mtime
    // and checked_at columns are filled with the placeholder 't'.
    exec("INSERT INTO indexed_files (source_path, plugin_id, source_size, source_mtime, status, error_code, "
         "error_message, attempts, retry_after, plugin_version, checked_at, updated_at) VALUES ('" +
         path + "', '" + plugin + "', 1, 't', '" + status + "', " + code + ", 'msg', " + std::to_string(attempts) +
         ", " + retry + ", '1', 't', '" + updated + "')");
  }

  // The fixture's row joins the selected columns with '|' and writes SQL NULL as the text NULL,
  // which is what the expected strings below assume.
  std::string columns(const char* cols, const char* path, const char* plugin = "pdf") {
    return row(std::string("SELECT ") + cols + " FROM indexed_files WHERE source_path = '" + path +
               "' AND plugin_id = '" + plugin + "'");
  }

  void fail(const char* path, const char* status, std::optional<std::string> code, const char* plugin = "pdf") {
    // The status name is dereferenced without a check, so it must be one that parse_file_status
    // accepts. Every failure written here has the message "Broken", the hint "Try again", 2
    // attempts and a fixed retry_after.
    auto changed = record_indexed_file_failure(
        db_, {path, plugin, *parse_file_status(status), code, "Broken", "Try again", 2, "2024-05-23T10:21:12Z"});
    ASSERT_TRUE(changed.ok()) << changed.error().full();
  }
};

TEST_F(IndexedFiles, ReadyClearsTheFailureAndStampsAllThreeTimes) {
  ASSERT_TRUE(upsert_indexed_file_queued(db_, facts("/docs/a.pdf"), FileStatus::Queued).ok());
  fail("/docs/a.pdf", "failed", "corrupt_pdf");
  ScopedClock later(kLater);
  // A ready write over a failed row clears the code, message, hint and retry_after. It takes the
  // new attempts value (2) and stamps indexed_at, checked_at and updated_at all with kT1.
  ASSERT_TRUE(upsert_indexed_file_ready(db_, facts("/docs/a.pdf", "pdf", 2)).ok());

  auto got = indexed_file(db_, {"/docs/a.pdf", "pdf"});
  ASSERT_TRUE(got.ok()) << got.error().full();
  ASSERT_TRUE(got->has_value());
  const IndexedFileRow& r = **got;
  EXPECT_EQ(r.source_path, "/docs/a.pdf");
  EXPECT_EQ(r.plugin_id, "pdf");
  EXPECT_EQ(r.source_size, 2048);
  EXPECT_EQ(r.source_mtime, "2024-01-02T03:04:05Z");
  // The cache paths are built by placing the source path under index_root_ and adding ".tp.txt" or
  // ".tp.meta".
  EXPECT_EQ(r.cache_text_path, (index_root_ / "docs" / "a.pdf.tp.txt").native());
  EXPECT_EQ(r.cache_meta_path, (index_root_ / "docs" / "a.pdf.tp.meta").native());
  EXPECT_EQ(r.status, "ready");
  EXPECT_EQ(r.error_code, std::nullopt);
  EXPECT_EQ(r.error_message, std::nullopt);
  EXPECT_EQ(r.error_hint, std::nullopt);
  EXPECT_EQ(r.attempts, 2);
  EXPECT_EQ(r.retry_after, std::nullopt);
  EXPECT_EQ(r.plugin_version, "1.4.0");
  EXPECT_EQ(r.indexed_at, kT1);
  EXPECT_EQ(r.checked_at, kT1);
  EXPECT_EQ(r.updated_at, kT1);

  // Rows are keyed on the pair of path and plugin, so the same path under another plugin is an ok
  // result that holds no row.
  auto none = indexed_file(db_, {"/docs/a.pdf", "docx"});
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST_F(IndexedFiles, QueuedAndEntryWritesKeepWhatTheyShould) {
  ASSERT_TRUE(upsert_indexed_file_queued(db_, facts("/new.pdf"), FileStatus::Queued).ok());
  // A brand-new queued row has no indexed_at; checked_at and updated_at are both set to the
  // current time.
  EXPECT_EQ(columns("status, indexed_at, checked_at, updated_at", "/new.pdf"),
            std::string("queued|NULL|") + kT0 + "|" + kT0);

  // Queued over ready keeps indexed_at and clears errors.
  ASSERT_TRUE(upsert_indexed_file_ready(db_, facts("/r.pdf")).ok());
  {
    ScopedClock later(kLater);
    // The queued write replaces attempts with the value passed in (0) and moves updated_at to kT1,
    // while indexed_at stays kT0 from the earlier ready write.
    ASSERT_TRUE(upsert_indexed_file_queued(db_, facts("/r.pdf", "pdf", 0), FileStatus::Queued).ok());
  }
  EXPECT_EQ(columns("status, attempts, indexed_at, updated_at", "/r.pdf"),
            std::string("queued|0|") + kT0 + "|" + kT1);

  // The entry update over a failed row keeps the failure and indexed_at, drops the retry.
  ASSERT_TRUE(upsert_indexed_file_ready(db_, facts("/f.pdf")).ok());
  fail("/f.pdf", "failed", "corrupt_pdf");
  {
    ScopedClock later(kLater);
    auto f = facts("/f.pdf", "pdf", 3);
    f.source_size = 99;
    f.plugin_version = "2.0.0";
    // The entry update sets the status to queued and replaces attempts, size and plugin version.
    // It keeps the error code, message and hint, sets retry_after to NULL, and leaves indexed_at
    // as it was.
    ASSERT_TRUE(update_indexed_file_entry(db_, f).ok());
  }
  EXPECT_EQ(columns("status, error_code, error_message, error_hint, attempts, retry_after, source_size, "
                    "plugin_version, indexed_at, updated_at",
                    "/f.pdf"),
            std::string("queued|corrupt_pdf|Broken|Try again|3|NULL|99|2.0.0|") + kT0 + "|" + kT1);

  // Updates of a pair without a row create nothing.
  ASSERT_TRUE(update_indexed_file_entry(db_, facts("/ghost.pdf")).ok());
  // None of these three updates inserts a row when the pair has none; the failure write reports
  // that 0 rows changed.
  ASSERT_TRUE(set_indexed_file_status(db_, {"/ghost.pdf", "pdf"}, 1).ok());
  auto changed = record_indexed_file_failure(db_, {"/ghost.pdf", "pdf", FileStatus::Skipped, "skipped",
                                                   "Plugin is no longer installed", std::nullopt, 1, std::nullopt});
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(*changed, 0);
  EXPECT_EQ(row("SELECT COUNT(*) FROM indexed_files WHERE source_path = '/ghost.pdf'"), "0");
}

// Many files queued at once: each row as the single writes leave it (an
// existing row keeps its failure and indexed_at, a missing one is made), with
// one "now"; one file that cannot be recorded leaves every row as it was.
TEST_F(IndexedFiles, ManyFilesQueuedInOneTransaction) {
  ASSERT_TRUE(upsert_indexed_file_ready(db_, facts("/f.pdf")).ok());
  fail("/f.pdf", "failed", "corrupt_pdf");
  {
    ScopedClock later(kLater);
    const std::vector<FileFacts> files = {facts("/f.pdf", "pdf", 3), facts("/new.pdf")};
    // Both files are stamped with the single kT1. The failed row keeps its error code and
    // indexed_at but loses its retry, while the new row is created with a NULL indexed_at.
    ASSERT_TRUE(record_queued_files(db_, files).ok());
  }
  EXPECT_EQ(columns("status, error_code, attempts, retry_after, indexed_at, updated_at", "/f.pdf"),
            std::string("queued|corrupt_pdf|3|NULL|") + kT0 + "|" + kT1);
  EXPECT_EQ(columns("status, error_code, attempts, indexed_at, checked_at, updated_at", "/new.pdf"),
            std::string("queued|NULL|1|NULL|") + kT1 + "|" + kT1);

  const std::vector<FileFacts> refused = {facts("/other.pdf"), facts("relative.pdf")};
  // The relative path makes the whole batch fail, and "/other.pdf", which comes before it, is not
  // kept either, so the batch is all or nothing.
  EXPECT_FALSE(record_queued_files(db_, refused).ok());
  EXPECT_EQ(row("SELECT COUNT(*) FROM indexed_files WHERE source_path = '/other.pdf'"), "0");

  // Rows read back on one connection, in the order asked, none where a pair has none.
  const std::vector<FileKey> keys = {{"/new.pdf", "pdf"}, {"/missing.pdf", "pdf"}, {"/f.pdf", "pdf"}};
  // The result has one optional for each key, in the order the keys were given.
  auto rows = indexed_files_of(db_, keys);
  ASSERT_TRUE(rows.ok()) << rows.error().full();
  ASSERT_EQ(rows->size(), 3u);
  EXPECT_EQ((*rows)[0]->source_path, "/new.pdf");
  EXPECT_FALSE((*rows)[1].has_value());
  EXPECT_EQ((*rows)[2]->attempts, 3);
}

TEST_F(IndexedFiles, StatusWritesTouchOnlyTheirColumns) {
  ASSERT_TRUE(upsert_indexed_file_ready(db_, facts("/a.pdf")).ok());
  fail("/a.pdf", "failed", "corrupt_pdf");
  ScopedClock later(kLater);
  const char* all = "status, error_code, attempts, retry_after, checked_at, updated_at, source_size";

  // Only checked_at moves to kT1; updated_at stays kT0, and the status, error and retry columns
  // are unchanged.
  ASSERT_TRUE(touch_indexed_file_checked(db_, {"/a.pdf", "pdf"}).ok());
  EXPECT_EQ(columns(all, "/a.pdf"),
            std::string("failed|corrupt_pdf|2|2024-05-23T10:21:12Z|") + kT1 + "|" + kT0 + "|2048");

  // Refreshing touches only an ignored row, and never its updated_at, errors or attempts.
  auto refresh = IgnoredFileRefresh{"/a.pdf", "pdf", 4096, "2024-02-02T00:00:00Z", "1.5.0"};
  // The row is still failed, not ignored, so the refresh writes nothing and source_size stays
  // 2048.
  ASSERT_TRUE(refresh_indexed_file_if_status(db_, refresh).ok());
  EXPECT_EQ(columns("source_size", "/a.pdf"), "2048");

  // Marking the row for a run sets the status to processing, takes attempts 3, clears retry_after
  // and stamps both checked_at and updated_at. The error code is kept.
  ASSERT_TRUE(set_indexed_file_status_for_run(db_, {"/a.pdf", "pdf"}, 3).ok());
  EXPECT_EQ(columns(all, "/a.pdf"), std::string("processing|corrupt_pdf|3|NULL|") + kT1 + "|" + kT1 + "|2048");

  ASSERT_TRUE(set_indexed_file_status(db_, {"/a.pdf", "pdf"}, 3).ok());
  EXPECT_EQ(columns("status", "/a.pdf"), "ignored");
  // Both stamps are set to marker values first, so the next check can show which one the refresh
  // writes: checked_at becomes kT1 while updated_at stays "u".
  exec("UPDATE indexed_files SET updated_at = 'u', checked_at = 'c'");
  ASSERT_TRUE(refresh_indexed_file_if_status(db_, refresh).ok());
  // On an ignored row the refresh replaces size, mtime and plugin version. Status, error code and
  // attempts are left alone.
  EXPECT_EQ(columns("status, error_code, attempts, source_size, source_mtime, plugin_version, checked_at, updated_at",
                    "/a.pdf"),
            std::string("ignored|corrupt_pdf|3|4096|2024-02-02T00:00:00Z|1.5.0|") + kT1 + "|u");
}

TEST_F(IndexedFiles, FailuresOfAnAutoIgnoredKindAreStoredIgnored) {
  ASSERT_TRUE(set_issue_type_auto_ignore(db_, {"pdf", "encrypted_pdf"}, true).ok());
  ASSERT_TRUE(set_issue_type_auto_ignore(db_, {"pdf", "stale_source"}, true).ok());
  // With "failed" also marked as ignored, the code-less case below shows that a failure without a
  // code is never checked against these preferences.
  ASSERT_TRUE(set_issue_type_auto_ignore(db_, {"pdf", "failed"}, true).ok());  // the kind of a code-less failure

  struct Case {
    const char* what;
    const char* plugin;
    const char* status;
    std::optional<std::string> code;
    const char* stored;
  };
  const Case cases[] = {
      {"failed, kind ignored", "pdf", "failed", "encrypted_pdf", "ignored"},
      {"missing, kind ignored", "pdf", "missing", "encrypted_pdf", "ignored"},
      {"skipped, kind ignored", "pdf", "skipped", "encrypted_pdf", "ignored"},
      {"same code, other plugin", "docx", "failed", "encrypted_pdf", "failed"},
      {"other code", "pdf", "failed", "corrupt_pdf", "failed"},
      {"no code: no probe", "pdf", "failed", std::nullopt, "failed"},
      {"stale: no probe", "pdf", "stale", "stale_source", "stale"},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty table and a queued row. Only the stored status depends on the
    // preference; code, message, hint, attempts and retry are written the same way in every case.
    exec("DELETE FROM indexed_files");
    ASSERT_TRUE(upsert_indexed_file_queued(db_, facts("/a.pdf", c.plugin), FileStatus::Queued).ok());
    fail("/a.pdf", c.status, c.code, c.plugin);
    // A match needs the same plugin and code and a status of failed, missing or skipped. A stale
    // status is stored as stale even though its code is marked ignored.
    EXPECT_EQ(columns("status, error_code, error_message, error_hint, attempts, retry_after", "/a.pdf", c.plugin),
              std::string(c.stored) + "|" + c.code.value_or("NULL") + "|Broken|Try again|2|2024-05-23T10:21:12Z")
        << c.what;
  }

  // A probe that fails fails the call, and nothing is written.
  exec("DELETE FROM indexed_files");
  ASSERT_TRUE(upsert_indexed_file_queued(db_, facts("/a.pdf"), FileStatus::Queued).ok());
  // With the preference table gone, the auto-ignore lookup fails. The call returns the database
  // error, and the row stays queued.
  exec("DROP TABLE plugin_issue_preferences");
  auto broken = record_indexed_file_failure(db_, {"/a.pdf", "pdf", FileStatus::Failed, "corrupt_pdf", "m", std::nullopt, 1,
                                                  std::nullopt});
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message(), "no such table: plugin_issue_preferences");
  EXPECT_EQ(columns("status", "/a.pdf"), "queued");
}

TEST_F(IndexedFiles, IgnoringAKindChangesOnlyItsFailureRows) {
  put("/1", "pdf", "failed", "'corrupt_pdf'");
  put("/2", "pdf", "missing", "'corrupt_pdf'", 1, "'2030-01-01T00:00:00Z'");
  put("/3", "pdf", "ignored", "'corrupt_pdf'");
  put("/4", "pdf", "stale", "'corrupt_pdf'");
  put("/5", "pdf", "ready", "'corrupt_pdf'");
  put("/6", "docx", "failed", "'corrupt_pdf'");
  put("/7", "pdf", "skipped");
  put("/8", "pdf", "failed", "'skipped'");

  // Only /1 and /2 count as changed: failed or missing rows of pdf with that code. Both become
  // ignored and lose their retry_after. /3 is already ignored and is not counted, while stale,
  // ready, other-plugin and other-code rows keep their status.
  auto changed = set_issue_type_status(db_, {"pdf", "corrupt_pdf"});
  ASSERT_TRUE(changed.ok()) << changed.error().full();
  EXPECT_EQ(*changed, 2);
  EXPECT_EQ(rows("SELECT source_path, status, retry_after FROM indexed_files ORDER BY source_path"),
            (std::vector<std::string>{"/1|ignored|NULL", "/2|ignored|NULL", "/3|ignored|NULL", "/4|stale|NULL",
                                      "/5|ready|NULL", "/6|failed|NULL", "/7|skipped|NULL", "/8|failed|NULL"}));
  // A changed row gets the current time in updated_at, but the row that was already ignored keeps
  // its old stamp.
  EXPECT_EQ(columns("updated_at", "/1"), kT0);
  EXPECT_EQ(columns("updated_at", "/3"), "2024-01-01T00:00:00Z");

  // A skipped row without a code has the kind "skipped", like a row whose code is "skipped".
  EXPECT_EQ(*set_issue_type_status(db_, {"pdf", "skipped"}), 2);
  EXPECT_EQ(columns("status", "/7"), "ignored");
  EXPECT_EQ(columns("status", "/8"), "ignored");
}

// A retry is due for a failed row whose retry_after is not later than now, since "/now" equals kT0
// and is included. Rows with 4 or more attempts, a missing status or no retry_after are left out.
// Results are sorted by retry_after, and the tie between the two 09:00 rows puts "/early-a" first.
TEST_F(IndexedFiles, RetriesAndPendingWorkComeOldestFirst) {
  put("/late", "pdf", "failed", "'x'", 1, "'2024-05-23T10:11:11Z'");
  put("/early-b", "pdf", "failed", "'x'", 3, "'2024-05-23T09:00:00Z'");
  put("/early-a", "docx", "failed", "'x'", 2, "'2024-05-23T09:00:00Z'");
  put("/blocked", "pdf", "failed", "'x'", 4, "'2020-01-01T00:00:00Z'");
  put("/future", "pdf", "failed", "'x'", 1, "'2024-05-23T10:11:13Z'");
  put("/no-retry", "pdf", "failed", "'x'", 1);
  put("/missing", "pdf", "missing", "'x'", 1, "'2020-01-01T00:00:00Z'");
  put("/now", "pdf", "failed", "'x'", 1, std::string("'") + kT0 + "'");

  auto due = retry_due_failures(db_, 16);
  ASSERT_TRUE(due.ok()) << due.error().full();
  std::vector<std::string> got;
  for (const auto& p : *due) got.push_back(p.source_path + "|" + p.plugin_id + "|" + std::to_string(p.attempts));
  EXPECT_EQ(got, (std::vector<std::string>{"/early-a|docx|2", "/early-b|pdf|3", "/late|pdf|1", "/now|pdf|1"}));
  EXPECT_EQ(retry_due_failures(db_, 1)->size(), 1u);

  exec("DELETE FROM indexed_files");
  put("/q2", "pdf", "queued", "NULL", 0, "NULL", "2024-02-01T00:00:00Z");
  put("/p1", "pdf", "processing", "NULL", 2, "NULL", "2024-01-01T00:00:00Z");
  put("/q1", "docx", "queued", "NULL", 0, "NULL", "2024-02-01T00:00:00Z");
  put("/r", "pdf", "ready", "NULL", 0, "NULL", "2023-01-01T00:00:00Z");
  // Pending work covers queued and processing rows only, oldest updated_at first. "/p1" (January)
  // comes before both February rows, and the limit caps how many are returned.
  auto pending = pending_indexed_files(db_, 1024);
  ASSERT_TRUE(pending.ok()) << pending.error().full();
  got.clear();
  for (const auto& p : *pending) got.push_back(p.source_path + "|" + std::to_string(p.attempts));
  EXPECT_EQ(got, (std::vector<std::string>{"/p1|2", "/q1|0", "/q2|0"}));
  EXPECT_EQ(pending_indexed_files(db_, 2)->size(), 2u);
}

TEST_F(IndexedFiles, CountsPerPlugin) {
  put("/r1", "pdf", "ready");
  put("/r2", "pdf", "ready");
  put("/f", "pdf", "failed", "'x'", 1);
  put("/m", "pdf", "missing", "'x'", 4);
  put("/s", "pdf", "skipped", "'x'", 5);
  put("/i", "pdf", "ignored", "'x'", 9);
  put("/q", "pdf", "queued");
  put("/p", "pdf", "processing");
  put("/st", "pdf", "stale", "'stale_source'", 7);
  put("/other", "docx", "failed", "'x'", 4);

  // The six fields are ready, attention (failed, missing or skipped), ignored, queued, processing
  // and blocked, which means attention rows with at least 4 attempts. For pdf that gives 2, 3, 1,
  // 1, 1 and 2 (/m and /s); the stale row is in no count, and an unknown plugin gets all zeros.
  auto counts = plugin_index_counts(db_, {"pdf", "nothing"});
  ASSERT_TRUE(counts.ok()) << counts.error().full();
  EXPECT_EQ(*counts, (std::map<std::string, PluginIndexCounts>{{"nothing", {0, 0, 0, 0, 0, 0}},
                                                              {"pdf", {2, 3, 1, 1, 1, 2}}}));
  EXPECT_TRUE(plugin_index_counts(db_, {})->empty());
}

// The counts come from a table that triggers keep; counted afresh from the
// rows, they must agree after every kind of write, and a file made before that
// table existed is counted when it is opened.
TEST_F(IndexedFiles, CountsFollowEveryWriteAndOlderFiles) {
  auto counted_from_rows = [&](const std::string& plugin) {
    // SUM over no rows is NULL, which is why kept writes all-zero counts as NULL, so that a plugin
    // with no rows compares equal.
    return row("SELECT SUM(status = 'ready'), SUM(status IN ('failed', 'missing', 'skipped')), "
               "SUM(status = 'ignored'), SUM(status = 'queued'), SUM(status = 'processing'), "
               "SUM(status IN ('failed', 'missing', 'skipped') AND attempts >= 4) FROM indexed_files "
               "WHERE plugin_id = '" + plugin + "'");
  };
  auto kept = [&](const std::string& plugin) {
    auto counts = plugin_index_counts(db_, {plugin});
    if (!counts.ok()) return "error: " + counts.error().full();
    const auto& c = counts->at(plugin);
    auto text = fmt::format("{}|{}|{}|{}|{}|{}", c.indexed_count, c.attention_count, c.ignored_count,
                            c.queued_count, c.processing_count, c.blocked_count);
    return text == "0|0|0|0|0|0" ? std::string("NULL|NULL|NULL|NULL|NULL|NULL") : text;
  };
  // The steps build on one another in order, so that each kind of write (insert, update, plugin
  // move, delete, clear) is followed by a check of both plugins.
  const std::pair<const char*, std::function<void()>> steps[] = {
      {"queued", [&] { ASSERT_TRUE(upsert_indexed_file_queued(db_, facts("/a.pdf"), FileStatus::Queued).ok()); }},
      {"second plugin", [&] { ASSERT_TRUE(upsert_indexed_file_queued(db_, facts("/a.pdf", "doc"), FileStatus::Queued).ok()); }},
      {"processing", [&] { ASSERT_TRUE(set_indexed_file_status_for_run(db_, {"/a.pdf", "pdf"}, 2).ok()); }},
      {"ready", [&] { ASSERT_TRUE(upsert_indexed_file_ready(db_, facts("/b.pdf", "pdf", 3)).ok()); }},
      {"queued over ready", [&] { ASSERT_TRUE(upsert_indexed_file_queued(db_, facts("/b.pdf"), FileStatus::Queued).ok()); }},
      {"failed, blocked", [&] { fail("/a.pdf", "failed", "x"); exec("UPDATE indexed_files SET attempts = 4"); }},
      {"unblocked by attempts", [&] { exec("UPDATE indexed_files SET attempts = 1 WHERE plugin_id = 'doc'"); }},
      {"ignored", [&] { ASSERT_TRUE(set_indexed_file_status(db_, {"/a.pdf", "pdf"}, 4).ok()); }},
      {"entry", [&] { ASSERT_TRUE(update_indexed_file_entry(db_, facts("/a.pdf", "pdf", 5)).ok()); }},
      {"many queued", [&] {
         // This single batch both updates an existing row and inserts a new one.
         const std::vector<FileFacts> files = {facts("/b.pdf", "pdf", 6), facts("/e.pdf")};
         ASSERT_TRUE(record_queued_files(db_, files).ok());
       }},
      {"moved to a plugin", [&] { exec("UPDATE indexed_files SET plugin_id = 'pdf', source_path = '/d.pdf' WHERE plugin_id = 'doc'"); }},
      {"deleted", [&] { ASSERT_TRUE(delete_indexed_file(db_, {"/b.pdf", "pdf"}).ok()); }},
      {"plugin rows deleted", [&] { ASSERT_TRUE(delete_plugin_rows(db_, "pdf").ok()); }},
      {"again", [&] { ASSERT_TRUE(upsert_indexed_file_ready(db_, facts("/c.pdf")).ok()); }},
      {"cleared", [&] { ASSERT_TRUE(clear_state_db(db_).ok()); }},
  };
  for (const auto& [what, step] : steps) {
    step();
    for (const char* plugin : {"pdf", "doc"}) EXPECT_EQ(kept(plugin), counted_from_rows(plugin)) << what << " " << plugin;
  }

  // A file of an earlier version: rows, but no counts table and no triggers.
  put("/r", "pdf", "ready");
  // After "cleared" the table is empty, so only /r, /f (blocked at 4 attempts) and /q exist when
  // the counts are rebuilt.
  put("/f", "pdf", "failed", "'x'", 4);
  // Dropping the triggers and the counts table leaves the file looking like an earlier version.
  // The next insert therefore updates no counts.
  exec("DROP TRIGGER indexed_files_counted_insert; DROP TRIGGER indexed_files_counted_delete; "
       "DROP TRIGGER indexed_files_counted_update; DROP TABLE plugin_status_counts;");
  put("/q", "pdf", "queued");
  ASSERT_TRUE(open_state_db({index_root_}).ok());
  EXPECT_EQ(kept("pdf"), "1|1|0|1|0|1");
  // A second open finds the counts already there and does not add the rows again.
  ASSERT_TRUE(open_state_db({index_root_}).ok());  // counted once, not again
  EXPECT_EQ(kept("pdf"), "1|1|0|1|0|1");
  // Every object there but the table emptied: filled again on the next opening.
  exec("DELETE FROM plugin_status_counts");
  ASSERT_TRUE(open_state_db({index_root_}).ok());
  EXPECT_EQ(kept("pdf"), "1|1|0|1|0|1");
}

// Issues are failed, missing, skipped and ignored rows of one plugin, ordered by updated_at and
// then by path. That gives /b (Jan), /d (Feb), /a and /c (Mar), then /e (Apr); ready and stale
// rows are excluded.
TEST_F(IndexedFiles, IssueListsAndCounts) {
  put("/c", "pdf", "failed", "'corrupt_pdf'", 1, "NULL", "2024-03-01T00:00:00Z");
  put("/a", "pdf", "failed", "'corrupt_pdf'", 1, "NULL", "2024-03-01T00:00:00Z");
  put("/b", "pdf", "ignored", "'corrupt_pdf'", 4, "NULL", "2024-01-01T00:00:00Z");
  put("/d", "pdf", "skipped", "NULL", 1, "NULL", "2024-02-01T00:00:00Z");
  put("/e", "pdf", "missing", "'plugin_timeout'", 2, "'2030-01-01T00:00:00Z'", "2024-04-01T00:00:00Z");
  put("/r", "pdf", "ready", "NULL", 1, "NULL", "2020-01-01T00:00:00Z");
  put("/s", "pdf", "stale", "'stale_source'", 1, "NULL", "2020-01-01T00:00:00Z");
  put("/x", "docx", "failed", "'corrupt_pdf'");

  auto paths = [](const Result<std::vector<IssueRow>>& r) {
    std::string out;
    if (!r.ok()) return "error: " + r.error().full();
    for (const auto& i : *r) out += i.source_path + " ";
    return out;
  };
  auto all = plugin_issues(db_, "pdf");
  EXPECT_EQ(paths(all), "/b /d /a /c /e ");
  const IssueRow& e = all->back();
  EXPECT_EQ(e.status, "missing");
  EXPECT_EQ(e.error_code, "plugin_timeout");
  EXPECT_EQ(e.error_message, "msg");
  EXPECT_EQ(e.error_hint, std::nullopt);
  EXPECT_EQ(e.attempts, 2);
  EXPECT_EQ(e.retry_after, "2030-01-01T00:00:00Z");
  EXPECT_EQ(e.updated_at, "2024-04-01T00:00:00Z");

  struct Case {
    std::optional<std::string> status;
    std::optional<std::string> kind;
    int64_t limit;
    const char* paths;
  };
  // A status filter and a kind filter can be combined, and the limit is applied after ordering.
  // The kind is the error code, except that a skipped row with no code has the kind "skipped".
  // Stale rows are never issues, so filtering on their status or code finds nothing.
  const Case cases[] = {
      {std::nullopt, std::nullopt, 100, "/b /d /a /c /e "},
      {std::nullopt, std::nullopt, 3, "/b /d /a "},
      {"failed", std::nullopt, 100, "/a /c "},
      {std::nullopt, "corrupt_pdf", 100, "/b /a /c "},
      {"ignored", "corrupt_pdf", 100, "/b "},
      {std::nullopt, "skipped", 100, "/d "},
      {"ready", std::nullopt, 100, ""},
      {"stale", std::nullopt, 100, ""},
      {std::nullopt, "stale_source", 100, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths(filtered_plugin_issues(db_, {"pdf", c.status, c.kind, c.limit})), c.paths)
        << c.status.value_or("-") << " " << c.kind.value_or("-") << " " << c.limit;
  }

  // Counts are grouped by status and kind and sorted by both, which puts the code-less skipped row
  // under "skipped|skipped".
  auto counts = plugin_issue_counts(db_, "pdf");
  ASSERT_TRUE(counts.ok()) << counts.error().full();
  std::vector<std::string> got;
  for (const auto& c : *counts) got.push_back(c.status + "|" + c.error_code + "|" + std::to_string(c.count));
  EXPECT_EQ(got, (std::vector<std::string>{"failed|corrupt_pdf|2", "ignored|corrupt_pdf|1", "missing|plugin_timeout|1",
                                           "skipped|skipped|1"}));
}

// Folder matching compares bytes as a prefix. "_" and "%" match only themselves, case matters, and
// only a separator after the folder name counts, so "my_docs2" and "my_docs.pdf" are excluded.
TEST_F(IndexedFiles, RowsUnderAFolderMatchBytesNotPatterns) {
  for (const char* p : {"/data/my_docs", "/data/my_docs/a.pdf", "/data/my_docs/sub/e.pdf", "/data/myXdocs/b.pdf",
                        "/data/MY_DOCS/c.pdf", "/data/my_docs2/d.pdf", "/data/my_docs.pdf", "/data/100%/f.pdf",
                        "/data/100x/g.pdf", "/other/h.pdf"})
    put(p, "pdf", "ready");
  put("/data/my_docs/a.pdf", "docx", "ready");

  struct Case {
    const char* folder;
    std::vector<std::string> rows;
  };
  // The folder's own row matches unless the folder is given with a trailing slash, and a file path
  // matches that file under every plugin.
  const Case cases[] = {
      {"/data/my_docs",
       {"/data/my_docs/a.pdf|docx", "/data/my_docs/a.pdf|pdf", "/data/my_docs/sub/e.pdf|pdf", "/data/my_docs|pdf"}},
      {"/data/my_docs/", {"/data/my_docs/a.pdf|docx", "/data/my_docs/a.pdf|pdf", "/data/my_docs/sub/e.pdf|pdf"}},
      {"/data/100%", {"/data/100%/f.pdf|pdf"}},
      {"/data/my_docs/a.pdf", {"/data/my_docs/a.pdf|docx", "/data/my_docs/a.pdf|pdf"}},
      {"/nowhere", {}},
  };
  for (const auto& c : cases) {
    auto got = indexed_files_under_path(db_, c.folder);
    ASSERT_TRUE(got.ok()) << got.error().full();
    std::vector<std::string> keys;
    for (const auto& r : *got) keys.push_back(r.source_path + "|" + r.plugin_id);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, c.rows) << c.folder;
  }
  // "/" takes every row: all ten paths under pdf plus the docx row.
  EXPECT_EQ(indexed_files_under_path(db_, "/")->size(), 11u);
  EXPECT_EQ(indexed_files_for_plugin(db_, "docx")->size(), 1u);
}

TEST_F(IndexedFiles, DeletingAFileTakesItsRunsAlong) {
  ASSERT_TRUE(upsert_indexed_file_ready(db_, facts("/a.pdf")).ok());
  ASSERT_TRUE(upsert_indexed_file_ready(db_, facts("/a.pdf", "docx")).ok());
  for (const char* plugin : {"pdf", "docx"})
    ASSERT_TRUE(insert_plugin_run(db_, {std::string("run-") + plugin, plugin, "/a.pdf", kT0, std::nullopt,
                                        FileStatus::Processing, std::nullopt, std::nullopt})
                    .ok());
  // Deleting one pair removes only that plugin's run for the path; the docx row and its run stay.
  ASSERT_TRUE(delete_indexed_file(db_, {"/a.pdf", "pdf"}).ok());
  EXPECT_EQ(rows("SELECT plugin_id FROM indexed_files"), std::vector<std::string>{"docx"});
  EXPECT_EQ(rows("SELECT plugin_id FROM plugin_runs"), std::vector<std::string>{"docx"});
}

TEST_F(IndexedFiles, PathsWithoutCacheOutputsAreRefused) {
  struct Case {
    fs::path path;
    const char* message;
  };
  // A path that is not valid UTF-8 is refused, and the message shows the bad byte as the
  // replacement character U+FFFD. A relative path is refused because it has no cache output path.
  // In neither case is a row written.
  const Case cases[] = {
      {"/docs/caf\xE9.pdf", "path is not valid UTF-8: /docs/caf\xEF\xBF\xBD.pdf"},
      {"docs/a.pdf", "no cache output path for docs/a.pdf"},
  };
  for (const auto& c : cases) {
    FileFacts f = facts("");
    f.source_path = c.path;
    auto done = upsert_indexed_file_ready(db_, f);
    ASSERT_FALSE(done.ok()) << c.path;
    EXPECT_EQ(done.error().message(), c.message);
  }
  EXPECT_EQ(row("SELECT COUNT(*) FROM indexed_files"), "0");
}

}  // namespace
}  // namespace tp::testing
