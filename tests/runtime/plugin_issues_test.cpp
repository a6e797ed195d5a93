// Plugin issues: the record of one issue row, the list's limit and filter
// table, the counts, and the rows each decision changes (and those it leaves).
#include "plugins/runtime/plugin_issues.hpp"

#include "app/bridge.hpp"
#include "common/json.hpp"
#include "plugins/cache/cache_paths.hpp"
#include "plugins/state_db/plugin_state.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"

#include "runtime/summary_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace tp {
namespace {

namespace fs = std::filesystem;
using testing::SeededRuntimeTest;
using testing::write_file;

// Rows changed by a decision read back with this updated_at. Rows left alone keep the fixture's
// 2024-05-01 stamp.
constexpr const char* kNowText = "2024-05-23T10:11:12Z";  // the pinned clock

TEST(IssueRecord, FileNameIsTheLastRealComponent) {
  // Trailing and doubled slashes and "." components are skipped, and the root stays "/". A
  // trailing ".." keeps the whole path, an empty path gives an empty name, and non-ASCII names
  // pass through unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"/docs/report.pdf", "report.pdf"}, {"/docs/x/", "x"},   {"/docs//x//", "x"},
      {"/docs/./x.pdf/.", "x.pdf"},       {"/", "/"},          {"/docs/..", "/docs/.."},
      {"report.pdf", "report.pdf"},       {"", ""},            {"/d/ü.pdf", "ü.pdf"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(issue_file_name(path), name) << path;
}

TEST(IssueRecord, MessageDetailsAndKindOfEachRow) {
  struct Case {
    const char* what;
    IssueRow row;
    const char* kind;
    const char* message;
    const char* details;
  };
  // Every row shares path /d/a.pdf, plugin pdf, 2 attempts, no retry time and one report time;
  // only the status and the three texts vary.
  auto row = [](const char* status, std::optional<std::string> code, std::optional<std::string> message,
                std::optional<std::string> hint) {
    return IssueRow{"/d/a.pdf", "pdf", status, code, message, hint, 2, std::nullopt, "2024-01-01T00:00:00Z"};
  };
  // Kind is the error code, else the status. Message is the row's message, else a fixed text per
  // status ("Plugin issue" for statuses other than missing and skipped), and a missing row always
  // shows "Source file missing". Details prefer the hint, then the row's message, then the shown
  // message.
  const Case cases[] = {
      {"missing without code or texts", row("missing", {}, {}, {}), "missing", "Source file missing",
       "Source file missing"},
      {"missing keeps its own texts for details", row("missing", {}, "gone since", {}), "missing",
       "Source file missing", "gone since"},
      {"skipped without texts", row("skipped", {}, {}, {}), "skipped", "Skipped", "Skipped"},
      {"skipped with a message", row("skipped", "too_large", "Too large", {}), "too_large", "Too large", "Too large"},
      {"failed without texts", row("failed", {}, {}, {}), "failed", "Plugin issue", "Plugin issue"},
      {"a hint wins for details", row("failed", "corrupt_pdf", "Broken", "Re-save it"), "corrupt_pdf", "Broken",
       "Re-save it"},
      {"a hint without a message", row("ignored", "x", {}, "hint"), "x", "Plugin issue", "hint"},
  };
  for (const auto& c : cases) {
    const PluginIssue issue = issue_from_row(c.row);
    EXPECT_EQ(issue.error_code, c.kind) << c.what;
    EXPECT_EQ(issue.message, c.message) << c.what;
    EXPECT_EQ(issue.details, c.details) << c.what;
  }
  IssueRow full = row("failed", "plugin_timeout", "Timed out", {});
  full.attempts = 3;
  full.retry_after = "2024-06-01T00:00:00Z";
  // The record's JSON keys come in this order. file_name is derived from the path, and details is
  // filled even without a hint.
  EXPECT_EQ(to_json_text(to_json(issue_from_row(full))),
            R"({"source_path":"/d/a.pdf","file_name":"a.pdf","plugin_id":"pdf","status":"failed",)"
            R"("error_code":"plugin_timeout","message":"Timed out","details":"Timed out","attempts":3,)"
            R"("retry_after":"2024-06-01T00:00:00Z","last_reported_at":"2024-01-01T00:00:00Z"})");
  // An absent retry time is written as JSON null.
  EXPECT_EQ(to_json(issue_from_row(row("skipped", {}, {}, {})))["retry_after"], nullptr);
  EXPECT_EQ(to_json_text(to_json(PluginIssueCount{"pdf", "failed", "plugin_timeout", 7})),
            R"({"plugin_id":"pdf","status":"failed","error_code":"plugin_timeout","count":7})");
}

// Rows inserted here without a status read back as failed with one attempt, as the later
// expectations show.
class Issues : public SeededRuntimeTest {
 protected:
  // Texts of the rows of one plugin, "path|status|code|attempts|retry_after|updated_at".
  std::vector<std::string> state_of(const std::string& plugin) {
    // The plugin id is pasted into the SQL text, so it must be one of the tests' plain ids. NULL
    // columns read back as the word NULL.
    return rows("SELECT source_path, status, error_code, attempts, retry_after, updated_at FROM indexed_files "
                "WHERE plugin_id = '" + plugin + "' ORDER BY source_path");
  }
};

TEST_F(Issues, ListLimitsAndFilters) {
  // 120 failed rows of one kind, in time order; one of each other kind and status;
  // rows of other statuses and of another plugin that are never issues of "pdf".
  std::vector<Row> failed;
  // Row i gets path f(119-i) and a time built from i, so f119 is the oldest at 00:00:00 and f000
  // the newest at 00:01:59. Path order is thus the reverse of time order.
  for (int i = 0; i < 120; ++i) {
    failed.push_back({.path = fmt::format("/d/f{:03}.pdf", 119 - i), .code = "plugin_timeout",
                      .updated_at = fmt::format("2024-03-01T00:{:02}:{:02}Z", i / 60, i % 60)});
  }
  insert_all(failed);
  // The b row is inserted first, yet the list puts a-same-time first, so equal times fall back to
  // path order.
  insert({.path = "/d/b-same-time.pdf", .code = "corrupt_pdf", .updated_at = "2024-02-01T00:00:00Z"});
  insert({.path = "/d/a-same-time.pdf", .code = "corrupt_pdf", .updated_at = "2024-02-01T00:00:00Z"});
  insert({.path = "/d/missing.pdf", .status = "missing", .updated_at = "2024-02-02T00:00:00Z"});
  insert({.path = "/d/ignored.pdf", .status = "ignored", .code = "plugin_timeout", .updated_at = "2024-02-03T00:00:00Z"});
  insert({.path = "/d/skipped.pdf", .status = "skipped", .updated_at = "2024-02-04T00:00:00Z"});
  // Four non-issue statuses, then another plugin's row. The pdf plugin ends with 125 issue rows:
  // 120 plus 2 plus the missing, ignored and skipped ones.
  for (const char* status : {"ready", "queued", "processing", "stale"})
    insert({.path = std::string("/d/") + status + ".pdf", .status = status, .updated_at = "2024-01-01T00:00:00Z"});
  insert({.path = "/d/other.doc", .plugin = "doc", .code = "plugin_timeout", .updated_at = "2024-01-01T00:00:00Z"});

  struct Case {
    const char* what;
    IssueListRequest request;
    size_t count;
    std::vector<std::string> first;  // leading paths, in order
  };
  // Issues come oldest first: the two February 1 rows, then missing on February 2, before the
  // March failures. No limit gives 25, 0 is raised to 1, and anything above 100 is cut to 100.
  // Filtering by ready or stale returns nothing.
  const Case cases[] = {
      {"no limit gives 25", {"pdf"}, 25, {"/d/a-same-time.pdf", "/d/b-same-time.pdf", "/d/missing.pdf"}},
      {"limit 0 gives 1", {"pdf", {}, {}, 0}, 1, {"/d/a-same-time.pdf"}},
      {"limit 500 gives 100", {"pdf", {}, {}, 500}, 100, {}},
      {"limit 101 gives 100", {"pdf", {}, {}, 101}, 100, {}},
      {"limit 7 gives 7", {"pdf", {}, {}, 7}, 7, {}},
      {"a blank status is every status", {" pdf ", " \t", "\u3000", 100}, 100, {"/d/a-same-time.pdf"}},
      {"ready is no issue status", {"pdf", "ready", {}, 100}, 0, {}},
      {"stale is no issue status", {"pdf", "stale", {}, 100}, 0, {}},
      {"status, trimmed", {"pdf", " ignored ", {}, 100}, 1, {"/d/ignored.pdf"}},
      {"kind of error code, both statuses", {"pdf", {}, "plugin_timeout", 100}, 100, {"/d/ignored.pdf", "/d/f119.pdf"}},
      {"kind and status", {"pdf", "failed", "plugin_timeout", 3}, 3, {"/d/f119.pdf", "/d/f118.pdf", "/d/f117.pdf"}},
      {"a bare status is a kind", {"pdf", {}, "missing", 100}, 1, {"/d/missing.pdf"}},
      {"kind is byte-exact", {"pdf", {}, "Plugin_Timeout", 100}, 0, {}},
      {"unknown plugin", {"nobody"}, 0, {}},
  };
  // The plugin_timeout kind matches the failed rows and the ignored one; the ignored row is older,
  // so it leads. A kind equal to a status name matches the codeless missing row. Kinds compare
  // byte for byte, so Plugin_Timeout matches nothing.
  for (const auto& c : cases) {
    auto got = get_plugin_issues(db_, c.request);
    ASSERT_TRUE(got.ok()) << c.what << ": " << got.error().full();
    EXPECT_EQ(got->size(), c.count) << c.what;
    // Only the leading paths a case lists are compared, and no more than were returned.
    for (size_t i = 0; i < c.first.size() && i < got->size(); ++i)
      EXPECT_EQ((*got)[i].source_path, c.first[i]) << c.what << " #" << i;
    // The doc plugin's row never appears in pdf's list, whatever the filter.
    for (const auto& issue : *got) EXPECT_EQ(issue.plugin_id, "pdf") << c.what;
  }
  // Empty, spaces, and a no-break space with a newline are all blank ids.
  for (const char* blank : {"", "  ", "\u00a0\n"}) {
    auto refused = get_plugin_issues(db_, {blank});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "plugin id is required");
  }
}

TEST_F(Issues, CountsLargestGroupFirstThenByKind) {
  insert({.path = "/d/1.pdf", .status = "ignored", .code = "plugin_timeout"});
  insert({.path = "/d/2.pdf", .status = "ignored", .code = "plugin_timeout"});
  insert({.path = "/d/3.pdf", .code = "plugin_timeout"});
  insert({.path = "/d/4.pdf", .status = "missing"});
  insert({.path = "/d/5.pdf", .code = "corrupt_pdf"});
  insert({.path = "/d/6.pdf", .status = "ready"});
  insert({.path = "/d/7.pdf", .plugin = "doc", .code = "plugin_timeout"});
  // Groups are (status, kind) pairs over pdf's issue rows only, so the ready row and doc's row are
  // left out. The id is trimmed.
  auto counts = get_plugin_issue_counts(db_, " pdf ");
  ASSERT_TRUE(counts.ok()) << counts.error().full();
  // The ignored timeouts form the only group of 2 and lead. The three groups of 1 follow, sorted
  // by kind: corrupt_pdf, missing, plugin_timeout.
  EXPECT_EQ(*counts, (std::vector<PluginIssueCount>{{"pdf", "ignored", "plugin_timeout", 2},
                                                    {"pdf", "failed", "corrupt_pdf", 1},
                                                    {"pdf", "missing", "missing", 1},
                                                    {"pdf", "failed", "plugin_timeout", 1}}));
  EXPECT_TRUE(get_plugin_issue_counts(db_, "nobody")->empty());
  EXPECT_EQ(get_plugin_issue_counts(db_, " ").error().message(), "plugin id is required");
}

TEST_F(Issues, IgnoreOneFileInAnyStatusKeepsItsKindAndAttempts) {
  testing::ScopedEnv env;
  // HOME points into the temporary folder, so "~/r.pdf" expands to the in_home row's path.
  env.set("HOME", (tmp_ / "home").string());
  const std::string in_home = (tmp_ / "home" / "r.pdf").string();
  insert({.path = "/d/f.pdf", .code = "corrupt_pdf", .message = "Broken", .attempts = 3,
          .retry_after = "2024-06-01T00:00:00Z"});
  insert({.path = in_home, .status = "ready", .attempts = 0});
  insert({.path = "/d/f.pdf", .plugin = "doc", .code = "x"});

  // Path and id are trimmed, the trailing newline included.
  ASSERT_TRUE(ignore_plugin_issue(db_, "  /d/f.pdf\n", " pdf ").ok());
  ASSERT_TRUE(ignore_plugin_issue(db_, "~/r.pdf", "pdf").ok());
  ASSERT_TRUE(ignore_plugin_issue(db_, "/d/none.pdf", "pdf").ok());  // no row: no change, no error
  ASSERT_TRUE(ignore_plugin_issue(db_, "/d/f.pdf", "").ok());        // an empty id addresses no row
  // Ignoring sets status ignored and the pinned time and clears retry_after. It keeps the code,
  // the attempts (3 and 0) and, as checked below, the message. The ready row is ignored too.
  EXPECT_EQ(state_of("pdf"), (std::vector<std::string>{"/d/f.pdf|ignored|corrupt_pdf|3|NULL|" + std::string(kNowText),
                                                       in_home + "|ignored|NULL|0|NULL|" + kNowText}));
  EXPECT_EQ(row("SELECT error_message FROM indexed_files WHERE plugin_id = 'pdf' AND source_path = '/d/f.pdf'"),
            "Broken");
  // The doc row with the same path is untouched.
  EXPECT_EQ(state_of("doc"), std::vector<std::string>{"/d/f.pdf|failed|x|1|NULL|2024-05-01T00:00:00Z"});

  // With neither HOME nor USERPROFILE set, a "~" path cannot be expanded and the call fails.
  env.set("HOME", std::nullopt).set("USERPROFILE", std::nullopt);
  EXPECT_EQ(ignore_plugin_issue(db_, "~/r.pdf", "pdf").error().message(),
            "Could not resolve the current user's home directory");
}

TEST_F(Issues, IgnoreAKindChangesOnlyItsAttentionRows) {
  insert({.path = "/d/1.pdf", .code = "plugin_timeout", .retry_after = "2024-06-01T00:00:00Z"});
  insert({.path = "/d/2.pdf", .status = "skipped", .code = "plugin_timeout"});
  insert({.path = "/d/3.pdf", .status = "queued", .code = "plugin_timeout"});  // not an issue
  insert({.path = "/d/4.pdf", .code = "corrupt_pdf"});
  insert({.path = "/d/5.pdf", .status = "missing"});
  insert({.path = "/d/6.pdf", .plugin = "doc", .code = "plugin_timeout"});
  // Both arguments are trimmed. Only attention rows of the kind change: 1.pdf and 2.pdf become
  // ignored with retry_after cleared. The queued 3.pdf with the same code and the corrupt_pdf
  // 4.pdf keep their fixture state.
  ASSERT_TRUE(ignore_plugin_issue_type(db_, " pdf", "plugin_timeout ").ok());
  // missing as a kind reaches the codeless missing row, which keeps NULL as its code.
  ASSERT_TRUE(ignore_plugin_issue_type(db_, "pdf", "missing").ok());
  const std::string now = kNowText;
  EXPECT_EQ(state_of("pdf"), (std::vector<std::string>{
                                 "/d/1.pdf|ignored|plugin_timeout|1|NULL|" + now,
                                 "/d/2.pdf|ignored|plugin_timeout|1|NULL|" + now,
                                 "/d/3.pdf|queued|plugin_timeout|1|NULL|2024-05-01T00:00:00Z",
                                 "/d/4.pdf|failed|corrupt_pdf|1|NULL|2024-05-01T00:00:00Z",
                                 "/d/5.pdf|ignored|NULL|1|NULL|" + now,
                             }));
  EXPECT_EQ(state_of("doc"), std::vector<std::string>{"/d/6.pdf|failed|plugin_timeout|1|NULL|2024-05-01T00:00:00Z"});
  // Refused when either value is blank after trimming, including an empty id paired with a
  // non-empty code.
  for (auto [id, code] : {std::pair{"", "x"}, {"pdf", " "}, {" ", ""}})
    EXPECT_EQ(ignore_plugin_issue_type(db_, id, code).error().message(), "plugin id and error code are required");
}

TEST_F(Issues, AutoIgnoreOnIgnoresNowAndLaterOffOnlyForgetsThePreference) {
  insert({.path = "/d/1.pdf", .code = "plugin_timeout"});
  insert({.path = "/d/2.pdf", .status = "missing"});
  insert({.path = "/d/3.pdf", .status = "queued"});
  insert({.path = "/d/4.pdf", .status = "queued"});
  // Turning a kind on stores the preference and at once ignores pdf's current rows of that kind.
  ASSERT_TRUE(set_plugin_issue_type_auto_ignore(db_, "pdf", "plugin_timeout", true).ok());
  ASSERT_TRUE(set_plugin_issue_type_auto_ignore(db_, "pdf", "missing", true).ok());
  // The stored preferences list back sorted by kind.
  EXPECT_EQ(*list_auto_ignored_issue_types(db_),
            (std::vector<AutoIgnoredIssueType>{{"pdf", "missing"}, {"pdf", "plugin_timeout"}}));
  EXPECT_EQ(row("SELECT status FROM indexed_files WHERE source_path = '/d/1.pdf'"), "ignored");
  EXPECT_EQ(row("SELECT status FROM indexed_files WHERE source_path = '/d/2.pdf'"), "ignored");

  // Later failures: one with the code is stored ignored; a bare status kind
  // matches no later failure (those carry no code), so it keeps its status.
  ASSERT_TRUE(record_indexed_file_failure(db_, {"/d/3.pdf", "pdf", FileStatus::Failed, "plugin_timeout", "t", {}, 1, {}}).ok());
  ASSERT_TRUE(record_indexed_file_failure(db_, {"/d/4.pdf", "pdf", FileStatus::Missing, {}, {}, {}, 1, {}}).ok());
  EXPECT_EQ(row("SELECT status FROM indexed_files WHERE source_path = '/d/3.pdf'"), "ignored");
  EXPECT_EQ(row("SELECT status FROM indexed_files WHERE source_path = '/d/4.pdf'"), "missing");

  // Turning off deletes only the preference, so 1.pdf stays ignored. Removing a preference that
  // was never stored also succeeds.
  ASSERT_TRUE(set_plugin_issue_type_auto_ignore(db_, "pdf", "plugin_timeout", false).ok());
  ASSERT_TRUE(set_plugin_issue_type_auto_ignore(db_, "pdf", "never_stored", false).ok());
  EXPECT_EQ(*list_auto_ignored_issue_types(db_), (std::vector<AutoIgnoredIssueType>{{"pdf", "missing"}}));
  EXPECT_EQ(row("SELECT status FROM indexed_files WHERE source_path = '/d/1.pdf'"), "ignored");
  EXPECT_EQ(set_plugin_issue_type_auto_ignore(db_, "pdf", "", true).error().message(),
            "plugin id and error code are required");
}

TEST_F(Issues, UnignoreAPresentFileMakesItStaleAndRescansIt) {
  const fs::path doc = tmp_ / "docs" / "a.pdf";
  write_file(doc, "x");
  insert({.path = doc.string(), .status = "ignored", .code = "corrupt_pdf", .message = "Broken", .hint = "h",
          .attempts = 0, .retry_after = "2024-06-01T00:00:00Z"});
  ASSERT_TRUE(set_issue_type_auto_ignore(db_, {"pdf", "stale_source"}, true).ok());  // never applies to stale
  // The file exists, so unignoring keeps the row. It marks it stale with code stale_source and
  // message Re-enabled, clears the hint and retry time, and adds the file itself as a scan root.
  ASSERT_TRUE(unignore_plugin_issue(runtime(), " " + doc.string() + " ", "pdf").ok());
  // Attempts were 0 and read back as 1.
  EXPECT_EQ(row("SELECT status, error_code, error_message, error_hint, attempts, retry_after, updated_at FROM "
                "indexed_files"),
            std::string("stale|stale_source|Re-enabled|NULL|1|NULL|") + kNowText);
  EXPECT_EQ(rows("SELECT root_path FROM scan_roots"), std::vector<std::string>{fs::canonical(doc).string()});

  // With attempts set to 3, the second unignore leaves them at 3, while 0 became 1 above.
  exec("UPDATE indexed_files SET attempts = 3, status = 'ignored'");
  ASSERT_TRUE(unignore_plugin_issue(runtime(), doc.string(), "pdf").ok());
  EXPECT_EQ(row("SELECT status, attempts FROM indexed_files"), "stale|3");
}

TEST_F(Issues, UnignoreADeletedFileRemovesOnlyItsOwnRowsAndOutputs) {
  const fs::path gone = tmp_ / "docs" / "gone.pdf";
  const fs::path kept = tmp_ / "docs" / "kept.pdf";
  write_file(kept, "x");
  // All five cache files of a source: the text and meta outputs, their temp forms, and the failure
  // state.
  auto outputs_of = [&](const fs::path& source) {
    std::vector<fs::path> out;
    for (auto make : {cache::text_output_path, cache::meta_output_path, cache::text_temp_output_path,
                      cache::meta_temp_output_path, cache::failure_state_path})
      out.push_back(*make(index_root_, source));
    return out;
  };
  for (const auto& source : {gone, kept})
    for (const auto& p : outputs_of(source)) write_file(p, "x");
  insert({.path = gone.string(), .status = "ignored"});
  insert({.path = gone.string(), .plugin = "doc", .status = "ignored"});
  insert({.path = kept.string(), .status = "ignored"});
  // One run record per plugin for the deleted path, so the test can see that only pdf's is
  // removed.
  exec("INSERT INTO plugin_runs VALUES ('plugin-run-1', 'pdf', '" + gone.string() + "', 't', NULL, 'failed', NULL, NULL)");
  exec("INSERT INTO plugin_runs VALUES ('plugin-run-2', 'doc', '" + gone.string() + "', 't', NULL, 'failed', NULL, NULL)");

  // gone.pdf does not exist, so unignoring deletes pdf's row and run for it and all five of its
  // files, and adds no scan root. The doc row, doc run and kept.pdf stay untouched.
  ASSERT_TRUE(unignore_plugin_issue(runtime(), gone.string(), "pdf").ok());
  EXPECT_EQ(rows("SELECT source_path, plugin_id FROM indexed_files ORDER BY source_path, plugin_id"),
            (std::vector<std::string>{gone.string() + "|doc", kept.string() + "|pdf"}));
  EXPECT_EQ(rows("SELECT id FROM plugin_runs"), std::vector<std::string>{"plugin-run-2"});
  for (const auto& p : outputs_of(gone)) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : outputs_of(kept)) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_TRUE(rows("SELECT root_path FROM scan_roots").empty());
  auto listed = get_plugin_issues(db_, {"pdf"});
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().source_path, kept.string());

  // A missing spelling with ".." that normalises onto another file deletes none
  // of that file's outputs.
  ASSERT_TRUE(unignore_plugin_issue(runtime(), (tmp_ / "docs" / "no-such-folder" / ".." / "kept.pdf").string(),
                                    "pdf").ok());
  for (const auto& p : outputs_of(kept)) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_EQ(rows("SELECT count(*) FROM indexed_files"), std::vector<std::string>{"2"});
}

TEST_F(Issues, RetryAKindQueuesItsAttentionFilesThatStillExist) {
  install_plugin("pdf", "PDF", "1.0.0");
  // The temporary folder is canonicalised so the paths in the rows equal those in the job keys.
  const fs::path docs = fs::canonical(tmp_) / "docs";
  const fs::path a = docs / "a.pdf", b = docs / "b.pdf", ign = docs / "i.pdf", other = docs / "o.pdf",
                 gone = docs / "gone.pdf";
  for (const auto& p : {a, b, ign, other}) write_file(p, "x");
  insert({.path = a.string(), .code = "plugin_timeout"});
  insert({.path = b.string(), .status = "skipped", .code = "plugin_timeout"});
  insert({.path = ign.string(), .status = "ignored", .code = "plugin_timeout"});
  insert({.path = other.string(), .code = "corrupt_pdf"});
  insert({.path = gone.string(), .code = "plugin_timeout"});
  auto job_keys = [&] {
    const KeySet keys = runtime().snapshot().priority_job_keys;
    return std::set<std::string>(keys.begin(), keys.end());
  };
  // A job key is the source path, a NUL byte, then the plugin id.
  auto key = [](const fs::path& p) { return p.string() + std::string(1, '\0') + "pdf"; };
  auto status_of = [&](const fs::path& p) {
    return row("SELECT status FROM indexed_files WHERE source_path = '" + p.string() + "'");
  };

  // Arguments are trimmed. The failed a.pdf and skipped b.pdf exist and get priority jobs. The
  // ignored row, the other kind and the deleted gone.pdf get none.
  ASSERT_TRUE(retry_plugin_issue_type(runtime(), " pdf ", " plugin_timeout ").ok());
  EXPECT_EQ(job_keys(), (std::set<std::string>{key(a), key(b)}));
  // Only the queued jobs changed rows.
  EXPECT_EQ(status_of(a), "queued");
  EXPECT_EQ(status_of(b), "queued");
  EXPECT_EQ(status_of(ign), "ignored");
  EXPECT_EQ(status_of(other), "failed");
  EXPECT_EQ(status_of(gone), "failed");

  // A kind whose files are all gone: nothing queued, the rows stay.
  fs::remove(other);
  // other.pdf is now deleted, so retrying corrupt_pdf queues nothing and its row stays failed; the
  // two earlier keys remain.
  ASSERT_TRUE(retry_plugin_issue_type(runtime(), "pdf", "corrupt_pdf").ok());
  EXPECT_EQ(job_keys().size(), 2u);
  EXPECT_EQ(status_of(other), "failed");
  EXPECT_EQ(retry_plugin_issue_type(runtime(), "pdf", "").error().message(), "plugin id and error code are required");
}

TEST_F(Issues, BridgeCommandsAnswerRecordsOrTheSummary) {
  install_plugin("pdf", "PDF", "1.0.0");
  insert({.path = "/d/1.pdf", .code = "plugin_timeout", .updated_at = "2024-01-01T00:00:00Z"});
  insert({.path = "/d/2.pdf", .code = "plugin_timeout", .updated_at = "2024-01-02T00:00:00Z"});
  // With limit 1, the oldest row, 1.pdf, is the one returned.
  const app::Answer list = call("get_plugin_issues", R"({"pluginId":"pdf","limit":1})");
  ASSERT_TRUE(list.ok) << list.text;
  EXPECT_EQ(Json::parse(list.text).size(), 1u);
  EXPECT_EQ(Json::parse(list.text)[0]["source_path"], "/d/1.pdf");
  EXPECT_EQ(call("get_plugin_issue_counts", R"({"pluginId":"pdf"})").text,
            R"([{"plugin_id":"pdf","status":"failed","error_code":"plugin_timeout","count":2}])");

  // The five decisions answer with the summary drawn after their work.
  const app::Answer ignored = call("ignore_plugin_issue", R"({"path":"/d/1.pdf","pluginId":"pdf"})");
  ASSERT_TRUE(ignored.ok) << ignored.text;
  EXPECT_EQ(Json::parse(ignored.text)["plugin_summaries"][0]["ignored_count"], 1);
  const app::Answer auto_on = call("set_plugin_issue_type_auto_ignore",
                                   R"({"pluginId":"pdf","errorCode":"plugin_timeout","enabled":true})");
  ASSERT_TRUE(auto_on.ok) << auto_on.text;
  const Json summary = Json::parse(auto_on.text);
  EXPECT_EQ(summary["plugin_summaries"][0]["ignored_count"], 2);
  EXPECT_EQ(summary["auto_ignored_issue_types"].size(), 1u);
  // These two answers are checked only for an indexing_state field.
  for (const char* cmd : {"ignore_plugin_issue_type", "retry_plugin_issue_type"}) {
    const app::Answer a = call(cmd, R"({"pluginId":"pdf","errorCode":"plugin_timeout"})");
    ASSERT_TRUE(a.ok) << cmd << ": " << a.text;
    EXPECT_TRUE(Json::parse(a.text).contains("indexing_state")) << cmd;
  }
  // /d/2.pdf is not on disk, so unignoring removes its row rather than marking it stale.
  const app::Answer unignored = call("unignore_plugin_issue", R"({"path":"/d/2.pdf","pluginId":"pdf"})");
  ASSERT_TRUE(unignored.ok) << unignored.text;
  EXPECT_EQ(Json::parse(unignored.text)["plugin_summaries"][0]["ignored_count"], 1);  // gone: forgotten

  struct Refusal {
    const char* cmd;
    const char* args;
    const char* text;
  };
  // Two refusals come from argument parsing in the bridge: a negative limit fails as an unsigned
  // integer, and a missing enabled key is named. The rest are the functions' own blank-value
  // refusals.
  const Refusal refusals[] = {
      {"get_plugin_issues", R"({"pluginId":" "})", "plugin id is required"},
      {"get_plugin_issue_counts", R"({"pluginId":""})", "plugin id is required"},
      {"ignore_plugin_issue_type", R"({"pluginId":"pdf","errorCode":" "})", "plugin id and error code are required"},
      {"retry_plugin_issue_type", R"({"pluginId":"","errorCode":"x"})", "plugin id and error code are required"},
      {"set_plugin_issue_type_auto_ignore", R"({"pluginId":"pdf","errorCode":"","enabled":false})",
       "plugin id and error code are required"},
      {"get_plugin_issues", R"({"pluginId":"pdf","limit":-1})",
       "invalid args `limit` for command `get_plugin_issues`: invalid value: integer `-1`, expected u64"},
      {"set_plugin_issue_type_auto_ignore", R"({"pluginId":"pdf","errorCode":"x"})",
       "command `set_plugin_issue_type_auto_ignore` missing required key `enabled`"},
  };
  for (const auto& r : refusals) {
    const app::Answer a = call(r.cmd, r.args);
    EXPECT_FALSE(a.ok) << r.cmd;
    EXPECT_EQ(a.text, r.text) << r.cmd << " " << r.args;
  }
}

}  // namespace
}  // namespace tp
